/*
 * Runs the in-game menu: its pages, its input and the picture it draws over the frozen game.
 * menu_open takes a snapshot of the machine and copies its picture; menu_restore_snapshot brings
 * that moment back, and menu_close frees it, so a restore must come before the close. Events
 * either act on the open page at once or, while the game plays, set request flags that
 * menu_after_frame carries out. Drawing stores the picture's size and grid placement in g_menu,
 * and the pointer code reads them back to find rows. Page, selection, snapshot and pending
 * confirmations are all shared through g_menu.
 */
#include "shell/menu.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/controls.h"
#include "host/host.h"
#include "host/video.h"
#include "run/state.h"
#include "shell/achievement_list.h"
#include "shell/crt_filter.h"
#include "shell/menu_draw.h"
#include "shell/shell.h"
#include "shell/after_load.h"

Menu g_menu;

namespace {

constexpr int kSavedMessageFrames = 120;
constexpr int kOptionMessageFrames = 90;
constexpr u32 kGreen = 0x7CE08A;
constexpr u32 kRed = 0xF07070;
constexpr u32 kAmber = 0xF0C060;
// Must stay in ascending order, because speed_step looks for the last entry not above the current
// value.
constexpr int kSpeedSteps[] = {50, 75, 100, 125, 150, 200, 300};
constexpr int kSpeedStepCount = static_cast<int>(sizeof kSpeedSteps / sizeof kSpeedSteps[0]);

// The order must match the case numbers in activate_main and the rows that menu_back returns to.
const char* const kMainRows[] = {"Resume Game", "Save State", "Load State", "Achievements", "Options", "Exit Game"};
// Indexed by the kOpt row constants, so a new option needs its name at the same position.
const char* const kOptionRows[] = {"Music", "Sound FX", "Fullscreen", "Filter", "Scale",
                                   "Shape", "Mouse Speed", "Controller Speed", "Run-Ahead", "Back"};

// The renderer's output size (the grid's when there is no window).
void window_output(int* w, int* h) {
    if (!crt_window_output_size(w, h) || *w <= 0 || *h <= 0) {
        *w = 256;
        *h = 240;
    }
}

// The format must hold exactly one %s; plain messages are passed as the name with "%s" as format.
void set_status(u32 colour, const char* format, const char* name) {
    std::snprintf(g_menu.status, sizeof g_menu.status, format, name);
    g_menu.status_colour = colour;
}

std::string slot_name(int slot) {
    char text[16];
    std::snprintf(text, sizeof text, "Slot %d", slot);
    return text;
}

// Every change of page goes through here, so hover, drag, scroll, a half-confirmed overwrite and
// the status line do not leak into the next page. A status for the new page must be set after this
// call, since the old text is cleared.
void go_to(int page, int row) {
    g_menu.page = page;
    g_menu.selected = row;
    g_menu.scroll = 0;
    g_menu.hovered = -1;
    g_menu.dragging = -1;
    g_menu.pending_overwrite = -1;
    g_menu.status[0] = '\0';
    menu_keep_selected_visible();
}

void release_mouse() {
    SDL_SetRelativeMouseMode(SDL_FALSE);
    // Prefers the window under the pointer, then the one with the keyboard. With neither, only the
    // relative mode and the hidden cursor are undone.
    if (SDL_Window* w = SDL_GetMouseFocus() ? SDL_GetMouseFocus() : SDL_GetKeyboardFocus()) {
        SDL_SetWindowMouseRect(w, nullptr);
        SDL_SetWindowGrab(w, SDL_FALSE);
    }
    SDL_ShowCursor(SDL_ENABLE);
}

// Quits the program without asking again.
void exit_program() {
    // Set before the event is pushed, so that menu_confirm_quit lets this quit through even with
    // unsaved progress.
    g_shell.exiting = true;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

void option_message(const char* label, const std::string& value) {
    char text[96];
    std::snprintf(text, sizeof text, "%s: %s", label, value.c_str());
    shell_show_message(text, kOptionMessageFrames);
}

void toggle_achievements() {
    g_shell.options.achievements = !g_shell.options.achievements;
    set_tracking(g_shell.session.achievements, g_shell.options.achievements);
    host_save_settings();
    option_message("Achievements", g_shell.options.achievements ? "On" : "Off");
}

// Row 0 is the on/off switch, the last row goes back, and the reset row opens its own page. Rows
// that show an achievement do nothing.
void activate_achievement_row(int row) {
    const Achievements& a = g_shell.session.achievements;
    if (row == 0) {
        toggle_achievements();
    } else if (row == achievement_reset_row(a)) {
        // Preselects row 1, "Back", so that a repeated Return erases nothing.
        go_to(kPageResetAchievements, 1);
    } else if (row == achievement_page_rows(a) - 1) {
        menu_back();
    }
}

// Only row 0 erases; any other row goes back with the achievements untouched.
void activate_reset_row(int row) {
    if (row != 0) {
        menu_back();
        return;
    }
    reset_achievements(g_shell.session.achievements, static_cast<u32>(std::time(nullptr)));
    option_message("Achievements", "all reset");
    go_to(kPageAchievements, 0);
}

// Saves to the slot and then either leaves the program or returns to the main page. On failure the
// menu stays open on the same page with a red status, and nothing exits.
void save_to_slot(int slot, bool then_exit) {
    if (!g_menu.snapshot) {
        set_status(kRed, "%s", "no snapshot");
        return;
    }
    // The game may have run on under the menu, so the machine is first put back to the moment it
    // was opened; that is the state present when the slot is written.
    menu_restore_snapshot();
    if (!write_slot(slot, g_menu.thumb_source.data(), nullptr)) {
        set_status(kRed, "%s", "Save failed");
        return;
    }
    g_shell.unsaved_progress = false;
    g_shell.session.autosave.current_slot = slot;
    if (then_exit) {
        menu_close();
        exit_program();
        return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "SAVED TO SLOT %d", slot);
    shell_show_message(text, kSavedMessageFrames);
    // The table is read again so that rows and texts of the slot pages include the new save.
    scan_slots(g_shell.session.slots);
    go_to(kPageMain, 0);
    // Comes after go_to, which clears the status.
    set_status(kGreen, "Saved to %s", slot_name(slot).c_str());
}

// An empty slot or a refused load leaves the menu open with a status. Success runs
// shell_after_load and closes the menu without restoring the snapshot, which would undo the load.
void load_from_slot(int slot) {
    if (!g_shell.session.slots.slots[slot].exists) {
        set_status(kAmber, "%s is empty", slot_name(slot).c_str());
        return;
    }
    if (!load_slot(slot, nullptr)) {
        set_status(kRed, "%s", load_refused_text(slot).c_str());
        return;
    }
    shell_after_load();
    g_shell.unsaved_progress = false;
    char text[48];
    std::snprintf(text, sizeof text, "LOADED SLOT %d", slot);
    shell_show_message(text, kSavedMessageFrames);
    menu_close();
}

void enter_exit_page() {
    // Relies on a slot table that has already been scanned; menu_open does so. Row 2, "Back", is
    // preselected so that a stray Return does not quit.
    g_menu.exit_slot = first_free_or_oldest_slot(g_shell.session.slots);
    go_to(kPageExit, 2);
}

void exit_without_saving() {
    menu_restore_snapshot();
    menu_close();
    exit_program();
}

// Options: each change is applied and stored at once.
void change_option(int row, int step, bool activate) {
    ShellOptions& o = g_shell.options;
    switch (row) {
        case kOptMusic:
        case kOptSfx: {
            // The reference picks the volume once, so both rows share the same arithmetic.
            // Activating raises and wraps, while left and right step and stop at the ends.
            int& v = row == kOptMusic ? o.music_volume : o.sfx_volume;
            v = activate ? volume_activate(v) : volume_step(v, step);
            shell_apply_volumes();
            break;
        }
        case kOptFullscreen: {
            int fullscreen = 0;
            // The current mode is asked of the host, not kept in the shell's options, so a switch
            // made elsewhere is seen.
            host_display_options(&fullscreen, nullptr, nullptr);
            host_set_display_options(fullscreen ? 0 : 1, -1, -1);
            break;
        }
        case kOptFilter:
            o.filter = crt_cycle_filter(o.filter, step);
            shell_apply_display_setup();
            break;
        case kOptScale: {
            int w = 0, h = 0;
            window_output(&w, &h);
            // The limit is worked out from the current output and shape, so the cycle offers only
            // factors that fit.
            o.scale = scale_step(o.scale, scale_fits(w, h, o.aspect), step);
            shell_apply_display_setup();
            break;
        }
        case kOptShape:
            o.aspect = o.aspect == kShapeSquare ? kShapeTv : kShapeSquare;
            shell_apply_display_setup();
            break;
        case kOptMouseSpeed:
            o.mouse_speed = speed_step(o.mouse_speed, step);
            break;
        case kOptPadSpeed:
            o.pad_speed = speed_step(o.pad_speed, step);
            break;
        case kOptRunAhead:
            // Three states in a ring. Adding 2 steps back without going negative: from 0 the left
            // step gives 2.
            o.run_ahead = (o.run_ahead + (step < 0 ? 2 : 1)) % 3;
            break;
        default:
            // An unknown row leaves before the settings are stored and a message is shown.
            return;
    }
    host_save_settings();
    option_message(kOptionRows[row], option_value_text(row));
}

void activate_main(int row) {
    switch (row) {
        case 0:
            // Resuming puts the game back to the moment the menu opened, so that nothing that ran
            // underneath counts.
            menu_restore_snapshot();
            menu_close();
            break;
        case 1:
            go_to(kPageSave, save_page_first_row(g_shell.session.slots));
            break;
        case 2:
            go_to(kPageLoad, load_page_first_row(g_shell.session.slots));
            break;
        case 3:
            go_to(kPageAchievements, 0);
            break;
        case 4:
            go_to(kPageOptions, 0);
            break;
        case 5:
            // With nothing to lose the program quits at once; otherwise the exit page asks first.
            if (!g_shell.unsaved_progress) {
                exit_without_saving();
            } else {
                enter_exit_page();
            }
            break;
        default:
            break;
    }
}

void activate_slot_row() {
    const int slot = menu_slot_of_row(g_menu.page, g_menu.selected, g_shell.session.slots);
    // Slot numbers start at 1, so 0 stands for the "Back" row.
    if (slot == 0) {
        menu_back();
        return;
    }
    if (g_menu.page == kPageLoad) {
        load_from_slot(slot);
        return;
    }
    // An empty slot is written at once. A used one needs a second activation: the first only
    // records the slot, and moving the selection or leaving the page forgets it.
    if (!g_shell.session.slots.slots[slot].exists || g_menu.pending_overwrite == slot) {
        save_to_slot(slot, false);
        return;
    }
    g_menu.pending_overwrite = slot;
    set_status(kAmber, "Click again to overwrite %s", slot_name(slot).c_str());
}

// The row under a pointer at output pixel (x, y), or -1.
int row_at(int x, int y) {
    // Guards the divisions below against a grid scale that no picture has set yet.
    if (g_menu.grid_scale < 1) return -1;
    const int gx = (x - g_menu.grid_x) / g_menu.grid_scale;
    const int gy = (y - g_menu.grid_y) / g_menu.grid_scale;
    // Tested on the raw position, because integer division rounds towards zero: 2 pixels left of
    // the grid at scale 3 would otherwise count as column 0.
    if (x < g_menu.grid_x || y < g_menu.grid_y) return -1;
    return menu_row_at_grid(gx, gy);
}

// Window coordinates to the output picture's pixels.
void pointer_to_output(Uint32 window_id, int wx, int wy, int* x, int* y) {
    *x = wx;
    *y = wy;
    SDL_Window* window = SDL_GetWindowFromID(window_id);
    int ww = 0, wh = 0;
    if (window) SDL_GetWindowSize(window, &ww, &wh);
    // Scales by output over window size: x = 100 in a window 512 wide with an output 1024 wide
    // gives 200. The product is 64 bits wide to avoid overflow, and with an unknown size the
    // position passes unchanged.
    if (ww > 0 && wh > 0 && g_menu.out_w > 0 && g_menu.out_h > 0) {
        *x = static_cast<int>(static_cast<i64>(wx) * g_menu.out_w / ww);
        *y = static_cast<int>(static_cast<i64>(wy) * g_menu.out_h / wh);
    }
}

void drag_volume(int x) {
    const int row = g_menu.dragging;
    int bar_x = 0, bar_w = 1;
    if (!menu_volume_bar(row, &bar_x, &bar_w)) return;
    const int gx_scaled = x - g_menu.grid_x - bar_x * g_menu.grid_scale;
    const int width = bar_w * g_menu.grid_scale;
    // Adding half the width rounds to the nearest percent: offset 51 on a bar 200 pixels wide
    // gives (5100 + 100) / 200 = 26.
    int value = width > 0 ? (gx_scaled * 100 + width / 2) / width : 0;
    if (gx_scaled < 0) value = 0;
    // The pointer may leave the bar during a drag; beyond either end the volume stays at 0 or 100.
    value = std::clamp(value, 0, 100);
    int& v = row == kOptMusic ? g_shell.options.music_volume : g_shell.options.sfx_volume;
    // Many motion events map to the same percent; leaving here spares applying and storing the
    // settings for each.
    if (v == value) return;
    v = value;
    shell_apply_volumes();
    host_save_settings();
    option_message(kOptionRows[row], option_value_text(row));
}

// The Sharp picture is drawn at the output's size every frame the menu is
// open, and darkening the frozen picture to that size was most of the cost.
// While the output's size and the darkness stay, the last frame's picture is
// kept and only what its panel covered is darkened again before the new
// panel is drawn.
struct SharpCache {
    // The -1 matches no brightness in use, so an unfilled cache is never taken for a current one.
    int w = 0, h = 0, brightness = -1;
    bool valid = false;  // g_menu.composed holds the darkened picture + one draw
    PanelRect covered[2] = {};  // what that draw painted over, in grid units
    int covered_count = 0;
};

SharpCache g_sharp;

// Output pixels, with x1 and y1 just past the last one covered.
struct PixelRect {
    int x0, y0, x1, y1;
};

// Grid units to clamped output pixels: x = 10 and w = 20 at scale 3 with offset 5 cover 35 up to,
// not including, 95.
PixelRect to_pixels(const PanelRect& r, int s, int gx, int gy, int w, int h) {
    return {std::clamp(gx + r.x * s, 0, w), std::clamp(gy + r.y * s, 0, h), std::clamp(gx + (r.x + r.w) * s, 0, w),
            std::clamp(gy + (r.y + r.h) * s, 0, h)};
}

bool contains(const PixelRect& outer, const PixelRect& inner) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

}  // namespace

// --- Pure parts ---------------------------------------------------------------

int menu_row_count(int page, const SlotTable& table) {
    // The slot pages depend on the table passed in, but the achievement page reads the shell's own
    // session.
    switch (page) {
        case kPageMain:
            return 6;
        case kPageSave:
            // The slots up to the highest, one new slot after it while there is room, and "Back".
            // With highest 3 and room left that makes 5 rows.
            return std::min(table.highest + 1, kSlotCount) + 1;
        case kPageLoad:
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
    // Row n is slot n + 1; the last row is "Back" and gives 0, as does any row outside the page.
    return row >= 0 && row < menu_row_count(page, table) - 1 ? row + 1 : 0;
}

std::string menu_row_text(int page, int row, const SlotTable& table, int exit_slot) {
    const int count = menu_row_count(page, table);
    // This check keeps the table lookups below from being reached with a row outside the page.
    if (row < 0 || row >= count) return "";
    switch (page) {
        case kPageMain:
            return kMainRows[row];
        case kPageSave:
        case kPageLoad:
            return row == count - 1 ? "Back" : slot_name(row + 1);
        case kPageOptions:
            return kOptionRows[row];
        case kPageExit: {
            if (row == 0) return "Save to " + slot_name(exit_slot) + " and exit";
            return row == 1 ? "Exit without saving" : "Back";
        }
        case kPageAchievements: {
            const Achievements& a = g_shell.session.achievements;
            if (row == 0) return "Achievements";
            if (row == achievement_reset_row(a)) return "Reset all achievements";
            if (row == count - 1) return "Back";
            // Row 0 is the switch, so the list's entries start one row lower.
            return achievement_list_entry(a, static_cast<size_t>(row - 1), nullptr).title;
        }
        case kPageResetAchievements:
            return row == 0 ? "Yes, erase them all" : "Back";
        default:
            return "Back";
    }
}

// Goes up by 5 and stops at 100 before it wraps: 98 gives 100, and 100 gives 0.
int volume_activate(int value) { return value >= 100 ? 0 : std::min(100, value + 5); }

int volume_step(int value, int step) { return std::clamp(value + step, 0, 100); }

// Moves to a neighbouring entry of kSpeedSteps and wraps at both ends. A value between entries
// counts as the lower one: 110 goes to 125 forward and 75 backward. Values below 50 count as the
// first entry.
int speed_step(int value, int step) {
    int index = 0;
    for (int i = 0; i < kSpeedStepCount; ++i)
        if (kSpeedSteps[i] <= value) index = i;
    // The count is added before the remainder so that a step back from index 0 lands on the last
    // entry instead of going negative.
    index = (index + (step < 0 ? -1 : 1) + kSpeedStepCount) % kSpeedStepCount;
    return kSpeedSteps[index];
}

int scale_step(int scale, int fits, int step) {
    const int top = std::min(6, fits);
    // When not even a factor of 2 fits, Auto (0) is the only choice.
    if (top < 2) return 0;
    // A factor kept from a larger window is above the cycle: forward goes to Auto, backward to the
    // largest that fits.
    if (scale > top) return step > 0 ? 0 : top;
    // The cycle: Auto, 2, 3, ..., top.
    int position = scale < 2 ? 0 : scale - 1;
    const int length = top;  // Auto plus top - 1 factors
    // With top 4 the positions 0 to 3 stand for Auto, 2, 3 and 4; stepping forward from 4 wraps to
    // Auto, and back from Auto to 4.
    position = (position + (step < 0 ? -1 : 1) + length) % length;
    return position == 0 ? 0 : position + 1;
}

int scale_fits(int out_w, int out_h, int shape) {
    // The placement rule's factor for square or TV pixels, whole.
    const double aspect = shape == kShapeTv ? 8.0 / 7.0 : 1.0;
    // The tighter direction decides. For 1920x1080 and square pixels the height allows 4.5 and the
    // width 7.5, so the factor is 4.
    const double k = std::min(static_cast<double>(out_h) / 240.0, out_w / (aspect * 256.0));
    // Never below 1, even for an output smaller than the picture.
    return std::max(1, static_cast<int>(std::floor(k)));
}

std::string scale_row_text(int out_w, int out_h) {
    const ShellOptions& o = g_shell.options;
    return scale_text(o.scale, o.filter, scale_fits(out_w, out_h, o.aspect));
}

std::string scale_text(int scale, int filter, int fits) {
    char text[32];
    // Anything below 2 is Auto. Only the Sharp filter shows a factor with it, since the text for
    // the others is "fill".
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
    // Prefers the first gap: with slots 1 and 3 used, slot 2 is free and row 1 is returned.
    for (int s = 1; s <= table.highest; ++s)
        if (!table.slots[s].exists) return s - 1;
    // Without a gap this is the new slot's row, or the last slot's when the table is full.
    return std::min(table.highest + 1, kSlotCount) - 1;
}

int load_page_first_row(const SlotTable& table) { return newest_slot(table) - 1; }

// Used for any load that load_slot refuses; menu_state_shortcut and the slot pages do not check
// beforehand.
std::string load_refused_text(int slot) { return slot_name(slot) + " is from a different version"; }

// Reads the live settings, so change_option must call it after the change to show the new value.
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
            host_display_options(&fullscreen, nullptr, nullptr);
            return fullscreen ? "On" : "Off";
        }
        case kOptFilter:
            return crt_filter_name(o.filter);
        case kOptScale: {
            int w = 0, h = 0;
            window_output(&w, &h);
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

// --- The menu inside the shell -------------------------------------------------

bool menu_open(int page) {
    u8* image = nullptr;
    size_t length = 0;
    char message[128];
    // The snapshot comes first: if it fails, the menu does not open and an earlier snapshot
    // remains as it was.
    if (!cyc_state_save(&image, &length, message, sizeof message)) return false;
    std::free(g_menu.snapshot);
    // The menu owns this buffer from here on; it is freed with std::free in menu_close or by the
    // next successful opening.
    g_menu.snapshot = image;
    g_menu.snapshot_size = length;

    int w = 0, h = 0;
    const u32* picture = machine_picture(&w, &h);
    if (picture && w > 0 && h > 0) {
        // A copy is taken, so that the backdrop stays still whatever the machine draws afterwards.
        g_menu.frozen.assign(picture, picture + static_cast<size_t>(w) * h);
        g_menu.frozen_w = w;
        g_menu.frozen_h = h;
    } else {
        g_menu.frozen.assign(256 * 240, 0xFF000000u);
        g_menu.frozen_w = 256;
        g_menu.frozen_h = 240;
    }
    // The cached pictures were built from the previous frozen picture, and their size and
    // brightness alone would not show the difference.
    menu_picture_invalidate();
    // The thumbnail source has a fixed size of 256x240; a picture of any other size leaves it
    // black.
    g_menu.thumb_source.assign(256 * 240, 0xFF000000u);
    if (g_menu.frozen_w == 256 && g_menu.frozen_h == 240) g_menu.thumb_source = g_menu.frozen;

    g_menu.open = true;
    g_shell.menu_open = true;
    // Both flags start cleared; menu_after_frame sets the one that applies after this function has
    // returned.
    g_menu.opened_by_close = false;
    g_menu.opened_by_held_back = false;
    // The scan must come before go_to, whose starting row on the save page depends on the table.
    scan_slots(g_shell.session.slots);
    go_to(page, page == kPageSave ? save_page_first_row(g_shell.session.slots) : 0);
    release_mouse();
    return true;
}

void menu_state_shortcut() {
    if (g_shell.splash_showing) return;
    // A controller's Back (the chord's first button) may already have asked
    // for page 0 on this frame: the Save State page stands for both.
    g_menu.open_requested = false;
    // An open menu only changes page and keeps its snapshot, so the save still holds the moment
    // the menu was first opened.
    if (g_menu.open) {
        g_menu.opened_by_held_back = false;
        scan_slots(g_shell.session.slots);
        go_to(kPageSave, save_page_first_row(g_shell.session.slots));
    } else if (shell_menu_may_open()) {
        menu_open(kPageSave);
    }
}

void menu_drop_open_request() { g_menu.open_requested = false; }

bool menu_yield_to_back_chord() {
    // Only a request made by the Back button is withdrawn; one made by Escape or another button
    // stands.
    if (g_menu.open_requested && g_menu.request_by_back) g_menu.open_requested = false;
    if (!g_menu.open || !g_menu.opened_by_held_back) return false;
    // As Resume: the game ran on under the menu.
    menu_restore_snapshot();
    menu_close();
    return true;
}

// Frees the snapshot and hides the cursor but does not touch the machine. A caller that wants the
// game as it was must call menu_restore_snapshot first.
void menu_close() {
    std::free(g_menu.snapshot);
    g_menu.snapshot = nullptr;
    g_menu.snapshot_size = 0;
    g_sharp.valid = false;
    g_menu.open = false;
    g_menu.dragging = -1;
    g_menu.opened_by_close = false;
    g_menu.opened_by_held_back = false;
    g_shell.menu_open = false;
    SDL_ShowCursor(SDL_DISABLE);
}

// Returns false without a snapshot or when the state is refused. The snapshot is kept, so it can
// be restored again, as happens when a save is followed by Resume.
bool menu_restore_snapshot() {
    if (!g_menu.snapshot) return false;
    char message[128];
    if (!cyc_state_load(g_menu.snapshot, g_menu.snapshot_size, message, sizeof message)) return false;
    // Runs after each successful restore, just as after loading a slot.
    shell_after_load();
    return true;
}

void menu_back() {
    // Each page returns to the row that opened it. On the main page, going back is the same as
    // "Resume Game".
    switch (g_menu.page) {
        case kPageMain:
            activate_main(0);
            break;
        case kPageSave:
            go_to(kPageMain, 1);
            break;
        case kPageLoad:
            go_to(kPageMain, 2);
            break;
        case kPageOptions:
            go_to(kPageMain, 4);
            break;
        case kPageAchievements:
            go_to(kPageMain, 3);
            break;
        case kPageResetAchievements:
            go_to(kPageAchievements, achievement_reset_row(g_shell.session.achievements));
            break;
        case kPageExit:
            if (g_menu.opened_by_close) {
                // The page came up over the game: "Back" goes back to it. A
                // stray Escape or Return on the preselected row neither ends
                // the session nor writes a slot; quitting stays one row (or
                // a second close) away.
                menu_restore_snapshot();
                menu_close();
            } else {
                go_to(kPageMain, 5);
            }
            break;
        default:
            break;
    }
}

void menu_activate() {
    const int row = g_menu.selected;
    switch (g_menu.page) {
        case kPageMain:
            activate_main(row);
            break;
        case kPageSave:
        case kPageLoad:
            activate_slot_row();
            break;
        case kPageOptions:
            if (row == kOptBack) {
                menu_back();
            } else {
                // Activating a row counts as a step forward, with the flag that makes the volumes
                // wrap.
                change_option(row, +1, true);
            }
            break;
        case kPageExit:
            if (row == 0) {
                save_to_slot(g_menu.exit_slot, true);
            } else if (row == 1) {
                exit_without_saving();
            } else {
                menu_back();
            }
            break;
        case kPageAchievements:
            activate_achievement_row(row);
            break;
        case kPageResetAchievements:
            activate_reset_row(row);
            break;
        default:
            menu_back();
            break;
    }
}

void menu_change(int step) {
    if (g_menu.page == kPageOptions && g_menu.selected != kOptBack) change_option(g_menu.selected, step, false);
    // The switch has two states, so the direction does not matter.
    if (g_menu.page == kPageAchievements && g_menu.selected == 0) toggle_achievements();
}

void menu_key(int key) {
    const int count = menu_row_count(g_menu.page, g_shell.session.slots);
    const MenuMove move = menu_move_of_key(key);
    switch (move) {
        case MenuMove::Up:
        case MenuMove::Down:
            // Adding count - 1 is a step back within the ring: from row 0 of 6, Up leads to row 5.
            if (count > 0) g_menu.selected = (g_menu.selected + (move == MenuMove::Up ? count - 1 : 1)) % count;
            // Moving away withdraws the first half of an overwrite, so coming back asks again.
            g_menu.pending_overwrite = -1;
            menu_keep_selected_visible();
            break;
        case MenuMove::Activate:
            menu_activate();
            break;
        case MenuMove::Back:
            menu_back();
            break;
        case MenuMove::Left:
            menu_change(-1);
            break;
        case MenuMove::Right:
            menu_change(+1);
            break;
        case MenuMove::None:
            break;
    }
}

bool menu_handle_event(const SDL_Event* e) {
    // While the game plays, opening is only requested here; menu_after_frame does it once the
    // frame is complete. True means that the event was used up.
    if (!g_menu.open) {
        if (e->type == SDL_KEYDOWN && !e->key.repeat && e->key.keysym.sym == SDLK_ESCAPE) {
            g_menu.open_requested = true;
            g_menu.request_by_back = false;
            return true;
        }
        // B is left to the game during play, even where it means Escape inside the menu.
        if (e->type == SDL_CONTROLLERBUTTONDOWN && menu_key_of_button(e->cbutton.button) == SDLK_ESCAPE &&
            e->cbutton.button != SDL_CONTROLLER_BUTTON_B) {
            g_menu.open_requested = true;
            g_menu.request_by_back = e->cbutton.button == SDL_CONTROLLER_BUTTON_BACK;
            return true;
        }
        // Once Back is up it can no longer begin a chord. The request to open stays, but no longer
        // counts as made by a held Back.
        if (e->type == SDL_CONTROLLERBUTTONUP && e->cbutton.button == SDL_CONTROLLER_BUTTON_BACK)
            g_menu.request_by_back = false;
        return false;
    }
    switch (e->type) {
        case SDL_KEYDOWN:
            g_menu.opened_by_held_back = false;
            // The filter key is swallowed without acting on the menu. Any key press ends the state
            // in which a held Back may still become a chord.
            if (e->key.keysym.sym != kFilterKey) menu_key(e->key.keysym.sym);
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
            // A stick press has no meaning here and may complete Back's chord.
            if (const int key = menu_key_of_button(e->cbutton.button)) {
                g_menu.opened_by_held_back = false;
                menu_key(key);
            }
            return true;
        case SDL_CONTROLLERBUTTONUP:
            if (e->cbutton.button == SDL_CONTROLLER_BUTTON_BACK) g_menu.opened_by_held_back = false;
            // Releases are reported as unused even while the menu is open.
            return false;
        case SDL_MOUSEMOTION: {
            int x = 0, y = 0;
            pointer_to_output(e->motion.windowID, e->motion.x, e->motion.y, &x, &y);
            // During a drag only the horizontal position matters, so the pointer may wander off
            // the row.
            if (g_menu.dragging >= 0) {
                drag_volume(x);
                return true;
            }
            const int row = row_at(x, y);
            // Hover becomes -1 outside the rows, while the selection stays on the last row
            // touched.
            g_menu.hovered = row;
            if (row >= 0 && row != g_menu.selected) {
                g_menu.selected = row;
                g_menu.pending_overwrite = -1;
            }
            return true;
        }
        case SDL_MOUSEBUTTONDOWN: {
            int x = 0, y = 0;
            pointer_to_output(e->button.windowID, e->button.x, e->button.y, &x, &y);
            g_menu.opened_by_held_back = false;
            if (e->button.button == SDL_BUTTON_RIGHT) {
                // A right click goes back, except on the main page, where it would resume the
                // game.
                if (g_menu.page != kPageMain) menu_back();
                return true;
            }
            if (e->button.button != SDL_BUTTON_LEFT) return true;
            const int row = row_at(x, y);
            if (row < 0) return true;
            g_menu.selected = row;
            if (g_menu.page == kPageOptions && (row == kOptMusic || row == kOptSfx)) {
                int bar_x = 0, bar_w = 0;
                const int gx = (x - g_menu.grid_x) / std::max(1, g_menu.grid_scale);
                // A press on the bar itself starts a drag and sets the volume at once; elsewhere
                // on the row it activates the row like any other.
                if (menu_volume_bar(row, &bar_x, &bar_w) && gx >= bar_x && gx < bar_x + bar_w) {
                    g_menu.dragging = row;
                    drag_volume(x);
                    return true;
                }
            }
            menu_activate();
            return true;
        }
        case SDL_MOUSEBUTTONUP:
            if (e->button.button == SDL_BUTTON_LEFT) g_menu.dragging = -1;
            return true;
        case SDL_MOUSEWHEEL: {
            const int count = menu_row_count(g_menu.page, g_shell.session.slots);
            const int step = e->wheel.y > 0 ? -1 : (e->wheel.y < 0 ? 1 : 0);
            // The wheel moves the view, not the selection. This bound is a rough one, and
            // menu_clamp_scroll then applies the page's own.
            g_menu.scroll = std::clamp(g_menu.scroll + step, 0, std::max(0, count - 1));
            menu_clamp_scroll();
            return true;
        }
        default:
            return false;
    }
}

void menu_after_frame() {
    // A close request wins over an open request on the same frame and clears both.
    if (g_menu.close_requested) {
        g_menu.close_requested = false;
        g_menu.open_requested = false;
        const bool was_open = g_menu.open;
        // An open menu is reused; otherwise it must be allowed to open and succeed in doing so.
        // The page opened is replaced at once by the exit page, which needs the slot scan done by
        // menu_open.
        if (g_menu.open || (shell_menu_may_open() && menu_open(kPageMain))) {
            enter_exit_page();
            // Over an open menu, Back returns to its page 0 as usual.
            g_menu.opened_by_close = !was_open;
        }
        return;
    }
    if (g_menu.open_requested) {
        g_menu.open_requested = false;
        // The flag is set after menu_open has cleared it, and lets menu_yield_to_back_chord close
        // the menu again if Back turns out to begin a chord.
        if (!g_menu.open && shell_menu_may_open() && menu_open(kPageMain))
            g_menu.opened_by_held_back = g_menu.request_by_back;
    }
}

bool menu_confirm_quit() {
    // True lets the program quit: it is already exiting, no game is under way, or there is no
    // progress to lose.
    if (g_shell.exiting || !g_shell.game_started || g_shell.splash_showing || !g_shell.unsaved_progress) return true;
    // A second close while the exit page is showing is taken as the answer.
    if (g_menu.open && g_menu.page == kPageExit) return true;
    // Puts the quit off: menu_after_frame shows the exit page on account of this flag.
    g_menu.close_requested = true;
    return false;
}

const u32* menu_picture(int* width, int* height) {
    if (!g_menu.open) return nullptr;
    int rw = 256, rh = 240;
    if (!crt_window_output_size(&rw, &rh) || rw <= 0 || rh <= 0) {
        rw = 256;
        rh = 240;
    }
    return menu_picture_sharp(rw, rh, width, height);
}

void menu_picture_invalidate() { g_sharp.valid = false; }

MenuPictureSize menu_picture_size(int rw, int rh) {
    MenuPictureSize m{};
    if (rw < 256 || rh < 240) {
        // Smaller than the grid: drawn at three times the grid, as the
        // filters do for such a window, and the host shows it scaled down.
        m.w = 768;
        m.h = 720;
    } else {
        m.w = std::min(rw, kMenuPictureMax);
        m.h = std::min(rh, kMenuPictureMax);
    }
    // The whole factor by height, lowered below if the width allows less. At 1024x768, within the
    // size cap, height gives 3 and width 4, so s is 3 and the margins are 128 and 24.
    m.s = std::max(1, m.h / 240);
    if (m.w / 256 < m.s) m.s = m.w / 256;
    m.gx = (m.w - 256 * m.s) / 2;
    m.gy = (m.h - 240 * m.s) / 2;
    return m;
}

namespace {

// The frozen picture darkened and placed in the output exactly as play
// places the running picture: the same content rectangle, whole factors and
// Scale cap with Sharp, the TV shape's sharp scaler, the CRT look with the
// CRT filters. Recomputed only when the output, the darkness or the display
// set-up change; a menu frame copies from it.
struct Backdrop {
    std::vector<u32> pixels;
    std::vector<u32> dimmed;  // the darkened source, for the filters
    int w = 0, h = 0, brightness = -1, filter = -1, shape = -1, scale = -1;
    bool valid = false;
};

Backdrop g_backdrop;

void build_backdrop(int w, int h, int brightness) {
    Backdrop& b = g_backdrop;
    const CrtDisplay& d = g_crt_display;
    // Everything that shapes the result is compared except the frozen picture itself; a change of
    // that must go through menu_picture_invalidate.
    if (b.valid && b.w == w && b.h == h && b.brightness == brightness && b.filter == d.filter &&
        b.shape == d.shape && b.scale == d.integer_factor)
        return;
    const int fw = g_menu.frozen_w, fh = g_menu.frozen_h;
    b.pixels.assign(static_cast<size_t>(w) * h, 0xFF000000u);
    b.dimmed.resize(static_cast<size_t>(fw) * fh);
    // Darkening happens at the source's size, before scaling, so the work does not grow with the
    // window and the filters see the darkened colours.
    blit_scaled_dimmed(b.dimmed.data(), fw, fh, g_menu.frozen.data(), fw, fh, brightness);
    if (crt_filter_active(d) && crt_source_accepted(fw, fh)) {
        crt_cpu_frame(&g_crt_cpu, d, b.pixels.data(), w, h, b.dimmed.data(), fw, fh);
    } else {
        // Sharp with square pixels: the host's whole-factor scaling, capped
        // by the Scale option, done here.
        const ContentRect r = crt_content_rect(d, fw, fh, w, h);
        Canvas canvas{b.pixels.data(), w, h};
        blit_scaled(canvas, r.x, r.y, r.w, r.h, b.dimmed.data(), fw, fh);
    }
    // Forces full opacity, whichever branch drew the picture.
    for (u32& px : b.pixels) px |= 0xFF000000u;
    b.w = w;
    b.h = h;
    b.brightness = brightness;
    b.filter = d.filter;
    b.shape = d.shape;
    b.scale = d.integer_factor;
    b.valid = true;
    // The composed picture still holds parts of the old backdrop and has to be copied afresh.
    g_sharp.valid = false;
}

// Copies the area from (x0, y0) up to but not including (x1, y1). Both pictures must have width w,
// and the rectangle must already be clamped to them.
void copy_backdrop_part(u32* out, int w, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        std::memcpy(out + static_cast<size_t>(y) * w + x0, g_backdrop.pixels.data() + static_cast<size_t>(y) * w + x0,
                    static_cast<size_t>(x1 - x0) * sizeof(u32));
}

}  // namespace

const u32* menu_picture_sharp(int rw, int rh, int* width, int* height) {
    // The slot pages use another brightness than the rest, so moving between the two kinds
    // rebuilds the backdrop.
    const int brightness = (g_menu.page == kPageSave || g_menu.page == kPageLoad) ? 90 : 170;
    rw = std::clamp(rw, 1, 8192);
    rh = std::clamp(rh, 1, 8192);
    const MenuPictureSize m = menu_picture_size(rw, rh);
    const int w = m.w, h = m.h, s = m.s, gx = m.gx, gy = m.gy;
    const size_t count = static_cast<size_t>(w) * h;
    // Keeps drawing possible when no frozen picture has been taken, with plain black in its place.
    if (g_menu.frozen.empty() || g_menu.frozen_w <= 0 || g_menu.frozen_h <= 0) {
        g_menu.frozen.assign(256 * 240, 0xFF000000u);
        g_menu.frozen_w = 256;
        g_menu.frozen_h = 240;
    }
    // An invalidation from outside reaches the backdrop through this flag, so it must be tested
    // before build_backdrop, which may clear the flag itself.
    if (!g_sharp.valid) g_backdrop.valid = false;
    build_backdrop(w, h, brightness);

    PanelRect covered[2];
    // These rectangles must contain all that menu_draw paints, or traces of one frame would remain
    // in the next.
    const int covered_count = menu_covered_rects(covered, s);
    // Any mismatch starts from a full copy of the backdrop; otherwise the last picture is repaired
    // in place.
    if (!g_sharp.valid || g_sharp.w != w || g_sharp.h != h || g_sharp.brightness != brightness ||
        g_menu.composed.size() != count) {
        g_menu.composed = g_backdrop.pixels;
    } else {
        // The new draw paints over its own rectangles completely; of the last
        // draw's, only what lies outside them needs the backdrop back.
        PixelRect now[2];
        for (int i = 0; i < covered_count; ++i) now[i] = to_pixels(covered[i], s, gx, gy, w, h);
        for (int i = 0; i < g_sharp.covered_count; ++i) {
            const PixelRect before = to_pixels(g_sharp.covered[i], s, gx, gy, w, h);
            bool painted_over = false;
            for (int j = 0; j < covered_count; ++j) painted_over = painted_over || contains(now[j], before);
            // An old rectangle is restored in full unless a single new one contains it. When the
            // panel keeps its size nothing is copied, and when it shrinks the old area is.
            if (!painted_over)
                copy_backdrop_part(g_menu.composed.data(), w, before.x0, before.y0, before.x1, before.y1);
        }
    }
    Canvas canvas{g_menu.composed.data(), w, h};
    menu_draw(canvas, s, gx, gy);
    g_sharp.valid = true;
    g_sharp.w = w;
    g_sharp.h = h;
    g_sharp.brightness = brightness;
    g_sharp.covered[0] = covered[0];
    g_sharp.covered[1] = covered[1];
    g_sharp.covered_count = covered_count;
    // The host scales the picture to the window when they differ; pointer
    // positions arrive in the picture's pixels through its logical size.
    g_menu.out_w = w;
    g_menu.out_h = h;
    // row_at and drag_volume use this placement to turn a pointer position into grid units, so it
    // must describe the picture just drawn.
    g_menu.grid_scale = s;
    g_menu.grid_x = gx;
    g_menu.grid_y = gy;
    *width = w;
    *height = h;
    // The pixels stay owned by g_menu and are reused or replaced by the next call.
    return g_menu.composed.data();
}
