#include "base/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <time.h>
#include <fcntl.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

#if defined(_WIN32)
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The file calls report through errno; the few Win32 calls are mapped onto it.
int errno_from_windows(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

// The CRT moves at most INT_MAX bytes per call.
unsigned crt_chunk(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<unsigned>(length); }
#endif

}  // namespace

std::filesystem::path path_from_utf8(const std::string& text) {
#if defined(_WIN32)
    return std::filesystem::path(wide(text));
#else
    return std::filesystem::path(text);
#endif
}

std::string utf8_of_path(const std::filesystem::path& path) {
#if defined(_WIN32)
    return narrow(path.wstring());
#else
    return path.string();
#endif
}

std::string executable_dir() {
    std::string path;
#if defined(_WIN32)
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n > 0 && n < buf.size()) path = narrow(buf.substr(0, n));
#else
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) path.assign(buf, static_cast<size_t>(n));
#endif
    // The executable's own path is used only up to 900 characters.
    if (path.empty() || path.size() > 900) return ".";
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    return path.substr(0, cut);
}

std::string path_join(const std::string& dir, const std::string& name) {
#if defined(_WIN32)
    constexpr char kSeparator = '\\';
    const bool ends_in_separator = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
#else
    constexpr char kSeparator = '/';
    const bool ends_in_separator = !dir.empty() && dir.back() == '/';
#endif
    if (dir.empty() || ends_in_separator) return dir + name;
    return dir + kSeparator + name;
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

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> out;
#if defined(_WIN32)
    int n = 0;
    LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide_args) {
        for (int i = 0; i < n; ++i) out.push_back(narrow(wide_args[i]));
        LocalFree(wide_args);
        // argv[0] may be written differently; the rest is what main() saw.
        if (static_cast<int>(out.size()) == argc) return out;
        out.clear();
    }
#endif
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

double process_cpu_seconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
    auto ticks = [](const FILETIME& t) { return (static_cast<u64>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // FILETIME counts 100-nanosecond intervals.
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
#endif
}

u64 monotonic_ns() {
#if defined(_WIN32)
    static const u64 freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<u64>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const u64 ticks = static_cast<u64>(c.QuadPart);
    return ticks / freq * 1000000000ull + ticks % freq * 1000000000ull / freq;
#else
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<u64>(t.tv_sec) * 1000000000ull + static_cast<u64>(t.tv_nsec);
#endif
}

void sleep_until_ns(u64 when) {
#if defined(_WIN32)
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
    // One timer for the thread that waits (the window loop's).
    static HANDLE timer = [] {
        HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        if (!h) h = CreateWaitableTimerW(nullptr, TRUE, nullptr);
        return h;
    }();
    const u64 now = monotonic_ns();
    if (when <= now) return;
    if (!timer) {
        Sleep(static_cast<DWORD>((when - now) / 1000000));
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>((when - now) / 100);  // relative, in 100 ns units
    if (due.QuadPart == 0) return;
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(timer, INFINITE);
#else
#if defined(__linux__)
    // The default slack of 50 us would be added to every wake-up.
    static const bool slack_cut = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)slack_cut;
#endif
    timespec t{};
    t.tv_sec = static_cast<time_t>(when / 1000000000ull);
    t.tv_nsec = static_cast<long>(when % 1000000000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
#endif
}

unsigned long process_id() {
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

bool process_running(unsigned long pid) {
    if (pid == 0) return false;
#if defined(_WIN32)
    // unsigned long and DWORD are both 32 bits wide on Windows.
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A process we may not open still exists.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    if (pid > static_cast<unsigned long>(INT_MAX)) return false;
    // Signal 0 only asks whether the process exists; EPERM means it does but
    // belongs to someone else.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

bool rename_replace_durable(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = errno_from_windows(GetLastError());
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself lives in the directory: sync it so the new name
    // survives a crash. The file is already replaced at this point, so a
    // failing directory sync is not reported as a failed replacement.
    std::string dir = ".";
    const size_t cut = to.find_last_of('/');
    if (cut != std::string::npos) dir = cut == 0 ? "/" : to.substr(0, cut);
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
#endif
}

bool rename_no_replace_durable(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing name.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    errno = (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) ? EEXIST : errno_from_windows(code);
    return false;
#else
    // A hard link is made only under a free name and never follows a link
    // standing there, so the check and the naming are one step.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return false;
        // File systems without hard links: look first, then rename.
        struct stat st;
        if (lstat(to.c_str(), &st) == 0) {
            errno = EEXIST;
            return false;
        }
        if (errno != ENOENT) return false;
        return rename_replace_durable(from, to);
    }
    unlink(from.c_str());
    std::string dir = ".";
    const size_t cut = to.find_last_of('/');
    if (cut != std::string::npos) dir = cut == 0 ? "/" : to.substr(0, cut);
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
#endif
}

std::string last_error_text() { return std::strerror(errno); }

int open_for_reading(const std::string& path) {
#if defined(_WIN32)
    const std::wstring w = wide(path);
    const int fd = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd >= 0 || errno != EACCES) return fd;
    // The CRT refuses to open a folder at all; it is opened as one so that
    // the caller learns it is no regular file, as on POSIX systems.
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fd;
    const HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return -1;
    }
    const int dir_fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    if (dir_fd < 0) CloseHandle(h);
    return dir_fd;
#else
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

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
#if defined(_WIN32)
    std::FILE* f = _fdopen(fd, "rb");
#else
    std::FILE* f = fdopen(fd, "rb");
#endif
    if (!f) close_file(fd);
    return f;
}

int create_new_file(const std::string& path) {
#if defined(_WIN32)
    // _O_EXCL creates only a new name; an existing link there makes it fail.
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
#else
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    return fd;
#endif
}

bool describe_open_file(int fd, bool* regular, u64* size) {
#if defined(_WIN32)
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) return false;
    *regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    // A folder opened by open_for_reading may pass for a file with the CRT.
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
        (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)))
        *regular = false;
#else
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *regular = S_ISREG(st.st_mode);
#endif
    *size = st.st_size > 0 ? static_cast<u64>(st.st_size) : 0;
    return true;
}

long long read_some(int fd, u8* bytes, size_t length) {
#if defined(_WIN32)
    return _read(fd, bytes, crt_chunk(length));
#else
    for (;;) {
        const ssize_t n = read(fd, bytes, length);
        if (n >= 0 || errno != EINTR) return n;
    }
#endif
}

bool write_all(int fd, const u8* bytes, size_t length) {
    while (length > 0) {
#if defined(_WIN32)
        const int n = _write(fd, bytes, crt_chunk(length));
#else
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool sync_file_descriptor(int fd) {
#if defined(_WIN32)
    return _commit(fd) == 0;
#else
    return fsync(fd) == 0;
#endif
}

bool describe_path(const std::string& path, PathFacts* facts) {
    *facts = {};
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        errno = errno_from_windows(code);
        return false;
    }
    facts->exists = true;
    facts->regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    facts->special = (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
    facts->writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
#else
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    facts->exists = true;
    facts->regular = S_ISREG(st.st_mode);
    facts->special = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    facts->mode = static_cast<u32>(st.st_mode & 07777);
    facts->writable = (st.st_mode & 0222) != 0 && access(path.c_str(), W_OK) == 0;
#endif
    return true;
}

bool set_file_mode(int fd, u32 mode) {
#if defined(_WIN32)
    (void)fd;
    (void)mode;
    return true;
#else
    return fchmod(fd, static_cast<mode_t>(mode)) == 0;
#endif
}

bool close_file(int fd) {
#if defined(_WIN32)
    return _close(fd) == 0;
#else
    return close(fd) == 0;
#endif
}

bool remove_file(const std::string& path) {
#if defined(_WIN32)
    return _wremove(wide(path).c_str()) == 0;
#else
    return unlink(path.c_str()) == 0;
#endif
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

int lock_file_exclusive(const std::string& lock_path, int wait_ms) {
#if defined(_WIN32)
    const int fd = _wopen(wide(lock_path).c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return -1;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    for (int waited = 0;; waited += 10) {
        OVERLAPPED at{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return fd;
        if (waited >= wait_ms) break;
        Sleep(10);
    }
    errno = EWOULDBLOCK;
    _close(fd);
    return -1;
#else
    int fd;
    do {
        fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    for (int waited = 0;; waited += 10) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= wait_ms) break;
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    const int code = errno;
    close(fd);
    errno = code;
    return -1;
#endif
}

void unlock_file(int handle) {
    if (handle < 0) return;
#if defined(_WIN32)
    OVERLAPPED at{};
    UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(handle)), 0, 1, 0, &at);
    _close(handle);
#else
    // Closing the only descriptor of the open file releases its lock.
    close(handle);
#endif
}

}  // namespace platform
