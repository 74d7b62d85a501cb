// The launcher's few desktop services that differ per system: whether Shift
// is held at start, and the system's own file dialog. Linux asks the desktop
// portal first and then a dialog program (zenity, kdialog); Windows uses its
// common dialog. Paths come back as UTF-8.
#pragma once

#include <string>
#include <vector>

namespace launcher_platform {

// Either Shift key is down right now (false when that cannot be known).
bool shift_held();

// The system's file dialog for one existing file matching pattern; false when
// the player cancelled or no dialog could be shown.
bool open_file_dialog(const char* title, const char* filter_name, const char* pattern, std::string* path);

// What a dialog program said: a path, a cancel, or that it could not run.
enum class DialogRun { Chosen, Cancelled, Unavailable };

// Runs one dialog program (searched on PATH, no shell in between) and takes
// the first line it prints as the path.
DialogRun run_dialog_program(const std::vector<std::string>& argv, std::string* path);

// The argument vectors for zenity and kdialog.
std::vector<std::string> zenity_arguments(const char* title, const char* filter_name, const char* pattern);
std::vector<std::string> kdialog_arguments(const char* title, const char* filter_name, const char* pattern);

}  // namespace launcher_platform
