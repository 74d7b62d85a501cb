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
// Before X11's headers, whose None is a macro.
#include "base/png_write.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int g_failures = 0;
Display* g_dpy = nullptr;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

template <typename Pred>
bool wait_for(int timeout_ms, Pred pred) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        sleep_ms(50);
    }
    return pred();
}

// XTEST, looked up at run time (Debian ships the library without its
// development files in the base set).
struct XTest {
    int (*key)(Display*, unsigned, Bool, unsigned long) = nullptr;
    int (*button)(Display*, unsigned, Bool, unsigned long) = nullptr;
    int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
    bool load() {
        void* lib = dlopen("libXtst.so.6", RTLD_NOW);
        if (!lib) return false;
        key = reinterpret_cast<decltype(key)>(dlsym(lib, "XTestFakeKeyEvent"));
        button = reinterpret_cast<decltype(button)>(dlsym(lib, "XTestFakeButtonEvent"));
        motion = reinterpret_cast<decltype(motion)>(dlsym(lib, "XTestFakeMotionEvent"));
        return key && button && motion;
    }
} g_xtest;

void key_down(KeySym sym, bool down) {
    g_xtest.key(g_dpy, XKeysymToKeycode(g_dpy, sym), down ? True : False, CurrentTime);
    XFlush(g_dpy);
}

void press_key(KeySym sym) {
    key_down(sym, true);
    sleep_ms(100);
    key_down(sym, false);
    sleep_ms(150);
}

Window find_window(Window w, const char* title) {
    XTextProperty prop{};
    if (XGetWMName(g_dpy, w, &prop) && prop.value) {
        const bool match = prop.nitems == std::strlen(title) && std::memcmp(prop.value, title, prop.nitems) == 0;
        XFree(prop.value);
        XWindowAttributes attr;
        if (match && XGetWindowAttributes(g_dpy, w, &attr) && attr.map_state == IsViewable) return w;
    }
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(g_dpy, w, &root_ret, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_window(children[i], title);
        if (children) XFree(children);
    }
    return found;
}

// The pointer to a point of the window, in pixels of the window; the window
// takes the keyboard too (there is no window manager to give it).
void move_pointer(Window win, int x, int y) {
    XSetInputFocus(g_dpy, win, RevertToParent, CurrentTime);
    int rx = 0, ry = 0;
    Window child;
    XTranslateCoordinates(g_dpy, win, DefaultRootWindow(g_dpy), x, y, &rx, &ry, &child);
    g_xtest.motion(g_dpy, -1, rx, ry, CurrentTime);
    XFlush(g_dpy);
    sleep_ms(150);
}

void click() {
    g_xtest.button(g_dpy, 1, True, CurrentTime);
    XFlush(g_dpy);
    sleep_ms(100);
    g_xtest.button(g_dpy, 1, False, CurrentTime);
    XFlush(g_dpy);
}

void request_close(Window win) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(g_dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(g_dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(g_dpy, win, False, NoEventMask, &ev);
    XFlush(g_dpy);
}

struct Picture {
    int w = 0, h = 0;
    std::vector<u32> px;  // 0xRRGGBB
    u32 at(int x, int y) const { return px[static_cast<size_t>(y) * w + x] & 0xFFFFFF; }
};

Picture grab(Window win, const fs::path& png) {
    Picture p;
    XWindowAttributes attr;
    if (!XGetWindowAttributes(g_dpy, win, &attr)) return p;
    XImage* img = XGetImage(g_dpy, win, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    if (!img) return p;
    p.w = attr.width;
    p.h = attr.height;
    p.px.resize(static_cast<size_t>(p.w) * p.h);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) p.px[static_cast<size_t>(y) * p.w + x] = XGetPixel(img, x, y) | 0xFF000000u;
    XDestroyImage(img);
    write_png_rgb(png.string(), p.px.data(), p.w, p.h);
    return p;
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

// Grabs until the picture passes `pred` or the time is up; the last grab is
// kept as the screenshot. A loaded machine can find the window by its title
// before it can be read, and draws a key's effect a little later.
template <typename Pred>
Picture grab_until(Window win, const fs::path& png, Pred pred, int timeout_ms = 5000) {
    Picture p = grab(win, png);
    wait_for(timeout_ms, [&]() {
        if (p.w > 0 && pred(p)) return true;
        p = grab(win, png);
        return p.w > 0 && pred(p);
    });
    return p;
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
    pid_t pid = 0;
    int status = 0;
    bool exited = false;
    bool poll() {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        return exited;
    }
    bool finish() {
        if (!wait_for(15000, [&] { return poll(); })) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        return true;
    }
    int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    std::string err() const { return read_file(work / "stderr.txt"); }
};

Run start(const fs::path& program, const fs::path& work) {
    // The pointer rests in a corner, away from where the chooser opens:
    // where the last window was it may lie on a row and select it.
    g_xtest.motion(g_dpy, -1, 2, 2, CurrentTime);
    XFlush(g_dpy);
    Run r;
    r.work = work;
    const fs::path exe = work / program.filename();
    r.pid = fork();
    if (r.pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(127);
        std::freopen((work / "stdout.txt").c_str(), "w", stdout);
        std::freopen((work / "stderr.txt").c_str(), "w", stderr);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (work / "audio.raw").c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        // No desktop portal or dialog program is wanted here.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", (work / "no-runtime").c_str(), 1);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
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

Window wait_window(Run& run, const char* title) {
    Window win = 0;
    wait_for(20000, [&] {
        win = find_window(DefaultRootWindow(g_dpy), title);
        return win != 0 || run.poll();
    });
    return win;
}

// The game window opens on the chosen image; closing it ends the run, and
// the battery save tells which image it was.
void expect_game_on(Run& run, const std::string& image_name, const std::string& what) {
    const Window game = wait_window(run, "dusk-abbey");
    check(game != 0, what + ": the game window opens");
    if (game) {
        sleep_ms(500);
        request_close(game);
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
    g_dpy = XOpenDisplay(nullptr);
    // Windows come and go while the test searches the tree (SDL's own
    // helper windows): a request about one that has just gone is no fault.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!g_dpy) {
        std::fprintf(stderr, "no X display (run under xvfb-run)\n");
        return 1;
    }
    if (!g_xtest.load()) {
        std::fprintf(stderr, "the XTEST library (libXtst.so.6) is missing\n");
        return 1;
    }
    const u32 green = 0xB8D808, orange = 0xD86000, white = 0xFCFCFC;

    // 1. Two versions, nothing remembered: the chooser; Down and Return.
    {
        const fs::path work = prepare(root, "keys", program, images, {"prototype", "retail"}, nullptr);
        const std::vector<std::string> rows = scan_order(work);
        Run run = start(program, work);
        const Window win = wait_window(run, "Dusk Abbey NES PC");
        check(win != 0, "keys: the chooser window titled \"Dusk Abbey NES PC\" opens");
        if (win) {
            move_pointer(win, 384, 30);  // over the title, away from the rows
            const Picture first = grab_until(win, root / "chooser.png", [](const Picture& p) {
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
            const Picture second = grab_until(win, root / "chooser_down.png", [](const Picture& p) {
                return bars(p, 3, 3) == std::vector<bool>({false, true, false});
            });
            check(bars(second, 3, 3) == std::vector<bool>({false, true, false}), "keys: Down selects the second row");
            press_key(XK_r);  // tick "Remember this choice"
            sleep_ms(200);
            grab(win, root / "chooser_remember.png");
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
        const Window win = wait_window(run, "Dusk Abbey NES PC");
        check(win != 0, "mouse: the chooser opens when the remembered Rom matches nothing");
        if (win) {
            grab_until(win, root / "chooser_hover.png",
                       [](const Picture& p) { return bars(p, 3, 3) == std::vector<bool>({true, false, false}); });
            move_pointer(win, 384, (40 + 16 * 1 + 8) * 3);
            const Picture hover = grab_until(win, root / "chooser_hover.png", [](const Picture& p) {
                return bars(p, 3, 3) == std::vector<bool>({false, true, false});
            });
            check(bars(hover, 3, 3) == std::vector<bool>({false, true, false}), "mouse: hovering selects the row");
            move_pointer(win, 384, (40 + 8) * 3);
            click();
        }
        expect_game_on(run, rows.size() == 2 ? rows[0] : "?", "mouse");
    }

    // 3. Quit: Up wraps to the Quit row, Space chooses it; the process ends
    //    with 0 and the game never starts.
    {
        const fs::path work = prepare(root, "quit", program, images, {"retail", "prototype"}, nullptr);
        Run run = start(program, work);
        const Window win = wait_window(run, "Dusk Abbey NES PC");
        check(win != 0, "quit: the chooser opens");
        if (win) {
            move_pointer(win, 384, 30);
            grab_until(win, root / "chooser_quit.png",
                       [](const Picture& p) { return bars(p, 3, 3) == std::vector<bool>({true, false, false}); });
            press_key(XK_Up);
            const Picture p = grab_until(win, root / "chooser_quit.png", [](const Picture& q) {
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
        check(find_window(DefaultRootWindow(g_dpy), "Dusk Abbey NES PC") == 0, "remembered: no chooser");

        const fs::path again = prepare(root, "shift", program, images, {"retail", "prototype"},
                                       "[Game]\nRom = retail\n");
        key_down(XK_Shift_L, true);
        Run held = start(program, again);
        const Window win = wait_window(held, "Dusk Abbey NES PC");
        key_down(XK_Shift_L, false);
        check(win != 0, "shift: holding Shift at start shows the chooser");
        if (win) {
            move_pointer(win, 384, 30);
            grab_until(win, root / "chooser_shift.png",
                       [](const Picture& p) { return bars(p, 3, 3) == std::vector<bool>({true, false, false}); });
            press_key(XK_Escape);
        }
        check(held.finish() && held.code() == 0, "shift: Escape ends with exit code 0");
        check(!fs::exists(again / "saves"), "shift: the game did not start");
    }

    XCloseDisplay(g_dpy);
    std::printf("%s\n", g_failures ? "launcher desktop test FAILED" : "launcher desktop test passed");
    return g_failures ? 1 : 0;
}
