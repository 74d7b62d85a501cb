// The texts and colours of the menu's achievement pages: one entry per row of
// the table, masked while hidden and not earned, coloured by rarity.
#pragma once

#include <string>
#include <vector>

#include "session/achievements.h"

// Rarity colours as 0xRRGGBB.
enum RarityShade : int { kShadeBase = 0, kShadeLight = 1, kShadeDark = 2 };
u32 rarity_colour(u8 rarity, int shade);
const char* rarity_name(u8 rarity);

struct AchievementListEntry {
    std::string title;                     // "???" while hidden and not earned
    std::vector<std::string> description;  // wrapped lines
    std::string rarity;                    // "Epic" or "Epic  EARNED"
    std::string points;                    // "20P"
    u8 rarity_index;
    bool earned;
};

// The entry of table row `index`; `fits` says whether a line of the
// description fits the row (the menu measures its own font).
using LineFits = bool (*)(const std::string& line);
AchievementListEntry achievement_list_entry(const Achievements& a, size_t index, LineFits fits);

// "%d / %d    %d / %d pts": earned rows, all rows, earned points, all points.
std::string achievement_list_subtitle(const Achievements& a);

// Page 5's rows: the tracking toggle, one per achievement, "Reset all
// achievements", "Back".
int achievement_page_rows(const Achievements& a);
int achievement_reset_row(const Achievements& a);
