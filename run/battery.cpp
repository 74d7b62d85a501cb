/*
 * Finds, loads and stores the file that keeps a cartridge's battery memory between runs.
 * save_path_for builds the path from the image's name or the override, take_over_save may answer
 * with an older save's path instead, and battery_load and battery_store move exactly
 * cart_battery_size bytes between file and cartridge. The override is shared by the whole process,
 * so it must be set before a path is derived.
 */
#include "run/battery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "base/file_io.h"
#include "base/platform.h"
#include "base/player_folders.h"
#include "cartridge/cartridge.h"

namespace {

std::string g_save_name_override;

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative char values,
    // such as bytes of UTF-8 text.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

void set_save_name_override(const std::string& name) { g_save_name_override = name; }

bool save_path_for(const char* image_path, const char* extension, std::string* out) {
    const std::string saves = platform::path_join(player_folder(PlayerFolder::Data), "saves");
    if (!platform::ensure_directory(saves)) return false;

    std::string base;
    if (!g_save_name_override.empty()) {
        base = g_save_name_override;
    } else {
        base = image_path ? image_path : "";
        const size_t slash = base.find_last_of("/\\");
        if (slash != std::string::npos) base = base.substr(slash + 1);
    }
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.resize(dot);

    std::string path = platform::path_join(saves, base + "." + extension);
    // The longest path accepted has 1023 bytes; out is left untouched on refusal.
    if (path.size() >= kSavePathMax) return false;
    *out = std::move(path);
    return true;
}

std::string take_over_save(const char* image_path, const char* extension, const std::string& save_path) {
    if (g_save_name_override.empty()) return save_path;
    const std::string override_name = g_save_name_override;
    // With the override out of the way, save_path_for gives the name the image alone would have:
    // roms/abbey.nes with the extension sav leads to abbey.sav in saves. The override is put back
    // before any return below, since later calls depend on it.
    g_save_name_override.clear();
    std::string old_path;
    const bool derived = save_path_for(image_path, extension, &old_path);
    g_save_name_override = override_name;
    if (!derived || old_path == save_path) return save_path;
    platform::PathFacts old_facts, new_facts;
    if (!platform::describe_path(old_path, &old_facts) || !old_facts.exists || !old_facts.regular) return save_path;
    // Whether the new name is free is unknown here, so nothing is renamed.
    if (!platform::describe_path(save_path, &new_facts)) return save_path;
    if (new_facts.exists) {
        std::fprintf(stderr, "save %s is used; the older save %s is kept as it is\n", save_path.c_str(),
                     old_path.c_str());
        return save_path;
    }
    if (platform::rename_no_replace_durable(old_path, save_path)) {
        std::fprintf(stderr, "save %s taken over as %s\n", old_path.c_str(), save_path.c_str());
        return save_path;
    }
    std::fprintf(stderr, "cannot rename save %s to %s (%s); using it where it is\n", old_path.c_str(),
                 save_path.c_str(), platform::last_error_text().c_str());
    // The caller must use this path for loading and storing, or the run would start without the
    // older save.
    return old_path;
}

bool same_file(const char* a, const char* b) {
    const std::string abs_a = platform::absolute_path(a ? a : "");
    const std::string abs_b = platform::absolute_path(b ? b : "");
    if (abs_a.empty() || abs_b.empty()) return true;
    if (lower(abs_a) == lower(abs_b)) return true;
#if !defined(_WIN32)
    // Two names of one file (links) are the same file too.
    struct stat sa, sb;
    // stat fails for a file that does not exist yet; then the name comparison alone decides.
    if (stat(abs_a.c_str(), &sa) == 0 && stat(abs_b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
#endif
    return false;
}

bool battery_load(const char* path, int unit) {
    if (!path || !*path) return true;
    const u32 size = cart_battery_size(unit);
    if (size == 0) {
        std::fprintf(stderr, "save region %u has no nonvolatile storage\n", static_cast<unsigned>(unit));
        return false;
    }
    // The limit is the exact size: a longer file is refused before any of it
    // is read, and nothing is ever loaded partly.
    std::vector<u8> bytes;
    FileError error;
    const bool read = read_whole_file(path, size, &bytes, &error);
    // A missing file is the one read failure that counts as success, since a first run has no save
    // yet.
    if (!read && error.step == FileStep::Open && error.code == ENOENT) return true;
    if (!read && (error.step == FileStep::Open || error.step == FileStep::NotRegular)) {
        std::fprintf(stderr, "cannot read save %s: %s\n", path, error.text.c_str());
        return false;
    }
    // The order matters: cart_battery_put runs only after a complete read of the exact size, so a
    // file of the wrong length never reaches the cartridge.
    if (!read || bytes.size() != size || !cart_battery_put(unit, bytes.data(), size)) {
        std::fprintf(stderr, "invalid save %s: expected exactly %zu bytes\n", path, static_cast<size_t>(size));
        return false;
    }
    return true;
}

bool battery_store(const char* path, int unit) {
    const u32 size = cart_battery_size(unit);
    std::vector<u8> bytes(size);
    // A failed cart_battery_get stops before the file is touched.
    if (!cart_battery_get(unit, bytes.data(), size) || !replace_file_atomically(path, bytes.data(), size)) {
        std::fprintf(stderr, "cannot write save %s; previous file retained\n", path);
        return false;
    }
    return true;
}
