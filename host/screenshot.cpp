#include "host/screenshot.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/file_io.h"
#include "base/platform.h"
#include "base/png_write.h"

namespace {

constexpr char kPrefix[] = "cyc_shot_";
constexpr char kSuffix[] = ".png";
// Names tried past taken ones before giving up (a folder full of planted
// names should not hold the window loop for long).
constexpr int kNameAttempts = 64;
// Past this the numbers stop: the name would no longer sort or fit.
constexpr long kLastNumber = 99999999;

}  // namespace

long screenshot_number(const std::string& name) {
    const size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    if (name.size() < prefix + 4 + suffix || name.compare(0, prefix, kPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kSuffix) != 0)
        return -1;
    const std::string digits = name.substr(prefix, name.size() - prefix - suffix);
    if (digits.size() > 8 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(digits);
}

long next_screenshot_number(const std::vector<std::string>& names) {
    long next = 0;
    for (const std::string& n : names) {
        const long k = screenshot_number(n);
        if (k >= next) next = k + 1;
    }
    return next;
}

std::string screenshot_name(long number) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%04ld%s", kPrefix, number, kSuffix);
    return text;
}

bool save_screenshot(const std::string& dir, const u32* argb, int width, int height, long* run_next,
                     std::string* name) {
    std::vector<std::string> names;
    platform::list_directory(dir, &names);
    long number = std::max(next_screenshot_number(names), *run_next);
    std::vector<u8> png;
    if (!encode_png_rgb(argb, width, height, &png)) return false;
    for (int attempt = 0; attempt < kNameAttempts && number <= kLastNumber; ++attempt, ++number) {
        const std::string file = screenshot_name(number);
        const std::string path = dir == "." ? file : platform::path_join(dir, file);
        platform::PathFacts facts;
        if (!platform::describe_path(path, &facts)) return false;
        if (facts.exists) continue;
        FileError error;
        if (create_file_durably(path, png.data(), png.size(), &error)) {
            *name = file;
            *run_next = number + 1;
            return true;
        }
        // Taken between the look and the naming: the next number.
        if (!(error.step == FileStep::Rename && error.code == EEXIST)) return false;
    }
    return false;
}
