// The window loop's pace as a player meets it: the game at the console's
// rate, fast-forward held (a key bound in config.ini's [Keyboard.Shortcuts])
// running it faster, and the console's rate again once the key is let go,
// with VSync off and on (the player's switch is config.ini's VSync). The
// program's own counters (DUSK_PLAY_STATS) tell the host frames run with the
// key held and without it; each emulated frame is one host frame. The
// game's pictures before, during and after are kept in the work folder.
//
//   pacing_driver PROGRAM IMAGE WORKDIR
//
// With CYC_PROGRAM_RUNNER set (wine, for the Windows build), the program is
// started through it.
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

constexpr double kConsoleHz = 60.0988;

// key = value lines.
std::map<std::string, double> read_stats(const fs::path& file) {
    std::map<std::string, double> values;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos) values[line.substr(0, eq)] = std::atof(line.c_str() + eq + 3);
    }
    return values;
}

std::string figure(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// A pace is only seen where the program gets the processor: on a machine
// busier than its processors (the last minute's load average), a game held
// below the console's rate by others' work tells nothing about the loop.
double g_load = 0;
unsigned g_cores = 1;
// CYC_JUDGE_PACE=1 judges it whatever the load (a run given the processor
// by a raised priority, for instance).
bool headroom() { return g_load < 0.75 * g_cores || std::getenv("CYC_JUDGE_PACE"); }

void run_case(Display* dpy, const fs::path& program, const fs::path& image, const fs::path& work, int vsync) {
    const std::string tag = "VSync " + std::to_string(vsync);
    const fs::path exe = scratch_copy(program, work);
    std::ofstream(work / "config.ini") << "[Display]\nVSync = " << vsync
                                       << "\n[Game]\nSplash = 0\n[Keyboard.Shortcuts]\nfast_forward = F5\n";
    Program run;
    run.start(exe, image, work, {"DUSK_PLAY_STATS=" + (work / "stats.txt").string()});
    const Window win = wait_window(dpy, run, "dusk-abbey", 90000);
    check(win != 0, tag + ": the game window opens");
    if (!win) {
        run.wait_exit(1000);
        return;
    }
    // The window takes the keyboard (there is no window manager to give it).
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    sleep_ms(2500);
    write_png(work / "before.png", grab_window(dpy, win));
    xtest_key(dpy, XK_F5, true);
    sleep_ms(1500);
    write_png(work / "fast.png", grab_window(dpy, win));
    sleep_ms(1500);
    xtest_key(dpy, XK_F5, false);
    sleep_ms(2500);
    const Picture after = grab_window(dpy, win);
    write_png(work / "after.png", after);
    check(after.w > 0 && !run.poll_exit(), tag + ": the game still runs after fast-forward (after.png)");
    request_close(dpy, win);
    const bool ended = run.wait_exit(60000);
    check(ended && run.exit_code() == 0, tag + ": exit code 0 (" + std::to_string(run.exit_code()) + ")");

    std::map<std::string, double> s = read_stats(work / "stats.txt");
    const double frames = s["host_frames"], seconds = s["seconds"];
    const double fast_frames = s["fast_host_frames"], fast_seconds = s["fast_seconds"];
    const double normal_seconds = seconds - fast_seconds;
    // The median frame of the unheld ones: a stall while the window opens
    // does not move it.
    const double normal_fps = s["normal_frame_us_p50"] > 0 ? 1e6 / s["normal_frame_us_p50"] : 0;
    const double fast_fps = fast_seconds > 0 ? fast_frames / fast_seconds : 0;
    std::printf("%s: %.0f host frames in %.2f s; held: %.0f in %.2f s (%.1f/s); not held: %.0f in %.2f s "
                "(median frame %.1f/s)\n",
                tag.c_str(), frames, seconds, fast_frames, fast_seconds, fast_fps, frames - fast_frames,
                normal_seconds, normal_fps);
    check(fast_seconds > 2.0 && fast_seconds < 4.5,
          tag + ": the key was seen held for about 3 s (" + figure(fast_seconds) + " s)");
    const std::string ini = read_file(work / "config.ini");
    check(ini.find("VSync = " + std::to_string(vsync)) != std::string::npos, tag + ": config.ini keeps the VSync");
    if (!headroom()) return;
    check(fast_fps > 1.5 * kConsoleHz && fast_fps > 1.5 * normal_fps,
          tag + ": fast-forward runs the game faster than 1.5 times the console's rate (" + figure(fast_fps) +
              " frames/s)");
    // Without the key the loop keeps the console's pace, before and after:
    // a loop left unpaced after fast-forward would pass the 10% at once.
    check(normal_fps > 0.9 * kConsoleHz && normal_fps < 1.1 * kConsoleHz,
          tag + ": without the key, the median frame at the console's rate within 10% (" + figure(normal_fps) +
              " frames/s)");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pacing_driver PROGRAM IMAGE WORKDIR\n");
        return 2;
    }
    // The program runs in its work folder: the image's path must hold there.
    const fs::path program = argv[1], image = fs::absolute(argv[2]), root = argv[3];
    fs::create_directories(root);
    Display* dpy = open_display();
    if (!dpy) return 1;
    if (!xtest_available()) {
        std::printf("SKIPPED: no XTEST in this X server\n");
        return 0;
    }
    g_cores = std::max(1u, std::thread::hardware_concurrency());
    std::istringstream(read_file("/proc/loadavg")) >> g_load;
    run_case(dpy, program, image, root / "vsync_off", 0);
    std::istringstream(read_file("/proc/loadavg")) >> g_load;
    run_case(dpy, program, image, root / "vsync_on", 1);
    XCloseDisplay(dpy);
    if (!failures() && !headroom()) {
        // Everything else held; the pace itself was not judged.
        std::printf("SKIPPED: load average %.1f on %u processors: the pace is not judged\n", g_load, g_cores);
        return 0;
    }
    std::printf("%s\n", failures() ? "pacing test FAILED" : "pacing test passed");
    return failures() ? 1 : 0;
}
