/*
 * Carries out what the player does in the menu: opening, closing, changing pages, saving, loading,
 * setting options and quitting. menu_open stores a snapshot of the machine and a copy of its
 * picture in g_menu; resuming, saving and quitting from the menu first put that snapshot back, a
 * successful load leaves it unused, and menu_close frees it. Input arrives through menu_activate,
 * menu_change and menu_back, which act on g_menu.page and g_menu.selected. A window close with
 * unsaved progress is only flagged by menu_confirm_quit, and menu_after_frame later turns the flag
 * into the exit page.
 */
#include "shell/menu/menu_actions.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "host/host.h"
#include "host/video.h"
#include "run/state.h"
#include "shell/crt/crt_filter.h"
#include "shell/menu/achievement_list.h"
#include "shell/menu/menu_layout.h"
#include "shell/menu/menu_page.h"
#include "shell/menu/menu_picture.h"
#include "shell/plugins/plugins.h"
#include "shell/restore/after_load.h"
#include "shell/shell_state.h"
#include "shell/sound/sound.h"

namespace {

constexpr int kSavedMessageFrames = 120;
constexpr int kOptionMessageFrames = 90;
constexpr u32 kGreen = 0x7CE08A;
constexpr u32 kRed = 0xF07070;
constexpr u32 kAmber = 0xF0C060;

// The format must take exactly one string; fixed texts are passed as the name with "%s". Text too
// long for the status buffer is cut.
void set_status(u32 colour, const char* format, const char* name) {
    std::snprintf(g_menu.status, sizeof g_menu.status, format, name);
    g_menu.status_colour = colour;
}

// Clears everything tied to the old page, including a half-confirmed overwrite and the status
// line, so a status meant for the new page must be set after this call.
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
    // Prefers the window under the mouse and falls back to the one with keyboard focus; with
    // neither, only relative mode and the cursor are changed.
    if (SDL_Window* w = SDL_GetMouseFocus() ? SDL_GetMouseFocus() : SDL_GetKeyboardFocus()) {
        SDL_SetWindowMouseRect(w, nullptr);
        SDL_SetWindowGrab(w, SDL_FALSE);
    }
    SDL_ShowCursor(SDL_ENABLE);
}

// Quits the program without asking again.
void exit_program() {
    // Set before the event is pushed, because menu_confirm_quit lets a quit through at once when
    // this flag is on.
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
    // The session keeps its own tracking state, so it has to be told whenever the option flips.
    set_tracking(g_shell.session.achievements, g_shell.options.achievements);
    host_save_settings();
    option_message("Achievements", g_shell.options.achievements ? "On" : "Off");
}

// Rows between the toggle and the reset row are the achievements themselves; activating one does
// nothing.
void activate_achievement_row(int row) {
    const Achievements& a = g_shell.session.achievements;
    if (row == 0) {
        toggle_achievements();
    } else if (row == achievement_reset_row(a)) {
        // Row 1 is preselected because row 0 is the one that resets, so a repeated press only goes
        // back.
        go_to(kPageResetAchievements, 1);
    } else if (row == achievement_page_rows(a) - 1) {
        menu_back();
    }
}

void activate_reset_row(int row) {
    if (row != 0) {
        menu_back();
        return;
    }
    reset_achievements(g_shell.session.achievements, static_cast<u32>(std::time(nullptr)));
    option_message("Achievements", "all reset");
    go_to(kPageAchievements, 0);
}

void save_to_slot(int slot, bool then_exit) {
    if (!g_menu.snapshot) {
        set_status(kRed, "%s", "no snapshot");
        return;
    }
    // Puts the machine back to the moment the menu opened before the slot is written, as the game
    // may have run on under the menu.
    menu_restore_snapshot();
    // A failed write returns before the exit step, so with then_exit set the program stays open
    // and the progress still counts as unsaved.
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
    // The slot list is read again so that it includes the save just written.
    scan_slots(g_shell.session.slots);
    go_to(kPageMain, 0);
    // Comes after go_to, which would otherwise wipe the message.
    set_status(kGreen, "Saved to %s", menu_slot_name(slot).c_str());
}

void load_from_slot(int slot) {
    if (!g_shell.session.slots.slots[slot].exists) {
        set_status(kAmber, "%s is empty", menu_slot_name(slot).c_str());
        return;
    }
    // An empty slot or a refused load leaves the menu open with its snapshot intact, so the player
    // can still resume.
    if (!load_slot(slot, nullptr)) {
        set_status(kRed, "%s", load_refused_text(slot).c_str());
        return;
    }
    shell_after_load();
    g_shell.unsaved_progress = false;
    char text[48];
    std::snprintf(text, sizeof text, "LOADED SLOT %d", slot);
    shell_show_message(text, kSavedMessageFrames);
    // Closes without restoring the snapshot, which would put the old game back over the loaded
    // one.
    menu_close();
}

void enter_exit_page() {
    // The target slot is chosen on entry, and row 0 of the page saves to it. Row 2, Back, is
    // preselected so that a stray press neither saves nor quits.
    g_menu.exit_slot = first_free_or_oldest_slot(g_shell.session.slots);
    go_to(kPageExit, 2);
}

void exit_without_saving() {
    // Must come before menu_close, which frees the snapshot.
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
            int& v = row == kOptMusic ? o.music_volume : o.sfx_volume;
            // Activating a volume row follows its own rule in volume_activate; the other options
            // treat activation as a step of +1.
            v = activate ? volume_activate(v) : volume_step(v, step);
            sound_apply_gains();
            break;
        }
        case kOptFullscreen: {
            int fullscreen = 0;
            // The current mode is asked of the host and then inverted, so the direction of the
            // step does not matter.
            host_display_options(&fullscreen, nullptr, nullptr);
            host_set_display_options(fullscreen ? 0 : 1, -1, -1);
            break;
        }
        case kOptFilter:
            o.filter = crt_cycle_filter(o.filter, step);
            apply_display_setup(crt_options_of(g_shell.options));
            break;
        case kOptScale: {
            int w = 0, h = 0;
            menu_output_size(&w, &h);
            // The scales on offer depend on the output size and the picture shape, so the fit is
            // worked out anew for each step.
            o.scale = scale_step(o.scale, scale_fits(w, h, o.aspect), step);
            apply_display_setup(crt_options_of(g_shell.options));
            break;
        }
        case kOptShape:
            o.aspect = o.aspect == kShapeSquare ? kShapeTv : kShapeSquare;
            apply_display_setup(crt_options_of(g_shell.options));
            break;
        case kOptMouseSpeed:
            o.mouse_speed = speed_step(o.mouse_speed, step);
            break;
        case kOptPadSpeed:
            o.pad_speed = speed_step(o.pad_speed, step);
            break;
        case kOptRunAhead:
            // Cycles through 0, 1 and 2. Adding 2 stands for stepping back without going negative:
            // from 0, (0 + 2) % 3 gives 2, and from 2 a forward step gives 0.
            o.run_ahead = (o.run_ahead + (step < 0 ? 2 : 1)) % 3;
            break;
        default:
            // Returns rather than breaks, so an unknown row neither stores the settings nor shows
            // a message.
            return;
    }
    host_save_settings();
    option_message(menu_option_label(row), option_value_text(row));
}

void activate_main(int row) {
    switch (row) {
        case 0:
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
            // With nothing unsaved there is nothing to ask, so the exit page is skipped.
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
    // Slot 0 stands for a row that is no slot and leads back.
    if (slot == 0) {
        menu_back();
        return;
    }
    if (g_menu.page == kPageLoad) {
        load_from_slot(slot);
        return;
    }
    // An empty slot is written at once; an occupied one needs two activations in a row. Activating
    // slot 3 marks it, and activating it again saves; choosing occupied slot 5 in between moves
    // the mark to 5.
    if (!g_shell.session.slots.slots[slot].exists || g_menu.pending_overwrite == slot) {
        save_to_slot(slot, false);
        return;
    }
    g_menu.pending_overwrite = slot;
    set_status(kAmber, "Click again to overwrite %s", menu_slot_name(slot).c_str());
}

}  // namespace

bool menu_open(int page) {
    u8* image = nullptr;
    size_t length = 0;
    char message[128];
    // Nothing in g_menu has been touched yet, so a failed snapshot leaves the menu as it was.
    if (!cyc_state_save(&image, &length, message, sizeof message)) return false;
    // The old snapshot is released only once a new one exists; g_menu then owns the new buffer
    // until menu_close or the next opening.
    std::free(g_menu.snapshot);
    g_menu.snapshot = image;
    g_menu.snapshot_size = length;

    int w = 0, h = 0;
    const u32* picture = machine_picture(&w, &h);
    if (picture && w > 0 && h > 0) {
        g_menu.frozen.assign(picture, picture + static_cast<size_t>(w) * h);
        g_menu.frozen_w = w;
        g_menu.frozen_h = h;
    } else {
        // Without a usable picture, an opaque black 256 by 240 frame stands in.
        g_menu.frozen.assign(256 * 240, 0xFF000000u);
        g_menu.frozen_w = 256;
        g_menu.frozen_h = 240;
    }
    menu_picture_invalidate();
    // Saves take their thumbnail from this buffer, which is always 256 by 240; a picture of
    // another size leaves it black.
    g_menu.thumb_source.assign(256 * 240, 0xFF000000u);
    if (g_menu.frozen_w == 256 && g_menu.frozen_h == 240) g_menu.thumb_source = g_menu.frozen;

    g_menu.open = true;
    g_shell.menu_open = true;
    // Both origin flags start cleared, so a caller that needs one must set it after this returns.
    g_menu.opened_by_close = false;
    g_menu.opened_by_held_back = false;
    // Has to run before save_page_first_row, which picks its row from the scanned slots.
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
    if (g_menu.open) {
        // Once the Save State page is asked for, the menu no longer counts as opened by a held
        // Back, so menu_yield_to_back_chord will not close it. The existing snapshot is kept.
        g_menu.opened_by_held_back = false;
        scan_slots(g_shell.session.slots);
        go_to(kPageSave, save_page_first_row(g_shell.session.slots));
    } else if (!plugins_context_busy()) {
        menu_open(kPageSave);
    }
}

void menu_drop_open_request() { g_menu.open_requested = false; }

// Returns true only when it closed an open menu; merely dropping a waiting request from Back still
// gives false.
bool menu_yield_to_back_chord() {
    if (g_menu.open_requested && g_menu.request_by_back) g_menu.open_requested = false;
    if (!g_menu.open || !g_menu.opened_by_held_back) return false;
    // As Resume: the game ran on under the menu.
    menu_restore_snapshot();
    menu_close();
    return true;
}

// Does not resume by itself: a caller that wants the game as it was must call
// menu_restore_snapshot first.
void menu_close() {
    std::free(g_menu.snapshot);
    g_menu.snapshot = nullptr;
    g_menu.snapshot_size = 0;
    menu_picture_invalidate();
    g_menu.open = false;
    g_menu.dragging = -1;
    g_menu.opened_by_close = false;
    g_menu.opened_by_held_back = false;
    g_shell.menu_open = false;
    SDL_ShowCursor(SDL_DISABLE);
}

// The snapshot is kept after loading, so it can be restored again, as when the player saves and
// then resumes. The result is false with no snapshot or a refused load, and shell_after_load runs
// only on success.
bool menu_restore_snapshot() {
    if (!g_menu.snapshot) return false;
    char message[128];
    if (!cyc_state_load(g_menu.snapshot, g_menu.snapshot_size, message, sizeof message)) return false;
    shell_after_load();
    return true;
}

// Each page returns to the row that leads to it, so these numbers must match the cases in
// activate_main. On the main page, going back means resuming.
void menu_back() {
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
    if (g_menu.page == kPageAchievements && g_menu.selected == 0) toggle_achievements();
}

void menu_set_volume(int row, int value) {
    int& v = row == kOptMusic ? g_shell.options.music_volume : g_shell.options.sfx_volume;
    // An unchanged value ends here, so repeated calls do not store the settings or show the
    // message again.
    if (v == value) return;
    v = value;
    sound_apply_gains();
    host_save_settings();
    option_message(menu_option_label(row), option_value_text(row));
}

void menu_after_frame() {
    if (g_menu.close_requested) {
        g_menu.close_requested = false;
        // A close request wins over an open request waiting at the same time.
        g_menu.open_requested = false;
        // Read before menu_open, which sets g_menu.open itself.
        const bool was_open = g_menu.open;
        if (g_menu.open || (!plugins_context_busy() && menu_open(kPageMain))) {
            enter_exit_page();
            // Over an open menu, Back returns to its page 0 as usual.
            g_menu.opened_by_close = !was_open;
        }
        return;
    }
    if (g_menu.open_requested) {
        g_menu.open_requested = false;
        // The held-back flag is set after menu_open, which clears it. If the menu cannot open now,
        // the request is dropped, not retried.
        if (!g_menu.open && !plugins_context_busy() && menu_open(kPageMain))
            g_menu.opened_by_held_back = g_menu.request_by_back;
    }
}

bool menu_confirm_quit() {
    if (g_shell.exiting || !g_shell.game_started || g_shell.splash_showing || !g_shell.unsaved_progress) return true;
    // A second close while the exit page is showing counts as the answer and lets the quit
    // through.
    if (g_menu.open && g_menu.page == kPageExit) return true;
    g_menu.close_requested = true;
    return false;
}
