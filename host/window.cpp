/*
 * Opens the SDL window and drives the game from it until g_window.running turns false.
 * window_start fills g_window and g_video, run_window then alternates host_frame_work with
 * host_frame_wait, and window_stop tears everything down. Within a frame, events and a device
 * snapshot become mapped input, which feeds the shortcuts and then the emulated frame. The
 * deadline, last present, fast-forward and synchronisation flags kept in g_window decide whether a
 * picture goes out and how long the wait lasts, so a wait must follow its own frame's work.
 */
#include "host/window.h"

#include <SDL.h>

#include <cstdio>

#include "base/platform.h"
#include "base/player_folders.h"
#include "host/audio.h"
#include "host/host.h"
#include "host/play_control.h"
#include "host/play_stats.h"
#include "host/screenshot.h"
#include "host/video.h"
#include "host/virtual_pad.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/run_ahead.h"

WindowLoop g_window;

namespace {

constexpr int kPresentGapPeriods = 6;

// Reads SDL's last error text, so it has to run before any cleanup call that could replace that
// text.
void start_failure(const char* what) {
    char text[1024];
    std::snprintf(text, sizeof text, "%s: %s", what, SDL_GetError());
    std::fprintf(stderr, "%s\n", text);
    show_error("Cannot start game", text);
}

// Falls back to software rendering when no accelerated renderer can be made; null means both
// failed.
SDL_Renderer* create_renderer(SDL_Window* window) {
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!r) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return r;
}

// Some renderers accept synchronisation but cannot leave it again; those run
// without it, since fast-forward needs unsynchronised presents.
bool probe_vsync() {
    // False means only that no renderer is left. A renderer that refuses synchronisation still
    // returns true, with both flags false.
    WindowLoop& w = g_window;
    w.vsync_active = false;
    w.vsync_switchable = false;
    if (SDL_RenderSetVSync(g_video.renderer, 1) != 0) return true;
    if (SDL_RenderSetVSync(g_video.renderer, 0) != 0) {
        // The only way out of a stuck synchronised state is a new renderer. Textures belong to
        // their renderer, so the probe has to run before ensure_texture.
        SDL_DestroyRenderer(g_video.renderer);
        g_video.renderer = create_renderer(g_video.window);
        return g_video.renderer != nullptr;
    }
    w.vsync_switchable = true;
    w.vsync_active = SDL_RenderSetVSync(g_video.renderer, 1) == 0;
    return true;
}

// The refresh of the window's display as SDL reports it (whole hertz), and
// whether the loop follows it.
void read_display_refresh() {
    // Needs pacing.period set beforehand, since it divides by it. Runs at start and again when the
    // window changes display.
    WindowLoop& w = g_window;
    w.display_hz = 0;
    SDL_DisplayMode mode{};
    const int index = SDL_GetWindowDisplayIndex(g_video.window);
    if (index >= 0 && SDL_GetDesktopDisplayMode(index, &mode) == 0) w.display_hz = mode.refresh_rate;
    const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    // Ticks per second over ticks per frame: a 10,000,000 Hz counter and a period of 200,000 give
    // 50 Hz.
    const double console_hz = freq / static_cast<double>(w.pacing.period);
    w.follow_multiple = display_follow_multiple(w.display_hz, console_hz);
    w.follow_period = static_cast<u64>(host_frame_seconds(console_hz, w.display_hz, w.follow_multiple) * freq);
    // Stays 0 for an unknown refresh, which also avoids dividing by zero.
    w.refresh_ticks = w.display_hz > 0 ? static_cast<u64>(freq / w.display_hz) : 0;
}

bool following_display() {
    // Worked out afresh at each call, so fast-forward or a synchronisation switch changes the
    // pacing within the same host frame.
    const WindowLoop& w = g_window;
    return w.follow_multiple > 0 && w.vsync_active && !w.fast;
}

void take_screenshot() {
    const ShellHooks& hooks = g_host.hooks;
    // The hook is told true before the picture is fetched and false after the save, on failure
    // too, so the shell always gets the pair.
    if (hooks.screenshot_taking) hooks.screenshot_taking(hooks.user, true);
    int w = 0, h = 0;
    const u32* pixels = current_picture(&w, &h);
    std::string name;
    std::string dir = player_folder(PlayerFolder::Pictures);
    if (dir.empty()) dir = ".";  // portable: the current directory
    const bool saved = save_screenshot(dir, pixels, w, h, &g_window.screenshot_next, &name);
    if (hooks.screenshot_taking) hooks.screenshot_taking(hooks.user, false);
    if (!saved) {
        std::fprintf(stderr, "cannot write a screenshot in %s\n", dir == "." ? "the current directory" : dir.c_str());
        return;
    }
    std::printf("saved %s\n", name.c_str());
    std::fflush(stdout);
    if (hooks.screenshot_saved) hooks.screenshot_saved(hooks.user, name.c_str());
}

void drain_events() {
    // Runs before map_input, so g_window.input still holds the previous frame's controller owners
    // here.
    const ShellHooks& h = g_host.hooks;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // Stays -1 for everything except stick and trigger motion from a controller that a player
        // owns.
        int player = -1;
        if (e.type == SDL_CONTROLLERAXISMOTION) {
            const int index = controller_index_of_instance(e.caxis.which);
            // Without the test for index >= 0, a failed lookup could match a player slot holding
            // the same negative number.
            if (index >= 0 && index == g_window.input.pad_of_player[0]) {
                player = 0;
            } else if (index >= 0 && index == g_window.input.pad_of_player[1]) {
                player = 1;
            }
        }
        // The shell sees each event first but cannot withhold it: the steps below run whatever the
        // hook does.
        if (h.handle_event) h.handle_event(h.user, &e, player);
        note_shortcut_event(e, g_host.settings, &g_window.taps);
        switch (e.type) {
            case SDL_QUIT:
                // Without a confirm_quit hook the request is granted at once; with one, a false
                // answer keeps the loop running.
                if (!(h.confirm_quit && !h.confirm_quit(h.user))) g_window.running = false;
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) update_integer_scaling();
                if (e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) read_display_refresh();
                break;
            case SDL_CONTROLLERDEVICEADDED:
            case SDL_CONTROLLERDEVICEREMOVED:
                open_controllers();
                break;
            default:
                break;
        }
    }
}

void handle_shortcut_edges(bool* fire) {
    // Fills fire for the caller too, so the shell's shortcut_frame also learns of the shortcuts
    // already acted on here.
    WindowLoop& w = g_window;
    const bool* now = w.input.shortcuts;
    shortcut_edges(w.taps, now, w.previous_shortcuts, fire);
    if (fire[kShortcutFullscreen]) {
        HostSettings& s = g_host.settings;
        // Any nonzero mode goes to 0, and 0 goes to 1.
        s.fullscreen = s.fullscreen == 0 ? 1 : 0;
        apply_display_settings();
        host_save_settings();
    }
    if (fire[kShortcutScreenshot]) take_screenshot();
    // Stored after shortcut_edges has used the old states; the taps are then cleared so that a
    // press counts for one host frame only.
    for (int k = 0; k < kShortcutCount; ++k) w.previous_shortcuts[k] = now[k];
    w.taps = {};
}

void run_emulated_frame() {
    const ShellHooks& h = g_host.hooks;
    // A const copy: the frame_input hook can read the buttons but the machine gets the same two
    // bytes.
    const u8 bytes[2] = {g_window.input.buttons[0], g_window.input.buttons[1]};
    if (h.frame_input) h.frame_input(h.user, bytes);
    // The shell's before_frame and after_frame go around the frame itself,
    // after the controller ports are set.
    const FrameCalls around{h.user, h.before_frame, h.after_frame};
    run_ahead_frame(g_run_ahead, bytes[0], bytes[1], &around);
}

bool decide_present(u64 now) {
    WindowLoop& w = g_window;
    // A synchronised present would hold fast-forward to the display's pace, so synchronisation
    // goes off first. If that fails the picture is skipped, and the still-set vsync_active makes
    // the next frame try again.
    if (w.fast) {
        if (!w.vsync_active) return true;
        if (!w.vsync_switchable) return false;
        if (SDL_RenderSetVSync(g_video.renderer, 0) != 0) return false;
        w.vsync_active = false;
        return true;
    }
    const bool wanted = g_host.settings.vsync;
    // Turns synchronisation back on after fast-forward and applies a changed setting. The flag
    // moves only on success, so a refused switch is retried next frame.
    if (wanted != w.vsync_active && w.vsync_switchable) {
        if (SDL_RenderSetVSync(g_video.renderer, wanted ? 1 : 0) == 0) w.vsync_active = wanted;
    }
    return present_this_frame(w.vsync_active, following_display(), now, w.pacing.deadline, w.pacing.period,
                              w.last_present);
}

}  // namespace

std::string window_title_from(const char* source) {
    // A null source gives an empty title.
    std::string s = source ? source : "";
    const size_t slash = s.find_last_of("/\\");
    const bool had_dir = slash != std::string::npos;
    if (had_dir) s = s.substr(slash + 1);
    if (s.size() > 255) s.resize(255);
    if (had_dir) {
        const size_t dot = s.find_last_of('.');
        // "games/a.b.nes" becomes "a.b", while a bare "a.b.nes" stays whole. A leading dot is
        // kept, so "games/.nes" gives ".nes" and not an empty title.
        if (dot != std::string::npos && dot != 0) s.resize(dot);
    }
    return s;
}

u64 pacing_advance(FramePacing* p, u64 now, bool fast) {
    if (fast) {
        // Moving the deadline along leaves no backlog or surplus when fast-forward ends.
        p->deadline = now;
        return 0;
    }
    // Counts from the old deadline and not from now, so small wake-up errors do not add up.
    p->deadline += p->period;
    if (now < p->deadline) return p->deadline;
    // Late: a short stall is made up by running the next frames back to
    // back; beyond a quarter second the schedule restarts from now.
    if (now - p->deadline > p->max_lag) p->deadline = now;
    return 0;
}

bool skip_late_present(u64 now, u64 deadline, u64 period, u64 last_present) {
    // The first test keeps the unsigned subtraction from wrapping. With period 100, deadline 1000
    // and now 1100, a last present at 600 is skipped (gap 500), one at 500 is not (gap 600).
    const bool late = now >= deadline && now - deadline >= period;
    return late && now - last_present < kPresentGapPeriods * period;
}

int window_start(const char* title_source, int scale_override) {
    WindowLoop& w = g_window;
    // Drops all state of an earlier run, so it must come before anything else is stored in
    // g_window.
    w = {};
    w.running = true;
    w.window_pending_show = true;
    w.title = window_title_from(title_source);

    // Tells SDL that the program has its own entry point; it has to precede SDL_Init.
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        start_failure("SDL initialization failed");
        return 1;
    }
    HostSettings& s = g_host.settings;
    // Overwrites the shared setting itself, so later readers of window_scale get the override too.
    if (scale_override > 0) s.window_scale = scale_override;

    int pic_w = kScreenWidth, pic_h = kScreenHeight;
    const ShellHooks& h = g_host.hooks;
    if (h.provide_picture) {
        int pw = 0, ph = 0;
        // Both sides must be within 1 to 8192 or neither is used: 512 by 9000 falls back to the
        // console's own size.
        if (h.provide_picture(h.user, &pw, &ph) && pw >= 1 && pw <= 8192 && ph >= 1 && ph <= 8192) {
            pic_w = pw;
            pic_h = ph;
        }
    }

    g_video = {};
    g_video.window = SDL_CreateWindow(w.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      pic_w * s.window_scale, pic_h * s.window_scale,
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (g_video.window) g_video.renderer = create_renderer(g_video.window);
    if (g_video.renderer && s.vsync && !probe_vsync()) g_video.renderer = nullptr;
    // Audio, controllers and the virtual pad have not started yet, so only the window and SDL need
    // undoing here.
    if (!g_video.window || !g_video.renderer) {
        start_failure("Could not create the game window or renderer");
        if (g_video.window) SDL_DestroyWindow(g_video.window);
        g_video = {};
        SDL_Quit();
        return 1;
    }

    ensure_texture(pic_w, pic_h);
    if (s.vsync)
        std::fprintf(stderr, "vsync %s\n",
                     w.vsync_switchable ? "available: disabled while fast-forwarding or uncapped"
                                        : "unavailable: presenting without synchronization");
    apply_display_settings();
    audio_open();
    open_controllers();
    virtual_pad_start();

    const u64 freq = SDL_GetPerformanceFrequency();
    w.pacing.period = static_cast<u64>(frame_period_seconds(g_machine.region.region) * static_cast<double>(freq));
    w.pacing.max_lag = freq / 4;
    w.pacing.deadline = SDL_GetPerformanceCounter();
    w.spin_margin_ns = kSpinMarginMinNs;
    // Comes after the period is set, because the console's rate is derived from it.
    read_display_refresh();
    if (w.vsync_active && w.follow_multiple > 0)
        std::fprintf(stderr, "vsync: the display's %.0f Hz sets the pace (%d refresh%s a frame)\n", w.display_hz,
                     w.follow_multiple, w.follow_multiple == 1 ? "" : "es");
    play_stats_start(freq);
    SDL_SetWindowTitle(g_video.window, w.title.c_str());
    return 0;
}

void host_frame_work() {
    WindowLoop& w = g_window;
    play_stats_frame_start(SDL_GetPerformanceCounter());
    virtual_pad_frame();
    // Polling also updates SDL's device state, so the snapshot has to be taken after it.
    drain_events();
    InputSnapshot snap;
    take_snapshot(&snap);
    w.input = map_input(snap, g_host.settings);
    bool fired[kShortcutCount];
    handle_shortcut_edges(fired);
    const ShellHooks& h = g_host.hooks;
    // A true result from shortcut_frame replaces the emulated frame; sound, picture and pacing
    // still go on.
    if (!(h.shortcut_frame && h.shortcut_frame(h.user, w.input.shortcuts, fired))) run_emulated_frame();
    // Set before the sound speed, the present decision and the wait, which all depend on it.
    w.fast = w.input.shortcuts[kShortcutFastForward];
    play_stats_fast(w.fast);
    // Following the display, the emulation runs at its pace; the sound's
    // rate control starts from that speed.
    audio_set_speed(following_display() ? g_window.display_hz / w.follow_multiple *
                                              static_cast<double>(w.pacing.period) /
                                              static_cast<double>(SDL_GetPerformanceFrequency())
                                        : 1.0);
    audio_drain(w.fast);

    const u64 now = SDL_GetPerformanceCounter();
    const bool present = decide_present(now);
    play_stats_present(present);
    if (present) {
        present_frame();
        // The first picture is already drawn when the window appears, so it never opens empty.
        if (w.window_pending_show) {
            SDL_ShowWindow(g_video.window);
            SDL_RaiseWindow(g_video.window);
            w.window_pending_show = false;
        }
        // Read after presenting, because a synchronised present can block; the wait measures from
        // this moment when following the display.
        w.last_present = SDL_GetPerformanceCounter();
    }
    ++w.host_frames;
}

void host_frame_wait() {
    WindowLoop& w = g_window;
    const u64 now = SDL_GetPerformanceCounter();
    u64 until = 0;
    if (following_display()) {
        w.pacing.deadline =
            follow_deadline(w.pacing.deadline, w.last_present, w.follow_period, w.refresh_ticks, w.follow_multiple);
        // A deadline already reached leaves until at 0, and the next frame starts without waiting.
        if (now < w.pacing.deadline) until = w.pacing.deadline;
    } else {
        until = pacing_advance(&w.pacing, now, w.fast);
    }
    if (until == 0) return;
    // Sleep on the system's finest timer to just before the deadline, then
    // spin the rest: the margin follows how late recent sleeps woke, so the
    // spin stays a fraction of a millisecond.
    const u64 freq = SDL_GetPerformanceFrequency();
    // until is later than now here, so the difference cannot wrap. At 10,000,000 ticks a second,
    // 100,000 ticks are 10,000,000 ns.
    const u64 remaining_ns = (until - now) * 1000000000ull / freq;
    if (remaining_ns > w.spin_margin_ns) {
        // until counts performance-counter ticks and the sleep uses the monotonic clock, so only
        // the remaining time is carried over.
        const u64 wake = platform::monotonic_ns() + remaining_ns - w.spin_margin_ns;
        platform::sleep_until_ns(wake);
        const u64 woke = platform::monotonic_ns();
        // An early wake-up counts as 0 late instead of wrapping to a huge value.
        w.spin_margin_ns = spin_margin_next(w.spin_margin_ns, woke > wake ? woke - wake : 0);
    }
    const u64 spin_start = SDL_GetPerformanceCounter();
    u64 t = spin_start;
    while (t < until) t = SDL_GetPerformanceCounter();
    // Reports the whole wait and, within it, the part spent spinning.
    play_stats_wait(t - now, t - spin_start);
}

void window_stop() {
    play_stats_finish();
    host_save_settings();
    audio_close();
    virtual_pad_stop();
    close_controllers();
    // Texture, renderer, window, in that order: destroying a renderer frees its textures, so a
    // later texture call would use a dead pointer.
    if (g_video.texture) SDL_DestroyTexture(g_video.texture);
    if (g_video.renderer) SDL_DestroyRenderer(g_video.renderer);
    if (g_video.window) SDL_DestroyWindow(g_video.window);
    g_video = {};
    SDL_Quit();
}

int run_window(const char* title_source, int scale_override) {
    const int failed = window_start(title_source, scale_override);
    // A failed start has already cleaned up after itself, so window_stop is not called.
    if (failed) return failed;
    // Tested between frames only, so a quit request still lets the current frame and its wait
    // finish.
    while (g_window.running) {
        host_frame_work();
        host_frame_wait();
    }
    window_stop();
    return 0;
}
