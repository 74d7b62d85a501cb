// Start-up failures of the game program as the player sees them. A program
// started from Explorer has nowhere to print: on Windows, when the process
// has no error stream, what it writes there is kept, and a failed run shows
// it in a message box at the end (the usage text too). Elsewhere, and when
// the error stream goes somewhere, both calls do nothing.
#pragma once

// Called first in main(): keeps the error stream's text when nobody reads it.
void error_report_begin();

// Called with main()'s exit code: a failure whose text nobody has seen yet
// is shown in a message box.
void error_report_end(int exit_code);
