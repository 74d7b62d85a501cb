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

// What a dialog said: a path, the player's cancel, or that it could not be
// shown at all (which is no cancel: the next dialog is tried).
enum class DialogRun { Chosen, Cancelled, Unavailable };

// The system's file dialog for one existing file matching pattern: the
// desktop portal, then zenity, then kdialog, until one could be shown.
DialogRun open_file_dialog(const char* title, const char* filter_name, const char* pattern, std::string* path);

// Runs one dialog program (searched on PATH, no shell in between) and takes
// the first line it prints as the path.
DialogRun run_dialog_program(const std::vector<std::string>& argv, std::string* path);

// How a dialog program's end reads. A program that could not be started
// (exit 126 or 127), was ended by a signal (kdialog aborts without a
// display), or says on its error output that it found no display (zenity
// ends with 1 then, as on a cancel) could not be shown. Otherwise a
// non-zero exit or an empty answer is the player's cancel.
DialogRun dialog_outcome(bool exited, int exit_code, const std::string& out, const std::string& err,
                         std::string* path);

// The argument vectors for zenity and kdialog.
std::vector<std::string> zenity_arguments(const char* title, const char* filter_name, const char* pattern);
std::vector<std::string> kdialog_arguments(const char* title, const char* filter_name, const char* pattern);

}  // namespace launcher_platform
