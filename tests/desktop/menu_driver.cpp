// The in-game menu played in a real X server (Xvfb) the way a player uses
// it, on the game program with the stand-in image: Escape opens the menu over
// the frozen game, Resume returns the game to the opening moment, Save State
// writes slot 1 and its thumbnail beside the program with the message over
// the game, Load State restores, Options change Music and rewrite config.ini,
// and closing the window with unsaved progress opens Exit Game: Escape saves
// and quits, a second close quits without saving. Screenshots stay in WORKDIR.
//
//   menu_driver PROGRAM IMAGE WORKDIR
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

struct Picture {
    int w = 0, h = 0;
    std::string rgb;
};

// Counts pixels of one colour (0xRRGGBB).
size_t count_colour(const Picture& p, unsigned colour) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        n += static_cast<unsigned char>(p.rgb[i]) == (colour >> 16 & 0xFF) &&
             static_cast<unsigned char>(p.rgb[i + 1]) == (colour >> 8 & 0xFF) &&
             static_cast<unsigned char>(p.rgb[i + 2]) == (colour & 0xFF);
    return n;
}

// The player at one running program: keys, screenshots named by what they show.
struct Session {
    Display* dpy;
    Window win = 0;
    fs::path work;
    Program* program;
    int shots = 0;

    void tap(KeySym sym, int times = 1) {
        for (int i = 0; i < times; ++i) tap_key(dpy, win, sym);
    }
    // A left click in the middle of the room (the game's A button): the
    // pointer is moved there first, in two steps so the window sees motion.
    void click_room() {
        XWindowAttributes a{};
        XGetWindowAttributes(dpy, win, &a);
        const int x = a.width / 2, y = a.height * 2 / 5;
        XWarpPointer(dpy, None, win, 0, 0, 0, 0, x + 1, y);
        XFlush(dpy);
        sleep_ms(50);
        XWarpPointer(dpy, None, win, 0, 0, 0, 0, x, y);
        XFlush(dpy);
        sleep_ms(100);
        for (const bool press : {true, false}) {
            XButtonEvent ev{};
            ev.type = press ? ButtonPress : ButtonRelease;
            ev.display = dpy;
            ev.window = win;
            ev.root = DefaultRootWindow(dpy);
            ev.time = CurrentTime;
            ev.x = x;
            ev.y = y;
            ev.button = Button1;
            ev.same_screen = True;
            XSendEvent(dpy, win, True, press ? ButtonPressMask : ButtonReleaseMask, reinterpret_cast<XEvent*>(&ev));
            XFlush(dpy);
            sleep_ms(100);
        }
    }
    // Screenshots until `good` holds or `timeout_ms` has passed; the last
    // one is kept as `name`.png.
    template <class Good>
    Picture shot_until(const char* name, int timeout_ms, Good good) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            Picture p = shot(name);
            if (p.w == 0 || good(p) || std::chrono::steady_clock::now() >= end) return p;
            sleep_ms(250);
        }
    }
    // F12, then the numbered file renamed to `name`.png and decoded.
    Picture shot(const char* name) {
        char numbered[32];
        std::snprintf(numbered, sizeof numbered, "cyc_shot_%04d.png", shots);
        tap(XK_F12);
        const fs::path file = work / numbered;
        const bool written = wait_for(5000, [&]() { return fs::exists(file) || program->poll_exit(); }) &&
                             fs::exists(file);
        Picture p;
        if (written) {
            ++shots;
            sleep_ms(100);
            const fs::path named = work / (std::string(name) + ".png");
            fs::rename(file, named);
            decode_png_rgb(read_file(named), &p.w, &p.h, &p.rgb);
        }
        check(written && p.w > 0, std::string("screenshot ") + name + ".png (" + std::to_string(p.w) + " x " +
                                      std::to_string(p.h) + ")");
        return p;
    }
    bool show() {
        const bool shown = wait_for(20000, [&]() {
            win = find_window(dpy, DefaultRootWindow(dpy), "dusk-abbey");
            return win != 0 || program->poll_exit();
        }) && win != 0;
        check(shown, "the window titled dusk-abbey is shown");
        return shown;
    }
    // From the title screen into the first room.
    void start_game() {
        sleep_ms(1500);
        tap(XK_Return);  // Start
        sleep_ms(2000);
    }
};

bool file_holds(const fs::path& p, const std::string& text) { return read_file(p).find(text) != std::string::npos; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: menu_driver PROGRAM IMAGE WORKDIR\n");
        return 2;
    }
    const fs::path program_path = argv[1], image = argv[2], work = argv[3];
    const fs::path exe = scratch_copy(program_path, work);
    // The splash has its own test; here the game starts at once.
    std::ofstream(work / "config.ini") << "[Game]\nSplash = 0\n";

    Display* dpy = open_display();
    if (!dpy) return 1;
    // The retail image: its slot files carry the "retail" tag.
    const fs::path slot1 = work / "DuskAbbey.retail.slot1.state";
    const fs::path thumb1 = work / "DuskAbbey.retail.slot1.thumb";
    const fs::path slot2 = work / "DuskAbbey.retail.slot2.state";
    const fs::path slot3 = work / "DuskAbbey.retail.slot3.state";

    Program first;
    first.start(exe, image, work);
    Session s{dpy, 0, work, &first};
    if (s.show()) {
        s.start_game();
        const Picture before = s.shot("game_before_menu");
        check(before.w == 256 && before.h == 240, "the game picture is the 256 x 240 machine picture");

        // Escape opens page 0 over the darkened frozen game.
        s.tap(XK_Escape);
        sleep_ms(400);
        const Picture page0 = s.shot("menu_page0");
        check(count_colour(page0, 0xB8D808) > 100, "page 0 shows the panel's outer border and title colour");
        check(count_colour(page0, 0xD86000) > 100, "page 0 shows the inner border colour");
        check(count_colour(page0, 0xFCFCFC) > 20, "page 0 shows row text");

        // The machine runs on underneath (the arrows move the game's cursor
        // there too); Resume returns to the opening moment.
        s.tap(XK_Left, 6);
        sleep_ms(500);
        s.tap(XK_Escape);
        sleep_ms(300);
        const Picture resumed = s.shot("game_after_resume");
        check(resumed.w == before.w && resumed.h == before.h && resumed.rgb == before.rgb,
              "after Resume the game picture is the one from before opening");

        // Save State to slot 1; the message shows over the game after Resume.
        s.tap(XK_Escape);
        s.tap(XK_Down);
        s.tap(XK_Return);  // Save State page, the first empty slot selected
        sleep_ms(300);
        s.shot("menu_save_page");
        s.tap(XK_Return);  // slot 1 is empty: saved at once
        check(wait_for(3000, [&]() { return fs::exists(slot1) && fs::exists(thumb1); }),
              "slot 1's state file and thumbnail appear beside the program");
        check(fs::exists(thumb1) && fs::file_size(thumb1) == 4 + 128 * 120 * 4, "the thumbnail has its full size");
        s.tap(XK_Return);  // back on page 0, Resume Game selected
        const Picture saved = s.shot("message_saved_to_slot_1");
        check(saved.w == 256 && saved.h == 240, "the message is drawn into the machine-sized picture");
        check(count_colour(saved, 0xFFD25A) > 40, "the message box (outline and title colour) shows over the game");

        // Load State: move the cursor away, then load slot 1 back.
        sleep_ms(2500);  // the message has gone
        s.tap(XK_Right, 6);
        sleep_ms(300);
        const Picture moved = s.shot("game_cursor_moved");
        check(moved.rgb != before.rgb, "the cursor moved before loading");
        s.tap(XK_Escape);
        s.tap(XK_Down, 2);
        s.tap(XK_Return);  // Load State page, slot 1 (the newest) selected
        sleep_ms(300);
        s.shot("menu_load_page");
        s.tap(XK_Return);
        // "LOADED SLOT 1" shows for a fixed number of frames; a loaded
        // machine shows them more slowly, so look again until it has gone.
        sleep_ms(2000);
        const Picture loaded =
            s.shot_until("game_after_load", 10000, [&](const Picture& p) { return p.rgb == before.rgb; });
        check(loaded.rgb == before.rgb, "loading slot 1 restored the saved moment");

        // Options: Music one percent down with Left, stored at once.
        s.tap(XK_Escape);
        s.tap(XK_Down, 4);
        s.tap(XK_Return);  // Options, Music selected
        s.tap(XK_Left);
        sleep_ms(300);
        s.shot("menu_options_music_99");
        check(wait_for(2000, [&]() { return file_holds(work / "config.ini", "MusicVolume = 99\n"); }),
              "config.ini was rewritten with MusicVolume = 99");
        // F9 with the menu open: the CRT filter, the menu composed at 1x and
        // filtered; two more presses come back to Sharp.
        s.tap(XK_F9);
        sleep_ms(400);
        const Picture crt = s.shot("menu_options_crt");
        check(crt.w > 256 && crt.rgb != std::string(), "the menu shows through the CRT filter");
        check(wait_for(2000, [&]() { return file_holds(work / "config.ini", "\nFilter = 2\n"); }),
              "config.ini stores the CRT filter");
        s.tap(XK_F9, 2);
        check(wait_for(2000, [&]() { return file_holds(work / "config.ini", "\nFilter = 0\n"); }),
              "back to Sharp after two more presses");
        s.tap(XK_Escape);  // page 0, Options selected
        s.tap(XK_Escape);  // resume
        sleep_ms(300);

        // A click is progress the game has not saved: closing asks first.
        s.click_room();
        sleep_ms(500);
        request_close(dpy, s.win);
        sleep_ms(600);
        check(!first.poll_exit(), "the close request with unsaved progress is refused");
        const Picture exit_page = s.shot("menu_exit_page");
        check(count_colour(exit_page, 0xB8D808) > 100, "the Exit Game page shows");
        s.tap(XK_Escape);  // opened by the close request: save to the shown slot and exit
    }
    check(first.wait_exit(10000), "the program ends after Escape on the Exit Game page");
    check(first.exit_code_zero(), "exit code 0");
    check(fs::exists(slot2), "Escape saved to the slot the page showed (slot 2)");

    // Again, but the second close quits without saving.
    Program second;
    second.start(exe, image, work);
    Session t{dpy, 0, work, &second};
    t.shots = s.shots;
    if (t.show()) {
        t.start_game();
        t.click_room();
        sleep_ms(500);
        request_close(dpy, t.win);
        sleep_ms(600);
        check(!second.poll_exit(), "the first close is refused");
        request_close(dpy, t.win);
    }
    check(second.wait_exit(10000), "the second close quits");
    check(second.exit_code_zero(), "exit code 0");
    check(!fs::exists(slot3), "nothing was saved by the second close");
    XCloseDisplay(dpy);

    std::printf("--- program stderr ---\n%s----------------------\n", read_file(work / "stderr.txt").c_str());
    std::printf("%s\n", failures() ? "menu test FAILED" : "menu test passed");
    return failures() ? 1 : 0;
}
