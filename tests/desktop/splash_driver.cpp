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
#include "shell/sound/sound.h"

#include <X11/keysym.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb pixel(const Picture& p, int x, int y) {
    const unsigned c = p.at(x, y);
    return {static_cast<int>(c >> 16), static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: splash_driver PROGRAM IMAGE HEADLESS WORKDIR\n");
        return 2;
    }
    const fs::path program = argv[1], image = argv[2], headless = argv[3], work = argv[4];
    const fs::path exe = scratch_copy(program, work);
    std::ofstream(work / "config.ini") << "[Display]\nWindowScale = 2\n";

    Display* dpy = open_display();
    if (!dpy) return 1;
    Program run;
    run.start(exe, image, work);
    auto poll_exit = [&]() { return run.poll_exit(); };
    const Window win = wait_window(dpy, run, "dusk-abbey");
    const bool shown = win != 0;
    check(shown, "the window titled dusk-abbey is shown");
    Picture splash, after;
    if (shown) {
        // Past the half-second fade-in and well before 4.5 s: the sky drawn
        // at its full blue.
        sleep_ms(800);
        splash = grab_until(dpy, win, work / "splash.png", [](const Picture& p) {
            if (p.w < 256 || p.h < 240) return false;
            const Rgb sky = pixel(p, p.w / 10, p.h / 20);
            return sky.b > sky.r && sky.b > sky.g && sky.b > 40;
        }, 2500);
        check(splash.w > 0, "the window's contents were read during the splash");
        tap_key(dpy, win, XK_space);
        sleep_ms(3000);  // the title screen settles within half a second; room for a loaded machine
        tap_key(dpy, win, XK_F12);
        const bool shot = wait_for(10000, [&]() { return fs::exists(work / "cyc_shot_0000.png") || poll_exit(); });
        check(shot && fs::exists(work / "cyc_shot_0000.png"), "F12 wrote cyc_shot_0000.png after the splash");
        after = grab_window(dpy, win);
        write_png(work / "after.png", after);
        request_close(dpy, win);
    }
    if (!run.wait_exit(10000)) check(false, "the program ends after the window is closed");
    XCloseDisplay(dpy);
    const std::string out = read_file(work / "stdout.txt"), err = read_file(work / "stderr.txt");
    std::printf("--- program stdout ---\n%s--- program stderr ---\n%s----------------------\n", out.c_str(),
                err.c_str());
    check(run.exit_code_zero(), "exit code 0");

    // The splash: a dusk sky (blue at the top), the dark hill and abbey at
    // the bottom, more colours than the game's title screen has.
    if (splash.w >= 256 && splash.h >= 240) {
        const Rgb sky = pixel(splash, splash.w / 10, splash.h / 20);
        const Rgb hill = pixel(splash, splash.w / 2, splash.h - splash.h / 20);
        check(sky.b > sky.r && sky.b > sky.g && sky.b > 40, "the top of the splash is a blue night sky");
        check(hill.r < 16 && hill.g < 16 && hill.b < 16, "the bottom of the splash is the black hill");
        std::set<int> colours;
        for (int y = 0; y < splash.h; ++y)
            for (int x = 0; x < splash.w; ++x) colours.insert(static_cast<int>(splash.at(x, y)));
        check(colours.size() >= 8, "the splash shows its colours (" + std::to_string(colours.size()) + ")");
        check(after.rgb.size() == splash.rgb.size() && after.rgb != splash.rgb, "after Space the window no longer shows the splash");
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

    std::printf("%s\n", failures() ? "splash test FAILED" : "splash test passed");
    return failures() ? 1 : 0;
}
