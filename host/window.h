// The window loop: SDL start-up (window, renderer with its synchronisation
// probe, audio device, controllers) and the host frames, each of which takes
// input, runs one emulated frame, queues its sound, presents a picture and
// waits for the next frame time: a sleep on the system's finest timer to just
// before it, then a spin of at most half a millisecond on the performance
// counter. With VSync active on a display within 1% of the console's rate or
// a whole multiple of it, the loop follows the display instead.
#pragma once

#include <string>

#include "host/input.h"
#include "base/types.h"

// Frame pacing in performance-counter ticks.
struct FramePacing {
    u64 period;    // one emulated frame
    u64 max_lag;   // a quarter second: beyond it the backlog is dropped
    u64 deadline;  // when the next host frame is due
};

struct WindowLoop {
    bool vsync_active;      // synchronisation currently requested from the renderer
    bool vsync_switchable;  // the renderer accepted both switching it on and off
    bool running;
    bool window_pending_show;  // hidden until the first present
    long screenshot_next;  // the number after this run's last screenshot
    bool previous_shortcuts[kShortcutCount];
    ShortcutTaps taps;  // shortcut presses among this host frame's events
    MappedInput input;  // this host frame's mapping (controller owners for events)
    FramePacing pacing;
    // Following the display (host/play_control.h): the refresh SDL reports
    // (0: unknown), the refreshes per emulated frame (0: not following),
    // the counter's period then and one refresh in counter ticks.
    double display_hz;
    int follow_multiple;
    u64 follow_period;
    u64 refresh_ticks;
    u64 spin_margin_ns;  // the frame wait's spin margin (host/play_control.h)
    u64 last_present;
    u64 host_frames;
    bool fast;
    std::string title;
};

extern WindowLoop g_window;

// Exit code: 0 after a normal end, 1 when SDL or the window cannot start.
// scale_override above 0 replaces the stored WindowScale.
int run_window(const char* title_source, int scale_override);

// The parts of run_window, for tests and benchmarks. window_start returns 0
// or the exit code 1; host_frame_work is one host frame without its wait.
int window_start(const char* title_source, int scale_override);
void host_frame_work();
void host_frame_wait();
void window_stop();

// The pacing step after a host frame: the counter value to wait for, or 0
// when the next frame starts at once.
u64 pacing_advance(FramePacing* p, u64 now, bool fast);

// With synchronisation on and the loop a whole period late, a present is
// skipped so that emulation holds its speed, but at least one picture goes
// out every 6 periods.
bool skip_late_present(u64 now, u64 deadline, u64 period, u64 last_present);

// The window title from its source text: the last path component, without
// its extension when the text had a directory part.
std::string window_title_from(const char* source);
