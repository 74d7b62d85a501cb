#include "run/battery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cartridge/cartridge.h"
#include "base/platform.h"

namespace {

std::string g_save_name_override;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Creates path exclusively for writing; -1 with errno on failure.
int create_exclusive(const std::string& path) {
#if defined(_WIN32)
    return _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
#else
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
#endif
}

bool write_all(int fd, const u8* bytes, size_t length) {
    while (length > 0) {
        const auto n = write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void set_save_name_override(const std::string& name) { g_save_name_override = name; }

bool save_path_for(const char* image_path, const char* extension, std::string* out) {
    const std::string saves = platform::executable_dir() + "/saves";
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

    std::string path = saves + "/" + base + "." + extension;
    if (path.size() >= kSavePathMax) return false;
    *out = std::move(path);
    return true;
}

bool same_file(const char* a, const char* b) {
    const std::string abs_a = platform::absolute_path(a ? a : "");
    const std::string abs_b = platform::absolute_path(b ? b : "");
    if (abs_a.empty() || abs_b.empty()) return true;
    if (lower(abs_a) == lower(abs_b)) return true;
#if !defined(_WIN32)
    // Two names of one file (links) are the same file too.
    struct stat sa, sb;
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
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        if (errno == ENOENT) return true;
        std::fprintf(stderr, "cannot read save %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::vector<u8> bytes(size);
    const size_t got = std::fread(bytes.data(), 1, size, f);
    const bool at_end = got == size && std::fgetc(f) == EOF && std::feof(f) && !std::ferror(f);
    std::fclose(f);
    if (!at_end || !cart_battery_put(unit, bytes.data(), size)) {
        std::fprintf(stderr, "invalid save %s: expected exactly %zu bytes\n", path, static_cast<size_t>(size));
        return false;
    }
    return true;
}

bool battery_store(const char* path, int unit) {
    const u32 size = cart_battery_size(unit);
    std::vector<u8> bytes(size);
    if (!cart_battery_get(unit, bytes.data(), size) || !replace_file_atomically(path, bytes.data(), size)) {
        std::fprintf(stderr, "cannot write save %s; previous file retained\n", path);
        return false;
    }
    return true;
}

bool replace_file_atomically(const char* path, const u8* bytes, size_t length) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char tmp[kSavePathMax + 64];
        std::snprintf(tmp, sizeof tmp, "%s.tmp-%lu-%u", path, platform::process_id(), attempt);
        const int fd = create_exclusive(tmp);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // a stale temporary file: next name
            return false;
        }
        bool ok = write_all(fd, bytes, length) && platform::sync_file_descriptor(fd);
        ok = (close(fd) == 0) && ok;
        ok = ok && platform::rename_replace_durable(tmp, path);
        if (!ok) std::remove(tmp);
        return ok;
    }
    return false;
}
