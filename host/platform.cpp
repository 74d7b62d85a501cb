/*
 * Wraps a few operating-system services in free functions that keep no state of their own,
 * choosing the Windows or POSIX calls at compile time. Failures come back as false, an empty
 * string or "." rather than as exceptions from the filesystem error-code calls. To replace a file
 * durably, sync its data with sync_file_descriptor first, then call rename_replace_durable.
 */
#include "host/platform.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

std::string executable_dir() {
    std::string path;
#if defined(_WIN32)
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A result equal to the buffer size means the path was cut short, so it is not used.
    if (n > 0 && n < sizeof buf) path.assign(buf, n);
#else
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminator; the returned length marks the end.
    if (n > 0) path.assign(buf, static_cast<size_t>(n));
#endif
    // The executable's own path is used only up to 900 characters.
    if (path.empty() || path.size() > 900) return ".";
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    return path.substr(0, cut);
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec) return {};
    return abs.lexically_normal().string();
}

// Creates one level only, so a missing parent gives false. The second test decides the result: a
// directory made meanwhile by another process counts as success, a plain file of that name does
// not.
bool ensure_directory(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return true;
    std::filesystem::create_directory(path, ec);
    return std::filesystem::is_directory(path, ec);
}

// Appends to *names without clearing it, in no particular order; "." and ".." are not included.
bool list_directory(const std::string& dir, std::vector<std::string>* names) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        names->push_back(it->path().filename().string());
    }
    return true;
}

unsigned long process_id() {
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Takes a descriptor, so data still in a stdio buffer must be flushed before the call.
bool sync_file_descriptor(int fd) {
#if defined(_WIN32)
    return _commit(fd) == 0;
#else
    return fsync(fd) == 0;
#endif
}

bool rename_replace_durable(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself lives in the directory: sync it so the new name
    // survives a crash. The file is already replaced at this point, so a
    // failing directory sync is not reported as a failed replacement.
    std::string dir = ".";
    const size_t cut = to.find_last_of('/');
    // "/a" needs "/" as its directory, because the text before the slash is empty; a bare name
    // uses ".".
    if (cut != std::string::npos) dir = cut == 0 ? "/" : to.substr(0, cut);
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
#endif
}

// errno is overwritten by later calls, so ask for the text directly after the failure.
std::string last_error_text() { return std::strerror(errno); }

}  // namespace platform
