/*
 * Turns the achievement table and its earned state into display text for the menu, and works out
 * where the rows of the page listing them fall. Nothing here changes the achievements; results are
 * computed afresh on each call.
 */
#include "shell/menu/achievement_list.h"

#include <cstdio>

#include "shell/draw/messages.h"

namespace {

constexpr u32 kRarityColours[4][3] = {
    {0xD08A4E, 0xF0BE8A, 0x8A4F1F},  // Common
    {0xC4CAD6, 0xF2F5FA, 0x7C8494},  // Rare
    {0xB57AFF, 0xE2CCFF, 0x6A3FB5},  // Epic
    {0xFFD25A, 0xFFF0A8, 0xB5771C},  // Legendary
};
constexpr const char* kRarityNames[4] = {"Common", "Rare", "Epic", "Legendary"};
constexpr size_t kMaxDescriptionLines = 2;

// Values above kRarityLegendary count as Legendary, which keeps the index inside both four-entry
// tables.
u8 clamp_rarity(u8 rarity) { return rarity > kRarityLegendary ? static_cast<u8>(kRarityLegendary) : rarity; }

}  // namespace

u32 rarity_colour(u8 rarity, int shade) {
    return kRarityColours[clamp_rarity(rarity)][shade < 0 || shade > 2 ? 0 : shade];
}

const char* rarity_name(u8 rarity) { return kRarityNames[clamp_rarity(rarity)]; }

AchievementListEntry achievement_list_entry(const Achievements& a, size_t index, LineFits fits) {
    // An index past the table returns this zeroed entry: empty strings, rarity 0, not earned.
    AchievementListEntry e{};
    if (index >= a.count) return e;
    const AchievementRow& row = a.rows[index];
    // The state list may be shorter than the table; a row without state counts as not earned.
    e.earned = index < a.state.size() && a.state[index].earned;
    const bool masked = row.hidden && !e.earned;
    e.title = masked ? "???" : row.title;
    const std::string description = masked ? "Hidden achievement." : row.description;
    // The widest wrap whose every line fits the row.
    for (size_t chars = description.size(); chars > 0; --chars) {
        // Narrows by one character per try, starting at the full length. A null fits accepts the
        // first try; if nothing fits, the one-character wrap stays.
        e.description = wrap_words(description, chars);
        bool all_fit = true;
        for (const std::string& line : e.description) all_fit = all_fit && (!fits || fits(line));
        if (all_fit) break;
    }
    if (e.description.size() > kMaxDescriptionLines) e.description.resize(kMaxDescriptionLines);
    e.rarity_index = clamp_rarity(row.rarity);
    char text[48];
    std::snprintf(text, sizeof text, "%s%s", rarity_name(row.rarity), e.earned ? "  EARNED" : "");
    e.rarity = text;
    std::snprintf(text, sizeof text, "%dP", row.points);
    e.points = text;
    return e;
}

std::string achievement_list_subtitle(const Achievements& a) {
    char text[64];
    std::snprintf(text, sizeof text, "%d / %d    %d / %d pts", earned_count(a), static_cast<int>(a.count),
                  earned_points(a), total_points(a));
    return text;
}

// With 20 achievements there are 23 rows: toggle 0, achievements 1 to 20, reset 21, Back 22.
int achievement_page_rows(const Achievements& a) { return static_cast<int>(a.count) + 3; }

int achievement_reset_row(const Achievements& a) { return static_cast<int>(a.count) + 1; }
