// The file dialog road with the real dialog program, in a real X server
// (Xvfb): the game program starts with no image beside it and nothing
// remembered, the desktop portal is out of reach (no session bus), so zenity's
// file chooser opens. The player works it with real keys through XTEST:
//   - Escape: nothing is chosen; the information box (SDL's, titled "Dusk
//     Abbey NES PC") says so, its text is also on standard error, Return
//     dismisses it and the program ends with exit code 0 without starting
//     the game;
//   - Ctrl+L, the image's path typed key by key, Return: the game window
//     opens on that image and config.ini remembers it as RomPath.
// Pictures of the dialog and the box are kept in WORKDIR.
//
//   file_dialog_driver PROGRAM IMAGE WORKDIR
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
// When zenity cannot be started at all the test says "SKIPPED:" and why.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "x11_player.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

constexpr const char* kDialogTitle = "Choose your Dusk Abbey ROM";
constexpr const char* kBoxTitle = "Dusk Abbey NES PC";

// Why zenity cannot run here, or "" when it can (it answers --version).
std::string zenity_unavailable() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("zenity"), const_cast<char*>("--version"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, "zenity", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "zenity is not on PATH (scripts/install-deps.sh installs it)";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "zenity --version failed";
    return "";
}

// The program with no argument in its own folder, as a player starts it;
// the portal's session bus out of reach and GTK kept inside the work folder.
struct Run {
    fs::path work;
    Program program;
    bool poll_exit() { return program.poll_exit(); }
    bool wait_exit(int timeout_ms) { return program.wait_exit(timeout_ms); }
    bool code_zero() const { return program.exit_code_zero(); }
};

Run start(const fs::path& program, const fs::path& work) {
    Run run;
    run.work = work;
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work / "bin");
    fs::create_directories(work / "home");
    fs::copy_file(program, work / "bin" / "dusk-abbey");
    run.program.cwd = work / "bin";
    run.program.start(work / "bin" / "dusk-abbey", {}, work,
                      {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + (work / "no-runtime").string(),
                       "HOME=" + (work / "home").string(), "NO_AT_BRIDGE=1", "GTK_USE_PORTAL=0"});
    return run;
}

// Waits for the dialog, gives it the keyboard and keeps its picture.
Window dialog_shown(Display* dpy, Run& run, const std::string& what, const fs::path& png) {
    const Window dialog = wait_window(dpy, run.program, kDialogTitle, 30000);
    check(dialog != 0, what + ": zenity's file chooser titled \"" + kDialogTitle + "\" opens");
    if (!dialog) return 0;
    sleep_ms(1500);  // its folder listing fills in
    // No window manager hands out the focus: the player's click would.
    XSetInputFocus(dpy, dialog, RevertToParent, CurrentTime);
    XFlush(dpy);
    sleep_ms(300);
    const Picture p = grab_window(dpy, dialog);
    const bool kept = p.w > 0 && write_png(png, p);
    check(kept && p.w > 200 && p.h > 150,
          what + ": the dialog's picture is kept (" + std::to_string(p.w) + " x " + std::to_string(p.h) + ")");
    return dialog;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: file_dialog_driver PROGRAM IMAGE WORKDIR\n");
        return 2;
    }
    const fs::path program = argv[1], image = argv[2], root = argv[3];
    const std::string why = zenity_unavailable();
    if (!why.empty()) {
        std::printf("SKIPPED: %s\n", why.c_str());
        return 0;
    }
    Display* dpy = open_display();
    if (!dpy) return 1;
    if (!xtest_available()) {
        std::fprintf(stderr, "the XTEST library (libXtst.so.6) is missing\n");
        return 1;
    }
    std::error_code ec;
    fs::create_directories(root);

    // 1. Escape in the dialog: the information box, then the end.
    {
        Run run = start(program, root / "cancel");
        const Window dialog = dialog_shown(dpy, run, "cancel", root / "dialog_cancel.png");
        if (dialog) xtest_tap(dpy, XK_Escape);
        const Window box = wait_window(dpy, run.program, kBoxTitle, 10000);
        check(box != 0, std::string("cancel: the information box titled \"") + kBoxTitle + "\" opens");
        if (box) {
            sleep_ms(500);
            write_png(root / "info_box.png", grab_window(dpy, box));
            XSetInputFocus(dpy, box, RevertToParent, CurrentTime);
            XFlush(dpy);
            sleep_ms(200);
            xtest_tap(dpy, XK_Return);
        }
        check(run.wait_exit(10000), "cancel: the program ends once the box is dismissed");
        check(run.code_zero(), "cancel: exit code 0");
        const std::string err = read_file(run.work / "stderr.txt");
        check(err.find("\nNo Dusk Abbey ROM was chosen.\n") != std::string::npos ||
                  err.rfind("No Dusk Abbey ROM was chosen.\n", 0) == 0,
              "cancel: the information text");
        // This system ships no README.txt: the text says how to pass the image.
        check(err.find("README.txt") == std::string::npos &&
                  err.find("start the program with the ROM's path: dusk-abbey /path/to/game.nes\n") !=
                      std::string::npos,
              "cancel: it names the command line, not a README.txt this system lacks");
        check(!fs::exists(run.work / "bin" / "saves"), "cancel: the game did not start");
        check(find_window(dpy, DefaultRootWindow(dpy), kDialogTitle) == 0, "cancel: the dialog is gone");
    }

    // 2. Ctrl+L, the path typed, Return: the game on that image.
    {
        const fs::path work = root / "choose";
        Run run = start(program, work);
        const fs::path elsewhere = work / "elsewhere dir";
        fs::create_directories(elsewhere);
        const fs::path chosen = elsewhere / "My Copy (USA).nes";
        fs::copy_file(image, chosen);
        const Window dialog = dialog_shown(dpy, run, "choose", root / "dialog_open.png");
        if (dialog) {
            xtest_control_tap(dpy, XK_l);
            sleep_ms(400);
            xtest_type(dpy, chosen.string());
            sleep_ms(500);
            write_png(root / "dialog_typed.png", grab_window(dpy, dialog));
            xtest_tap(dpy, XK_Return);
        }
        const Window game = wait_window(dpy, run.program, "dusk-abbey", 20000);
        check(game != 0, "choose: the game window opens");
        const std::string config = read_file(work / "bin" / "config.ini");
        check(config.find("\nRomPath = " + chosen.string() + "\n") != std::string::npos,
              "choose: config.ini remembers RomPath = " + chosen.string());
        if (game) {
            sleep_ms(1500);
            request_close(dpy, game);
        }
        check(run.wait_exit(10000), "choose: the program ends when its window is closed");
        check(run.code_zero(), "choose: exit code 0");
        check(read_file(work / "stdout.txt").find("ppu: implementation=LLE") != std::string::npos,
              "choose: the machine ran");
        if (failures()) std::printf("--- stderr ---\n%s--------------\n", read_file(work / "stderr.txt").c_str());
    }
    XCloseDisplay(dpy);
    std::printf("%s\n", failures() ? "file dialog test FAILED" : "file dialog test passed");
    return failures() ? 1 : 0;
}
