// The few operating-system services the program needs, behind one small
// portable layer: the executable's directory, directory listing, a durable
// file replacement, exclusive creation and absolute paths.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Directory of the running executable, or "." when it cannot be had.
std::string executable_dir();

// Absolute form of a path (not resolving links); empty on failure.
std::string absolute_path(const std::string& path);

// Creates the directory when it is missing; true when it exists afterwards.
bool ensure_directory(const std::string& path);

// Names (not paths) of the entries of a directory; false when it cannot be read.
bool list_directory(const std::string& dir, std::vector<std::string>* names);

// Process id of this process.
unsigned long process_id();

// Renames from over to, replacing an existing file, and makes the rename
// durable (on POSIX: fsync of the containing directory) before returning.
bool rename_replace_durable(const std::string& from, const std::string& to);

// Forces a file's data to the disk.
bool sync_file_descriptor(int fd);

// The system's text for the last error (errno on POSIX).
std::string last_error_text();

}  // namespace platform
