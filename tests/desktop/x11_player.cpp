/*
 * Starts a program as a child process, finds its window by title, feeds it keys, clicks and close
 * requests, and reads back what it drew as RGB pictures. Input goes one of two ways: events sent
 * straight to a given window, or the XTest functions, loaded at run time, which act on the display
 * as a real keyboard and mouse would. Program::start comes first, then wait_window, whose result
 * the window-based senders need. Waits for a window or a screenshot also poll the child, so its
 * early exit ends them. Results passed to check add up in one counter that failures() reports.
 */
#include "x11_player.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace x11_player {

namespace {
int g_failures = 0;
}

// Flushed at once, so that the line survives a later crash and start() does not fork with it still
// in the buffer, where the child would inherit a copy.
void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

int failures() { return g_failures; }

// Empties work first, so a config file must be written after this call. Errors of the removal are
// ignored, but a failing directory creation or copy throws, also when an old copy of the program
// is still there.
std::filesystem::path scratch_copy(const std::filesystem::path& program, const std::filesystem::path& work) {
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    std::filesystem::create_directories(work);
    const std::filesystem::path exe = work / program.filename();
    std::filesystem::copy_file(program, exe);
    return exe;
}

namespace {
// Xlib's default handler ends the process. A window may vanish between being found and being used,
// and that must not stop the driver.
int ignore_x_error(Display*, XErrorEvent* e) {
    std::printf("(X error %d ignored)\n", e->error_code);
    return 0;
}
}  // namespace

Display* open_display() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no X display (run under xvfb-run)\n");
        return nullptr;
    }
    XSetErrorHandler(ignore_x_error);
    return dpy;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Searches depth first from w itself and returns the first window with exactly this title that is
// viewable, meaning it and its ancestors are mapped; 0 when there is none.
Window find_window(Display* dpy, Window w, const char* title) {
    // SDL stores the title as UTF8_STRING, which XFetchName does not return;
    // for an ASCII title the property bytes are the text itself.
    XTextProperty prop{};
    if (XGetWMName(dpy, w, &prop) && prop.value) {
        // The lengths are compared first, so a title that merely begins with the wanted text does
        // not match.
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

// Names its target window, so keyboard focus plays no part in where the server delivers it. Events
// carry keycodes, hence the lookup; the modifier state stays zero.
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

// Held for 100 ms, about six frames at 60 per second, so that a program sampling its keys once a
// frame sees the press. The pause after it keeps repeated taps apart.
void tap_key(Display* dpy, Window win, KeySym sym) {
    send_key(dpy, win, sym, true);
    sleep_ms(100);
    send_key(dpy, win, sym, false);
    sleep_ms(150);
}

// Sends the message a window manager sends for the close button. The program decides what to do
// with it, so it may ask the player something first and need a second request.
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

void send_button(Display* dpy, Window win, int x, int y, unsigned button, bool press) {
    XButtonEvent ev{};
    ev.type = press ? ButtonPress : ButtonRelease;
    ev.display = dpy;
    ev.window = win;
    ev.root = DefaultRootWindow(dpy);
    ev.time = CurrentTime;
    ev.x = x;
    ev.y = y;
    ev.button = button;
    ev.same_screen = True;
    XSendEvent(dpy, win, True, press ? ButtonPressMask : ButtonReleaseMask, reinterpret_cast<XEvent*>(&ev));
    XFlush(dpy);
}

void click_window(Display* dpy, Window win, int x, int y, unsigned button) {
    // Goes two pixels to the right first: warping to where the pointer already rests would cause
    // no motion event, and the program might not learn the position.
    XWarpPointer(dpy, None, win, 0, 0, 0, 0, x + 2, y);
    XFlush(dpy);
    sleep_ms(50);
    XWarpPointer(dpy, None, win, 0, 0, 0, 0, x, y);
    XFlush(dpy);
    sleep_ms(150);
    for (const bool press : {true, false}) {
        send_button(dpy, win, x, y, button, press);
        sleep_ms(100);
    }
}

// Turns a point of the 256 x 240 picture into window coordinates, for a picture scaled to fit and
// centred. In a 600 x 480 window f is 2 and the side bars are 44 wide, so (52, 140) becomes (149,
// 281); the added 0.5 aims at the middle of the scaled pixel.
void click_picture(Display* dpy, Window win, double px, double py) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, win, &a);
    const double f = std::min(a.width / 256.0, a.height / 240.0);
    click_window(dpy, win, static_cast<int>((a.width - 256 * f) / 2 + (px + 0.5) * f),
                 static_cast<int>((a.height - 240 * f) / 2 + (py + 0.5) * f));
}

// Returns right after the fork. A failure in the child to change directory or to execute the
// program shows up later as exit code 127.
void Program::start(const std::filesystem::path& exe, const std::filesystem::path& image,
                    const std::filesystem::path& work, const std::vector<std::string>& env) {
    const std::filesystem::path out_path = work / "stdout.txt", err_path = work / "stderr.txt";
    const std::filesystem::path audio = work / "audio.raw";
    exited = false;
    status = 0;
    pid = fork();
    if (pid == 0) {
        // The redirections and the exec follow this, so a relative path among them is resolved
        // from the new directory. _exit leaves the stdio buffers copied from the parent unwritten.
        if (chdir((cwd.empty() ? work : cwd).c_str()) != 0) _exit(127);
        std::freopen(out_path.c_str(), "w", stdout);
        std::freopen(err_path.c_str(), "w", stderr);
        // SDL's disk driver writes the samples to this file instead of a sound card. An inherited
        // video driver setting is dropped so that it cannot steer SDL away from the X display.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", audio.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        // Applied last, so an entry here overrides the settings above. "A=b=c" sets A to "b=c",
        // while a bare "A" removes the variable.
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
        }
        // Room for runner, program, image and the closing null that execvp needs. The runner is
        // taken as a single word, without splitting off arguments.
        const char* argv[4] = {};
        int argc = 0;
        if (const char* runner = std::getenv("CYC_PROGRAM_RUNNER"); runner && *runner) argv[argc++] = runner;
        argv[argc++] = exe.c_str();
        if (!image.empty()) argv[argc++] = image.c_str();
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
}

bool Program::poll_exit() {
    // A child can be reaped only once, so after success the flag answers and status keeps the
    // result for exit_code().
    if (!exited && pid > 0 && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    return exited;
}

// False means that the time ran out and the child was killed; the blocking waitpid then reaps it,
// so no zombie is left.
bool Program::wait_exit(int timeout_ms) {
    if (wait_for(timeout_ms, [this]() { return poll_exit(); })) return true;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    exited = true;
    return false;
}

namespace {

struct XTest {
    bool tried = false;
    int (*key)(Display*, unsigned, Bool, unsigned long) = nullptr;
    int (*motion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*relative_motion)(Display*, int, int, unsigned long) = nullptr;
    int (*button)(Display*, unsigned, Bool, unsigned long) = nullptr;
};

// The first call loads the library and later calls reuse the result, a failed load included. The
// library stays open because the pointers lead into it.
XTest& xtest() {
    static XTest x;
    if (!x.tried) {
        x.tried = true;
        if (void* lib = dlopen("libXtst.so.6", RTLD_NOW)) {
            x.key = reinterpret_cast<decltype(x.key)>(dlsym(lib, "XTestFakeKeyEvent"));
            x.motion = reinterpret_cast<decltype(x.motion)>(dlsym(lib, "XTestFakeMotionEvent"));
            x.relative_motion =
                reinterpret_cast<decltype(x.relative_motion)>(dlsym(lib, "XTestFakeRelativeMotionEvent"));
            x.button = reinterpret_cast<decltype(x.button)>(dlsym(lib, "XTestFakeButtonEvent"));
        }
    }
    return x;
}

}  // namespace

// The button function is not part of this test, so xtest_click checks it separately.
bool xtest_available() {
    const XTest& x = xtest();
    return x.key && x.motion && x.relative_motion;
}

// Takes no window: the key goes wherever the server's keyboard focus is. Without XTest the call
// does nothing.
void xtest_key(Display* dpy, KeySym sym, bool down) {
    if (!xtest_available()) return;
    xtest().key(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, CurrentTime);
    XFlush(dpy);
}

void xtest_tap(Display* dpy, KeySym sym) {
    xtest_key(dpy, sym, true);
    sleep_ms(100);
    xtest_key(dpy, sym, false);
    sleep_ms(60);
}

// Control goes down before the key and up after it, so the whole tap falls within the modifier.
void xtest_control_tap(Display* dpy, KeySym sym) {
    xtest_key(dpy, XK_Control_L, true);
    sleep_ms(50);
    xtest_tap(dpy, sym);
    xtest_key(dpy, XK_Control_L, false);
    sleep_ms(60);
}

void xtest_type(Display* dpy, const std::string& text) {
    for (const char c : text) {
        // Latin-1 keysyms are the characters' own codes.
        const KeySym sym = static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(dpy, sym);
        // Keycode 0 means that no key of the current layout yields the character, which is then
        // left out of the typed text.
        if (code == 0) continue;
        // Shift when the character is the key's second symbol.
        const bool shift = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
        // For "A" the key's unshifted symbol is "a", so Shift is held around the tap; for "a" the
        // two agree and it is not.
        if (shift) xtest_key(dpy, XK_Shift_L, true);
        xtest_tap(dpy, sym);
        if (shift) xtest_key(dpy, XK_Shift_L, false);
    }
}

void xtest_move_to(Display* dpy, int x, int y) {
    if (!xtest_available()) return;
    // Screen -1 stands for the one the pointer is on; x and y count from its root window's corner,
    // not from a program's window.
    xtest().motion(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
}

void xtest_move_by(Display* dpy, int dx, int dy) {
    if (!xtest_available()) return;
    xtest().relative_motion(dpy, dx, dy, CurrentTime);
    XFlush(dpy);
}

void xtest_click(Display* dpy, unsigned button) {
    if (!xtest_available() || !xtest().button) return;
    xtest().button(dpy, button, True, CurrentTime);
    XFlush(dpy);
    sleep_ms(100);
    xtest().button(dpy, button, False, CurrentTime);
    XFlush(dpy);
    sleep_ms(60);
}

bool Program::exit_code_zero() const { return exit_code() == 0; }

// Gives -1 while the child has not been reaped and when a signal ended it, so neither passes for
// success. Call poll_exit or wait_exit first, since they set exited.
int Program::exit_code() const { return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Returns 0 both when the time runs out and when the program exits without having shown the
// window.
Window wait_window(Display* dpy, Program& program, const char* title, int timeout_ms) {
    Window win = 0;
    wait_for(timeout_ms, [&]() {
        win = find_window(dpy, DefaultRootWindow(dpy), title);
        return win != 0 || program.poll_exit();
    });
    return win;
}

// Counts exact matches of a 0xRRGGBB colour: 0xB8D808 is red B8, green D8, blue 08. Without the
// casts a signed char holding B8 would be negative and never match.
size_t count_colour(const Picture& p, unsigned colour) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
        n += static_cast<unsigned char>(p.rgb[i]) == (colour >> 16 & 0xFF) &&
             static_cast<unsigned char>(p.rgb[i + 1]) == (colour >> 8 & 0xFF) &&
             static_cast<unsigned char>(p.rgb[i + 2]) == (colour & 0xFF);
    return n;
}

// The decoder can fail after it has set the size, so the picture is cleared again; w stays 0
// unless the whole file was decoded.
bool read_png(const std::filesystem::path& file, Picture* out) {
    *out = {};
    if (decode_png_rgb(read_file(file), &out->w, &out->h, &out->rgb)) return true;
    *out = {};
    return false;
}

bool write_png(const std::filesystem::path& file, const Picture& p) {
    std::string raw;
    for (int y = 0; y < p.h; ++y) {
        raw.push_back('\0');  // filter 0 on every row
        raw.append(p.rgb, static_cast<size_t>(y) * p.w * 3, static_cast<size_t>(p.w) * 3);
    }
    // The worst-case size, so compress cannot run out of room; n comes back as the real length, to
    // which the buffer is then cut.
    uLongf n = compressBound(raw.size());
    std::string packed(n, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size()) != Z_OK)
        return false;
    packed.resize(n);
    auto be32 = [](std::string& out, unsigned v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s & 0xFF));
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const char* type, const std::string& data) {
        be32(png, static_cast<unsigned>(data.size()));
        // The CRC covers the type and the data but not the length, so these two are joined first.
        const std::string body = std::string(type, 4) + data;
        png += body;
        be32(png, static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    };
    std::string ihdr;
    be32(ihdr, static_cast<unsigned>(p.w));
    be32(ihdr, static_cast<unsigned>(p.h));
    // The explicit length is needed because the text contains zero bytes, at which a plain
    // conversion would stop.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    chunk("IHDR", ihdr);
    chunk("IDAT", packed);
    chunk("IEND", "");
    std::ofstream f(file, std::ios::binary);
    f << png;
    return static_cast<bool>(f);
}

// *next must match the number the program gives its next screenshot, and it moves on only when
// that file has appeared. A failure is recorded as a failed check and yields an empty picture or
// one with w at 0.
Picture screenshot(Display* dpy, Window win, Program& program, const std::filesystem::path& work, int* next,
                   const std::string& name) {
    char numbered[32];
    std::snprintf(numbered, sizeof numbered, "cyc_shot_%04d.png", *next);
    tap_key(dpy, win, XK_F12);
    const std::filesystem::path file = work / numbered;
    // The wait also ends when the program exits, so the file's existence is asked for once more.
    const bool written = wait_for(5000, [&]() { return std::filesystem::exists(file) || program.poll_exit(); }) &&
                         std::filesystem::exists(file);
    Picture p;
    if (written) {
        ++*next;
        // The file can exist before its contents are complete; this leaves time for the writing to
        // finish.
        sleep_ms(100);
        const std::filesystem::path named = work / (name + ".png");
        std::filesystem::rename(file, named);
        read_png(named, &p);
    }
    check(written && p.w > 0, "screenshot " + name + ".png (" + std::to_string(p.w) + " x " + std::to_string(p.h) + ")");
    return p;
}

// Reads the window at its actual size from the X server, whereas screenshot() takes the file the
// program wrote. On failure the picture is empty, with w at 0.
Picture grab_window(Display* dpy, Window win) {
    Picture p;
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy, win, &attr)) return p;
    XImage* img = XGetImage(dpy, win, 0, 0, static_cast<unsigned>(attr.width), static_cast<unsigned>(attr.height),
                            AllPlanes, ZPixmap);
    if (!img) return p;
    p.w = attr.width;
    p.h = attr.height;
    p.rgb.reserve(static_cast<size_t>(p.w) * p.h * 3);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
            const unsigned long px = XGetPixel(img, x, y);
            p.rgb.push_back(static_cast<char>(px >> 16 & 0xFF));
            p.rgb.push_back(static_cast<char>(px >> 8 & 0xFF));
            p.rgb.push_back(static_cast<char>(px & 0xFF));
        }
    XDestroyImage(img);
    return p;
}

// Takes the box around the white pixels in rows 32 to 159 and accepts it only if it is 7 x 7.
// White from (100, 50) to (106, 56) gives the centre (103, 53). Another white pixel outside that
// box widens it, and the search fails with x and y untouched.
bool find_cursor(const Picture& pic, int* x, int* y) {
    if (pic.w != 256 || pic.h != 240) return false;
    // The limits start inside out, so the first white pixel sets all four; right still at -1 means
    // there was none.
    int left = 256, top = 240, right = -1, bottom = -1;
    for (int py = 32; py < 160; ++py)
        for (int px = 0; px < 256; ++px)
            if (pic.white(px, py)) {
                left = std::min(left, px);
                right = std::max(right, px);
                top = std::min(top, py);
                bottom = std::max(bottom, py);
            }
    if (right < 0 || right - left != 6 || bottom - top != 6) return false;
    *x = left + 3;
    *y = top + 3;
    return true;
}

}  // namespace x11_player
