// F12 screenshots: "cyc_shot_NNNN.png" in the current directory. A run goes
// on after the highest number already there, so no earlier session's
// picture is ever replaced, and a name that is taken by anything (a file, a
// folder, a link planted there) is passed over, never written through.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"

// The number in a screenshot's name ("cyc_shot_0042.png" gives 42), or -1
// for any other name.
long screenshot_number(const std::string& name);

// One past the highest screenshot number among names (0 when there is none).
long next_screenshot_number(const std::vector<std::string>& names);

// "cyc_shot_%04d.png" of a number.
std::string screenshot_name(long number);

// Writes the picture under the first free number from the higher of
// next_screenshot_number of dir's entries and *run_next (the number after
// this run's last screenshot, so that a picture moved away meanwhile does
// not bring its number back); *name gets the file name written and
// *run_next the number after it. False when no file could be written
// (nothing is replaced then either).
bool save_screenshot(const std::string& dir, const u32* argb, int width, int height, long* run_next,
                     std::string* name);
