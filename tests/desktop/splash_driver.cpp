// The splash as a player meets it, in a real X server (Xvfb): the program
// starts on the game image with the splash on (the default), the splash
// shows (the window's contents are kept as splash.png), Space skips it, and
// the game then runs from its power-on state: the F12 screenshot a moment
// later equals the headless runner's picture of a run without any splash.
// The sound goes to SDL's disk driver, where the jingle must be found early
// in the file, at its mixing level (the sound queue's rate control stretches
// it by a fraction of a percent, so it is matched by shape, not bit for bit).
//
//   splash_driver PROGRAM IMAGE HEADLESS WORKDIR
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "desktop_common.h"
#include "shell/sound.h"

namespace fs = std::filesystem;
using namespace desktop;

namespace {

int g_failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++g_failures;
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(const std::string& rgb, int w, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * w + x) * 3;
    return {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
            static_cast<unsigned char>(rgb[at + 2])};
}

// Presses a key the way a player does: held for about a tenth of a second.
void tap(Display* dpy, Window win, KeySym key) {
    send_key(dpy, win, key, true);
    sleep_ms(100);
    send_key(dpy, win, key, false);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: splash_driver PROGRAM IMAGE HEADLESS WORKDIR\n");
        return 2;
    }
    const fs::path program = argv[1], image = argv[2], headless = argv[3], work = argv[4];
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    const fs::path exe = work / program.filename();
    fs::copy_file(program, exe);
    std::ofstream(work / "config.ini") << "[Display]\nWindowScale = 2\n";

    Display* dpy = XOpenDisplay(nullptr);
    // Windows come and go while the test searches the tree (SDL's own
    // helper windows): a request about one that has just gone is no fault.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (!dpy) {
        std::fprintf(stderr, "no X display (run under xvfb-run)\n");
        return 1;
    }
    const fs::path out_path = work / "stdout.txt", err_path = work / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(work.c_str()) != 0) _exit(127);
        std::freopen(out_path.c_str(), "w", stdout);
        std::freopen(err_path.c_str(), "w", stderr);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (work / "audio.raw").c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        execl(exe.c_str(), exe.c_str(), image.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool exited = false;
    auto poll_exit = [&]() {
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
        return exited;
    };

    Window win = 0;
    const bool shown = wait_for(20000, [&]() {
        win = find_window(dpy, DefaultRootWindow(dpy), "dusk-abbey");
        return win != 0 || poll_exit();
    }) && win != 0;
    check(shown, "the window titled dusk-abbey is shown");
    int sw = 0, sh = 0, aw = 0, ah = 0;
    std::string splash, after;
    if (shown) {
        sleep_ms(1200);  // past the half-second fade-in, well before 4.5 s
        check(window_rgb(dpy, win, &sw, &sh, &splash), "the window's contents were read during the splash");
        write_png_rgb(work / "splash.png", splash, sw, sh);
        tap(dpy, win, XK_space);
        sleep_ms(3000);  // the title screen settles within half a second; room for a loaded machine
        tap(dpy, win, XK_F12);
        const bool shot = wait_for(10000, [&]() { return fs::exists(work / "cyc_shot_0000.png") || poll_exit(); });
        check(shot && fs::exists(work / "cyc_shot_0000.png"), "F12 wrote cyc_shot_0000.png after the splash");
        window_rgb(dpy, win, &aw, &ah, &after);
        write_png_rgb(work / "after.png", after, aw, ah);
        request_close(dpy, win);
    }
    if (!wait_for(10000, poll_exit)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        check(false, "the program ends after the window is closed");
    }
    XCloseDisplay(dpy);
    const std::string out = read_file(out_path), err = read_file(err_path);
    std::printf("--- program stdout ---\n%s--- program stderr ---\n%s----------------------\n", out.c_str(),
                err.c_str());
    check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "exit code 0");

    // The splash: a dusk sky (blue at the top), the dark hill and abbey at
    // the bottom, more colours than the game's title screen has.
    if (sw >= 256 && sh >= 240) {
        const Rgb sky = pixel(splash, sw, sw / 10, sh / 20);
        const Rgb hill = pixel(splash, sw, sw / 2, sh - sh / 20);
        check(sky.b > sky.r && sky.b > sky.g && sky.b > 40, "the top of the splash is a blue night sky");
        check(hill.r < 16 && hill.g < 16 && hill.b < 16, "the bottom of the splash is the black hill");
        std::set<int> colours;
        for (size_t i = 0; i + 2 < splash.size(); i += 3)
            colours.insert(static_cast<unsigned char>(splash[i]) << 16 | static_cast<unsigned char>(splash[i + 1]) << 8 |
                           static_cast<unsigned char>(splash[i + 2]));
        check(colours.size() >= 8, "the splash shows its colours (" + std::to_string(colours.size()) + ")");
        check(after.size() == splash.size() && after != splash, "after Space the window no longer shows the splash");
    } else {
        check(false, "the window was read during the splash");
    }

    // Skipped with Space, the game started from its power-on state: its
    // picture equals a headless run of the same image without a splash.
    const fs::path ref = work / "headless.png";
    const std::string cmd = "\"" + headless.string() + "\" \"" + image.string() + "\" --frames 120 --screenshot \"" +
                            ref.string() + "\" > /dev/null";
    check(std::system(cmd.c_str()) == 0, "cyc-headless ran");
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::string rgb1, rgb2;
    const bool decoded = decode_png_rgb(read_file(work / "cyc_shot_0000.png"), &w1, &h1, &rgb1) &&
                         decode_png_rgb(read_file(ref), &w2, &h2, &rgb2);
    check(decoded && w1 == w2 && h1 == h2 && rgb1 == rgb2,
          "the screenshot after the splash matches the headless run without one");

    // The jingle reached the sound device: each loud block of the recording
    // is found in the jingle as mixed at MusicVolume 100 (the game itself is
    // silenced while the splash shows), within the first 4.5 s. The rate
    // control resamples by at most a few percent, which moves a 64-sample
    // block by under two samples from end to end: a block counts when some
    // stretch of the jingle has its shape (normalised correlation at least
    // 0.9) and its level (energy within 20%).
    const std::string audio = read_file(work / "audio.raw");
    std::vector<int> recorded(audio.size() / 2);
    for (size_t i = 0; i < recorded.size(); ++i)
        recorded[i] = static_cast<short>(static_cast<unsigned char>(audio[2 * i]) |
                                         static_cast<unsigned char>(audio[2 * i + 1]) << 8);
    const std::vector<i16> jingle = jingle_generate();
    std::vector<double> mixed(jingle.size());
    const double gain = 100 * 0.00247;
    for (size_t i = 0; i < jingle.size(); ++i) mixed[i] = static_cast<int>(gain * jingle[i]);
    constexpr size_t kBlock = 64;
    const size_t first_seconds = std::min(recorded.size(), static_cast<size_t>(4.5 * 48000));
    int blocks = 0, found = 0;
    for (size_t at = 0; at + kBlock <= first_seconds && blocks < 20; at += 997) {
        bool loud = false;
        for (size_t i = at; i < at + kBlock; ++i) loud = loud || recorded[i] > 300 || recorded[i] < -300;
        if (!loud) continue;
        ++blocks;
        double block_energy = 0;
        for (size_t i = at; i < at + kBlock; ++i) block_energy += double(recorded[i]) * recorded[i];
        for (size_t j = 0; j + kBlock <= mixed.size(); ++j) {
            double cross = 0, energy = 0;
            for (size_t i = 0; i < kBlock; ++i) {
                cross += recorded[at + i] * mixed[j + i];
                energy += mixed[j + i] * mixed[j + i];
            }
            if (energy <= 0 || cross <= 0) continue;
            const double correlation = cross / std::sqrt(block_energy * energy);
            if (correlation >= 0.9 && std::fabs(block_energy / energy - 1) <= 0.2) {
                ++found;
                break;
            }
        }
    }
    check(blocks >= 10, "the first 4.5 s of sound are audible (" + std::to_string(blocks) + " loud blocks)");
    check(found >= blocks * 3 / 4 && found > 0,
          "the loud sound is the jingle (" + std::to_string(found) + " of " + std::to_string(blocks) + " blocks)");

    std::printf("%s\n", g_failures ? "splash test FAILED" : "splash test passed");
    return g_failures ? 1 : 0;
}
