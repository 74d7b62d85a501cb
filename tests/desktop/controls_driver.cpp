// The game's desktop controls played in a real X server (Xvfb) the way a
// player uses them: the real pointer moved over the window, mouse clicks and
// keys held for about a tenth of a second. The game's cursor is read from
// F12 screenshots (its sprite is the only white in the room picture).
//
//   controls_driver PROGRAM IMAGE WORKDIR
//
// Checks: with MouseSpeed 100 the cursor sits exactly under the pointer; a
// click on the lantern takes it (its name appears in the inventory); an
// arrow key moves the cursor away from the resting pointer; W chooses LOOK AT
// (the sentence line names it); a right click on the door performs its own
// verb, OPEN, over the chosen one (the scriptorium's name replaces the
// cloister's); after the candle, the book (F, OPEN) and the shelf (S, TAKE)
// the inventory holds seven items and the wheel scrolls it down and back.
// Tab then saves the game, which the autosave follows. Exit code 0 when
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

struct Player {
    Display* dpy;
    Window win;
    int scale = 1, off_x = 0, off_y = 0;  // picture pixel -> window pixel
    int pointer_x = 0, pointer_y = 0;     // window coordinates

    void tap(KeySym sym, int hold_ms = 100) {
        send_key(dpy, win, sym, true);
        sleep_ms(hold_ms);
        send_key(dpy, win, sym, false);
    }
    // The real pointer, moved in two steps so the window sees motion.
    void point_at(int px, int py) {
        pointer_x = off_x + px * scale + scale / 2;
        pointer_y = off_y + py * scale + scale / 2;
        XWarpPointer(dpy, None, win, 0, 0, 0, 0, pointer_x + 1, pointer_y);
        XFlush(dpy);
        sleep_ms(50);
        XWarpPointer(dpy, None, win, 0, 0, 0, 0, pointer_x, pointer_y);
        XFlush(dpy);
    }
    void button(unsigned which, bool press) { send_button(dpy, win, pointer_x, pointer_y, which, press); }
    void click(unsigned which) {
        button(which, true);
        sleep_ms(100);
        button(which, false);
    }
};

// F12, then the new screenshot.
bool screenshot(Player& p, const fs::path& work, int n, Picture* out) {
    char name[32];
    std::snprintf(name, sizeof name, "cyc_shot_%04d.png", n);
    p.tap(XK_F12, 150);
    if (!wait_for(5000, [&]() { return fs::exists(work / name) && fs::file_size(work / name) > 0; })) return false;
    sleep_ms(200);  // written through a temporary file, but give it a moment
    return read_png(work / name, out) && out->w == 256 && out->h == 240;
}

// Lit pixels of the inventory's first line (row 23, columns 17-29).
int inventory_ink(const Picture& pic) {
    int n = 0;
    for (int py = 184; py < 192; ++py)
        for (int px = 136; px < 240; ++px) n += pic.white(px, py);
    return n;
}

constexpr int kInventoryColumn = 17;  // the verbs' marks left of it follow the hover

// Lit pixels of one text row of the picture, columns first..29.
int row_ink(const Picture& pic, int row, int first = 2) {
    int n = 0;
    for (int py = row * 8; py < row * 8 + 8; ++py)
        for (int px = first * 8; px < 240; ++px) n += pic.white(px, py);
    return n;
}

// One text row as a mask, columns first..29, to tell one text from another.
std::string row_mask(const Picture& pic, int row, int first = 2) {
    std::string m;
    for (int py = row * 8; py < row * 8 + 8; ++py)
        for (int px = first * 8; px < 240; ++px) m += pic.white(px, py) ? '#' : '.';
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: controls_driver PROGRAM IMAGE WORKDIR\n");
        return 2;
    }
    const fs::path program = argv[1], image = argv[2], work = argv[3];
    const fs::path exe = scratch_copy(program, work);
    std::ofstream(work / "config.ini") << "[Display]\nWindowScale = 2\n[Game]\nSplash = 0\nMouseSpeed = 100\n";

    Display* dpy = open_display();
    if (!dpy) return 1;
    Program run;
    run.start(exe, image, work);

    Player p{dpy, wait_window(dpy, run, "dusk-abbey")};
    const bool shown = p.win != 0;
    check(shown, "the window titled dusk-abbey is shown");
    if (shown) {
        XWindowAttributes attr{};
        XGetWindowAttributes(dpy, p.win, &attr);
        p.scale = std::max(1, std::min(attr.width / 256, attr.height / 240));
        p.off_x = (attr.width - 256 * p.scale) / 2;
        p.off_y = (attr.height - 240 * p.scale) / 2;
        std::printf("window %dx%d, picture scale %d at (%d, %d)\n", attr.width, attr.height, p.scale, p.off_x,
                    p.off_y);
        sleep_ms(1500);
        XSetInputFocus(dpy, p.win, RevertToParent, CurrentTime);
        p.point_at(128, 20);  // over the window, above the room
        sleep_ms(300);
        p.tap(XK_space);  // Start on the title screen
        sleep_ms(1500);

        int shot = 0;
        Picture pic;
        const int points[][2] = {{60, 80}, {200, 150}, {100, 100}};
        for (const auto& pt : points) {
            p.point_at(pt[0], pt[1]);
            sleep_ms(400);
            int cx = -1, cy = -1;
            const bool ok = screenshot(p, work, shot++, &pic) && find_cursor(pic, &cx, &cy);
            check(ok && cx == pt[0] && cy == pt[1],
                  "pointer at (" + std::to_string(pt[0]) + ", " + std::to_string(pt[1]) + "): cursor at (" +
                      std::to_string(cx) + ", " + std::to_string(cy) + ")");
        }

        // An arrow key hands the cursor back to the game: it moves although
        // the pointer rests at (100, 100). How far depends on how many frames
        // a loaded machine shows in 300 ms, so any step right proves it.
        send_key(dpy, p.win, XK_Right, true);
        sleep_ms(300);
        send_key(dpy, p.win, XK_Right, false);
        sleep_ms(300);
        int ax = -1, ay = -1;
        const bool moved = screenshot(p, work, shot++, &pic) && find_cursor(pic, &ax, &ay);
        check(moved && ax > 100 && ay == 100,
              "after Right the cursor moved on its own to (" + std::to_string(ax) + ", " + std::to_string(ay) + ")");

        // A click on the lantern takes it: its name appears in the inventory.
        p.point_at(52, 140);
        sleep_ms(400);
        const bool before = screenshot(p, work, shot++, &pic);
        const int ink_before = before ? inventory_ink(pic) : -1;
        p.click(Button1);
        // The game walks to the lantern before taking it; a loaded machine
        // shows those frames more slowly, so look again for a while.
        bool after = false;
        int ink_after = -1;
        for (int tries = 0; tries < 16 && ink_after <= 20; ++tries) {
            sleep_ms(500);
            after = screenshot(p, work, shot++, &pic);
            ink_after = after ? inventory_ink(pic) : -1;
        }
        check(before && after && ink_before == 0 && ink_after > 20,
              "a click on the lantern puts it in the inventory (lit pixels " + std::to_string(ink_before) + " -> " +
                  std::to_string(ink_after) + ")");

        // W chooses LOOK AT over nothing: the sentence line (row 21), empty
        // once the lantern's message is gone, names the verb.
        p.point_at(128, 60);
        sleep_ms(2600);
        const bool empty_shot = screenshot(p, work, shot++, &pic);
        const int sentence_before = empty_shot ? row_ink(pic, 21) : -1;
        p.tap(XK_w);
        sleep_ms(400);
        const bool verb_shot = screenshot(p, work, shot++, &pic);
        const int sentence_after = verb_shot ? row_ink(pic, 21) : -1;
        check(sentence_before == 0 && sentence_after > 20,
              "W names its verb on the sentence line (lit pixels " + std::to_string(sentence_before) + " -> " +
                  std::to_string(sentence_after) + ")");

        // A right click on the door performs the door's own verb although
        // LOOK AT is chosen: OPEN takes the player to the scriptorium.
        p.point_at(200, 108);
        sleep_ms(400);
        const bool cloister_shot = screenshot(p, work, shot++, &pic);
        const std::string cloister = cloister_shot ? row_mask(pic, 2) : "";
        p.click(Button3);
        sleep_ms(2600);
        const bool room_shot = screenshot(p, work, shot++, &pic);
        const std::string room = room_shot ? row_mask(pic, 2) : "";
        check(cloister_shot && room_shot && row_ink(pic, 2) > 20 && room != cloister,
              "a right click on the door opens it: another room's name is shown");

        // Candle, book (F, OPEN: the key) and shelf (S, TAKE: four writing
        // things): seven items, more than the inventory's five lines.
        struct Step {
            int x, y;
            KeySym verb;
        };
        const Step steps[] = {{124, 108, 0}, {92, 108, XK_f}, {160, 72, XK_s}};
        for (const Step& st : steps) {
            p.point_at(st.x, st.y);
            sleep_ms(150);
            if (st.verb) p.tap(st.verb);
            p.click(Button1);
            sleep_ms(2600);
        }
        const bool full_shot = screenshot(p, work, shot++, &pic);
        const std::string top = full_shot ? row_mask(pic, 23, kInventoryColumn) : "";
        const int top_ink = full_shot ? row_ink(pic, 23, kInventoryColumn) : -1;
        const int bottom_ink = full_shot ? row_ink(pic, 27, kInventoryColumn) : -1;
        check(top_ink > 20 && bottom_ink > 20,
              "the inventory's five lines are filled (first " + std::to_string(top_ink) + ", last " +
                  std::to_string(bottom_ink) + " lit pixels)");
        p.point_at(128, 60);
        sleep_ms(200);
        p.click(Button5);  // wheel down
        sleep_ms(600);
        const bool down_shot = screenshot(p, work, shot++, &pic);
        const std::string scrolled = down_shot ? row_mask(pic, 23, kInventoryColumn) : "";
        check(down_shot && row_ink(pic, 23, kInventoryColumn) > 20 && scrolled != top,
              "the wheel down scrolls the inventory: its first line shows another item");
        p.click(Button4);  // wheel up
        sleep_ms(600);
        const bool up_shot = screenshot(p, work, shot++, &pic);
        check(up_shot && row_mask(pic, 23, kInventoryColumn) == top, "the wheel up scrolls it back to the first item");

        // The click was progress the game has not saved, so closing would
        // be refused: Tab (Select) runs the game's own save, which the
        // autosave follows once the game rests; then the window closes.
        p.tap(XK_Tab);
        const bool autosaved = wait_for(8000, [&]() {
            for (const auto& e : fs::directory_iterator(work))
                if (e.path().extension() == ".state") return true;
            return false;
        });
        check(autosaved, "the game's save was followed by an autosave slot file");
        sleep_ms(300);

        request_close(dpy, p.win);
    }
    if (!run.wait_exit(10000)) check(false, "the program ends after the window is closed");
    XCloseDisplay(dpy);
    const std::string err = read_file(work / "stderr.txt");
    check(err.find("[mouse-cursor] poll #1 at $FB68 -> pad1=$00 pad2=$00\n") != std::string::npos,
          "the first poll is logged");
    check(run.exit_code_zero(), "exit code 0");
    std::printf("%s\n", failures() ? "controls test FAILED" : "controls test passed");
    return failures() ? 1 : 0;
}
