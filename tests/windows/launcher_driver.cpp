// The Windows game program's start-up roads under the emulator, in the X
// server the Windows test session runs in, played as a Windows player plays
// them: real keys through XTEST (held about a tenth of a second), pictures of
// every window met kept in WORK.
//
//   windows_launcher_driver EMULATOR PROGRAM IMAGE_DIR WORK
//
// - dialog: no image beside the program, none remembered: the system's open
//   dialog (GetOpenFileNameW). A typed path of a file that is not the game
//   brings the warning box and then the dialog again; the path of the game
//   then starts it, and config.ini remembers the path.
// - cancel: the dialog cancelled with Escape: the information box, exit 0,
//   the game never starts.
// - single: one image beside the program: the game starts on it at once.
// - chooser: two releases beside the program: the version chooser; Return
//   starts the first row's release; Down, R (remember) and Return the other.
// - remembered / shift: Rom = retail starts the retail image without asking;
//   Shift held while the program starts (GetAsyncKeyState) asks again.
// Only the roads CYC_ROAD names run when it is set ("shift,chooser").
//
// Which image the game ran on is told by the battery save it leaves.
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

constexpr const char* kDialogTitle = "Choose your Dusk Abbey ROM";
// The chooser and the launcher's message boxes carry the same title.
constexpr const char* kLauncherTitle = "Dusk Abbey NES PC";
constexpr const char* kGameTitle = "dusk-abbey";
// Wine starts a program in a few seconds, its first common dialog in more.
constexpr int kWindowWaitMs = 90000;

Display* g_dpy = nullptr;
fs::path g_program;
fs::path g_images;
fs::path g_root;

// A wine window takes the keyboard only when it is the X input focus (there
// is no window manager to give it); the pause lets wine see the focus change.
void focus(Window win) {
    XSetInputFocus(g_dpy, win, RevertToParent, CurrentTime);
    XSync(g_dpy, False);
    sleep_ms(500);
}

// Held about a tenth of a second, then a pause for the window to take it.
void press_key(KeySym sym) {
    xtest_tap(g_dpy, sym);
    sleep_ms(150);
}

// The path as the player types it into the dialog: the emulator's drive Z:
// is this machine's root.
std::string windows_path(const fs::path& p) {
    std::string text = "Z:" + fs::absolute(p).string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

// Whether most of a picture is light: a dialog or a box once drawn (its
// controls are black until they are).
bool mostly_light(const Picture& p) {
    size_t light = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) light += (p.at(x, y) & 0xFF) > 200;
    return light * 2 > static_cast<size_t>(p.w) * p.h;
}

// A window's picture, kept as a PNG in the root folder: a dialog's or a
// box's once it is drawn, the game's as it comes.
Picture keep(Window win, const std::string& name, bool light = true) {
    sleep_ms(800);
    return grab_until(
        g_dpy, win, g_root / (name + ".png"), [light](const Picture& q) { return !light || mostly_light(q); },
        20000);
}

// Pixels of the message boxes' icons: the warning's yellow triangle, the
// information's blue disc.
size_t count_matching(const Picture& p, bool (*match)(unsigned)) {
    size_t n = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) n += match(p.at(x, y));
    return n;
}
bool yellow(unsigned c) { return (c >> 16 & 0xFF) > 200 && (c >> 8 & 0xFF) > 170 && (c & 0xFF) < 90; }
bool blue(unsigned c) { return (c >> 16 & 0xFF) < 90 && (c >> 8 & 0xFF) < 140 && (c & 0xFF) > 170; }

struct Scenario {
    fs::path work;
    fs::path exe;
    Program program;
};

Scenario prepare(const char* name, const std::vector<std::pair<std::string, std::string>>& images,
                 const char* config) {
    Scenario s;
    s.work = g_root / name;
    s.exe = scratch_copy(g_program, s.work);
    for (const auto& [release, as] : images)
        fs::copy_file(g_images / ("dusk-abbey-" + release + ".nes"), s.work / as);
    if (config) std::ofstream(s.work / "config.ini") << config;
    return s;
}

void start(Scenario& s) {
    // The pointer rests in a corner, away from where the windows open.
    xtest_move_to(g_dpy, 2, 2);
    s.program.start(s.exe, {}, s.work);
}

// The window's close button, pressed again every few seconds as a player
// would while the program has not ended (wine passes the request on only to
// a window that is ready for it).
void close_game(Scenario& s, Window game) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        request_close(g_dpy, game);
        if (wait_for(8000, [&]() { return s.program.poll_exit(); })) return;
        std::printf("(the game window is still open: its close button again)\n");
    }
}

// The game's window opens; closing it ends the run with exit code 0, and the
// battery save tells which image the game ran on.
void expect_game(Scenario& s, const std::string& save, const std::string& what) {
    const Window game = wait_window(g_dpy, s.program, kGameTitle, kWindowWaitMs);
    check(game != 0, what + ": the game window opens");
    if (game) {
        keep(game, what + "_game", false);
        close_game(s, game);
    }
    const bool ended = s.program.wait_exit(60000);
    check(ended && s.program.exit_code() == 0,
          what + ": the game ends with exit code 0 (" + std::to_string(s.program.exit_code()) + ")");
    check(fs::exists(s.work / "saves" / save), what + ": the game ran on the image of " + save);
}

// The program ends without starting the game.
void expect_no_game(Scenario& s, const std::string& what) {
    const bool ended = s.program.wait_exit(60000);
    check(ended && s.program.exit_code() == 0, what + ": exit code 0 (" + std::to_string(s.program.exit_code()) + ")");
    check(!fs::exists(s.work / "saves"), what + ": the game did not start");
}

std::string program_errors(const Scenario& s) {
    std::string text = read_file(s.work / "stderr.txt");
    std::erase(text, '\r');
    return text;
}

void dialog_road() {
    Scenario s = prepare("dialog", {}, nullptr);
    const fs::path roms = s.work / "roms";
    fs::create_directories(roms);
    fs::copy_file(g_images / "dusk-abbey-retail.nes", roms / "My Copy.nes");
    std::ofstream(roms / "not the game.nes") << std::string(40000, '\0');
    start(s);

    Window dialog = wait_window(g_dpy, s.program, kDialogTitle, kWindowWaitMs);
    check(dialog != 0, "dialog: the open dialog titled \"Choose your Dusk Abbey ROM\" comes up");
    if (!dialog) {
        s.program.wait_exit(1000);
        return;
    }
    keep(dialog, "dialog");
    focus(dialog);
    xtest_type(g_dpy, windows_path(roms / "not the game.nes"));
    press_key(XK_Return);

    const Window warning = wait_window(g_dpy, s.program, kLauncherTitle, 60000);
    check(warning != 0, "dialog: a box titled \"Dusk Abbey NES PC\" answers a file that is not the game");
    if (warning) {
        const Picture p = keep(warning, "dialog_warning");
        check(count_matching(p, yellow) > 20, "dialog: the box carries the warning sign (dialog_warning.png)");
        focus(warning);
        press_key(XK_Return);
    }

    dialog = wait_window(g_dpy, s.program, kDialogTitle, 60000);
    check(dialog != 0, "dialog: the dialog comes up again after the warning");
    if (dialog) {
        keep(dialog, "dialog_again");
        focus(dialog);
        xtest_type(g_dpy, windows_path(roms / "My Copy.nes"));
        press_key(XK_Return);
    }
    expect_game(s, "DuskAbbey_retail.sav", "dialog");
    check(program_errors(s).find("That file is not a Dusk Abbey ROM this game knows.\n") != std::string::npos,
          "dialog: the warning's text on the error stream");
    const std::string ini = read_file(s.work / "config.ini");
    check(ini.find("RomPath = " + windows_path(roms / "My Copy.nes")) != std::string::npos,
          "dialog: config.ini remembers the chosen path");
}

void cancel_road() {
    Scenario s = prepare("cancel", {}, nullptr);
    start(s);
    const Window dialog = wait_window(g_dpy, s.program, kDialogTitle, kWindowWaitMs);
    check(dialog != 0, "cancel: the open dialog comes up");
    if (dialog) {
        focus(dialog);
        press_key(XK_Escape);
        const Window info = wait_window(g_dpy, s.program, kLauncherTitle, 60000);
        check(info != 0, "cancel: a box titled \"Dusk Abbey NES PC\" follows the cancel");
        if (info) {
            const Picture p = keep(info, "cancel_information");
            check(count_matching(p, blue) > 20 && count_matching(p, yellow) < 20,
                  "cancel: the box carries the information sign, not the warning (cancel_information.png)");
            focus(info);
            press_key(XK_Return);
        }
    }
    expect_no_game(s, "cancel");
    const std::string err = program_errors(s);
    check(err.find("No Dusk Abbey ROM was chosen.\n") != std::string::npos, "cancel: the information text");
    check(err.find("See README.txt.") != std::string::npos, "cancel: the Windows text, which names README.txt");
}

void single_image() {
    Scenario s = prepare("single", {{"retail", "Dusk Abbey (USA).nes"}}, nullptr);
    start(s);
    expect_game(s, "DuskAbbey_retail.sav", "single");
    check(find_window(g_dpy, DefaultRootWindow(g_dpy), kDialogTitle) == 0 &&
              find_window(g_dpy, DefaultRootWindow(g_dpy), kLauncherTitle) == 0,
          "single: neither the dialog nor the chooser");
}

// Which rows of the chooser show the selection bar (white at grid x 9, rows
// 16 units apart from y 40, at scale 3).
std::vector<bool> bars(const Picture& p, int rows) {
    std::vector<bool> out;
    for (int i = 0; i < rows; ++i) {
        const int y = (40 + 16 * i + 7) * 3;
        out.push_back(y < p.h && 27 < p.w && p.at(27, y) == 0xFFFFFF);
    }
    return out;
}

// The battery save the game left: which of the two releases it ran on.
std::string release_played(const Scenario& s) {
    const bool retail = fs::exists(s.work / "saves" / "DuskAbbey_retail.sav");
    const bool prototype = fs::exists(s.work / "saves" / "prototype.sav");
    return retail == prototype ? "?" : retail ? "retail" : "prototype";
}

// Two releases beside the program: the chooser, its first row chosen with
// Return; then again, Down, R (remember) and Return choose the other row.
// The order of the rows is the order the emulator lists the folder in.
void chooser() {
    std::string first_release;
    for (const bool second : {false, true}) {
        const std::string what = second ? "chooser (second row)" : "chooser (first row)";
        Scenario s = prepare(second ? "chooser_second" : "chooser_first",
                             {{"retail", "retail.nes"}, {"prototype", "prototype.nes"}}, nullptr);
        start(s);
        const Window win = wait_window(g_dpy, s.program, kLauncherTitle, kWindowWaitMs);
        check(win != 0, what + ": two releases beside the program bring the version chooser");
        if (win) {
            focus(win);
            const std::string shot = second ? "chooser" : "chooser_first";
            const Picture first = grab_until(g_dpy, win, g_root / (shot + ".png"), [](const Picture& p) {
                return bars(p, 3) == std::vector<bool>({true, false, false});
            });
            check(bars(first, 3) == std::vector<bool>({true, false, false}),
                  what + ": the first row is selected (" + shot + ".png)");
            if (second) {
                press_key(XK_Down);
                const Picture down = grab_until(g_dpy, win, g_root / "chooser_down.png", [](const Picture& p) {
                    return bars(p, 3) == std::vector<bool>({false, true, false});
                });
                check(bars(down, 3) == std::vector<bool>({false, true, false}), what + ": Down selects the second row");
                press_key(XK_r);
            }
            press_key(XK_Return);
        }
        const Window game = wait_window(g_dpy, s.program, kGameTitle, kWindowWaitMs);
        check(game != 0, what + ": the game window opens");
        if (game) close_game(s, game);
        const bool ended = s.program.wait_exit(60000);
        check(ended && s.program.exit_code() == 0, what + ": exit code 0 (" + std::to_string(s.program.exit_code()) + ")");
        const std::string played = release_played(s);
        const std::string ini = read_file(s.work / "config.ini");
        if (!second) {
            first_release = played;
            check(played != "?", what + ": the game ran on one release (" + played + ")");
            check(ini.find("Rom = ask\n") != std::string::npos, what + ": nothing remembered without R (Rom = ask)");
        } else {
            check(played != "?" && played != first_release,
                  what + ": the game ran on the other release (" + played + ", first row " + first_release + ")");
            check(ini.find("Rom = " + played + "\n") != std::string::npos,
                  what + ": R remembered the release played in config.ini");
        }
    }
}

void shift_road() {
    Scenario kept = prepare("remembered", {{"retail", "retail.nes"}, {"prototype", "prototype.nes"}},
                            "[Game]\nRom = retail\n");
    start(kept);
    expect_game(kept, "DuskAbbey_retail.sav", "remembered");

    // The player holds Shift while another program has the keyboard (as
    // Explorer has it at a double-click): the emulator keeps the keys' state
    // from the key events its own windows receive, so another program of
    // the session, Notepad, stands in for Explorer.
    Scenario s = prepare("shift", {{"retail", "retail.nes"}, {"prototype", "prototype.nes"}},
                         "[Game]\nRom = retail\n");
    Program explorer;
    fs::create_directories(g_root / "explorer");
    explorer.start("notepad", {}, g_root / "explorer");
    const Window other = wait_window(g_dpy, explorer, "Untitled - Notepad", kWindowWaitMs);
    check(other != 0, "shift: another program's window has the keyboard (Notepad)");
    if (other) focus(other);
    xtest_key(g_dpy, XK_Shift_L, true);
    sleep_ms(300);
    start(s);
    const Window win = wait_window(g_dpy, s.program, kLauncherTitle, kWindowWaitMs);
    xtest_key(g_dpy, XK_Shift_L, false);
    if (other) request_close(g_dpy, other);
    explorer.wait_exit(30000);
    // The chooser, told by its picture: the launcher's boxes share its title.
    Picture p;
    if (win) {
        focus(win);
        p = grab_until(g_dpy, win, g_root / "chooser_shift.png",
                       [](const Picture& q) { return bars(q, 3) == std::vector<bool>({true, false, false}); });
    }
    check(bars(p, 3) == std::vector<bool>({true, false, false}),
          "shift: Shift held at start brings the chooser back (chooser_shift.png)");
    if (win) {
        press_key(XK_Escape);
    } else {
        const Window game = find_window(g_dpy, DefaultRootWindow(g_dpy), kGameTitle);
        if (game) request_close(g_dpy, game);
    }
    expect_no_game(s, "shift");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: windows_launcher_driver EMULATOR PROGRAM IMAGE_DIR WORK\n");
        return 2;
    }
    setenv("CYC_PROGRAM_RUNNER", argv[1], 1);
    g_program = argv[2];
    g_images = argv[3];
    g_root = argv[4];
    fs::create_directories(g_root);
    g_dpy = open_display();
    if (!g_dpy) return 1;
    if (!xtest_available()) {
        std::printf("SKIPPED: no XTEST in this X server\n");
        return 0;
    }
    // One road, or all of them (in the order a new player meets them).
    const std::string only = std::getenv("CYC_ROAD") ? std::getenv("CYC_ROAD") : "";
    const std::vector<std::pair<const char*, void (*)()>> roads = {
        {"dialog", dialog_road}, {"cancel", cancel_road}, {"single", single_image},
        {"chooser", chooser},    {"shift", shift_road},
    };
    for (const auto& [name, road] : roads)
        if (only.empty() || only.find(name) != std::string::npos) road();
    XCloseDisplay(g_dpy);
    std::printf("%s\n", failures() ? "Windows launcher test FAILED" : "Windows launcher test passed");
    return failures() ? 1 : 0;
}
