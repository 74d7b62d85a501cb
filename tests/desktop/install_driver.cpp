// The installed game played by an ordinary player in a real X server (Xvfb):
// the program from the package, run as a user who owns nothing but their
// home. Keys are real XTEST key presses, held about a tenth of a second.
//
//   install_driver PROGRAM IMAGE WORKDIR CONFIG_DIR DATA_DIR
//
// First run, as "Open with" starts it (the image as its argument): the
// window shows, a key skips the splash and Return starts the game, F12 takes
// a screenshot, the menu's Save State writes slot 1, closing the window ends
// the program with 0. Checks: the player's folders did not exist before and
// exist afterwards, owned by the player; config.ini is in CONFIG_DIR; the
// slot with its thumbnail, the battery save and the screenshot are in
// DATA_DIR; the current directory (WORKDIR) holds only the program's output.
// Second run, without an argument, after the player put the image into
// DATA_DIR: the launcher finds it there, the game's window shows, and the
// battery save takes the release's name the launcher gives it.
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
// The screenshot is copied into WORKDIR as game.png.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

bool owned_by_me(const fs::path& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 && st.st_uid == getuid();
}

// Every file and folder under dir, relative to it.
std::set<std::string> tree(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(fs::relative(it->path(), dir).string());
    return out;
}

// Waits for the game's window, gives it the keyboard and puts the pointer
// over it, as a player's click into the window would.
Window show_and_focus(Display* dpy, Program& program) {
    const Window win = wait_window(dpy, program, "dusk-abbey");
    const bool shown = win != 0;
    check(shown, "the window titled dusk-abbey is shown");
    if (!shown) return 0;
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, win, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), a.width / 2, a.height / 2, &x, &y, &child);
    xtest_move_to(dpy, x, y);
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XFlush(dpy);
    sleep_ms(300);
    return win;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: install_driver PROGRAM IMAGE WORKDIR CONFIG_DIR DATA_DIR\n");
        return 2;
    }
    const fs::path exe = argv[1], image = argv[2], work = argv[3], config = argv[4], data = argv[5];
    Display* dpy = open_display();
    if (!dpy) return 1;
    if (!xtest_available()) {
        std::fprintf(stderr, "FAILED: XTEST is not available (libXtst.so.6)\n");
        return 1;
    }
    check(!fs::exists(config) && !fs::exists(data), "a new player: no settings or data folder yet");
    const std::set<std::string> work_before = tree(work);

    const fs::path slot = data / "DuskAbbey.retail.slot1.state", thumb = data / "DuskAbbey.retail.slot1.thumb";
    const fs::path shot = data / "screenshots" / "cyc_shot_0000.png";

    Program first;
    first.start(exe, image, work);
    if (show_and_focus(dpy, first)) {
        sleep_ms(1500);
        xtest_tap(dpy, XK_space);  // past the splash
        sleep_ms(1500);
        xtest_tap(dpy, XK_Return);  // Start on the title screen
        sleep_ms(2500);
        xtest_tap(dpy, XK_Right);
        xtest_tap(dpy, XK_F12);
        check(wait_for(5000, [&]() { return fs::exists(shot) || first.poll_exit(); }) && fs::exists(shot),
              "F12 wrote the screenshot into the data folder's screenshots: " + shot.string());
        int w = 0, h = 0;
        std::string rgb;
        sleep_ms(200);
        check(fs::exists(shot) && decode_png_rgb(read_file(shot), &w, &h, &rgb) && w == 256 && h == 240,
              "the screenshot is the 256 x 240 game picture");
        if (fs::exists(shot)) fs::copy_file(shot, work / "game.png", fs::copy_options::overwrite_existing);

        // Save State to slot 1 through the in-game menu.
        xtest_tap(dpy, XK_Escape);
        xtest_tap(dpy, XK_Down);
        xtest_tap(dpy, XK_Return);  // the Save State page, the first empty slot selected
        sleep_ms(300);
        xtest_tap(dpy, XK_Return);  // slot 1 is empty: saved at once
        check(wait_for(5000, [&]() { return fs::exists(slot) && fs::exists(thumb); }),
              "slot 1 and its thumbnail are in the data folder: " + slot.string());
        xtest_tap(dpy, XK_Return);  // back on page 0, Resume Game selected
        xtest_tap(dpy, XK_Return);  // resume

        Window win = find_window(dpy, DefaultRootWindow(dpy), "dusk-abbey");
        if (win) request_close(dpy, win);
        // With progress the slot does not hold, closing asks first; Escape
        // there saves to the page's slot and quits.
        if (!wait_for(3000, [&]() { return first.poll_exit(); })) xtest_tap(dpy, XK_Escape);
    }
    check(first.wait_exit(15000) && first.exit_code_zero(), "the first run ends with exit code 0");
    if (failures()) std::fputs(read_file(work / "stderr.txt").c_str(), stdout);

    check(fs::is_directory(config) && owned_by_me(config), "the settings folder was made, owned by the player");
    check(fs::is_directory(data) && owned_by_me(data), "the data folder was made, owned by the player");
    check(fs::exists(config / "config.ini") && owned_by_me(config / "config.ini"), "config.ini is in the settings folder");
    bool battery_save = false;
    for (const std::string& name : tree(data / "saves")) battery_save = battery_save || fs::path(name).extension() == ".sav";
    check(battery_save, "the battery save is in the data folder's saves");
    const std::set<std::string> saves_first = tree(data / "saves");
    for (const std::string& name : tree(data))
        check(owned_by_me(data / name), "owned by the player: " + (data / name).string());
    std::set<std::string> written = tree(work);
    for (const std::string& name : work_before) written.erase(name);
    written.erase("stdout.txt");
    written.erase("stderr.txt");
    written.erase("audio.raw");
    written.erase("game.png");
    std::string extra;
    for (const std::string& name : written) extra += " " + name;
    check(written.empty(), "nothing else in the current directory" + (extra.empty() ? "" : ":" + extra));

    // The player puts the image into the data folder and starts the game from
    // the menu entry, without an argument: the launcher finds it there.
    fs::copy_file(image, data / "dusk-abbey-retail.nes", fs::copy_options::overwrite_existing);
    // The battery save is replaced as a whole (a new file) when a run ends.
    struct stat save_before {};
    const bool had_save = ::stat((data / "saves" / "DuskAbbey_retail.sav").c_str(), &save_before) == 0;
    Program second;
    second.start(exe, "", work);
    if (Window win = show_and_focus(dpy, second)) {
        sleep_ms(1500);
        request_close(dpy, win);
        if (!wait_for(3000, [&]() { return second.poll_exit(); })) xtest_tap(dpy, XK_Escape);
    }
    check(second.wait_exit(15000) && second.exit_code_zero(),
          "the second run (image found in the data folder) ends with exit code 0");
    // The launcher names the battery save after the release it identified,
    // the same name the command-line run used: the second run writes that
    // save anew (a new file), and no save under another name appears.
    std::set<std::string> saves_new = tree(data / "saves");
    for (const std::string& name : saves_first) saves_new.erase(name);
    std::string names;
    for (const std::string& name : saves_new) names += " " + name;
    check(saves_new.empty(), "the launcher's run used no other battery save name" + names);
    struct stat save_after {};
    const bool has_save = ::stat((data / "saves" / "DuskAbbey_retail.sav").c_str(), &save_after) == 0;
    check(had_save && has_save && save_after.st_ino != save_before.st_ino,
          "the launcher's run wrote the release's battery save again (it ran the image from the data folder)");
    if (failures()) std::fputs(read_file(work / "stderr.txt").c_str(), stdout);

    XCloseDisplay(dpy);
    std::printf("%s\n", failures() ? "install_driver: FAILED" : "install_driver: all checks passed");
    return failures() ? 1 : 0;
}
