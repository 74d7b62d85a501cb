// The POSIX side of base/platform.h (Linux and other Unix systems): paths
// are bytes, so UTF-8 text is used as it is.
#include "base/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <time.h>
#include <fcntl.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A rename lives in its directory: syncing that directory makes the new name
// survive a crash. The file is replaced by then, so a failing sync is not
// reported as a failed replacement.
void sync_parent_directory(const std::string& path) {
    std::string dir = ".";
    const size_t cut = path.find_last_of('/');
    if (cut != std::string::npos) dir = cut == 0 ? "/" : path.substr(0, cut);
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
}

}  // namespace

std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(text);
}

std::string utf8_of_path(const std::filesystem::path& path) {
    return path.string();
}

std::string executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string path_join(const std::string& dir, const std::string& name) {
    constexpr char kSeparator = '/';
    const bool ends_in_separator = !dir.empty() && dir.back() == '/';
    if (dir.empty() || ends_in_separator) return dir + name;
    return dir + kSeparator + name;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

double process_cpu_seconds() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

u64 monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<u64>(t.tv_sec) * 1000000000ull + static_cast<u64>(t.tv_nsec);
}

void sleep_until_ns(u64 when) {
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
}

unsigned long process_id() {
    return static_cast<unsigned long>(getpid());
}

bool process_running(unsigned long pid) {
    if (pid == 0) return false;
    if (pid > static_cast<unsigned long>(INT_MAX)) return false;
    // Signal 0 only asks whether the process exists; EPERM means it does but
    // belongs to someone else.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool rename_replace_durable(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    sync_parent_directory(to);
    return true;
}

bool rename_no_replace_durable(const std::string& from, const std::string& to) {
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
    sync_parent_directory(to);
    return true;
}

int open_for_reading(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::FILE* stream_of_descriptor(int fd) { return fdopen(fd, "rb"); }

int create_new_file(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool describe_open_file(int fd, bool* regular, u64* size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    *regular = S_ISREG(st.st_mode);
    *size = st.st_size > 0 ? static_cast<u64>(st.st_size) : 0;
    return true;
}

long long read_some(int fd, u8* bytes, size_t length) {
    for (;;) {
        const ssize_t n = read(fd, bytes, length);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool write_all(int fd, const u8* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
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
    return fsync(fd) == 0;
}

bool describe_path(const std::string& path, PathFacts* facts) {
    *facts = {};
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    facts->exists = true;
    facts->regular = S_ISREG(st.st_mode);
    facts->special = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    facts->mode = static_cast<u32>(st.st_mode & 07777);
    facts->writable = (st.st_mode & 0222) != 0 && access(path.c_str(), W_OK) == 0;
    return true;
}

bool set_file_mode(int fd, u32 mode) {
    return fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool close_file(int fd) {
    return close(fd) == 0;
}

bool remove_file(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

int lock_file_exclusive(const std::string& lock_path, int wait_ms) {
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
}

void unlock_file(int handle) {
    if (handle < 0) return;
    // Closing the only descriptor of the open file releases its lock.
    close(handle);
}

}  // namespace platform
