#include "host/window.h"

#include <SDL.h>

#include <cstdio>

#include "base/png_write.h"
#include "host/audio.h"
#include "host/host.h"
#include "host/video.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/run_ahead.h"

WindowLoop g_window;

namespace {

constexpr int kPresentGapPeriods = 6;

void start_failure(const char* what) {
    char text[1024];
    std::snprintf(text, sizeof text, "%s: %s", what, SDL_GetError());
    std::fprintf(stderr, "%s\n", text);
    show_error("Cannot start game", text);
}

SDL_Renderer* create_renderer(SDL_Window* window) {
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!r) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return r;
}

// Some renderers accept synchronisation but cannot leave it again; those run
// without it, since fast-forward needs unsynchronised presents.
bool probe_vsync() {
    WindowLoop& w = g_window;
    w.vsync_active = false;
    w.vsync_switchable = false;
    if (SDL_RenderSetVSync(g_video.renderer, 1) != 0) return true;
    if (SDL_RenderSetVSync(g_video.renderer, 0) != 0) {
        SDL_DestroyRenderer(g_video.renderer);
        g_video.renderer = create_renderer(g_video.window);
        return g_video.renderer != nullptr;
    }
    w.vsync_switchable = true;
    w.vsync_active = SDL_RenderSetVSync(g_video.renderer, 1) == 0;
    return true;
}

void take_screenshot() {
    int w = 0, h = 0;
    const u32* pixels = current_picture(&w, &h);
    char name[64];
    std::snprintf(name, sizeof name, "cyc_shot_%04d.png", g_window.screenshot_counter);
    if (write_png_rgb(name, pixels, w, h)) {
        std::printf("saved %s\n", name);
        std::fflush(stdout);
    }
    ++g_window.screenshot_counter;
}

void drain_events() {
    const ShellHooks& h = g_host.hooks;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        int player = -1;
        if (e.type == SDL_CONTROLLERAXISMOTION) {
            const int index = controller_index_of_instance(e.caxis.which);
            if (index >= 0 && index == g_window.input.pad_of_player[0]) {
                player = 0;
            } else if (index >= 0 && index == g_window.input.pad_of_player[1]) {
                player = 1;
            }
        }
        if (h.handle_event) h.handle_event(h.user, &e, player);
        note_shortcut_event(e, g_host.settings, &g_window.taps);
        switch (e.type) {
            case SDL_QUIT:
                if (!(h.confirm_quit && !h.confirm_quit(h.user))) g_window.running = false;
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) update_integer_scaling();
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
    WindowLoop& w = g_window;
    const bool* now = w.input.shortcuts;
    shortcut_edges(w.taps, now, w.previous_shortcuts, fire);
    if (fire[kShortcutFullscreen]) {
        HostSettings& s = g_host.settings;
        s.fullscreen = s.fullscreen == 0 ? 1 : 0;
        apply_display_settings();
        host_save_settings();
    }
    if (fire[kShortcutScreenshot]) take_screenshot();
    for (int k = 0; k < kShortcutCount; ++k) w.previous_shortcuts[k] = now[k];
    w.taps = {};
}

void run_emulated_frame() {
    const ShellHooks& h = g_host.hooks;
    const u8 bytes[2] = {g_window.input.buttons[0], g_window.input.buttons[1]};
    if (h.frame_input) h.frame_input(h.user, bytes);
    // The shell's before_frame and after_frame go around the frame itself,
    // after the controller ports are set.
    const FrameCalls around{h.user, h.before_frame, h.after_frame};
    run_ahead_frame(g_run_ahead, bytes[0], bytes[1], &around);
}

bool decide_present(u64 now) {
    WindowLoop& w = g_window;
    if (w.fast) {
        if (!w.vsync_active) return true;
        if (!w.vsync_switchable) return false;
        if (SDL_RenderSetVSync(g_video.renderer, 0) != 0) return false;
        w.vsync_active = false;
        return true;
    }
    const bool wanted = g_host.settings.vsync;
    if (wanted != w.vsync_active && w.vsync_switchable) {
        if (SDL_RenderSetVSync(g_video.renderer, wanted ? 1 : 0) == 0) w.vsync_active = wanted;
    }
    return !(w.vsync_active && skip_late_present(now, w.pacing.deadline, w.pacing.period, w.last_present));
}

}  // namespace

std::string window_title_from(const char* source) {
    std::string s = source ? source : "";
    const size_t slash = s.find_last_of("/\\");
    const bool had_dir = slash != std::string::npos;
    if (had_dir) s = s.substr(slash + 1);
    if (s.size() > 255) s.resize(255);
    if (had_dir) {
        const size_t dot = s.find_last_of('.');
        if (dot != std::string::npos && dot != 0) s.resize(dot);
    }
    return s;
}

u64 pacing_advance(FramePacing* p, u64 now, bool fast) {
    if (fast) {
        p->deadline = now;
        return 0;
    }
    p->deadline += p->period;
    if (now < p->deadline) return p->deadline;
    // Late: a short stall is made up by running the next frames back to
    // back; beyond a quarter second the schedule restarts from now.
    if (now - p->deadline > p->max_lag) p->deadline = now;
    return 0;
}

bool skip_late_present(u64 now, u64 deadline, u64 period, u64 last_present) {
    const bool late = now >= deadline && now - deadline >= period;
    return late && now - last_present < kPresentGapPeriods * period;
}

int window_start(const char* title_source, int scale_override) {
    WindowLoop& w = g_window;
    w = {};
    w.running = true;
    w.window_pending_show = true;
    w.title = window_title_from(title_source);

    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) {
        start_failure("SDL initialization failed");
        return 1;
    }
    HostSettings& s = g_host.settings;
    if (scale_override > 0) s.window_scale = scale_override;

    int pic_w = kScreenWidth, pic_h = kScreenHeight;
    const ShellHooks& h = g_host.hooks;
    if (h.provide_picture) {
        int pw = 0, ph = 0;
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

    const u64 freq = SDL_GetPerformanceFrequency();
    w.pacing.period = static_cast<u64>(frame_period_seconds(g_machine.region.region) * static_cast<double>(freq));
    w.pacing.max_lag = freq / 4;
    w.pacing.deadline = SDL_GetPerformanceCounter();
    SDL_SetWindowTitle(g_video.window, w.title.c_str());
    return 0;
}

void host_frame_work() {
    WindowLoop& w = g_window;
    drain_events();
    InputSnapshot snap;
    take_snapshot(&snap);
    w.input = map_input(snap, g_host.settings);
    bool fired[kShortcutCount];
    handle_shortcut_edges(fired);
    const ShellHooks& h = g_host.hooks;
    if (!(h.shortcut_frame && h.shortcut_frame(h.user, w.input.shortcuts, fired))) run_emulated_frame();
    w.fast = w.input.shortcuts[kShortcutFastForward];
    audio_drain(w.fast);

    const u64 now = SDL_GetPerformanceCounter();
    if (decide_present(now)) {
        present_frame();
        if (w.window_pending_show) {
            SDL_ShowWindow(g_video.window);
            SDL_RaiseWindow(g_video.window);
            w.window_pending_show = false;
        }
        w.last_present = SDL_GetPerformanceCounter();
    }
    ++w.host_frames;
}

void host_frame_wait() {
    const u64 now = SDL_GetPerformanceCounter();
    const u64 until = pacing_advance(&g_window.pacing, now, g_window.fast);
    if (until == 0) return;
    // A millisecond sleep shortened by one, then a spin on the counter: the
    // sleep's granularity would otherwise make frame times jitter.
    const u64 freq = SDL_GetPerformanceFrequency();
    const u64 remaining_ms = (until - now) * 1000 / freq;
    if (remaining_ms >= 2) SDL_Delay(static_cast<Uint32>(remaining_ms - 1));
    while (SDL_GetPerformanceCounter() < until) {
    }
}

void window_stop() {
    host_save_settings();
    audio_close();
    close_controllers();
    if (g_video.texture) SDL_DestroyTexture(g_video.texture);
    if (g_video.renderer) SDL_DestroyRenderer(g_video.renderer);
    if (g_video.window) SDL_DestroyWindow(g_video.window);
    g_video = {};
    SDL_Quit();
}

int run_window(const char* title_source, int scale_override) {
    const int failed = window_start(title_source, scale_override);
    if (failed) return failed;
    while (g_window.running) {
        host_frame_work();
        host_frame_wait();
    }
    window_stop();
    return 0;
}
