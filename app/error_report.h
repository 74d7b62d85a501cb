// Start-up failures of the game program as the player sees them. A program
// started from Explorer has nowhere to print: on Windows, when the process
// has no error stream, everything written there from the first line of
// main() on is kept in memory, and a failed run shows it in a message box at
// the end (the usage text too). Elsewhere, and when the error stream goes
// somewhere, both calls do nothing.
//
// DUSK_ABBEY_BOX_FILE names a file that receives the box's title and text
// instead of the box (the Windows tests read it; nobody has to press OK).
#pragma once

#include <string>

// Called first in main(): keeps the error stream's text when nobody reads it.
void error_report_begin();

// Called with main()'s exit code: a failure whose text nobody has seen yet
// is shown in a message box.
void error_report_end(int exit_code);

// What the box shows for the kept text: its last max_bytes at most, from a
// line's start when cut; a fixed sentence with the exit code when nothing
// was written.
std::string error_report_box_text(const std::string& kept, int exit_code, size_t max_bytes);
