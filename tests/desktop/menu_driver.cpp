// The in-game menu played in a real X server (Xvfb) the way a player uses
// it, on the game program with the stand-in image: Escape opens the menu over
// the frozen game, Resume returns the game to the opening moment, Save State
// writes slot 1 and its thumbnail beside the program with the message over
// the game, Load State restores, Options change Music and rewrite config.ini,
// and closing the window with unsaved progress opens Exit Game: its
// preselected "Back" (and Escape) goes back to the game, its first row saves
// and quits, a second close quits without saving. Then, from what the window
// shows (XGetImage): the frozen picture behind the menu sits where play put
// the picture (Scale 2, TV shape, CRT with Scale 2), the panel is drawn sharp
// at the window's scale in each, a window smaller than the picture shows the
// whole menu, and the message after a load leaves the room title alone.
// Screenshots stay in WORKDIR.
//
//   menu_driver PROGRAM IMAGE WORKDIR
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

// What the window shows, read back from the X server, kept as `png`.
Picture grab(Display* dpy, Window win, const fs::path& png) {
    Picture p = grab_window(dpy, win);
    if (p.w > 0) write_png(png, p);
    return p;
}

struct Box {
    int x0, y0, x1, y1;  // inclusive; x1 < x0 when nothing is lit
};

// The lit pixels' bounding box, leaving out a rectangle (the menu panel).
Box lit_box(const Picture& s, Box skip) {
    Box b{s.w, s.h, -1, -1};
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            if (x >= skip.x0 && x <= skip.x1 && y >= skip.y0 && y <= skip.y1) continue;
            if (s.at(x, y) == 0) continue;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
    return b;
}

std::string text_of(const Box& b) {
    return std::to_string(b.x0) + "," + std::to_string(b.y0) + " .. " + std::to_string(b.x1) + "," +
           std::to_string(b.y1);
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
        click_window(dpy, win, a.width / 2, a.height * 2 / 5);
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
    Picture shot(const char* name) { return screenshot(dpy, win, *program, work, &shots, name); }
    bool show() {
        win = wait_window(dpy, *program, "dusk-abbey");
        check(win != 0, "the window titled dusk-abbey is shown");
        return win != 0;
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
        sleep_ms(200);
        const Picture loaded_message = s.shot("message_loaded_slot_1");
        check(count_colour(loaded_message, 0xFFD25A) > 40, "the LOADED message shows over the game");
        // The room title (the top band's left part) is not covered.
        bool title_same = loaded_message.w == before.w && loaded_message.h == before.h;
        for (int y = 4; title_same && y < 28; ++y)
            title_same = loaded_message.rgb.compare(static_cast<size_t>(y) * 256 * 3, 130 * 3, before.rgb,
                                                    static_cast<size_t>(y) * 256 * 3, 130 * 3) == 0;
        check(title_same, "the room title shows unchanged under the message");
        // "LOADED SLOT 1" shows for a fixed number of frames; a loaded
        // machine shows them more slowly, so look again until it has gone.
        sleep_ms(2000);
        const Picture loaded =
            s.shot_until("game_after_load", 10000, [&](const Picture& p) { return p.rgb == before.rgb; });
        check(loaded.rgb == before.rgb, "loading slot 1 restored the saved moment");

        // Save State on the taken slot 1 asks first; the whole question shows
        // inside the panel, wrapped (it was once cut to "CLICK AGAIN TO OV...").
        s.tap(XK_Escape);
        s.tap(XK_Down);
        s.tap(XK_Return);  // Save State, slot 2 (the first empty one) selected
        s.tap(XK_Up);
        s.tap(XK_Return);
        sleep_ms(400);
        const Picture prompt = grab_window(dpy, s.win);
        write_png(work / "window_save_overwrite_prompt.png", prompt);
        size_t amber = 0;
        int amber_right = -1;
        for (int y = 0; y < prompt.h; ++y)
            for (int x = 0; x < prompt.w; ++x)
                if (prompt.at(x, y) == 0xF0C060u) {
                    ++amber;
                    amber_right = std::max(amber_right, x);
                }
        int g = std::max(1, prompt.h / 240);
        if (prompt.w / 256 < g) g = std::max(1, prompt.w / 256);
        const int panel_right = (prompt.w - 256 * g) / 2 + (6 + 132 - 3) * g;
        check(amber > 100 && amber_right < panel_right,
              "the overwrite question shows inside the Save panel (rightmost " + std::to_string(amber_right) +
                  ", panel text ends at " + std::to_string(panel_right) + ")");
        s.tap(XK_Escape);  // page 0
        s.tap(XK_Escape);  // resume
        sleep_ms(300);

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
        // The preselected row says "Back" and goes back: to the game.
        s.tap(XK_Escape);
        sleep_ms(800);
        check(!first.poll_exit(), "Escape on the close's Exit Game page goes back to the game");
        const Picture back = grab(dpy, s.win, work / "window_after_exit_back.png");
        const size_t panel = count_colour(back, 0xB8D808);
        check(back.w > 0 && panel < 50, "the menu is closed: the game shows");
        request_close(dpy, s.win);
        sleep_ms(600);
        check(!first.poll_exit(), "closing again with the progress still unsaved asks again");
        s.shot("menu_exit_page_again");
        s.tap(XK_Up, 2);
        s.tap(XK_Return);  // "Save to Slot 2 and exit"
    }
    check(first.wait_exit(10000), "the program ends after the Exit Game page's save-and-exit row");
    check(first.exit_code_zero(), "exit code 0");
    check(fs::exists(slot2), "the first row saved to the slot the page showed (slot 2)");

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
    // The picture behind the menu, from the window itself, per display set-up.
    struct Setup {
        const char* name;
        const char* config;
    };
    const Setup setups[] = {
        {"sharp_scale2", "Scale = 2\n"},
        {"sharp_tv", "Aspect = 1\n"},
        {"crt_scale2", "Filter = 2\nScale = 2\n"},
    };
    for (const Setup& setup : setups) {
        std::ofstream(work / "config.ini") << "[Game]\nSplash = 0\n" << setup.config;
        Program p;
        p.start(exe, image, work);
        Session u{dpy, 0, work, &p};
        if (!u.show()) continue;
        u.start_game();
        const std::string name = setup.name;
        // The Exit Game page that a close opens after progress: its panel is
        // lower than the room, so the room shows above and below it.
        u.click_room();
        sleep_ms(1000);
        const Picture play = grab(dpy, u.win, work / ("window_play_" + name + ".png"));
        request_close(dpy, u.win);
        // The page shows with the next frames; a CRT frame on the processor
        // takes a while on a loaded machine.
        Picture menu;
        wait_for(8000, [&]() {
            if (p.poll_exit()) return true;
            menu = grab(dpy, u.win, work / ("window_menu_" + name + ".png"));
            return count_colour(menu, 0xB8D808) > 1000;
        });
        check(!p.poll_exit(), name + ": the close with unsaved progress is refused");
        int g = std::max(1, menu.h / 240);
        if (menu.w / 256 < g) g = std::max(1, menu.w / 256);
        const int gx = (menu.w - 256 * g) / 2, gy = (menu.h - 240 * g) / 2;
        const Box panel{gx + 12 * g, gy + 64 * g, gx + 244 * g - 1, gy + 176 * g - 1};
        const Box in_play = lit_box(play, panel);
        const Box in_menu = lit_box(menu, panel);
        const bool same = in_play.x1 > in_play.x0 && std::abs(in_play.x0 - in_menu.x0) <= 1 &&
                          std::abs(in_play.y0 - in_menu.y0) <= 1 && std::abs(in_play.x1 - in_menu.x1) <= 1 &&
                          std::abs(in_play.y1 - in_menu.y1) <= 1;
        check(same, name + ": the frozen picture sits where play showed it (outside the panel: play " +
                        text_of(in_play) + ", menu " + text_of(in_menu) + ")");
        size_t border = 0;
        for (int y = panel.y0; y < panel.y0 + g && y < menu.h; ++y)
            for (int x = panel.x0; x <= panel.x1 && x < menu.w; ++x) border += menu.at(x, y) == 0xB8D808u;
        check(border == static_cast<size_t>(232) * g * g,
              name + ": the panel's top border is sharp, one unit of " + std::to_string(g) + " pixels (" +
                  std::to_string(border) + " of " + std::to_string(232 * g * g) + ")");
        request_close(dpy, u.win);  // the second close quits
        check(p.wait_exit(10000), name + ": the program ends");
    }

    // A window smaller than the picture: the whole Options page, scaled down.
    {
        std::ofstream(work / "config.ini") << "[Game]\nSplash = 0\n";
        Program p;
        p.start(exe, image, work);
        Session u{dpy, 0, work, &p};
        if (u.show()) {
            u.start_game();
            XResizeWindow(dpy, u.win, 200, 180);
            XFlush(dpy);
            sleep_ms(800);
            u.tap(XK_Escape);
            u.tap(XK_Down, 4);
            u.tap(XK_Return);  // Options
            sleep_ms(800);
            const Picture small = grab(dpy, u.win, work / "window_menu_options_200x180.png");
            // The 768 x 720 picture shown at 1/4 (192 x 180, from x = 4): the
            // panel's outer border columns at grid x 12 and 243.
            const auto greenish_column = [&](int x) {
                size_t n = 0;
                for (int y = 60; y < 120 && x >= 0 && x < small.w; ++y) {
                    const unsigned c = small.at(x, y);
                    n += ((c >> 16) & 0xFF) > 90 && ((c >> 8) & 0xFF) > 120 && (c & 0xFF) < 90;
                }
                return n > 30;
            };
            bool left = false, right = false;
            for (int x = 4 + 12 * 3 / 4 - 1; x <= 4 + 12 * 3 / 4 + 1; ++x) left = left || greenish_column(x);
            for (int x = 4 + 243 * 3 / 4 - 1; x <= 4 + 243 * 3 / 4 + 1; ++x) right = right || greenish_column(x);
            check(small.w == 200 && small.h == 180, "the window is 200 x 180");
            check(left && right, "both side borders of the Options panel are in the small window");
            u.tap(XK_Escape);
            u.tap(XK_Escape);
            sleep_ms(300);
            request_close(dpy, u.win);
            if (!p.wait_exit(2000)) request_close(dpy, u.win);
        }
        check(p.wait_exit(10000), "small window: the program ends");
    }
    XCloseDisplay(dpy);

    std::printf("--- program stderr ---\n%s----------------------\n", read_file(work / "stderr.txt").c_str());
    std::printf("%s\n", failures() ? "menu test FAILED" : "menu test passed");
    return failures() ? 1 : 0;
}
