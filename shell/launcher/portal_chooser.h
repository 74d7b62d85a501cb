// The desktop's own file chooser on Linux, through the XDG desktop portal on
// the session bus: an OpenFile call on org.freedesktop.portal.FileChooser,
// whose answer comes later as a Response signal on the request object.
#pragma once

#if !defined(_WIN32)

#include <dbus/dbus.h>

#include <string>

enum class PortalResult { Chosen, Cancelled, Unavailable };

// Shows the portal's chooser for one file matching pattern and waits for the
// player. Unavailable when there is no session bus or no portal answers.
PortalResult portal_open_file(const char* title, const char* filter_name, const char* pattern, std::string* path);

// --- The pieces, for tests ----------------------------------------------

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kPortalRequest = "org.freedesktop.portal.Request";

// The object path the portal will answer on for a caller with this unique
// bus name (":1.42") and handle token.
std::string portal_request_path(const char* unique_name, const char* token);

// The OpenFile call: no parent window, the title, and the options
// handle_token, modal, multiple = false and one filter (name, glob pattern).
DBusMessage* portal_open_file_call(const char* title, const char* filter_name, const char* pattern,
                                   const char* token);

// Reads a Response signal's (u response, a{sv} results): 0 with a file URI
// in "uris" gives the path; any other response is a cancel.
PortalResult portal_read_response(DBusMessage* signal, std::string* path);

// The local path of a "file://" URI (percent escapes decoded); empty for
// any other URI.
std::string path_of_file_uri(const std::string& uri);

#endif
