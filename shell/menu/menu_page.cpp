/*
 * Answers which rows a menu page has, what they say and which value an option takes next.
 * menu_row_count sets the bounds: menu_slot_of_row and menu_row_text check a row against it and
 * treat the last row of a slot page as Back, so counts and texts have to change together. The
 * stepping functions return the new value and store nothing, while achievement rows and option
 * values come from g_shell.
 */
#include "shell/menu/menu_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/host.h"
#include "shell/crt/crt_filter.h"
#include "shell/menu/achievement_list.h"
#include "shell/shell_state.h"

Menu g_menu;

namespace {

// Ascending order matters: speed_step takes the last entry that is not above the current value as
// its starting point.
constexpr int kSpeedSteps[] = {50, 75, 100, 125, 150, 200, 300};
constexpr int kSpeedStepCount = static_cast<int>(sizeof kSpeedSteps / sizeof kSpeedSteps[0]);

const char* const kMainRows[] = {"Resume Game", "Save State", "Load State", "Achievements", "Options", "Exit Game"};
// In the order of the OptionRow values, which index it.
const char* const kOptionRows[] = {"Music", "Sound FX", "Fullscreen", "Filter", "Scale",
                                   "Shape", "Mouse Speed", "Controller Speed", "Run-Ahead", "Back"};

}  // namespace

std::string menu_slot_name(int slot) {
    char text[16];
    std::snprintf(text, sizeof text, "Slot %d", slot);
    return text;
}

const char* menu_option_label(int row) { return row >= 0 && row < kOptCount ? kOptionRows[row] : ""; }

void menu_output_size(int* w, int* h) {
    // A failed query or an empty size in either direction replaces both values, so the results are
    // positive.
    if (!crt_window_output_size(w, h) || *w <= 0 || *h <= 0) {
        *w = 256;
        *h = 240;
    }
}

int menu_row_count(int page, const SlotTable& table) {
    switch (page) {
        case kPageMain:
            return 6;
        case kPageSave:
            // One slot past the highest is offered for a new save, up to kSlotCount, plus Back:
            // with highest at 3 that is slots 1 to 4 and 5 rows.
            return std::min(table.highest + 1, kSlotCount) + 1;
        case kPageLoad:
            // Gaps below the highest slot keep their rows, so row and slot numbers stay one apart;
            // with highest at 0 only Back remains.
            return table.highest + 1;
        case kPageOptions:
            return kOptCount;
        case kPageExit:
            return 3;
        case kPageAchievements:
            return achievement_page_rows(g_shell.session.achievements);
        case kPageResetAchievements:
            return 2;
        default:
            return 0;
    }
}

int menu_slot_of_row(int page, int row, const SlotTable& table) {
    if (page != kPageSave && page != kPageLoad) return 0;
    return row >= 0 && row < menu_row_count(page, table) - 1 ? row + 1 : 0;
}

std::string menu_row_text(int page, int row, const SlotTable& table, int exit_slot) {
    const int count = menu_row_count(page, table);
    if (row < 0 || row >= count) return "";
    switch (page) {
        case kPageMain:
            return kMainRows[row];
        case kPageSave:
        case kPageLoad:
            return row == count - 1 ? "Back" : menu_slot_name(row + 1);
        case kPageOptions:
            return kOptionRows[row];
        case kPageExit: {
            if (row == 0) return "Save to " + menu_slot_name(exit_slot) + " and exit";
            return row == 1 ? "Exit without saving" : "Back";
        }
        case kPageAchievements: {
            const Achievements& a = g_shell.session.achievements;
            if (row == 0) return "Achievements";
            if (row == achievement_reset_row(a)) return "Reset all achievements";
            if (row == count - 1) return "Back";
            return achievement_list_entry(a, static_cast<size_t>(row - 1), nullptr).title;
        }
        case kPageResetAchievements:
            return row == 0 ? "Yes, erase them all" : "Back";
        default:
            return "Back";
    }
}

int volume_activate(int value) { return value >= 100 ? 0 : std::min(100, value + 5); }

int volume_step(int value, int step) { return std::clamp(value + step, 0, 100); }

// A value between two steps counts as the lower one: 110 starts from 100, so forward gives 125 and
// back gives 75. Both ends wrap, 300 going on to 50.
int speed_step(int value, int step) {
    int index = 0;
    for (int i = 0; i < kSpeedStepCount; ++i)
        if (kSpeedSteps[i] <= value) index = i;
    // Adding the count keeps the left side of % from going negative when stepping back from index
    // 0.
    index = (index + (step < 0 ? -1 : 1) + kSpeedStepCount) % kSpeedStepCount;
    return kSpeedSteps[index];
}

int scale_step(int scale, int fits, int step) {
    const int top = std::min(6, fits);
    if (top < 2) return 0;
    // A factor larger than now fits lies outside the cycle and re-enters at one end: with top 3, a
    // scale of 5 goes forward to Auto and back to 3.
    if (scale > top) return step > 0 ? 0 : top;
    // The cycle: Auto, 2, 3, ..., top.
    int position = scale < 2 ? 0 : scale - 1;
    // Position 0 is Auto and position p above it stands for factor p + 1, so with top 4 a step
    // forward from 4x returns to Auto.
    const int length = top;  // Auto plus top - 1 factors
    position = (position + (step < 0 ? -1 : 1) + length) % length;
    return position == 0 ? 0 : position + 1;
}

int scale_fits(int out_w, int out_h, int shape) {
    // The placement rule's factor for square or TV pixels, whole.
    const double aspect = shape == kShapeTv ? 8.0 / 7.0 : 1.0;
    // The tighter direction decides: 1280 x 1200 allows 5 with square pixels, but TV pixels need
    // about 293 across per factor, giving 4.375 and thus 4.
    const double k = std::min(static_cast<double>(out_h) / 240.0, out_w / (aspect * 256.0));
    return std::max(1, static_cast<int>(std::floor(k)));
}

std::string scale_row_text(int out_w, int out_h) {
    const ShellOptions& o = g_shell.options;
    return scale_text(o.scale, o.filter, scale_fits(out_w, out_h, o.aspect));
}

std::string scale_text(int scale, int filter, int fits) {
    char text[32];
    if (scale < 2) {
        if (filter != kFilterSharp) return "Auto (fill)";
        std::snprintf(text, sizeof text, "Auto (%dx)", std::max(1, fits));
    } else if (scale > fits) {
        std::snprintf(text, sizeof text, "%dx (fits %dx)", scale, fits);
    } else {
        std::snprintf(text, sizeof text, "%dx", scale);
    }
    return text;
}

int save_page_first_row(const SlotTable& table) {
    for (int s = 1; s <= table.highest; ++s)
        if (!table.slots[s].exists) return s - 1;
    // Without a gap this is the row after the highest slot, or the last slot's row once kSlotCount
    // is reached: highest at 3 gives row 3, slot 4.
    return std::min(table.highest + 1, kSlotCount) - 1;
}

int load_page_first_row(const SlotTable& table) { return newest_slot(table) - 1; }

std::string load_refused_text(int slot) { return menu_slot_name(slot) + " is from a different version"; }

std::string option_value_text(int row) {
    const ShellOptions& o = g_shell.options;
    char text[32];
    switch (row) {
        case kOptMusic:
        case kOptSfx:
            std::snprintf(text, sizeof text, "%d%%", row == kOptMusic ? o.music_volume : o.sfx_volume);
            return text;
        case kOptFullscreen: {
            int fullscreen = 0;
            // The fullscreen state is asked of the host, not read from ShellOptions.
            host_display_options(&fullscreen, nullptr, nullptr);
            return fullscreen ? "On" : "Off";
        }
        case kOptFilter:
            return crt_filter_name(o.filter);
        case kOptScale: {
            int w = 0, h = 0;
            menu_output_size(&w, &h);
            return scale_row_text(w, h);
        }
        case kOptShape:
            return o.aspect == kShapeTv ? "TV (4:3)" : "Square";
        case kOptMouseSpeed:
        case kOptPadSpeed:
            std::snprintf(text, sizeof text, "%d%%", row == kOptMouseSpeed ? o.mouse_speed : o.pad_speed);
            return text;
        case kOptRunAhead:
            return o.run_ahead == 0 ? "Off" : o.run_ahead == 1 ? "1 Frame" : "2 Frames";
        default:
            return "";
    }
}
