// The once-a-run check for a newer release: a detached worker asks the
// release service for the latest release's tag and, when it is newer than
// this build, the shell shows a message. The game never waits for it.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kUpdateReplyLimit = 16383;
constexpr size_t kUpdateTagLimit = 39;
constexpr int kUpdateTimeoutMs = 6000;

enum UpdateState : int { kUpdateNotStarted = 0, kUpdateRunning = 1, kUpdateNewer = 2, kUpdateFinished = 3 };

// The tag of a release reply: the text between the double quotes after
// "tag_name" and its colon; false when missing, unterminated or longer than
// 39 characters.
bool update_tag_of_reply(const std::string& reply, std::string* tag);

// Whether the reply is one well-formed JSON value (RFC 8259: no raw control
// characters in strings, no trailing bytes; nesting deeper than 256 levels is
// refused too). A reply that is not is no reply. A reply cut at the buffer's
// size (cut) counts when everything before the cut is well-formed: the
// service's replies run longer than the buffer.
bool update_reply_is_json(const std::string& reply, bool cut = false);

// Whether a tag is a version the check can compare and show: one optional v
// or V, two or three dot-separated numbers of at most nine digits, then
// nothing or printable ASCII without blanks, quotes or backslashes.
bool update_tag_is_version(const std::string& tag);

// The worker's reading of a reply: a well-formed JSON reply whose tag is a
// version; false for anything else.
bool update_release_tag(const std::string& reply, std::string* tag);

// "%d.%d.%d" after one optional leading v or V, as major x 1000000 + minor x
// 1000 + patch; -1 with fewer than two numbers.
long long update_version_value(const char* text);

// Whether a release tag names a newer version than the build.
bool update_is_newer(const char* build_version, const char* tag);

// The worker's whole job, run on the calling thread: fetch, parse, compare.
// Returns kUpdateNewer (tag filled in) or kUpdateFinished.
int update_check_run(const char* url, const char* build_version, const char* ca_file, std::string* tag);

// Starts the worker unless disabled, already started or no endpoint is
// built in (then the check counts as finished).
void start_update_check(const char* build_version, bool enabled);
// With a newer release found: copies its tag, marks the result taken, true.
bool take_update_result(char* buffer, size_t size);
int update_check_state();

// The shell's part, once per frame after the splash with the menu closed:
// the first call starts the check (when enabled); later calls, while no
// message shows, take a found release and give the message to show.
bool update_check_frame(const char* build_version, bool enabled, bool message_free, std::string* message);

// The endpoint compiled in from the build setting ("" when none).
const char* update_check_url();

// Tests point the check at their own loopback server and trust its
// certificate for the run; production keeps the built-in endpoint and the
// system's trust store. Reset returns the state to "not started".
void update_check_set_endpoint_for_tests(const char* url, const char* ca_file);
void update_check_reset_for_tests();

constexpr int kUpdateMessageFrames = 300;
