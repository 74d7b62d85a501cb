// The Windows side of base/platform.h: UTF-8 paths are converted for the
// wide API, and the runtime library's descriptor calls (_open, _read, ...)
// stand in for POSIX's; the few Win32 calls report through errno as well.
#include "base/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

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

namespace platform {

namespace {

// The first call only measures and the second fills the buffer. The byte length is passed, so no
// terminator is counted: the two bytes of "é" give n = 1. Malformed UTF-8 becomes replacement
// characters instead of failing. Empty text returns early because the API treats a length of zero
// as an error.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The same measure-then-fill steps as wide, in reverse. An unpaired surrogate in a file name
// becomes a replacement character, so such a name does not survive the round trip.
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
        // Unlisted codes become EIO, so an unexpected failure is never mistaken for a missing or
        // an existing file.
        default:
            return EIO;
    }
}

// The CRT moves at most INT_MAX bytes per call.
unsigned crt_chunk(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<unsigned>(length); }

}  // namespace

// A path built straight from a narrow string would be read in the process's ANSI code page; going
// through wide keeps names outside that page intact.
std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(wide(text));
}

std::string utf8_of_path(const std::filesystem::path& path) {
    return narrow(path.wstring());
}

std::string executable_path() {
    // The longest extended path has 32767 characters, plus the terminator. A result that fills the
    // whole buffer was cut off, so it counts as a failure and gives "".
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return n > 0 && n < buf.size() ? narrow(buf.substr(0, n)) : std::string();
}

// Both separators are accepted at the end of dir, but a backslash is the one added: "C:/games" and
// "a.txt" give "C:/games\a.txt". An empty dir returns the bare name, which keeps it relative.
std::string path_join(const std::string& dir, const std::string& name) {
    constexpr char kSeparator = '\\';
    const bool ends_in_separator = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    if (dir.empty() || ends_in_separator) return dir + name;
    return dir + kSeparator + name;
}

// The narrow argv has already lost characters outside the ANSI code page, so the wide command line
// is split again. If that fails or yields another count than argc, argv is used as it stands.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    int n = 0;
    LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide_args) {
        for (int i = 0; i < n; ++i) out.push_back(narrow(wide_args[i]));
        LocalFree(wide_args);
        // argv[0] may be written differently; the rest is what main() saw.
        if (static_cast<int>(out.size()) == argc) return out;
        out.clear();
    }
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

// Kernel and user time are summed over the threads of the process, so two busy threads add about
// two seconds per second of real time.
double process_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
    auto ticks = [](const FILETIME& t) { return (static_cast<u64>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // FILETIME counts 100-nanosecond intervals.
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

u64 monotonic_ns() {
    static const u64 freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<u64>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    const u64 ticks = static_cast<u64>(c.QuadPart);
    // Whole seconds and the remainder are scaled apart, because ticks * 1000000000 would overflow
    // 64 bits after about half an hour at 10 MHz. At that rate 25000003 ticks give 2 s plus
    // 5000003 * 1000000000 / 10000000 = 500000300 ns, together 2500000300.
    return ticks / freq * 1000000000ull + ticks % freq * 1000000000ull / freq;
}

void sleep_until_ns(u64 when) {
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
    // One timer for the thread that waits (the window loop's).
    static HANDLE timer = [] {
        HANDLE h = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
        // Systems that do not know the high-resolution flag refuse the first call; an ordinary
        // timer then takes its place.
        if (!h) h = CreateWaitableTimerW(nullptr, TRUE, nullptr);
        return h;
    }();
    const u64 now = monotonic_ns();
    if (when <= now) return;
    if (!timer) {
        // Without a timer the wait is rounded down to whole milliseconds: 2700000 ns left sleeps
        // for 2 ms.
        Sleep(static_cast<DWORD>((when - now) / 1000000));
        return;
    }
    LARGE_INTEGER due;
    // A negative due time counts from now, a positive one would be a calendar date. With 16666666
    // ns left the value is -166666.
    due.QuadPart = -static_cast<LONGLONG>((when - now) / 100);  // relative, in 100 ns units
    if (due.QuadPart == 0) return;
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(timer, INFINITE);
}

unsigned long process_id() {
    return static_cast<unsigned long>(_getpid());
}

bool process_running(unsigned long pid) {
    if (pid == 0) return false;
    // unsigned long and DWORD are both 32 bits wide on Windows.
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // A process we may not open still exists.
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle becomes signalled when the process ends, so a zero wait that times out
    // means it is still running. An ended process can still be opened while someone holds a handle
    // to it, which is why opening alone proves nothing.
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

bool rename_replace_durable(const std::string& from, const std::string& to) {
    // Write-through holds the call back until the move has reached the disk, the part the
    // directory sync plays on POSIX. Copying is not allowed, so a move to another volume fails.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = errno_from_windows(GetLastError());
    return false;
}

bool rename_no_replace_durable(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing name.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    errno = (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) ? EEXIST : errno_from_windows(code);
    return false;
}

int open_for_reading(const std::string& path) {
    const std::wstring w = wide(path);
    // Binary mode matters: text mode would turn CR LF into LF and stop at a Ctrl-Z byte.
    const int fd = _wopen(w.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd >= 0 || errno != EACCES) return fd;
    // The CRT refuses to open a folder at all; it is opened as one so that
    // the caller learns it is no regular file, as on POSIX systems.
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return fd;
    // Backup semantics are what let CreateFileW open a folder. Attribute access is enough, as
    // describe_open_file only has to recognise it.
    const HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return -1;
    }
    const int dir_fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    // On success the descriptor owns the handle and closing it closes both; only after a failure
    // must the handle be closed here.
    if (dir_fd < 0) CloseHandle(h);
    return dir_fd;
}

// The stream takes over the descriptor, so fclose closes it too. If this returns null, the caller
// still has to close fd.
std::FILE* stream_of_descriptor(int fd) { return _fdopen(fd, "rb"); }

int create_new_file(const std::string& path) {
    // _O_EXCL creates only a new name; an existing link there makes it fail.
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

bool describe_open_file(int fd, bool* regular, u64* size) {
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) return false;
    *regular = (st.st_mode & _S_IFMT) == _S_IFREG;
    // A folder opened by open_for_reading may pass for a file with the CRT.
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // Pipes and consoles are not disk files. If the attribute query itself fails, the answer from
    // _fstat64 stands.
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK ||
        (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)))
        *regular = false;
    *size = st.st_size > 0 ? static_cast<u64>(st.st_size) : 0;
    return true;
}

// May return fewer bytes than asked for, 0 at the end of the file and -1 on an error, so callers
// wanting a full buffer have to loop.
long long read_some(int fd, u8* bytes, size_t length) {
    return _read(fd, bytes, crt_chunk(length));
}

// Loops until everything is out: 3000000000 bytes take at least two calls, 2147483647 and then
// 852516353. After a failure part of the data may already be in the file.
bool write_all(int fd, const u8* bytes, size_t length) {
    while (length > 0) {
        const int n = _write(fd, bytes, crt_chunk(length));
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
    return _commit(fd) == 0;
}

bool describe_path(const std::string& path, PathFacts* facts) {
    *facts = {};
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // A missing path is a successful answer with exists left false; other failures return
        // false with errno set.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        errno = errno_from_windows(code);
        return false;
    }
    facts->exists = true;
    // A folder is thus neither regular nor special. The mode field keeps its cleared value here.
    facts->regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    facts->special = (attributes & FILE_ATTRIBUTE_DEVICE) != 0;
    facts->writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    return true;
}

// Does nothing and reports success, so code shared with POSIX can carry on.
bool set_file_mode(int fd, u32 mode) {
    (void)fd;
    (void)mode;
    return true;
}

bool close_file(int fd) {
    return _close(fd) == 0;
}

bool remove_file(const std::string& path) {
    return _wremove(wide(path).c_str()) == 0;
}

// The returned descriptor is the lock: keep it open and give it to unlock_file. A wait_ms of 0
// tries once; 25 tries at 0, 10, 20 and 30 ms before giving up.
int lock_file_exclusive(const std::string& lock_path, int wait_ms) {
    const int fd = _wopen(wide(lock_path).c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return -1;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    for (int waited = 0;; waited += 10) {
        OVERLAPPED at{};
        // The zeroed OVERLAPPED selects offset 0, and one byte is locked. A range may lie past the
        // end of the file, so an empty lock file works.
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return fd;
        if (waited >= wait_ms) break;
        Sleep(10);
    }
    errno = EWOULDBLOCK;
    _close(fd);
    return -1;
}

void unlock_file(int handle) {
    if (handle < 0) return;
    OVERLAPPED at{};
    // The range must match the one locked. Unlocking before the close frees it at once; locks left
    // to the system are released at a time of its choosing.
    UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(handle)), 0, 1, 0, &at);
    _close(handle);
}

}  // namespace platform
