// Achievements during play: the game module's table loaded for the running
// release, one evaluation per frame of play, and the popup text of the next
// announced unlock. Window-free, so the headless runner plays them too.
#pragma once

#include <string>

#include "session/achievements.h"

constexpr int kAchievementMessageFrames = 240;
// Shown once when saving the records failed (the reason goes to standard error).
constexpr const char* kAchievementsNotSavedText = "ACHIEVEMENTS NOT SAVED\nRECORD FILE NOT WRITTEN";

// The game module's table and keys for the given release, with the records
// of "<dir>DuskAbbey.dat" (dir ends with a separator or is empty).
void achievements_start(Achievements& a, const std::string& dir_with_separator, const std::string& release_tag);

// One frame of play: follows the tracking option, then evaluates.
// Returns the rows earned in this frame.
int achievements_play_frame(Achievements& a, bool tracking_on, u32 now);

// "ACHIEVEMENT UNLOCKED\n<title>\n<description>" of a row.
std::string achievement_popup_text(const AchievementRow& row);

// Pops the next unlock and writes its popup text; false when none waits.
// centred (when given) tells whether the row's popup is centred on the
// picture rather than on the play area (the game module marks one row).
bool achievement_next_popup(Achievements& a, std::string* text, bool* centred = nullptr);
