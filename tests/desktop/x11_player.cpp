#include "x11_player.h"

#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace x11_player {

namespace {
int g_failures = 0;
}

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

int failures() { return g_failures; }

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

Window find_window(Display* dpy, Window w, const char* title) {
    // SDL stores the title as UTF8_STRING, which XFetchName does not return;
    // for an ASCII title the property bytes are the text itself.
    XTextProperty prop{};
    if (XGetWMName(dpy, w, &prop) && prop.value) {
        const bool match = prop.nitems == std::strlen(title) &&
                           std::memcmp(prop.value, title, prop.nitems) == 0;
        XFree(prop.value);
        XWindowAttributes attr;
        if (match && XGetWindowAttributes(dpy, w, &attr) && attr.map_state == IsViewable) return w;
    }
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, w, &root_ret, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_window(dpy, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

void send_key(Display* dpy, Window win, KeySym sym, bool press) {
    XKeyEvent ev{};
    ev.type = press ? KeyPress : KeyRelease;
    ev.display = dpy;
    ev.window = win;
    ev.root = DefaultRootWindow(dpy);
    ev.subwindow = None;
    ev.time = CurrentTime;
    ev.same_screen = True;
    ev.keycode = XKeysymToKeycode(dpy, sym);
    XSendEvent(dpy, win, True, press ? KeyPressMask : KeyReleaseMask, reinterpret_cast<XEvent*>(&ev));
    XFlush(dpy);
}

void tap_key(Display* dpy, Window win, KeySym sym) {
    send_key(dpy, win, sym, true);
    sleep_ms(100);
    send_key(dpy, win, sym, false);
    sleep_ms(150);
}

void request_close(Display* dpy, Window win) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, win, False, NoEventMask, &ev);
    XFlush(dpy);
}

void Program::start(const std::filesystem::path& exe, const std::filesystem::path& image,
                    const std::filesystem::path& work) {
    const std::filesystem::path out_path = work / "stdout.txt", err_path = work / "stderr.txt";
    const std::filesystem::path audio = work / "audio.raw";
    exited = false;
    status = 0;
    pid = fork();
    if (pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(127);
        std::freopen(out_path.c_str(), "w", stdout);
        std::freopen(err_path.c_str(), "w", stderr);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        execl(exe.c_str(), exe.c_str(), image.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

bool Program::poll_exit() {
    if (!exited && pid > 0 && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    return exited;
}

bool Program::wait_exit(int timeout_ms) {
    if (wait_for(timeout_ms, [this]() { return poll_exit(); })) return true;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    exited = true;
    return false;
}

bool Program::exit_code_zero() const { return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace x11_player
