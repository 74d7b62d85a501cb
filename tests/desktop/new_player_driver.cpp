// What a new player trips over, played in a real X server (Xvfb) with real
// pointer, button and key events (XTEST), on the game program with the
// stand-in image. Two sessions in one folder:
//
// 1. The verb after the menu: the pointer rests on the lantern (the hover
//    shows TAKE LANTERN), Escape opens the menu and Escape closes it, the
//    pointer moves to the door: the sentence line must read the door's own
//    verb as before the menu (not TAKE DOOR), and a click opens the door
//    (another room's name). F12 is confirmed on screen ("SAVED <name>"): a
//    screenshot taken right after another shows the message.
// 2. A second session in the same folder: its first F12 goes on after the
//    first session's highest number, passes over a link planted at the next
//    name without writing through it, and leaves every earlier picture as
//    it was.
//
//   new_player_driver PROGRAM IMAGE WORKDIR
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
// The screenshots stay in WORKDIR.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

// One text row of the picture as a mask of its white pixels, columns 2..29.
std::string row_mask(const Picture& p, int row) {
    std::string m;
    if (p.w != 256 || p.h != 240) return m;
    for (int y = row * 8; y < row * 8 + 8; ++y)
        for (int x = 16; x < 240; ++x) m += p.white(x, y) ? '#' : '.';
    return m;
}

int ink(const std::string& mask) { return static_cast<int>(std::count(mask.begin(), mask.end(), '#')); }

// The numbered screenshots in the folder and their bytes.
std::map<std::string, std::string> screenshots(const fs::path& work) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(work)) {
        const std::string name = e.path().filename().string();
        // The finished pictures only, not a temporary still being written.
        const bool numbered = name.size() >= 17 && name.rfind("cyc_shot_", 0) == 0 &&
                              name.compare(name.size() - 4, 4, ".png") == 0 &&
                              name.find_first_not_of("0123456789", 9) == name.size() - 4;
        if (numbered && !fs::is_symlink(e.path())) out[name] = read_file(e.path());
    }
    return out;
}

// What the window shows now, as RGB bytes.
std::string window_pixels(Display* dpy, Window win) {
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(dpy, win, &attr)) return {};
    XImage* img = XGetImage(dpy, win, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    if (!img) return {};
    std::string rgb;
    rgb.reserve(static_cast<size_t>(attr.width) * attr.height * 3);
    for (int y = 0; y < attr.height; ++y)
        for (int x = 0; x < attr.width; ++x) {
            const unsigned long px = XGetPixel(img, x, y);
            rgb += static_cast<char>(px >> 16 & 0xFF);
            rgb += static_cast<char>(px >> 8 & 0xFF);
            rgb += static_cast<char>(px & 0xFF);
        }
    XDestroyImage(img);
    return rgb;
}

size_t differing_bytes(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() + b.size();
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

struct Session {
    Display* dpy;
    Window win = 0;
    fs::path work;
    Program* program;
    int scale = 1, root_x = 0, root_y = 0;  // picture pixel -> screen pixel

    bool show() {
        win = wait_window(dpy, *program, "dusk-abbey");
        check(win != 0, "the window titled dusk-abbey is shown");
        if (!win) return false;
        XWindowAttributes attr{};
        XGetWindowAttributes(dpy, win, &attr);
        scale = std::max(1, std::min(attr.width / 256, attr.height / 240));
        Window child = 0;
        XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), (attr.width - 256 * scale) / 2,
                              (attr.height - 240 * scale) / 2, &root_x, &root_y, &child);
        sleep_ms(1500);
        XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
        XFlush(dpy);
        return true;
    }
    // The real pointer over a picture pixel, moved in two steps so that
    // the window sees motion.
    void point_at(int x, int y) {
        const int sx = root_x + x * scale + scale / 2, sy = root_y + y * scale + scale / 2;
        xtest_move_to(dpy, sx + 2, sy);
        sleep_ms(50);
        xtest_move_to(dpy, sx, sy);
        sleep_ms(400);
    }
    // F12 and the file it wrote (the newest numbered one), decoded.
    Picture shot(std::string* written = nullptr) {
        const auto before = screenshots(work);
        xtest_tap(dpy, XK_F12);
        std::string name;
        wait_for(5000, [&]() {
            for (const auto& [n, bytes] : screenshots(work))
                if (!before.count(n) && !bytes.empty()) name = n;
            return !name.empty() || program->poll_exit();
        });
        Picture p;
        if (!name.empty()) {
            sleep_ms(100);
            read_png(work / name, &p);
        }
        if (written) *written = name;
        return p;
    }
    // A picture without the previous screenshot's on-screen message (it
    // shows for two seconds).
    Picture quiet_shot(std::string* written = nullptr) {
        sleep_ms(2300);
        return shot(written);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: new_player_driver PROGRAM IMAGE WORKDIR\n");
        return 2;
    }
    const fs::path program_path = argv[1], image = argv[2], work = argv[3];
    const fs::path exe = scratch_copy(program_path, work);
    std::ofstream(work / "config.ini") << "[Display]\nWindowScale = 2\n[Game]\nSplash = 0\nMouseSpeed = 100\n";
    Display* dpy = open_display();
    if (!dpy) return 1;
    if (!xtest_available()) {
        std::printf("FAILED: the XTEST extension's library (libXtst.so.6) is missing\n");
        return 1;
    }

    // --- Session 1: the verb after the menu ---------------------------------------
    Program first;
    first.start(exe, image, work);
    Session s{dpy, 0, work, &first};
    if (s.show()) {
        s.point_at(128, 20);
        xtest_tap(dpy, XK_space);  // Start on the title screen
        sleep_ms(1500);

        s.point_at(200, 108);  // the door
        const Picture door = s.quiet_shot();
        const std::string door_verb = row_mask(door, 21), cloister = row_mask(door, 2);
        check(ink(door_verb) > 20, "the hover names the door's verb on the sentence line");

        s.point_at(52, 140);  // the lantern
        const Picture lantern = s.quiet_shot();
        const std::string lantern_verb = row_mask(lantern, 21);
        check(ink(lantern_verb) > 20 && lantern_verb != door_verb, "the hover names the lantern's verb (TAKE)");

        xtest_tap(dpy, XK_Escape);
        sleep_ms(600);
        const Picture menu = s.shot();
        check(count_colour(menu, 0xB8D808) > 100, "Escape opened the menu");
        xtest_tap(dpy, XK_Escape);
        sleep_ms(600);

        s.point_at(200, 108);  // the door again
        const Picture after = s.quiet_shot();
        check(row_mask(after, 21) == door_verb,
              "after the menu the sentence line names the door's own verb again, not TAKE DOOR");
        xtest_click(dpy, 1);
        bool opened = false;
        for (int tries = 0; tries < 6 && !opened; ++tries) {
            const Picture room = s.quiet_shot();
            opened = ink(row_mask(room, 2)) > 20 && row_mask(room, 2) != cloister;
        }
        check(opened, "the click on the door opens it: another room's name is shown");

        // F12 is confirmed in the window: once the last screenshot's
        // message has gone (the window changes; its time is counted in
        // frames, which a loaded machine shows more slowly), a new F12
        // brings a message back, and a screenshot right after it carries it.
        const std::string with_old = window_pixels(dpy, s.win);
        std::string plain_window;
        wait_for(15000, [&]() {
            plain_window = window_pixels(dpy, s.win);
            return differing_bytes(plain_window, with_old) > 0;
        });
        std::string name1, name2;
        s.shot(&name1);
        sleep_ms(300);
        const std::string confirmed = window_pixels(dpy, s.win);
        check(!name1.empty() && !plain_window.empty() && differing_bytes(plain_window, confirmed) > 150,
              "the window confirms " + name1 + " on screen (" +
                  std::to_string(differing_bytes(plain_window, confirmed)) + " bytes of the window changed)");
        s.shot(&name2);
        std::printf("look: %s, taken while the confirmation of %s shows, leaves it out\n", name2.c_str(), name1.c_str());
        std::fflush(stdout);

        // The progress is unsaved: the first close opens the exit page, the
        // second one quits.
        request_close(dpy, s.win);
        sleep_ms(800);
        request_close(dpy, s.win);
    }
    check(first.wait_exit(15000), "the first session ends on the close requests");
    const std::string out1 = read_file(work / "stdout.txt");
    check(out1.find("saved cyc_shot_0000.png\n") != std::string::npos, "the first session began at cyc_shot_0000.png");

    // --- Session 2: the same folder, a link planted at the next name -------------------
    const auto kept = screenshots(work);
    long highest = -1;
    for (const auto& [n, bytes] : kept) highest = std::max(highest, std::stol(n.substr(9, n.size() - 13)));
    char planted[48], expected[48];
    std::snprintf(planted, sizeof planted, "cyc_shot_%04ld.png", highest + 1);
    std::snprintf(expected, sizeof expected, "cyc_shot_%04ld.png", highest + 2);
    std::ofstream(work / "victim.txt") << "untouched";
    fs::create_symlink(work / "victim.txt", work / planted);

    Program second;
    second.start(exe, image, work);
    Session t{dpy, 0, work, &second};
    if (t.show()) {
        std::string name;
        const Picture title = t.shot(&name);
        check(name == expected, std::string("the second session's first F12 wrote ") + expected + " (got " +
                                    (name.empty() ? "nothing" : name) + ")");
        check(title.w == 256 && title.h == 240, "it is the 256 x 240 picture");
        request_close(dpy, t.win);
    }
    check(second.wait_exit(15000), "the second session ends on the close request");
    bool all_kept = true;
    for (const auto& [n, bytes] : kept) all_kept = all_kept && read_file(work / n) == bytes;
    check(!kept.empty() && all_kept, "every picture of the first session is as it was (" +
                                         std::to_string(kept.size()) + " files)");
    check(fs::is_symlink(work / planted) && read_file(work / "victim.txt") == "untouched",
          std::string("the link planted at ") + planted + " was passed over, not written through");

    XCloseDisplay(dpy);
    std::printf("%d failure(s)\n", failures());
    return failures() == 0 ? 0 : 1;
}
