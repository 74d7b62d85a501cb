/*
 * Looks once per run for a newer release on a background thread and hands a find to the frame loop
 * as message text. The first update_check_frame call starts the worker, which fetches the reply,
 * checks it as JSON, extracts and checks the tag, and compares it with the build's version. The
 * worker leaves the tag in a static buffer and publishes its outcome through one atomic state,
 * which is all that orders the two threads. Later frame calls poll that state and take the tag
 * once. Every failure ends as kUpdateFinished, so the player sees nothing of it.
 */
#include "shell/update/update_check.h"

#include <SDL.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "shell/update/https_fetch.h"

#ifndef CYC_UPDATE_URL
#define CYC_UPDATE_URL ""
#endif

namespace {

// The worker writes the tag and its inputs' copies only before it publishes
// the state with release ordering; the main thread reads the tag only after
// an acquire load shows kUpdateNewer.
std::atomic<int> g_state{kUpdateNotStarted};
// Holds the longest tag update_tag_of_reply lets through plus the terminator, so the worker's copy
// never truncates.
char g_tag[kUpdateTagLimit + 1];
// The worker's own copy, because the detached thread can outlive the caller's string; longer
// versions are cut to 31 characters.
char g_version[32];
// The worker reads this and g_ca_file without a lock, so they may change only while no worker
// runs.
std::string g_url = CYC_UPDATE_URL;
std::string g_ca_file;
bool g_asked;  // the shell has made its one start call

int worker(void*) {
    std::string tag;
    const int result = update_check_run(g_url.c_str(), g_version, g_ca_file.empty() ? nullptr : g_ca_file.c_str(), &tag);
    if (result == kUpdateNewer) std::snprintf(g_tag, sizeof g_tag, "%s", tag.c_str());
    // Stored on failure as well, so the state cannot stay at kUpdateRunning once the worker
    // returns.
    g_state.store(result, std::memory_order_release);
    return 0;
}

// A recursive-descent check of RFC 8259's grammar; nothing is built.
struct JsonCheck {
    const std::string& t;
    // Never passes t.size(), which literal() relies on, since compare throws for a start beyond
    // the end.
    size_t at = 0;
    // value() recurses for each array or object level, so this bounds the stack a reply can use.
    static constexpr int kMaxDepth = 256;

    void blanks() {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\t' || t[at] == '\n' || t[at] == '\r')) ++at;
    }
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        // compare clamps to the text left, so a short remainder is unequal rather than out of
        // range. With "tr" left for "true", the two bytes match the word's start and at moves to
        // the end, marking a cut.
        if (t.compare(at, n, word) != 0) {
            // A word cut by the end of the text stops there.
            if (t.size() - at < n && t.compare(at, std::string::npos, word, t.size() - at) == 0) at = t.size();
            return false;
        }
        at += n;
        return true;
    }
    bool digits() {
        const size_t start = at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        return at > start;
    }
    bool number() {
        if (at < t.size() && t[at] == '-') ++at;
        // A leading zero stands alone: for "012" the number ends after the 0, and the caller then
        // refuses the 1 as an unexpected byte.
        if (at < t.size() && t[at] == '0') {
            ++at;
        } else if (!digits()) {
            return false;
        }
        if (at < t.size() && t[at] == '.') {
            ++at;
            if (!digits()) return false;
        }
        if (at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
            ++at;
            if (at < t.size() && (t[at] == '+' || t[at] == '-')) ++at;
            if (!digits()) return false;
        }
        return true;
    }
    bool string() {
        if (at >= t.size() || t[at] != '"') return false;
        for (++at; at < t.size(); ++at) {
            const unsigned char c = static_cast<unsigned char>(t[at]);
            if (c == '"') {
                ++at;
                return true;
            }
            // The unsigned cast keeps bytes from 0x80 up out of this test; they pass without a
            // check of their UTF-8 form.
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (++at >= t.size()) return false;
            // strchr also finds its string's own terminator, so the other branch has to refuse a
            // NUL byte separately.
            if (t[at] == 'u') {
                for (int i = 0; i < 4; ++i)
                    if (++at >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[at]))) return false;
            } else if (std::strchr("\"\\/bfnrt", t[at]) == nullptr || t[at] == '\0') {
                return false;
            }
        }
        return false;
    }
    bool value(int depth) {
        if (depth > kMaxDepth) return false;
        blanks();
        if (at >= t.size()) return false;
        switch (t[at]) {
            case '{': {
                ++at;
                blanks();
                // The empty object is settled before the loop, so the loop can demand a key after
                // each comma and refuse {"a":1,}.
                if (at < t.size() && t[at] == '}') return ++at, true;
                for (;;) {
                    blanks();
                    if (!string()) return false;
                    blanks();
                    if (at >= t.size() || t[at] != ':') return false;
                    ++at;
                    if (!value(depth + 1)) return false;
                    blanks();
                    if (at < t.size() && t[at] == ',') {
                        ++at;
                        continue;
                    }
                    if (at < t.size() && t[at] == '}') return ++at, true;
                    return false;
                }
            }
            case '[': {
                ++at;
                blanks();
                if (at < t.size() && t[at] == ']') return ++at, true;
                for (;;) {
                    if (!value(depth + 1)) return false;
                    blanks();
                    if (at < t.size() && t[at] == ',') {
                        ++at;
                        continue;
                    }
                    if (at < t.size() && t[at] == ']') return ++at, true;
                    return false;
                }
            }
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // Any other byte lands here; number() refuses it without moving unless it is a digit
            // or a minus sign. This is also how [1,] fails, on its closing bracket.
            default: return number();
        }
    }
};

}  // namespace

// With cut set, {"a":1,"b passes because string() ran to the end, while {"a" 1 fails because the
// check stopped on the 1.
bool update_reply_is_json(const std::string& reply, bool cut) {
    JsonCheck check{reply};
    // Every failure stops where it was found: at the end of the text for a
    // value the cut left unfinished, before it for a wrong byte.
    if (!check.value(0)) return cut && check.at >= reply.size();
    check.blanks();
    return check.at == reply.size();
}

bool update_tag_is_version(const std::string& tag) {
    size_t at = 0;
    if (at < tag.size() && (tag[at] == 'v' || tag[at] == 'V')) ++at;
    int numbers = 0;
    for (;;) {
        const size_t start = at;
        while (at < tag.size() && tag[at] >= '0' && tag[at] <= '9') ++at;
        // Nine digits always fit the comparison's int.
        if (at == start || at - start > 9) return false;
        ++numbers;
        // Stops after the third number, so in "v1.2.3-rc1" the "-rc1" is left for the character
        // check below. "v1." fails earlier, as no digit follows the dot.
        if (numbers == 3 || at >= tag.size() || tag[at] != '.') break;
        ++at;
    }
    if (numbers < 2) return false;
    for (; at < tag.size(); ++at) {
        const char c = tag[at];
        // Bytes above 0x7F are refused whether char is signed (negative, below the blank) or
        // unsigned (above the tilde).
        if (c <= ' ' || c > '~' || c == '"' || c == '\\') return false;
    }
    return true;
}

// The JSON check comes first because update_tag_of_reply only searches text. A reply that fills
// the limit is taken as cut, and *tag is left alone on failure.
bool update_release_tag(const std::string& reply, std::string* tag) {
    std::string found;
    if (!update_reply_is_json(reply, reply.size() >= kUpdateReplyLimit) || !update_tag_of_reply(reply, &found) ||
        !update_tag_is_version(found))
        return false;
    *tag = found;
    return true;
}

bool update_tag_of_reply(const std::string& reply, std::string* tag) {
    const size_t name = reply.find("\"tag_name\"");
    if (name == std::string::npos) return false;
    // Skips the ten characters of the quoted name. In {"tag_name":"v1.2.3"} name is 1, colon 11,
    // open 12 and close 19, which gives a tag of 19 - 12 - 1 = 6 characters.
    const size_t colon = reply.find(':', name + 10);
    if (colon == std::string::npos) return false;
    const size_t open = reply.find('"', colon + 1);
    if (open == std::string::npos) return false;
    const size_t close = reply.find('"', open + 1);
    if (close == std::string::npos) return false;
    if (close - open - 1 > kUpdateTagLimit) return false;
    *tag = reply.substr(open + 1, close - open - 1);
    return true;
}

// "v1.12.3" gives 1012003, and "1.2" counts as 1.2.0.
long long update_version_value(const char* text) {
    if (*text == 'v' || *text == 'V') ++text;
    int major = 0, minor = 0, patch = 0;
    const int n = std::sscanf(text, "%d.%d.%d", &major, &minor, &patch);
    if (n < 2) return -1;
    if (n < 3) patch = 0;
    return major * 1000000LL + minor * 1000LL + patch;
}

bool update_is_newer(const char* build_version, const char* tag) {
    const long long build = update_version_value(build_version);
    // A build that does not parse (-1) or is 0.0.0 is never offered an update; a tag that does not
    // parse gives -1, which no positive build is below.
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
    if (!update_release_tag(body, &found) || !update_is_newer(build_version, found.c_str())) return kUpdateFinished;
    *tag = found;
    return kUpdateNewer;
}

void start_update_check(const char* build_version, bool enabled) {
    // A disabled call leaves the state at kUpdateNotStarted.
    if (!enabled || g_state.load(std::memory_order_acquire) != kUpdateNotStarted) return;
    if (g_url.empty()) {
        g_state.store(kUpdateFinished, std::memory_order_release);
        return;
    }
    std::snprintf(g_version, sizeof g_version, "%s", build_version);
    // Must come before the thread exists: stored later, it could overwrite a result the worker had
    // already published.
    g_state.store(kUpdateRunning, std::memory_order_release);
    SDL_Thread* thread = SDL_CreateThread(worker, "update-check", nullptr);
    if (!thread) {
        g_state.store(kUpdateFinished, std::memory_order_release);
        return;
    }
    // Nobody joins the worker; its outcome comes back only through g_state.
    SDL_DetachThread(thread);
}

bool take_update_result(char* buffer, size_t size) {
    if (size == 0 || g_state.load(std::memory_order_acquire) != kUpdateNewer) return false;
    std::snprintf(buffer, size, "%s", g_tag);
    // Stored after the copy, so the result is given out once. The load and this store are separate
    // steps, so only one thread may take results.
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
    // While another message shows, the result is not taken and waits in the state for a later
    // frame.
    if (!message_free || !take_update_result(tag, sizeof tag)) return false;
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

// Does not stop a running worker, whose final store would replace this state, so call it only
// after the worker has ended. The endpoint set for tests stays.
void update_check_reset_for_tests() {
    g_asked = false;
    g_state.store(kUpdateNotStarted, std::memory_order_release);
}
