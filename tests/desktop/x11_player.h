// What the desktop drivers share to play the game program in a real X server
// the way a player does: start it with its sound on SDL's disk driver, find
// its window, press keys and buttons, read the window's picture, ask it to
// close, wait, read the files it leaves and decode its PNG screenshots.
#pragma once

#include <X11/Xlib.h>

#include "png_rgb.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// A left (or other) mouse button pressed and released at a point of the
// window, sent to the window as the X server would deliver it; the pointer is
// warped there first, in two steps so that the window sees motion.
// One button event sent to the window at (x, y), press or release.
void send_button(Display* dpy, Window win, int x, int y, unsigned button, bool press);
void click_window(Display* dpy, Window win, int x, int y, unsigned button = Button1);
// A left click at a point of the game's 256 x 240 picture: square pixels,
// fitted into the window and centred (the default Scale and Shape).
void click_picture(Display* dpy, Window win, double px, double py);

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
// launcher finds the image). Each `env` entry NAME=VALUE is set in its
// environment, a bare NAME removed. With CYC_PROGRAM_RUNNER set (wine, for
// the Windows build's program) it is started through that runner; `cwd`,
// when set, is the folder it runs in instead of `work`.
struct Program {
    std::filesystem::path cwd;
    pid_t pid = -1;
    int status = 0;
    bool exited = false;

    void start(const std::filesystem::path& exe, const std::filesystem::path& image,
               const std::filesystem::path& work, const std::vector<std::string>& env = {});
    bool poll_exit();
    // Waits for the end; kills it after the timeout (false then).
    bool wait_exit(int timeout_ms);
    bool exit_code_zero() const;
    // The exit code, or -1 when it did not exit by itself.
    int exit_code() const;
};

// Waits (20 s at most) for the program's viewable window with this title;
// 0 when the program ends first or the time runs out.
Window wait_window(Display* dpy, Program& program, const char* title, int timeout_ms = 20000);

// A picture as RGB bytes, row by row: the window's contents, or a decoded
// PNG screenshot.
struct Picture {
    int w = 0, h = 0;
    std::string rgb;

    // 0xRRGGBB of one pixel.
    unsigned at(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3;
        return static_cast<unsigned>(static_cast<unsigned char>(rgb[i])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(rgb[i + 1])) << 8 |
               static_cast<unsigned char>(rgb[i + 2]);
    }
    // The game's text and cursor white (every channel above 230).
    bool white(int x, int y) const {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3;
        return static_cast<unsigned char>(rgb[i]) > 230 && static_cast<unsigned char>(rgb[i + 1]) > 230 &&
               static_cast<unsigned char>(rgb[i + 2]) > 230;
    }
};

// The game cursor's hot spot from its white 7 x 7 cross in the room (lines
// 32..159 of a 256 x 240 picture): the box starts 3 pixels left of and above
// the hot spot. False when no such cross is there.
bool find_cursor(const Picture& pic, int* x, int* y);

// Pixels of exactly this colour (0xRRGGBB).
size_t count_colour(const Picture& p, unsigned colour);
// Decodes a PNG the program wrote; false (and an empty picture) otherwise.
bool read_png(const std::filesystem::path& file, Picture* out);
// Writes an 8-bit RGB PNG (kept as a test artefact).
bool write_png(const std::filesystem::path& file, const Picture& p);

// F12 tapped, then the screenshot it writes: cyc_shot_NNNN.png in `work`
// (NNNN from *next, counted on when it came) renamed to `name`.png and
// decoded; checked, with its size in the message. Empty when none came
// within 5 s or the program ended.
Picture screenshot(Display* dpy, Window win, Program& program, const std::filesystem::path& work, int* next,
                   const std::string& name);

// The window's contents as the X server holds them; empty when it cannot be
// read (gone, or found by its title a moment before it can be read).
Picture grab_window(Display* dpy, Window win);

// Grabs until the picture passes `pred` or the time is up, and keeps the last
// grab as `png`. Under load the window is found before it can be read, and a
// key's effect is drawn a little later than it is sent: waiting for the drawn
// state holds where a fixed sleep does not.
template <typename Pred>
Picture grab_until(Display* dpy, Window win, const std::filesystem::path& png, Pred pred, int timeout_ms = 5000) {
    Picture p = grab_window(dpy, win);
    wait_for(timeout_ms, [&]() {
        if (p.w > 0 && pred(p)) return true;
        p = grab_window(dpy, win);
        return p.w > 0 && pred(p);
    });
    if (p.w > 0) write_png(png, p);
    return p;
}

}  // namespace x11_player
