// MouseSpeed 200 played in a real X server (Xvfb): config.ini asks for twice
// the mouse's speed, which puts the window in relative mouse mode, and the
// real pointer is moved by known distances through XTEST (the X server's own
// pointer device, as a mouse moves it). The game's cursor is read from F12
// screenshots (its sprite is the only white in the room picture) and must
// move twice as far as the pointer did, measured in picture pixels.
//
//   mouse_speed_driver PROGRAM IMAGE WORKDIR
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
// The screenshots stay in WORKDIR.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

// F12, then the new screenshot, kept under a telling name.
bool screenshot(Display* dpy, Window win, const fs::path& work, int n, const char* name, Picture* out) {
    char shot[32];
    std::snprintf(shot, sizeof shot, "cyc_shot_%04d.png", n);
    tap_key(dpy, win, XK_F12);
    if (!wait_for(5000, [&]() { return fs::exists(work / shot) && fs::file_size(work / shot) > 0; })) return false;
    sleep_ms(200);
    fs::rename(work / shot, work / name);
    return read_png(work / name, out) && out->w == 256 && out->h == 240;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: mouse_speed_driver PROGRAM IMAGE WORKDIR\n");
        return 2;
    }
    const fs::path program_path = argv[1], image = argv[2], work = argv[3];
    const fs::path exe = scratch_copy(program_path, work);
    std::ofstream(work / "config.ini") << "[Display]\nWindowScale = 2\n[Game]\nSplash = 0\nMouseSpeed = 200\n";

    Display* dpy = open_display();
    if (!dpy) return 1;
    if (!xtest_available()) {
        std::fprintf(stderr, "the XTEST library (libXtst.so.6) is missing\n");
        return 1;
    }
    Program program;
    program.start(exe, image, work);
    const Window win = wait_window(dpy, program, "dusk-abbey");
    const bool shown = win != 0;
    check(shown, "the window titled dusk-abbey is shown");
    if (shown) {
        XWindowAttributes attr{};
        XGetWindowAttributes(dpy, win, &attr);
        const int scale = std::max(1, std::min(attr.width / 256, attr.height / 240));
        std::printf("window %dx%d, picture scale %d\n", attr.width, attr.height, scale);
        check(scale == 2, "WindowScale 2 gives two window pixels per picture pixel");
        sleep_ms(1500);
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
        int rx = 0, ry = 0;
        Window child;
        XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), attr.width / 2, attr.height / 4, &rx, &ry, &child);
        xtest_move_to(dpy, rx, ry);
        sleep_ms(300);
        tap_key(dpy, win, XK_space);  // Start on the title screen
        sleep_ms(1500);

        // A first small move hands the cursor to the mouse; from then on
        // every move of the pointer moves it.
        xtest_move_by(dpy, 2, 2);
        sleep_ms(400);
        Picture pic;
        int shot = 0;
        int x0 = -1, y0 = -1;
        const bool start_seen = screenshot(dpy, win, work, shot++, "mouse_speed_start.png", &pic) &&
                                find_cursor(pic, &x0, &y0);
        check(start_seen, "the cursor is seen at (" + std::to_string(x0) + ", " + std::to_string(y0) + ")");

        // Window-pixel moves, chosen to keep the cursor inside the room
        // (x 16..239, lines 32..159) so that no clamp shortens them.
        struct Move {
            int dx, dy;
            const char* shot;
        };
        const int towards_x = x0 > 128 ? -1 : 1, towards_y = y0 > 96 ? -1 : 1;
        const Move moves[] = {
            {towards_x * 30, towards_y * 14, "mouse_speed_move1.png"},
            {-towards_x * 16, towards_y * 6, "mouse_speed_move2.png"},
            {-towards_x * 20, -towards_y * 24, "mouse_speed_move3.png"},
        };
        int x = x0, y = y0;
        for (const Move& m : moves) {
            if (!start_seen) break;
            // In steps of a few pixels, as a hand moves a mouse.
            for (int step = 0; step < 4; ++step) {
                xtest_move_by(dpy, m.dx / 4, m.dy / 4);
                sleep_ms(30);
            }
            xtest_move_by(dpy, m.dx - m.dx / 4 * 4, m.dy - m.dy / 4 * 4);
            sleep_ms(400);
            int nx = -1, ny = -1;
            const bool seen = screenshot(dpy, win, work, shot++, m.shot, &pic) && find_cursor(pic, &nx, &ny);
            // dx window pixels are dx / 2 picture pixels at WindowScale 2;
            // twice that is dx picture pixels.
            const int want_x = x + m.dx * 2 / scale, want_y = y + m.dy * 2 / scale;
            check(seen && nx == want_x && ny == want_y,
                  "the pointer moved (" + std::to_string(m.dx) + ", " + std::to_string(m.dy) +
                      ") window pixels: the cursor went from (" + std::to_string(x) + ", " + std::to_string(y) +
                      ") to (" + std::to_string(nx) + ", " + std::to_string(ny) + "), expected (" +
                      std::to_string(want_x) + ", " + std::to_string(want_y) + ")");
            x = nx;
            y = ny;
        }
        request_close(dpy, win);
    }
    check(program.wait_exit(10000), "the program ends after the window is closed");
    check(program.exit_code_zero(), "exit code 0");
    XCloseDisplay(dpy);
    std::printf("--- program stderr ---\n%s----------------------\n", read_file(work / "stderr.txt").c_str());
    std::printf("%s\n", failures() ? "mouse speed test FAILED" : "mouse speed test passed");
    return failures() ? 1 : 0;
}
