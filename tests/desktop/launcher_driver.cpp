// The launcher's version chooser in a real X server (Xvfb), used the way a
// player uses it: real key and pointer events through the XTEST extension
// (keys held about a tenth of a second), Shift held down before the start,
// and screenshots of the chooser kept in the work folder.
//
//   launcher_driver PROGRAM IMAGE_DIR WORKDIR
//
// Each scenario runs a scratch copy of the program with images beside it and
// checks which image the game then runs on by the battery save it writes.
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

Display* g_dpy = nullptr;

// A key through XTEST, held about a tenth of a second, then a pause for the
// chooser to draw.
void press_key(KeySym sym) {
    xtest_tap(g_dpy, sym);
    sleep_ms(90);
}

// The pointer to a point of the window, in pixels of the window; the window
// takes the keyboard too (there is no window manager to give it).
void move_pointer(Window win, int x, int y) {
    XSetInputFocus(g_dpy, win, RevertToParent, CurrentTime);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(g_dpy, win, DefaultRootWindow(g_dpy), x, y, &rx, &ry, &child);
    xtest_move_to(g_dpy, rx, ry);
    sleep_ms(150);
}

// Which rows show the selection bar (white at the bar's place, 3 units wide
// at grid x 8, rows 16 units apart from y 40).
std::vector<bool> bars(const Picture& p, int scale, int rows) {
    std::vector<bool> out;
    for (int i = 0; i < rows; ++i) {
        const int y = (40 + 16 * i + 7) * scale;
        out.push_back(y < p.h && p.at(9 * scale, y) == 0xFFFFFF);
    }
    return out;
}

// The images beside the program in the order the system lists them: the
// order of the chooser's rows.
std::vector<std::string> scan_order(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".nes") == 0) names.push_back(n);
    }
    return names;
}

struct Run {
    fs::path work;
    Program program;
    bool finish() { return program.wait_exit(15000); }
    int code() const { return program.exit_code(); }
};

Run start(const fs::path& program, const fs::path& work) {
    // The pointer rests in a corner, away from where the chooser opens:
    // where the last window was it may lie on a row and select it.
    xtest_move_to(g_dpy, 2, 2);
    Run r;
    r.work = work;
    // No desktop portal or dialog program is wanted here.
    r.program.start(work / program.filename(), {}, work,
                    {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + (work / "no-runtime").string()});
    return r;
}

fs::path prepare(const fs::path& root, const char* name, const fs::path& program, const fs::path& images,
                 const std::vector<std::string>& releases, const char* config) {
    const fs::path work = root / name;
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    fs::copy_file(program, work / program.filename());
    for (const std::string& r : releases)
        fs::copy_file(images / ("dusk-abbey-" + r + ".nes"), work / ("dusk-abbey-" + r + ".nes"));
    if (config) std::ofstream(work / "config.ini") << config;
    return work;
}

// FNV-1a of an image's PRG data (16-byte header, no trainer in the stand-in),
// which names the uncensored release's battery save.
unsigned prg_hash_of(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 16) return 0;
    const size_t prg = static_cast<size_t>(static_cast<unsigned char>(bytes[4])) * 16384;
    unsigned h = 2166136261u;
    for (size_t i = 16; i < 16 + prg && i < bytes.size(); ++i) {
        h ^= static_cast<unsigned char>(bytes[i]);
        h *= 16777619u;
    }
    return h;
}

// The battery save name of each stand-in release started by the launcher.
std::string save_of(const fs::path& work, const std::string& image_name) {
    if (image_name == "dusk-abbey-retail.nes") return "DuskAbbey_retail.sav";
    if (image_name == "dusk-abbey-uncensored.nes") {
        char name[40];
        std::snprintf(name, sizeof name, "DuskAbbey_x%08X.sav", prg_hash_of(work / image_name));
        return name;
    }
    return image_name.substr(0, image_name.size() - 4) + ".sav";
}

// The game window opens on the chosen image; closing it ends the run, and
// the battery save tells which image it was.
void expect_game_on(Run& run, const std::string& image_name, const std::string& what) {
    const Window game = wait_window(g_dpy, run.program, "dusk-abbey");
    check(game != 0, what + ": the game window opens");
    if (game) {
        sleep_ms(500);
        request_close(g_dpy, game);
    }
    check(run.finish() && run.code() == 0, what + ": the game ends with exit code 0");
    const fs::path save = run.work / "saves" / save_of(run.work, image_name);
    check(fs::exists(save), what + ": the game ran on " + image_name + " (" + save.filename().string() + ")");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: launcher_driver PROGRAM IMAGE_DIR WORKDIR\n");
        return 2;
    }
    const fs::path program = argv[1], images = argv[2], root = argv[3];
    fs::create_directories(root);
    g_dpy = open_display();
    if (!g_dpy) return 1;
    if (!xtest_available()) {
        std::fprintf(stderr, "the XTEST library (libXtst.so.6) is missing\n");
        return 1;
    }
    const unsigned green = 0xB8D808, orange = 0xD86000, white = 0xFCFCFC;

    // 1. Two versions, nothing remembered: the chooser; Down and Return.
    {
        const fs::path work = prepare(root, "keys", program, images, {"prototype", "retail"}, nullptr);
        const std::vector<std::string> rows = scan_order(work);
        Run run = start(program, work);
        const Window win = wait_window(g_dpy, run.program, "Dusk Abbey NES PC");
        check(win != 0, "keys: the chooser window titled \"Dusk Abbey NES PC\" opens");
        if (win) {
            move_pointer(win, 384, 30);  // over the title, away from the rows
            const Picture first = grab_until(g_dpy, win, root / "chooser.png", [](const Picture& p) {
                return bars(p, 3, 3) == std::vector<bool>({true, false, false});
            });
            // Two names, Quit, the remember box and the Shift hint.
            check(first.w == 768 && first.h == 210 + 48 * 2 + 78,
                  "keys: the window is 768 x 384 (" + std::to_string(first.w) + " x " + std::to_string(first.h) + ")");
            if (first.w == 768 && first.h == 384) {
                check(first.at(2 * 3 + 1, 150) == green && first.at(3 * 3 + 1, 150) == orange,
                      "keys: the panel's two border colours");
                check(bars(first, 3, 3) == std::vector<bool>({true, false, false}), "keys: the first row is selected");
                // The selected name is white, the next ones green.
                bool row0_white = false, row1_green = false, quit_green = false;
                for (int x = 16 * 3; x < 244 * 3; ++x)
                    for (int dy = 0; dy < 21; ++dy) {
                        row0_white |= first.at(x, 44 * 3 + dy) == white;
                        row1_green |= first.at(x, 60 * 3 + dy) == green;
                        quit_green |= first.at(x, 76 * 3 + dy) == green;
                    }
                check(row0_white && row1_green && quit_green, "keys: row colours (selected white, others green)");
            }
            press_key(XK_Down);
            const Picture second = grab_until(g_dpy, win, root / "chooser_down.png", [](const Picture& p) {
                return bars(p, 3, 3) == std::vector<bool>({false, true, false});
            });
            check(bars(second, 3, 3) == std::vector<bool>({false, true, false}), "keys: Down selects the second row");
            press_key(XK_r);  // tick "Remember this choice"
            sleep_ms(200);
            write_png(root / "chooser_remember.png", grab_window(g_dpy, win));
            press_key(XK_Return);
        }
        expect_game_on(run, rows.size() == 2 ? rows[1] : "?", "keys");
        const std::string ini = read_file(work / "config.ini");
        const std::string id = rows.size() == 2 && rows[1].find("retail") != std::string::npos ? "retail" : "prototype";
        check(ini.find("\nRom = " + id + "\n") != std::string::npos, "keys: R remembered the choice (Rom = " + id + ")");
    }

    // 2. The mouse: hovering selects, a left click chooses.
    {
        const fs::path work = prepare(root, "mouse", program, images, {"retail", "uncensored"}, "[Game]\nRom = x\n");
        const std::vector<std::string> rows = scan_order(work);
        Run run = start(program, work);
        const Window win = wait_window(g_dpy, run.program, "Dusk Abbey NES PC");
        check(win != 0, "mouse: the chooser opens when the remembered Rom matches nothing");
        if (win) {
            grab_until(g_dpy, win, root / "chooser_hover.png",
                       [](const Picture& p) { return bars(p, 3, 3) == std::vector<bool>({true, false, false}); });
            move_pointer(win, 384, (40 + 16 * 1 + 8) * 3);
            const Picture hover = grab_until(g_dpy, win, root / "chooser_hover.png", [](const Picture& p) {
                return bars(p, 3, 3) == std::vector<bool>({false, true, false});
            });
            check(bars(hover, 3, 3) == std::vector<bool>({false, true, false}), "mouse: hovering selects the row");
            move_pointer(win, 384, (40 + 8) * 3);
            xtest_click(g_dpy, 1);
        }
        expect_game_on(run, rows.size() == 2 ? rows[0] : "?", "mouse");
    }

    // 3. Quit: Up wraps to the Quit row, Space chooses it; the process ends
    //    with 0 and the game never starts.
    {
        const fs::path work = prepare(root, "quit", program, images, {"retail", "prototype"}, nullptr);
        Run run = start(program, work);
        const Window win = wait_window(g_dpy, run.program, "Dusk Abbey NES PC");
        check(win != 0, "quit: the chooser opens");
        if (win) {
            move_pointer(win, 384, 30);
            grab_until(g_dpy, win, root / "chooser_quit.png",
                       [](const Picture& p) { return bars(p, 3, 3) == std::vector<bool>({true, false, false}); });
            press_key(XK_Up);
            const Picture p = grab_until(g_dpy, win, root / "chooser_quit.png", [](const Picture& q) {
                return bars(q, 3, 3) == std::vector<bool>({false, false, true});
            });
            check(bars(p, 3, 3) == std::vector<bool>({false, false, true}), "quit: Up wraps to Quit");
            press_key(XK_space);
        }
        check(run.finish() && run.code() == 0, "quit: exit code 0");
        check(!fs::exists(work / "saves"), "quit: the game did not start");
    }

    // 4. Rom = retail starts the retail image at once; with Shift held at
    //    start the chooser asks again (Escape ends).
    {
        const fs::path work = prepare(root, "remembered", program, images, {"retail", "prototype"},
                                      "[Game]\nRom = retail\n");
        Run run = start(program, work);
        expect_game_on(run, "dusk-abbey-retail.nes", "remembered");
        check(find_window(g_dpy, DefaultRootWindow(g_dpy), "Dusk Abbey NES PC") == 0, "remembered: no chooser");

        const fs::path again = prepare(root, "shift", program, images, {"retail", "prototype"},
                                       "[Game]\nRom = retail\n");
        xtest_key(g_dpy, XK_Shift_L, true);
        Run held = start(program, again);
        const Window win = wait_window(g_dpy, held.program, "Dusk Abbey NES PC");
        xtest_key(g_dpy, XK_Shift_L, false);
        check(win != 0, "shift: holding Shift at start shows the chooser");
        if (win) {
            move_pointer(win, 384, 30);
            grab_until(g_dpy, win, root / "chooser_shift.png",
                       [](const Picture& p) { return bars(p, 3, 3) == std::vector<bool>({true, false, false}); });
            press_key(XK_Escape);
        }
        check(held.finish() && held.code() == 0, "shift: Escape ends with exit code 0");
        check(!fs::exists(again / "saves"), "shift: the game did not start");
    }

    XCloseDisplay(g_dpy);
    std::printf("%s\n", failures() ? "launcher desktop test FAILED" : "launcher desktop test passed");
    return failures() ? 1 : 0;
}
