// The few operating-system services the program needs, behind one small
// portable layer. Each system's calls are in their own file under this one
// header (platform_posix.cpp, platform_windows.cpp; the build compiles the
// one for its target), and what the standard library already makes portable
// is in platform.cpp. Paths are UTF-8 text on both sides (the Windows side
// converts them for the wide API).
// The file-descriptor calls at the end are the durable file service's
// building blocks (base/file_io.h); the rest of the program uses that service.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/types.h"

namespace platform {

// Full path of the running executable; empty when it cannot be had.
std::string executable_path();

// Directory of the running executable, or "." when it cannot be had.
std::string executable_dir();

// dir and name joined with the system's separator ('\\' on Windows), unless
// dir already ends in one.
std::string path_join(const std::string& dir, const std::string& name);

// Absolute form of a path (not resolving links); empty on failure.
std::string absolute_path(const std::string& path);

// Creates the directory when it is missing; true when it exists afterwards.
bool ensure_directory(const std::string& path);

// Names (not paths) of the entries of a directory; false when it cannot be read.
bool list_directory(const std::string& dir, std::vector<std::string>* names);

// The command line as UTF-8 text. On Windows main() is handed it in the
// ANSI code page, which may not hold every character of a path; the wide
// command line is converted instead. Elsewhere it is argv as it is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Processor time (user and system) this process has used, in seconds.
double process_cpu_seconds();

// A monotonic clock in nanoseconds (an arbitrary origin).
u64 monotonic_ns();

// Sleeps until monotonic_ns() reaches the given time, with the system's
// finest timer: on POSIX an absolute clock_nanosleep on the monotonic clock
// (no drift from repeated relative sleeps, and the process's timer slack
// cut to the minimum on first use); on Windows a high-resolution waitable
// timer where the system has one (Windows 10 1803 and later), else an
// ordinary waitable timer. Returns at once for a time already past.
void sleep_until_ns(u64 when);

// Process id of this process.
unsigned long process_id();

// Whether a process with this id exists now (a leftover temporary file's
// owner, for instance). Id 0 is never a running process here.
bool process_running(unsigned long pid);

// Renames from over to, replacing an existing file, and makes the rename
// durable before returning (POSIX: fsync of the containing directory;
// Windows: the move is written through).
bool rename_replace_durable(const std::string& from, const std::string& to);

// Gives the file at from the new name to when nothing at all stands there (a
// link planted at to, even a dangling one, counts), durably as
// rename_replace_durable; false with errno EEXIST when the name is taken.
// from is gone afterwards only on success.
bool rename_no_replace_durable(const std::string& from, const std::string& to);

// The system's text for the last failed call of this layer (errno).
std::string last_error_text();

// UTF-8 text and filesystem paths, both ways.
std::filesystem::path path_from_utf8(const std::string& text);
std::string utf8_of_path(const std::filesystem::path& path);

// --- File descriptors -----------------------------------------------------
// Each returns -1 or false with errno set on failure.

// Opens for reading without ever waiting: a pipe without a writer or a
// device opens at once, so that the caller can look at what it opened.
int open_for_reading(const std::string& path);

// A stdio stream over a regular file for reading it piece by piece (files
// too large to read whole, such as ROM images that are only hashed): opened
// as open_for_reading does, then refused (null, errno EINVAL) unless it is a
// regular file.
std::FILE* open_regular_stream(const std::string& path);

// A stdio stream reading through an open descriptor, which the stream then
// owns (closing it closes both); null with errno on failure.
std::FILE* stream_of_descriptor(int fd);

// Creates a new file for writing, owner read and write only. Fails when
// anything exists under the name; a link planted there is never followed.
int create_new_file(const std::string& path);

// What an open descriptor refers to: a regular file, and its size.
bool describe_open_file(int fd, bool* regular, u64* size);

// Up to length bytes; 0 at the end of the file, -1 on failure.
long long read_some(int fd, u8* bytes, size_t length);

// All length bytes, or false.
bool write_all(int fd, const u8* bytes, size_t length);

// Forces a file's data to the disk.
bool sync_file_descriptor(int fd);

// What stands at a path a replacement is about to take over, without
// following a final link: whether anything exists there, whether it is a
// regular file, whether this process may write it (a file without any write
// permission bit counts as read-only even for an administrator, who could
// write it regardless), and its permission bits. False with errno on a
// failure other than a missing name.
struct PathFacts {
    bool exists = false;
    bool regular = false;
    bool special = false;  // a pipe, socket or device: no file to replace
    bool writable = false;
    u32 mode = 0;  // permission bits (POSIX), 0 where the system has none
};
bool describe_path(const std::string& path, PathFacts* facts);

// Gives an open file these permission bits (nothing on Windows, whose
// replaced file keeps no such bits).
bool set_file_mode(int fd, u32 mode);

bool close_file(int fd);
bool remove_file(const std::string& path);

// Where a write to path belongs: path itself, or, when path is a symbolic
// link, the name its chain of links ends at (a relative link is read against
// the folder holding it; the end may not exist yet). Replacing the link
// itself would turn the player's link into a plain copy and leave the file it
// points at stale. False with errno (ELOOP for a chain of more than 40 links).
bool final_link_target(const std::string& path, std::string* target);

// An exclusive advisory lock held through an open lock file (created when
// missing), for writers that must read, merge and replace a file shared by
// several running instances. Waits up to wait_ms for another holder; -1 with
// errno when the lock cannot be had. unlock_file releases it.
int lock_file_exclusive(const std::string& lock_path, int wait_ms);
void unlock_file(int handle);

}  // namespace platform
