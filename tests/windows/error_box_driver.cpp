// The Windows game program started under the emulator as a double-click
// starts it (start_detached.exe: no standard handles) with --help, in the
// X server the Windows test session runs in: the usage text must come up
// as a real message box, found by its title "Dusk Abbey", and a player's
// Return (XTEST) closes it; the program then ends with exit code 2. The
// box's picture stays in WORK/box.png.
//
//   windows_error_box_driver EMULATOR STARTER PROGRAM WORK
// Before X11's headers, whose None macro would replace an enumerator.
#include "base/png_write.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

// The window's picture as a PNG, and how many colours it holds.
size_t keep_picture(Display* dpy, Window win, const fs::path& png) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy, win, &attr)) return 0;
    XImage* img = XGetImage(dpy, win, 0, 0, attr.width, attr.height, AllPlanes, ZPixmap);
    if (!img) return 0;
    std::vector<u32> px(static_cast<size_t>(attr.width) * attr.height);
    std::set<u32> colours;
    for (int y = 0; y < attr.height; ++y)
        for (int x = 0; x < attr.width; ++x) {
            const u32 p = static_cast<u32>(XGetPixel(img, x, y)) | 0xFF000000u;
            px[static_cast<size_t>(y) * attr.width + x] = p;
            colours.insert(p);
        }
    XDestroyImage(img);
    write_png_rgb(png.string(), px.data(), attr.width, attr.height);
    return colours.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: windows_error_box_driver EMULATOR STARTER PROGRAM WORK\n");
        return 2;
    }
    const std::string emulator = argv[1], starter = argv[2];
    const fs::path work = argv[4];
    const fs::path exe = scratch_copy(argv[3], work);
    Display* dpy = open_display();
    if (!dpy) return 1;
    if (!xtest_available()) {
        std::printf("SKIPPED: no XTEST in this X server\n");
        return 0;
    }

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(127);
        std::freopen((work / "stdout.txt").c_str(), "w", stdout);
        std::freopen((work / "stderr.txt").c_str(), "w", stderr);
        unsetenv("DUSK_ABBEY_BOX_FILE");
        unsetenv("SDL_VIDEODRIVER");
        execl(emulator.c_str(), emulator.c_str(), starter.c_str(), "120", exe.c_str(), "--help",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool exited = false;
    auto poll = [&]() {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        return exited;
    };

    Window box = 0;
    wait_for(90000, [&]() {
        box = find_window(dpy, DefaultRootWindow(dpy), "Dusk Abbey");
        return box != 0 || poll();
    });
    check(box != 0, "a window titled \"Dusk Abbey\" comes up for --help started as from Explorer");
    if (box) {
        sleep_ms(1000);  // drawn
        const size_t colours = keep_picture(dpy, box, work / "box.png");
        check(colours >= 2, "the box has a picture (" + std::to_string(colours) + " colours, box.png)");
        check(!poll(), "the program waits while the box is up");
        XSetInputFocus(dpy, box, RevertToParent, CurrentTime);
        XSync(dpy, False);
        sleep_ms(300);
        xtest_tap(dpy, XK_Return);
    }
    const bool ended = wait_for(60000, poll);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    check(ended, "the program ends once the box is closed");
    check(ended && WIFEXITED(status) && WEXITSTATUS(status) == 2,
          "exit code 2 (" + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    XCloseDisplay(dpy);
    return failures() == 0 ? 0 : 1;
}
