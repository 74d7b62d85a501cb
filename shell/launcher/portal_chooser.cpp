/*
 * Asks the desktop portal over D-Bus for one file and blocks until the player has answered.
 * portal_open_file opens a private connection, predicts the request's object path, subscribes to
 * its Response signal, sends the OpenFile call and then pops messages until that signal arrives.
 * portal_read_response takes the first URI from the signal and path_of_file_uri turns it into a
 * local path. The token in the call and the one in the predicted path must be the same, since the
 * two are matched through it.
 */
#if !defined(_WIN32)

#include "shell/launcher/portal_chooser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The call itself answers at once (the chooser runs after the reply); a
// portal that is being started on demand may take a few seconds.
constexpr int kCallTimeoutMs = 25000;

// Returns the digit's value, or -1 for any other character, which lets path_of_file_uri check an
// escape before decoding it.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes one {sv} entry: the key, then a variant holding the string. libdbus takes the address of
// the char pointer, not the pointer itself, and containers are closed from the innermost outwards.
void append_dict_entry_string(DBusMessageIter* dict, const char* key, const char* value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

void append_dict_entry_bool(DBusMessageIter* dict, const char* key, bool value) {
    DBusMessageIter entry, variant;
    // D-Bus booleans are 32 bits wide, so the address of a C++ bool must not be handed to libdbus.
    dbus_bool_t b = value ? TRUE : FALSE;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &b);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// filters: a(sa(us)) with one filter of one glob (kind 0).
void append_filters(DBusMessageIter* dict, const char* filter_name, const char* pattern) {
    const char* key = "filters";
    DBusMessageIter entry, variant, filters, filter, rules, rule;
    dbus_uint32_t glob = 0;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    // Variants and arrays must be opened with the signature of their contents; structs and dict
    // entries take a null one. Each level here strips one layer from the variant's signature.
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
    dbus_message_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr, &filter);
    dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &filter_name);
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &rules);
    dbus_message_iter_open_container(&rules, DBUS_TYPE_STRUCT, nullptr, &rule);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_UINT32, &glob);
    dbus_message_iter_append_basic(&rule, DBUS_TYPE_STRING, &pattern);
    // Closed in exactly the reverse order of opening; a container closed out of turn would leave
    // the message malformed.
    dbus_message_iter_close_container(&rules, &rule);
    dbus_message_iter_close_container(&filter, &rules);
    dbus_message_iter_close_container(&filters, &filter);
    dbus_message_iter_close_container(&variant, &filters);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// True when the bus address is set in the environment, or when a socket named "bus" lies in the
// runtime directory, which is where libdbus can find it without the variable.
bool session_bus_known() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Limits the subscription to Response signals from one request object.
std::string match_rule(const std::string& path) {
    return "type='signal',interface='" + std::string(kPortalRequest) + "',member='Response',path='" + path + "'";
}

}  // namespace

std::string portal_request_path(const char* unique_name, const char* token) {
    // ":1.42" becomes "1_42".
    std::string sender = unique_name && unique_name[0] == ':' ? unique_name + 1 : (unique_name ? unique_name : "");
    // With token "t_77" the whole path for ":1.42" is
    // "/org/freedesktop/portal/desktop/request/1_42/t_77". A null name leaves the sender part
    // empty.
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalObject) + "/request/" + sender + "/" + token;
}

DBusMessage* portal_open_file_call(const char* title, const char* filter_name, const char* pattern,
                                   const char* token) {
    // The caller owns the returned message and must unref it; null means that memory ran out.
    DBusMessage* call = dbus_message_new_method_call(kPortalService, kPortalObject, kPortalChooser, "OpenFile");
    if (!call) return nullptr;
    const char* parent = "";
    DBusMessageIter args, dict;
    dbus_message_iter_init_append(call, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // Must be the token given to portal_request_path, because the portal builds the request's path
    // from it.
    append_dict_entry_string(&dict, "handle_token", token);
    append_dict_entry_bool(&dict, "modal", true);
    append_dict_entry_bool(&dict, "multiple", false);
    append_filters(&dict, filter_name, pattern);
    dbus_message_iter_close_container(&args, &dict);
    return call;
}

PortalResult portal_read_response(DBusMessage* signal, std::string* path) {
    DBusMessageIter args;
    // An answer that does not have the expected shape is treated as a cancel here and below, so no
    // second dialog is opened after it.
    if (!dbus_message_iter_init(signal, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_UINT32)
        return PortalResult::Cancelled;
    dbus_uint32_t response = 1;
    dbus_message_iter_get_basic(&args, &response);
    if (response != 0) return PortalResult::Cancelled;
    if (!dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
        return PortalResult::Cancelled;
    DBusMessageIter dict;
    dbus_message_iter_recurse(&args, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, variant, uris;
        dbus_message_iter_recurse(&dict, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        // The iterator moves from key to value only when the key is "uris"; other entries are
        // passed over.
        if (std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry) ||
            dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
        dbus_message_iter_recurse(&variant, &uris);
        // An empty array has no string here, so the loop runs on and the function ends with
        // Cancelled.
        if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) continue;
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&uris, &uri);
        // The URI belongs to the message; the decoded path is a copy and outlives it.
        const std::string local = path_of_file_uri(uri);
        if (local.empty()) {
            std::fprintf(stderr, "the file chooser gave no local file (%s)\n", uri);
            return PortalResult::Cancelled;
        }
        *path = local;
        return PortalResult::Chosen;
    }
    return PortalResult::Cancelled;
}

std::string path_of_file_uri(const std::string& uri) {
    if (uri.compare(0, 7, "file://") != 0) return {};
    // An authority, when there is one, ends at the path's first slash.
    const size_t slash = uri.find('/', 7);
    if (slash == std::string::npos) return {};
    const std::string host = uri.substr(7, slash - 7);
    if (!host.empty() && host != "localhost") return {};
    std::string out;
    for (size_t i = slash; i < uri.size(); ++i) {
        // Both digits must exist and be valid, otherwise the percent sign is copied as it stands:
        // "50%" stays "50%".
        if (uri[i] == '%' && i + 2 < uri.size() && hex_digit(uri[i + 1]) >= 0 && hex_digit(uri[i + 2]) >= 0) {
            // "%20" gives 2 * 16 + 0 = 32, a space. The bytes are not checked as UTF-8.
            out.push_back(static_cast<char>(hex_digit(uri[i + 1]) * 16 + hex_digit(uri[i + 2])));
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
    }
    return out;
}

PortalResult portal_open_file(const char* title, const char* filter_name, const char* pattern, std::string* path) {
    // Without a session bus to find, libdbus would try to launch one; there is
    // then no portal to ask.
    if (!session_bus_known()) return PortalResult::Unavailable;
    DBusError error;
    dbus_error_init(&error);
    // A private connection is shared with no other user of libdbus in the process, so it can be
    // closed at the end.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        dbus_error_free(&error);
        return PortalResult::Unavailable;
    }
    // Connections from dbus_bus_get_private end the process on disconnect by default; a lost bus
    // must only end the dialog.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    char token[48];
    std::snprintf(token, sizeof token, "dusk_abbey_%lu", static_cast<unsigned long>(getpid()));
    std::string expected = portal_request_path(dbus_bus_get_unique_name(bus), token);
    // Listen before calling, so that a quick answer is not missed.
    dbus_bus_add_match(bus, match_rule(expected).c_str(), nullptr);

    PortalResult result = PortalResult::Unavailable;
    DBusMessage* call = portal_open_file_call(title, filter_name, pattern, token);
    // This reply carries just the request's handle. A Response that arrives during the blocking
    // call stays in the queue and is popped by the loop below.
    DBusMessage* reply = call ? dbus_connection_send_with_reply_and_block(bus, call, kCallTimeoutMs, &error) : nullptr;
    if (call) dbus_message_unref(call);
    const char* handle = nullptr;
    // The handle points into the reply, which is therefore kept until after its last use.
    if (reply && dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID)) {
        // Older portals answer on a path of their own choosing.
        if (expected != handle) {
            expected = handle;
            dbus_bus_add_match(bus, match_rule(expected).c_str(), nullptr);
        }
        bool waiting = true;
        // Waits in slices of up to 200 ms with no overall limit, since the player may take any
        // time; false means that the connection is gone.
        while (waiting && dbus_connection_read_write(bus, 200)) {
            while (DBusMessage* m = dbus_connection_pop_message(bus)) {
                // Only the first Response on the expected path is read. Each popped message is
                // unreferenced, whether it matched or not.
                if (waiting && dbus_message_is_signal(m, kPortalRequest, "Response") &&
                    expected == (dbus_message_get_path(m) ? dbus_message_get_path(m) : "")) {
                    result = portal_read_response(m, path);
                    waiting = false;
                }
                dbus_message_unref(m);
            }
        }
        // A bus that went away while the chooser was up: nothing was chosen.
        if (waiting) result = PortalResult::Cancelled;
    } else if (dbus_error_is_set(&error) && !dbus_error_has_name(&error, DBUS_ERROR_SERVICE_UNKNOWN)) {
        // An unknown service is not reported, as it merely means that no portal is installed;
        // other errors are printed.
        std::fprintf(stderr, "desktop portal: %s\n", error.message);
    }
    if (reply) dbus_message_unref(reply);
    dbus_error_free(&error);
    // libdbus requires a private connection to be closed before its last reference is dropped.
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return result;
}

#endif
