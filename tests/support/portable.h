// The few POSIX calls the unit tests use, on Windows too: environment
// variables, the process id, std::system's exit status, and paths as UTF-8
// text (a path's c_str() is wide there).
#pragma once

#include <filesystem>
#include <string>

#include "base/platform.h"

#if defined(_WIN32)
#include <process.h>

#include <cstdlib>

inline int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
// An empty value removes the variable on Windows.
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline int getpid() { return _getpid(); }
// std::system returns the program's exit code itself.
#define WIFEXITED(status) ((status) != -1)
#define WEXITSTATUS(status) (status)
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

// A path as the UTF-8 text the program's own interfaces take.
inline std::string path_text(const std::filesystem::path& path) { return platform::utf8_of_path(path); }
