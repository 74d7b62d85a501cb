#include "shell/shell.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/player_folders.h"
#include "game/achievement_sound.h"
#include "game/game_module.h"
#include "host/controls.h"
#include "host/host.h"
#include "host/video.h"
#include "machine/machine.h"
#include "run/hook_point.h"
#include "run/run_ahead.h"
#include "session/achievement_play.h"
#include "session/play_area.h"
#include "shell/crt/crt_filter.h"
#include "shell/crt/crt_gpu.h"
#include "shell/draw/messages.h"
#include "shell/draw/splash.h"
#include "shell/menu/menu_actions.h"
#include "shell/menu/menu_input.h"
#include "shell/menu/menu_picture.h"
#include "shell/plugins/plugins.h"
#include "shell/restore/after_load.h"
#include "shell/restore/rewind_play.h"
#include "shell/sound/sound.h"
#include "shell/update/update_check.h"

namespace {

constexpr int kSavedMessageFrames = 120;
constexpr int kOptionMessageFrames = 90;

SplashRun g_splash;
// A screenshot leaves out the confirmation of the one before it (two quick
// F12 presses would otherwise keep the first one's "SAVED" in the second);
// other messages stay in the picture as shown.
bool g_screenshot_taking = false;

void apply_display() { apply_display_setup(crt_options_of(g_shell.options)); }

// The picture the filters and the plain path start from: the machine
// picture, with the on-screen message drawn into a copy while it shows.
const u32* source_picture(int* width, int* height) {
    if (g_shell.splash_showing) {
        *width = kSplashWidth;
        *height = kSplashHeight;
        return g_splash.picture.data();
    }
    int w = 0, h = 0;
    const u32* machine = machine_picture(&w, &h);
    if (!message_showing(g_shell.message) || (g_screenshot_taking && g_shell.screenshot_message) ||
        w != kMessagePictureWidth || h != kMessagePictureHeight) {
        *width = w;
        *height = h;
        return machine;
    }
    g_shell.picture.assign(machine, machine + static_cast<size_t>(w) * h);
    PlayArea area{};
    const bool on_area = !g_shell.popup_centred && plugins_play_area(&area);
    message_draw(g_shell.picture.data(), g_shell.message.text, on_area ? &area : nullptr);
    *width = w;
    *height = h;
    return g_shell.picture.data();
}

void cycle_filter(int step) {
    g_shell.options.filter = crt_cycle_filter(g_shell.options.filter, step);
    apply_display();
    char text[64];
    std::snprintf(text, sizeof text, "Filter: %s", crt_filter_name(g_shell.options.filter));
    shell_show_message(text, kOptionMessageFrames);
    host_save_settings();
}

// --- the hooks ------------------------------------------------------------------

void read_setting(void*, const char* key, const char* value) { shell_option_read(g_shell.options, key, value); }

void write_settings(void*, std::string* out) { shell_options_write(g_shell.options, out); }

void flush_achievements_at_exit() {
    std::string failure;
    if (!session_finish(g_shell.session, static_cast<u32>(std::time(nullptr)), &failure) && !failure.empty())
        std::fprintf(stderr, "cannot save the achievements: %s\n", failure.c_str());
}

// What the session reports of its achievements: a failed save once, and the
// next popup when no other message shows.
void show_achievements(const SessionFrameResult& r) {
    if (r.save_failed) {
        std::fprintf(stderr, "cannot save the achievements: %s\n", r.save_failure.c_str());
        shell_show_message(kAchievementsNotSavedText, kAchievementMessageFrames);
    }
    std::string popup;
    if (!message_showing(g_shell.message) &&
        achievement_next_popup(g_shell.session.achievements, &popup, &g_shell.popup_centred)) {
        shell_show_message(popup.c_str(), kAchievementMessageFrames);
        g_shell_sounds.chime_pos = 0;  // the chime starts from the beginning
    }
}

// The splash is over (its time ran out or it was skipped): the game goes back
// to the moment the splash began.
void end_splash() {
    if (splash_finish(g_splash)) shell_after_load();
    g_shell.splash_showing = false;
    g_shell_sounds.jingle_pos = -1;
}

void begin_splash() {
    if (!g_shell.options.splash || !splash_begin(g_splash, game_splash())) return;
    g_shell.splash_showing = true;
    g_shell_sounds.jingle_pos = 0;
}

void handle_event(void*, const SDL_Event* event, int) {
    if (g_shell.splash_showing && splash_skip_event(*event)) {
        end_splash();
        g_shell.splash_skipped = true;
        return;
    }
    // F9 cycles the filter at any time, menu open or closed.
    if (event->type == SDL_KEYDOWN && !event->key.repeat && event->key.keysym.sym == kFilterKey) cycle_filter(+1);
    if (event->type == SDL_MOUSEWHEEL && !g_shell.menu_open) {
        const int steps = event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y : event->wheel.y;
        plugins_wheel(steps);
    }
    menu_handle_event(event);
}

// The rewind ring and the run-ahead follow the settings as they change.
void follow_frame_settings() {
    const HostSettings& s = g_host.settings;
    rewind_play_settings(g_rewind, s.rewind_enabled, s.rewind_depth, s.rewind_interval);
    run_ahead_configure(g_run_ahead, g_shell.options.run_ahead);
}

void after_frame(void*) {
    follow_frame_settings();
    g_shell.splash_skipped = false;  // for hosts that never ask about shortcuts
    if (!g_shell.started) {
        g_shell.started = true;
        apply_display();
        sound_start();
        session_start(g_shell.session, player_folder_prefix(PlayerFolder::Data));
        // Records whose save failed get one more try when the program ends.
        static const bool flush_at_exit = std::atexit(flush_achievements_at_exit) == 0;
        (void)flush_at_exit;
        begin_splash();
    } else if (g_shell.splash_showing && splash_advance(g_splash, game_splash())) {
        end_splash();
    }
    sound_after_frame();
    message_tick(g_shell.message);
    menu_after_frame();
    if (g_shell.menu_open) return;
    plugins_after_frame();
    // Achievements are evaluated only in play (no splash); the autosave
    // follows the game's save whatever shows.
    const SessionFrameResult r = session_frame(
        g_shell.session,
        {!g_shell.splash_showing, g_shell.options.achievements, static_cast<u32>(std::time(nullptr))});
    if (!g_shell.splash_showing) show_achievements(r);
    std::string update;
    if (!g_shell.splash_showing &&
        update_check_frame(game_module().build_version, g_shell.options.update_check,
                           !message_showing(g_shell.message), &update))
        shell_show_message(update.c_str(), kUpdateMessageFrames);
    if (r.autosave == AutosaveEvent::Saved) {
        g_shell.unsaved_progress = false;
        char text[48];
        std::snprintf(text, sizeof text, "SAVED TO SLOT %d", r.autosave_slot);
        shell_show_message(text, kSavedMessageFrames);
    }
    if (!g_shell.splash_showing) rewind_play_after_frame(g_rewind);
}

const u32* provide_picture(void*, int* width, int* height) {
    if (g_shell.menu_open) return menu_picture(width, height);
    int sw = 0, sh = 0;
    const u32* source = source_picture(&sw, &sh);
    int rw = 0, rh = 0;
    if (crt_filter_active(g_crt_display) && crt_window_output_size(&rw, &rh)) {
        if (const u32* filtered = crt_play_picture(&g_crt_cpu, g_crt_display, rw, rh, source, sw, sh, width, height))
            return filtered;
    }
    // Unfiltered: the host shows the machine picture itself unless a message
    // is drawn into this frame's copy or the splash shows.
    if (source != g_shell.picture.data() && !g_shell.splash_showing) return nullptr;
    *width = sw;
    *height = sh;
    return source;
}

// The GPU path is kept only while the game holds its speed under it: a mean
// frame time a quarter above the console's period gives it up for the
// processor path.
CrtGpuTiming g_gpu_timing;
u64 g_gpu_last_frame;

SDL_Texture* render_frame(void*, SDL_Renderer* renderer, int* width, int* height) {
    if (g_shell.menu_open || !crt_filter_active(g_crt_display)) return nullptr;
    int sw = 0, sh = 0;
    const u32* source = source_picture(&sw, &sh);
    SDL_Texture* texture = crt_gpu_frame(&g_crt_gpu, g_crt_display, renderer, source, sw, sh, width, height);
    if (!texture) return nullptr;
    const u64 now = SDL_GetPerformanceCounter();
    if (g_gpu_last_frame != 0) {
        const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
        const double interval_ms = static_cast<double>(now - g_gpu_last_frame) * 1000.0 / freq;
        const double budget_ms = frame_period_seconds(g_machine.region.region) * 1000.0 * 1.25;
        if (crt_gpu_over_budget(&g_gpu_timing, interval_ms, budget_ms)) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "frames take over %.1f ms", budget_ms);
            crt_gpu_give_up(&g_crt_gpu, reason);
        }
    }
    g_gpu_last_frame = now;
    return texture;
}

bool confirm_quit(void*) { return menu_confirm_quit(); }

void screenshot_taking(void*, bool taking) { g_screenshot_taking = taking; }

// F12 is confirmed on screen as the other shortcuts are.
void screenshot_saved(void*, const char* name) {
    char text[64];
    std::snprintf(text, sizeof text, "SAVED %s", name);
    shell_show_message(text, kSavedMessageFrames);
    g_shell.screenshot_message = true;
}

// Rewind takes the host frame while its shortcut is held in play; the
// state_menu shortcut opens the menu on its Save State page.
bool shortcut_frame(void*, const bool* held, const bool* fired) {
    follow_frame_settings();
    if (g_shell.splash_skipped) {
        g_shell.splash_skipped = false;
        return false;
    }
    // Back may come down before the stick that completes its rewind chord:
    // the menu its press opened (the written rule for Back alone) gives way
    // when rewinding can start.
    if (held[kShortcutRewind] && g_shell.started && !g_shell.splash_showing && g_rewind.enabled &&
        rewind_states(g_rewind.ring) > 0)
        menu_yield_to_back_chord();
    const bool in_play = g_shell.started && !g_shell.menu_open && !g_shell.splash_showing;
    if (rewind_play_host_frame(g_rewind, held[kShortcutRewind], in_play)) {
        // A controller's Back that belongs to the rewind chord asks for the
        // menu too; the request is dropped rather than kept for the release.
        menu_drop_open_request();
        return true;
    }
    if (fired[kShortcutStateMenu]) menu_state_shortcut();
    return false;
}

void filter_audio(void*, i16* samples, size_t count) {
    const std::vector<i16>& jingle = jingle_samples();
    const std::vector<i16>& chime = game_achievement_sound();
    MixInputs in{};
    in.silence_game = g_shell.menu_open || g_shell.splash_showing;
    in.splash_showing = g_shell.splash_showing;
    in.music_volume = g_shell.options.music_volume;
    in.sfx_volume = g_shell.options.sfx_volume;
    in.jingle = jingle.data();
    in.jingle_length = jingle.size();
    in.chime = chime.data();
    in.chime_length = chime.size();
    sound_mix(g_shell_sounds, in, samples, count);
}

ShellHooks make_hooks() {
    ShellHooks h{};
    h.read_setting = read_setting;
    h.write_settings = write_settings;
    // The joypad plugin composes the game's controller byte from fixed keys and
    // the mouse, so the host's bindings of the players' buttons never reach
    // this game; config.ini says so above them.
    h.bindings_note = kFixedControlsNote;
    h.after_frame = after_frame;
    h.handle_event = handle_event;
    h.provide_picture = provide_picture;
    h.render_frame = render_frame;
    h.confirm_quit = confirm_quit;
    h.screenshot_taking = screenshot_taking;
    h.screenshot_saved = screenshot_saved;
    h.filter_audio = filter_audio;
    h.shortcut_frame = shortcut_frame;
    return h;
}

const ShellHooks kHooks = make_hooks();

}  // namespace

const ShellHooks& shell_hooks() { return kHooks; }

void shell_install() {
    session_open(g_shell.session, player_folder_prefix(PlayerFolder::Data));
    g_run_ahead.side = {nullptr, plugins_run_ahead_begin, plugins_run_ahead_end};
    run_ahead_configure(g_run_ahead, g_shell.options.run_ahead);
    host_set_shell_hooks(&kHooks);
}

void shell_register_plugins() {
    plugins_register();
    session_register_save_observer(&g_shell.session);
}

bool shell_menu_may_open() { return !plugins_context_busy(); }

