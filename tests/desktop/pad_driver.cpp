// A game controller played in a real X server (Xvfb): SDL's virtual
// controller inside the game program, driven by a script of timed steps
// (DUSK_ABBEY_VIRTUAL_PAD). Each part of the script waits for this driver's
// go-ahead (a file) and ends with a line on the program's output, so the
// driver looks at the window while the controller holds still. The game's
// cursor is read from F12 screenshots (its sprite is the only white in the
// room picture).
//
//   pad_driver PROGRAM IMAGE WORKDIR
//
// Checks: a controller attached while the game runs is picked up ("[cyc
// input] controller 0: ..."); its left shoulder is Start on the title; the
// stick and the d-pad move the cursor; A over the lantern takes it; B over
// the door performs the door's own verb (another room); Start opens the menu,
// the d-pad and A save to slot 1 there, B twice leaves; Back + left stick
// opens the Save State page, A saves to slot 2; Back + right stick held takes
// the picture back to the resting cursor; X gives the game Select; pulled
// out while the stick is pushed, the cursor stops, the keyboard still plays,
// and the program ends with exit code 0, its battery save, slots and
// config.ini in place. Exit code 0 when
// every check passes, 1 otherwise (each failure printed). The screenshots
// stay in WORKDIR.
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

// Every part waits for its go-ahead file and says its name when done.
constexpr const char* kScript = R"(# the pad_driver's controller
0 wait go-attach
0 attach
0 say attach

# The left shoulder is Start on the title screen.
0 wait go-start
0 press leftshoulder
6 release leftshoulder
0 say start

0 wait go-stick
0 axis leftx 32767
20 axis leftx 0
10 say stick

0 wait go-dpad
0 press dpdown
12 release dpdown
10 say dpad

# A over the lantern, B over the door (the driver puts the pointer there).
0 wait go-take
0 press a
6 release a
0 say take
0 wait go-door
0 press b
6 release b
0 say door

# Start opens the menu; down to Save State, A, A on the empty slot 1.
0 wait go-menu
0 press start
6 release start
30 say menu
0 wait go-menu-save
0 press dpdown
6 release dpdown
6 press a
6 release a
20 press a
6 release a
30 say menu-save
0 wait go-menu-leave
0 press b
6 release b
20 press b
6 release b
30 say menu-leave

# Back + left stick: the Save State page, where A saves to slot 2.
0 wait go-state-menu
0 press back
4 press leftstick
6 release leftstick
0 release back
30 say state-menu
0 wait go-state-save
0 press a
6 release a
30 say state-save
0 wait go-state-leave
0 press b
6 release b
20 press b
6 release b
30 say state-leave

# The cursor moved, then Back + right stick held.
0 wait go-move
0 axis leftx -32767
30 axis leftx 0
10 say move
0 wait go-rewind
0 press back
0 press rightstick
150 say rewind
0 wait go-rewind-release
0 release rightstick
0 release back
30 say rewind-release

# X is Select.
0 wait go-select
0 press x
6 release x
0 say select

# Pulled out with the stick pushed.
0 wait go-unplug
0 axis lefty 32767
10 detach
0 say unplug
)";

struct Player {
    Display* dpy;
    Window win;
    Program* program;
    fs::path work;
    int shots = 0;
    int scale = 1, off_x = 0, off_y = 0;  // picture pixel -> window pixel

    // Lets the script's part `name` run and waits for its end.
    bool part(const std::string& name, int timeout_ms = 20000) {
        std::ofstream(work / ("go-" + name)) << "";
        const std::string line = "[cyc virtual pad] " + name + "\n";
        const bool done = wait_for(timeout_ms, [&]() {
            return read_file(work / "stdout.txt").find(line) != std::string::npos || program->poll_exit();
        });
        check(done && !program->exited, "the controller's part \"" + name + "\" ran");
        return done;
    }
    Picture shot(const std::string& name) { return screenshot(dpy, win, *program, work, &shots, name); }
    void point_at(int px, int py) {
        const int x = off_x + px * scale + scale / 2, y = off_y + py * scale + scale / 2;
        XWarpPointer(dpy, None, win, 0, 0, 0, 0, x + 1, y);
        XFlush(dpy);
        sleep_ms(50);
        XWarpPointer(dpy, None, win, 0, 0, 0, 0, x, y);
        XFlush(dpy);
    }
};

// Lit pixels of one text row of the picture, columns first..29, and the row
// as a mask to tell one text from another.
int row_ink(const Picture& pic, int row, int first = 2) {
    int n = 0;
    for (int py = row * 8; py < row * 8 + 8; ++py)
        for (int px = first * 8; px < 240; ++px) n += pic.w == 256 && pic.white(px, py);
    return n;
}
std::string row_mask(const Picture& pic, int row) {
    std::string m;
    for (int py = row * 8; py < row * 8 + 8; ++py)
        for (int px = 16; px < 240; ++px) m += pic.w == 256 && pic.white(px, py) ? '#' : '.';
    return m;
}

std::string at(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pad_driver PROGRAM IMAGE WORKDIR\n");
        return 2;
    }
    const fs::path program_path = argv[1], image = argv[2], work = argv[3];
    const fs::path exe = scratch_copy(program_path, work);
    const std::string config =
        "[Display]\nWindowScale = 2\n[Rewind]\nEnabled = 1\nDepth = 240\nInterval = 4\n"
        "[Game]\nSplash = 0\nMouseSpeed = 100\n";
    std::ofstream(work / "config.ini") << config;
    std::ofstream(work / "pad.txt") << kScript;

    Display* dpy = open_display();
    if (!dpy) return 1;
    Program program;
    program.start(exe, image, work, {"DUSK_ABBEY_VIRTUAL_PAD=" + (work / "pad.txt").string()});
    Player p{dpy, wait_window(dpy, program, "dusk-abbey"), &program, work};
    check(p.win != 0, "the window titled dusk-abbey is shown");
    if (p.win) {
        XWindowAttributes attr{};
        XGetWindowAttributes(dpy, p.win, &attr);
        p.scale = std::max(1, std::min(attr.width / 256, attr.height / 240));
        p.off_x = (attr.width - 256 * p.scale) / 2;
        p.off_y = (attr.height - 240 * p.scale) / 2;
        sleep_ms(1500);
        // SDL takes controller presses only while one of its windows has
        // the keyboard focus.
        XSetInputFocus(dpy, p.win, RevertToParent, CurrentTime);
        p.point_at(128, 100);
        sleep_ms(300);

        const std::string none_yet = read_file(work / "stdout.txt");
        check(none_yet.find("[cyc input] controller") == std::string::npos, "no controller before the attach");
        p.part("attach");
        check(wait_for(5000,
                       [&]() {
                           return read_file(work / "stdout.txt").find("[cyc input] controller 0: Virtual Pad (") !=
                                  std::string::npos;
                       }),
              "the controller attached while the game runs is picked up");

        p.part("start");
        sleep_ms(1500);
        int x0 = -1, y0 = -1, x1 = -1, y1 = -1, x2 = -1, y2 = -1;
        const bool rested = find_cursor(p.shot("pad_1_title_left"), &x0, &y0);
        check(rested, "the left shoulder started the game: the cursor shows in the room at " + at(x0, y0));
        // (Each result is taken before its message is made: the order in
        // which a call's arguments are worked out is not fixed.)
        p.part("stick");
        const bool right = find_cursor(p.shot("pad_2_stick_right"), &x1, &y1) && x1 > x0 && y1 == y0;
        check(right, "the stick pushed right moved the cursor right to " + at(x1, y1));
        p.part("dpad");
        const bool down = find_cursor(p.shot("pad_3_dpad_down"), &x2, &y2) && y2 > y1 && x2 == x1;
        check(down, "the d-pad's down moved the cursor down to " + at(x2, y2));

        // A over the lantern takes it: its name shows in the inventory.
        p.point_at(52, 140);
        sleep_ms(400);
        const int ink_before = row_ink(p.shot("pad_4_lantern"), 23, 17);
        p.part("take");
        int ink_after = 0;
        for (int tries = 0; tries < 16 && ink_after <= 20; ++tries) {
            sleep_ms(500);
            ink_after = row_ink(p.shot("pad_5_lantern_taken"), 23, 17);
        }
        check(ink_before == 0 && ink_after > 20, "A on the lantern put it in the inventory (lit pixels " +
                                                     std::to_string(ink_before) + " -> " +
                                                     std::to_string(ink_after) + ")");

        // B over the door performs its own verb, OPEN: another room.
        p.point_at(200, 108);
        sleep_ms(2600);
        const Picture cloister = p.shot("pad_6_door");
        p.part("door");
        sleep_ms(2600);
        const Picture room = p.shot("pad_7_through_the_door");
        check(row_ink(room, 2) > 20 && row_mask(room, 2) != row_mask(cloister, 2),
              "B on the door opened it: another room's name is shown");
        p.point_at(128, 100);

        const fs::path slot1 = work / "DuskAbbey.retail.slot1.state", slot2 = work / "DuskAbbey.retail.slot2.state";
        p.part("menu");
        check(count_colour(p.shot("pad_8_menu"), 0xB8D808) > 100, "Start opened the menu");
        p.part("menu-save");
        check(wait_for(3000, [&]() { return fs::exists(slot1); }), "down, A and A in the menu saved to slot 1");
        p.part("menu-leave");
        check(count_colour(p.shot("pad_9_menu_left"), 0xB8D808) == 0, "B twice left the menu");

        p.part("state-menu");
        check(count_colour(p.shot("pad_10_state_menu"), 0xB8D808) > 100, "Back + left stick opened the menu");
        p.part("state-save");
        check(wait_for(3000, [&]() { return fs::exists(slot2); }),
              "A saved to slot 2 at once: Back + left stick had opened the Save State page");
        p.part("state-leave");

        // A rest, the cursor moved, then Back + right stick held.
        sleep_ms(4000);
        const Picture resting = p.shot("pad_11_resting");
        p.part("move");
        const Picture moved = p.shot("pad_12_moved");
        check(moved.rgb != resting.rgb, "the stick pushed left moved the cursor");
        p.part("rewind");
        const Picture rewound = p.shot("pad_13_rewound");
        check(rewound.w == 256 && rewound.rgb != moved.rgb, "with Back + right stick held the picture went back");
        check(rewound.rgb == resting.rgb, "Back + right stick went back to the resting cursor");
        p.part("rewind-release");

        // X is Select: the plugin's byte for the game has Select alone
        // (logged when it changes).
        const auto selects = [&]() {
            const std::string err = read_file(work / "stderr.txt");
            int n = 0;
            for (size_t at = err.find("pad1=$20 "); at != std::string::npos; at = err.find("pad1=$20 ", at + 1)) ++n;
            return n;
        };
        const int selects_before = selects();
        p.part("select");
        check(wait_for(3000, [&]() { return selects() > selects_before; }), "X gave the game Select");

        p.part("unplug");
        sleep_ms(500);
        int ux = -1, uy = -1, vx = -1, vy = -1;
        const bool first = find_cursor(p.shot("pad_14_unplugged"), &ux, &uy);
        sleep_ms(700);
        const bool second = find_cursor(p.shot("pad_15_unplugged_later"), &vx, &vy);
        const bool stays = first && second && ux == vx && uy == vy;
        check(stays, "pulled out with the stick pushed, the cursor stays at " + at(ux, uy));
        // Down, onto the bare floor (to the right stands a cask), and not
        // so far that the cursor leaves the room's lines.
        send_key(dpy, p.win, XK_Down, true);
        sleep_ms(150);
        send_key(dpy, p.win, XK_Down, false);
        sleep_ms(300);
        int kx = -1, ky = -1;
        const bool keyboard = find_cursor(p.shot("pad_16_keyboard"), &kx, &ky) && ky > vy && kx == vx;
        check(keyboard, "the keyboard still moves the cursor, to " + at(kx, ky));
        check(fs::exists(slot1) && fs::exists(slot2), "both slots are still there");
        sleep_ms(300);
        request_close(dpy, p.win);
    }
    check(program.wait_exit(10000), "the program ends on the close request");
    check(program.exit_code_zero(), "exit code 0");
    XCloseDisplay(dpy);
    const fs::path save = work / "saves" / "DuskAbbey_retail.sav";
    check(fs::exists(save) && fs::file_size(save) == 8192, "the battery save was written");
    const std::string kept = read_file(work / "config.ini");
    check(kept.find("[Gamepad.Player1]\na = a\n") != std::string::npos && kept.find("Depth = 240\n") != std::string::npos,
          "config.ini was written whole, with the test's settings");
    const std::string err = read_file(work / "stderr.txt");
    check(err.find("[cyc virtual pad]") == std::string::npos, "the script ran without a complaint");
    std::printf("%s\n", failures() ? "pad test FAILED" : "pad test passed");
    return failures() ? 1 : 0;
}
