// libFuzzer target for the update check's reply parser: any reply the fetch
// can hand over (at most kUpdateReplyLimit bytes) must parse without a fault,
// and what it accepts must hold up: a tag that fits the worker's buffer, with
// no quote in it, found where the reply says, that parses back unchanged from
// a reply of its own, and that compares against a build exactly as its
// version value says; and what the worker takes is a version of printable
// characters from a well-formed reply.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "shell/update/update_check.h"

namespace {

const char* const kBuilds[] = {"1.0.0", "v0.9.3", "2.5", "V10.0.1", "0.0.1", "x", ""};

void check_comparison(const char* build, const char* tag) {
    const long long b = update_version_value(build);
    const long long t = update_version_value(tag);
    const bool newer = update_is_newer(build, tag);
    if (newer != (b > 0 && b < t)) __builtin_trap();
    // Newer is strict: a tag and a build never both count as newer than the other.
    if (newer && update_is_newer(tag, build)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kUpdateReplyLimit) return 0;  // the fetch never hands over more
    const std::string reply(reinterpret_cast<const char*>(data), size);
    // What the worker takes: a well-formed reply and a tag that is a version
    // of printable characters, nothing else.
    std::string release;
    if (update_release_tag(reply, &release)) {
        if (!update_reply_is_json(reply, size >= kUpdateReplyLimit) || !update_tag_is_version(release) ||
            update_version_value(release.c_str()) < 0)
            __builtin_trap();
        for (const char c : release)
            if (c <= ' ' || c > '~') __builtin_trap();
    }
    std::string tag = "untouched";
    if (!update_tag_of_reply(reply, &tag)) {
        if (tag != "untouched") __builtin_trap();  // a refusal leaves the tag alone
        return 0;
    }
    if (tag.size() > kUpdateTagLimit) __builtin_trap();
    if (tag.find('"') != std::string::npos) __builtin_trap();
    const size_t name = reply.find("\"tag_name\"");
    if (name == std::string::npos || reply.find("\"" + tag + "\"", name) == std::string::npos) __builtin_trap();

    std::string again;
    if (!update_tag_of_reply("{\"tag_name\": \"" + tag + "\"}", &again) || again != tag) __builtin_trap();

    for (const char* build : kBuilds) check_comparison(build, tag.c_str());
    // The build just below the tag's version sees it as newer; the tag's own
    // version does not.
    const long long t = update_version_value(tag.c_str());
    if (t > 1 && (t - 1) / 1000000 <= INT_MAX) {
        const long long below = t - 1;
        char text[64];
        std::snprintf(text, sizeof text, "%lld.%lld.%lld", below / 1000000, below / 1000 % 1000, below % 1000);
        if (!update_is_newer(text, tag.c_str())) __builtin_trap();
        std::snprintf(text, sizeof text, "%lld.%lld.%lld", t / 1000000, t / 1000 % 1000, t % 1000);
        if (t / 1000000 <= INT_MAX && update_is_newer(text, tag.c_str())) __builtin_trap();
    }
    return 0;
}
