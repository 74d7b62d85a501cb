// What the desktop drivers share to play the game program in a real X server
// the way a player does: find its window, press keys, ask it to close, wait,
// read the files it leaves and decode its PNG screenshots.
#pragma once

#include <X11/Xlib.h>

#include "png_rgb.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/types.h>

namespace x11_player {

// Prints "ok: what" or "FAILED: what" and counts the failures.
void check(bool ok, const std::string& what);
int failures();

std::string read_file(const std::filesystem::path& p);

// A fresh scratch folder `work` holding a copy of the program (the game keeps
// its files beside itself, never in the build's bin folder); the copy's path.
std::filesystem::path scratch_copy(const std::filesystem::path& program, const std::filesystem::path& work);

// The X display, with errors of windows that went away printed and passed
// over (the program closes its windows while the driver still looks at
// them), or null with a message when there is none.
Display* open_display();

inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The viewable window with this ASCII title under w, or 0.
Window find_window(Display* dpy, Window w, const char* title);

void send_key(Display* dpy, Window win, KeySym sym, bool press);
// Held about a tenth of a second, as a player taps a key.
void tap_key(Display* dpy, Window win, KeySym sym);
// The window manager's close request (the window's close button).
void request_close(Display* dpy, Window win);

// Real input through the XTEST extension, as the X server's own pointer and
// keyboard devices produce it (what a grabbing or relative-mode program and
// another program's dialog see). The library is looked up at run time:
// Debian ships it without its development files in the base set.
bool xtest_available();
void xtest_key(Display* dpy, KeySym sym, bool down);
// Held about a tenth of a second, then a short pause.
void xtest_tap(Display* dpy, KeySym sym);
// A key with Control held, as in Ctrl+L.
void xtest_control_tap(Display* dpy, KeySym sym);
// Types printable ASCII text (Shift for the characters that need it).
void xtest_type(Display* dpy, const std::string& text);
// The pointer to a point of the screen, or moved by a distance.
void xtest_move_to(Display* dpy, int x, int y);
void xtest_move_by(Display* dpy, int dx, int dy);
// A mouse button (1 left, 2 middle, 3 right) pressed and released at the
// pointer, held about a tenth of a second.
void xtest_click(Display* dpy, unsigned button);

template <typename Pred>
bool wait_for(int timeout_ms, Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        sleep_ms(50);
    }
    return pred();
}

// The game program started in a work folder (its files live beside it), its
// output in stdout.txt and stderr.txt there, sound through SDL's disk driver
// into audio.raw. An empty image starts it without an argument (the
// launcher finds the image).
struct Program {
    pid_t pid = -1;
    int status = 0;
    bool exited = false;

    void start(const std::filesystem::path& exe, const std::filesystem::path& image,
               const std::filesystem::path& work);
    bool poll_exit();
    // Waits for the end; kills it after the timeout (false then).
    bool wait_exit(int timeout_ms);
    bool exit_code_zero() const;
};

}  // namespace x11_player
