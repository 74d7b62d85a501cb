/*
 * Asks the release endpoint once, on a detached thread, whether a newer version exists, and turns
 * a yes into a message for the frame loop. update_check_frame starts the worker on its first call;
 * the worker fetches the reply, cuts the tag out of its text and compares version numbers. The tag
 * crosses threads in a static buffer guarded by the atomic state, which goes from not started
 * through running to newer or finished. Taking the result moves it to finished, so the message is
 * given once.
 */
#include "shell/update_check.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "shell/https_fetch.h"

#ifndef CYC_UPDATE_URL
#define CYC_UPDATE_URL ""
#endif

namespace {

// The worker writes the tag and its inputs' copies only before it publishes
// the state with release ordering; the main thread reads the tag only after
// an acquire load shows kUpdateNewer.
std::atomic<int> g_state{kUpdateNotStarted};
char g_tag[kUpdateTagLimit + 1];
char g_version[32];
// Read by the worker without a lock, like g_ca_file, so set both before the check starts.
std::string g_url = CYC_UPDATE_URL;
std::string g_ca_file;
bool g_asked;  // the shell has made its one start call

int worker(void*) {
    std::string tag;
    const int result = update_check_run(g_url.c_str(), g_version, g_ca_file.empty() ? nullptr : g_ca_file.c_str(), &tag);
    if (result == kUpdateNewer) std::snprintf(g_tag, sizeof g_tag, "%s", tag.c_str());
    g_state.store(result, std::memory_order_release);
    return 0;
}

}  // namespace

bool update_tag_of_reply(const std::string& reply, std::string* tag) {
    // A plain text search: the first quoted tag_name in the reply is the one used.
    const size_t name = reply.find("\"tag_name\"");
    if (name == std::string::npos) return false;
    const size_t colon = reply.find(':', name + 10);
    if (colon == std::string::npos) return false;
    const size_t open = reply.find('"', colon + 1);
    if (open == std::string::npos) return false;
    const size_t close = reply.find('"', open + 1);
    if (close == std::string::npos) return false;
    // Keeps the tag within g_tag, which has one more byte for the terminator.
    if (close - open - 1 > kUpdateTagLimit) return false;
    *tag = reply.substr(open + 1, close - open - 1);
    return true;
}

long long update_version_value(const char* text) {
    if (*text == 'v' || *text == 'V') ++text;
    int major = 0, minor = 0, patch = 0;
    const int n = std::sscanf(text, "%d.%d.%d", &major, &minor, &patch);
    if (n < 2) return -1;
    if (n < 3) patch = 0;
    // The LL factors carry the sum in long long: 2.5.1 becomes 2005001.
    return major * 1000000LL + minor * 1000LL + patch;
}

bool update_is_newer(const char* build_version, const char* tag) {
    const long long build = update_version_value(build_version);
    // A build version without two leading numbers gives -1 and fails the first test, so such a
    // build never reports an update.
    return build > 0 && build < update_version_value(tag);
}

int update_check_run(const char* url, const char* build_version, const char* ca_file, std::string* tag) {
    HttpsRequest request{};
    request.url = url;
    request.user_agent = "DuskAbbeyNES-update-check";
    request.accept = "application/vnd.github+json";
    request.timeout_ms = kUpdateTimeoutMs;
    request.body_limit = kUpdateReplyLimit;
    request.ca_file = ca_file;
    std::string body;
    if (!https_fetch(request, &body)) return kUpdateFinished;
    std::string found;
    // A missing tag, an overlong one and one that is not newer all end alike, and *tag is written
    // only with kUpdateNewer.
    if (!update_tag_of_reply(body, &found) || !update_is_newer(build_version, found.c_str())) return kUpdateFinished;
    *tag = found;
    return kUpdateNewer;
}

void start_update_check(const char* build_version, bool enabled) {
    if (!enabled || g_state.load(std::memory_order_acquire) != kUpdateNotStarted) return;
    if (g_url.empty()) {
        g_state.store(kUpdateFinished, std::memory_order_release);
        return;
    }
    std::snprintf(g_version, sizeof g_version, "%s", build_version);
    // Set before the thread is created, so it cannot land on top of the worker's result.
    g_state.store(kUpdateRunning, std::memory_order_release);
    SDL_Thread* thread = SDL_CreateThread(worker, "update-check", nullptr);
    // Without a thread nothing would ever leave kUpdateRunning, so the check is closed here.
    if (!thread) {
        g_state.store(kUpdateFinished, std::memory_order_release);
        return;
    }
    SDL_DetachThread(thread);
}

bool take_update_result(char* buffer, size_t size) {
    // A zero size returns before the state is touched, so the result stays available.
    if (size == 0 || g_state.load(std::memory_order_acquire) != kUpdateNewer) return false;
    std::snprintf(buffer, size, "%s", g_tag);
    g_state.store(kUpdateFinished, std::memory_order_release);
    return true;
}

bool update_check_frame(const char* build_version, bool enabled, bool message_free, std::string* message) {
    if (!g_asked) {
        g_asked = true;
        start_update_check(build_version, enabled);
        return false;
    }
    char tag[kUpdateTagLimit + 1];
    if (!message_free || !take_update_result(tag, sizeof tag)) return false;
    // Only ASCII letters change: "v1.2.0-rc1" is shown as "V1.2.0-RC1".
    for (char* c = tag; *c; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    *message = std::string("UPDATE AVAILABLE\n") + tag + " ON GITHUB";
    return true;
}

int update_check_state() { return g_state.load(std::memory_order_acquire); }

const char* update_check_url() { return CYC_UPDATE_URL; }

void update_check_set_endpoint_for_tests(const char* url, const char* ca_file) {
    g_url = url ? url : "";
    g_ca_file = ca_file ? ca_file : "";
}

// A worker still running would store its result over this, so let it end first.
void update_check_reset_for_tests() {
    g_asked = false;
    g_state.store(kUpdateNotStarted, std::memory_order_release);
}
