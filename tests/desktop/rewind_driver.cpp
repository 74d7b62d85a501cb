// Rewind and the state_menu shortcut played in a real X server (Xvfb) the
// way a player uses them, on the game program with the stand-in image: the
// cursor is moved away from where it rested, F8 held for about two seconds
// takes the picture back to the resting cursor, and after release the game
// plays on from there; F7 then opens the menu on its Save State page, where
// Return saves to the first empty slot at once. Screenshots stay in WORKDIR.
//
//   rewind_driver PROGRAM IMAGE WORKDIR
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

size_t differing_pixels(const Picture& a, const Picture& b) {
    if (a.rgb.size() != b.rgb.size()) return a.rgb.size() + b.rgb.size();
    size_t n = 0;
    for (size_t i = 0; i + 2 < a.rgb.size(); i += 3) n += a.rgb.compare(i, 3, b.rgb, i, 3) != 0;
    return n;
}

struct Session {
    Display* dpy;
    Window win = 0;
    fs::path work;
    Program* program;
    int shots = 0;

    void tap(KeySym sym, int times = 1) {
        for (int i = 0; i < times; ++i) tap_key(dpy, win, sym);
    }
    void hold(KeySym sym, int ms) {
        send_key(dpy, win, sym, true);
        sleep_ms(ms);
        send_key(dpy, win, sym, false);
    }
    // F12, then the numbered file renamed to `name`.png and decoded.
    Picture shot(const char* name) { return screenshot(dpy, win, *program, work, &shots, name); }
    bool show() {
        win = wait_window(dpy, *program, "dusk-abbey");
        check(win != 0, "the window titled dusk-abbey is shown");
        return win != 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rewind_driver PROGRAM IMAGE WORKDIR\n");
        return 2;
    }
    const fs::path program_path = argv[1], image = argv[2], work = argv[3];
    const fs::path exe = scratch_copy(program_path, work);
    // No splash; the deepest ring, so that a slow run still keeps the
    // seconds this test goes back through.
    std::ofstream(work / "config.ini") << "[Game]\nSplash = 0\n[Rewind]\nEnabled = 1\nDepth = 240\nInterval = 4\n";

    Display* dpy = open_display();
    if (!dpy) return 1;
    const fs::path slot1 = work / "DuskAbbey.retail.slot1.state";

    Program program;
    program.start(exe, image, work);
    Session s{dpy, 0, work, &program};
    if (s.show()) {
        // Into the first room, then a long rest: going back overshoots
        // harmlessly into it.
        sleep_ms(1500);
        s.tap(XK_Return);
        sleep_ms(5000);
        const Picture resting = s.shot("rewind_1_cursor_resting");
        check(resting.w == 256 && resting.h == 240, "the game picture is the 256 x 240 machine picture");

        s.hold(XK_Right, 700);
        sleep_ms(300);
        const Picture moved = s.shot("rewind_2_cursor_moved");
        check(differing_pixels(moved, resting) > 0, "holding Right moved the cursor");

        // F8 held: the picture goes back while it is held (shot meanwhile).
        send_key(dpy, s.win, XK_F8, true);
        sleep_ms(2000);
        const Picture rewound = s.shot("rewind_3_while_f8_held");
        sleep_ms(300);
        const Picture still = s.shot("rewind_4_f8_still_held");
        send_key(dpy, s.win, XK_F8, false);
        check(differing_pixels(rewound, moved) > 0, "with F8 held the picture is no longer the moved cursor");
        check(rewound.rgb == resting.rgb, "F8 went back to the resting cursor");
        check(still.rgb == rewound.rgb, "at the resting moment the picture holds while F8 stays down");

        // Released: the game plays on from the moment shown.
        sleep_ms(400);
        const Picture released = s.shot("rewind_5_after_release");
        check(released.rgb == resting.rgb, "after release the game goes on from the moment shown");
        s.hold(XK_Left, 500);
        sleep_ms(300);
        const Picture playing = s.shot("rewind_6_playing_on");
        check(differing_pixels(playing, released) > 0 && differing_pixels(playing, moved) > 0,
              "the cursor moves again (to the left this time)");

        // F7: the menu opens on the Save State page; Return on its first
        // empty slot saves at once (on page 0 it would resume instead).
        s.tap(XK_F7);
        sleep_ms(400);
        const Picture menu = s.shot("rewind_7_f7_save_page");
        check(count_colour(menu, 0xB8D808) > 100, "F7 opened the menu (its border and title colour)");
        check(!fs::exists(slot1), "no slot file yet");
        s.tap(XK_Return);
        check(wait_for(3000, [&]() { return fs::exists(slot1); }),
              "Return saved to slot 1: F7 had opened the Save State page");
        s.tap(XK_Escape);  // page 0: resume
        sleep_ms(300);
        request_close(dpy, s.win);
    }
    check(program.wait_exit(10000), "the program ends on the close request (the progress was saved)");
    check(program.exit_code_zero(), "exit code 0");
    XCloseDisplay(dpy);
    std::printf("%d failure(s)\n", failures());
    return failures() == 0 ? 0 : 1;
}
