// The parts of base/platform.h that the standard library makes the same on
// every system; each system's own calls are in platform_posix.cpp and
// platform_windows.cpp, of which the build compiles only the one for the
// system it targets.
#include "base/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

std::string executable_dir() {
    const std::string path = executable_path();
    // The executable's own path is used only up to 900 characters.
    if (path.empty() || path.size() > 900) return ".";
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    return path.substr(0, cut);
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(path_from_utf8(path), ec);
    if (ec) return {};
    return utf8_of_path(abs.lexically_normal());
}

bool ensure_directory(const std::string& path) {
    const std::filesystem::path p = path_from_utf8(path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return true;
    std::filesystem::create_directory(p, ec);
    return std::filesystem::is_directory(p, ec);
}

bool list_directory(const std::string& dir, std::vector<std::string>* names) {
    std::error_code ec;
    std::filesystem::directory_iterator it(path_from_utf8(dir), ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        names->push_back(utf8_of_path(it->path().filename()));
    }
    return !ec;
}

std::string last_error_text() { return std::strerror(errno); }

std::FILE* open_regular_stream(const std::string& path) {
    const int fd = open_for_reading(path);
    if (fd < 0) return nullptr;
    bool regular = false;
    u64 size = 0;
    if (!describe_open_file(fd, &regular, &size) || !regular) {
        if (!regular) errno = EINVAL;
        close_file(fd);
        return nullptr;
    }
    std::FILE* f = stream_of_descriptor(fd);
    if (!f) close_file(fd);
    return f;
}

bool final_link_target(const std::string& path, std::string* target) {
    namespace fs = std::filesystem;
    fs::path at = path_from_utf8(path);
    std::error_code ec;
    // The same bound as the kernel's own resolution (ELOOP past 40 links).
    for (int links = 0; links <= 40; ++links) {
        const fs::file_status status = fs::symlink_status(at, ec);
        if (ec || !fs::is_symlink(status)) {
            if (ec && ec != std::errc::no_such_file_or_directory) {
                errno = ec.value();
                return false;
            }
            *target = links == 0 ? path : utf8_of_path(at);
            return true;
        }
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) {
            errno = ec.value();
            return false;
        }
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    errno = ELOOP;
    return false;
}

}  // namespace platform
