// SfxVolume played in a real X server (Xvfb) and heard through SDL's disk
// audio driver: the game program runs twice with the music on, once with
// SfxVolume 100 and once with SfxVolume 0, and each time the player starts
// the game, lets the cloister's music play, then clicks the lantern, whose
// pickup sound is an effect on pulse 1: C5, E5 and G5 for four, four and six
// frames. The music plays on pulse 2 and the triangle, lower down, and its
// square-wave melody has no even harmonics, so it has next to nothing at C5.
// The captures are searched for the pickup's three notes in a row (each
// note's strength in a window of four frames, the weakest of the three):
//   - with SfxVolume 100 it is found after the click, far above anything
//     the music alone scored before it (so the click does play the effect);
//   - with SfxVolume 0 the time after the click scores no more than the
//     music alone did, far below the 100 run, while the music is as loud as
//     before the click.
// Achievements are off so that their chime stays out of both captures.
//
//   sfx_volume_driver PROGRAM IMAGE WORKDIR
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
// The screenshots and captures stay in WORKDIR/sfx100 and WORKDIR/sfx0.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

constexpr int kRate = 48000;           // the program's output rate, mono 16-bit
constexpr int kWindow = kRate / 15;    // four frames: one note of the pickup sound
constexpr int kHop = kWindow / 8;
constexpr size_t kAfter = kRate * 3 / 2;  // searched for the effect after the click
// The pickup's three pulse periods: $0D5, $0A9, $08E.
constexpr double kC5 = 1789773.0 / (16 * (0xD5 + 1));
constexpr double kE5 = 1789773.0 / (16 * (0xA9 + 1));
constexpr double kG5 = 1789773.0 / (16 * (0x8E + 1));

// Lit pixels of the inventory's first line (row 23, columns 17-29).
int inventory_ink(const std::string& rgb, int w) {
    int n = 0;
    for (int y = 184; y < 192; ++y)
        for (int x = 136; x < 240; ++x) {
            const size_t i = (static_cast<size_t>(y) * w + x) * 3;
            n += static_cast<unsigned char>(rgb[i]) > 230 && static_cast<unsigned char>(rgb[i + 1]) > 230 &&
                 static_cast<unsigned char>(rgb[i + 2]) > 230;
        }
    return n;
}

// The amplitude of the frequency f in samples [at, at + kWindow) (Goertzel).
double amplitude_at(const std::vector<short>& s, size_t at, double f) {
    const double w = 2 * M_PI * f / kRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = at; i < at + kWindow; ++i) {
        // A Hann window keeps the music's strong neighbours from leaking in.
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i - at) / (kWindow - 1));
        const double s0 = s[i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 4 * std::sqrt(std::max(0.0, power)) / kWindow;  // Hann's gain is one half
}

// How strongly the pickup's three notes follow one another from `at`: C5
// for four frames, E5 for the next four, G5 after them; the weakest of the
// three, so that a single note of the music's own scores low.
double pickup_score(const std::vector<short>& s, size_t at) {
    constexpr size_t kFrames4 = kRate / 15;
    if (at + 2 * kFrames4 + kWindow > s.size()) return 0;
    return std::min({amplitude_at(s, at, kC5), amplitude_at(s, at + kFrames4, kE5),
                     amplitude_at(s, at + 2 * kFrames4, kG5)});
}

// The best score of any start in [from, to).
double peak_pickup(const std::vector<short>& s, size_t from, size_t to) {
    double peak = 0;
    for (size_t at = from; at < to; at += kHop) peak = std::max(peak, pickup_score(s, at));
    return peak;
}

double rms(const std::vector<short>& s, size_t from, size_t to) {
    to = std::min(to, s.size());
    if (from >= to) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

struct Run {
    bool played = false;   // the window showed and the lantern was taken
    std::vector<short> audio;
    size_t click = 0;      // the capture's length in samples when the click was made
    double music_score = 0, effect_score = 0;  // the pickup's best score before and after the click
    double music_rms = 0, effect_rms = 0;
};

Run play(Display* dpy, const fs::path& program_path, const fs::path& image, const fs::path& work, int sfx_volume) {
    Run run;
    const fs::path exe = scratch_copy(program_path, work);
    std::ofstream(work / "config.ini") << "[Game]\nSplash = 0\nAchievements = 0\nMusicVolume = 100\nSfxVolume = "
                                       << sfx_volume << "\n";
    const std::string tag = "SfxVolume " + std::to_string(sfx_volume) + ": ";
    Program program;
    program.start(exe, image, work);
    const Window win = wait_window(dpy, program, "dusk-abbey");
    const bool shown = win != 0;
    check(shown, tag + "the window titled dusk-abbey is shown");
    const fs::path audio = work / "audio.raw";
    if (shown) {
        sleep_ms(1500);
        tap_key(dpy, win, XK_Return);  // Start: the cloister and its music
        sleep_ms(3500);
        std::error_code ec;
        run.click = static_cast<size_t>(fs::file_size(audio, ec) / 2);
        click_picture(dpy, win, 52, 140);  // the lantern: TAKE, with the pickup sound
        sleep_ms(2000);
        tap_key(dpy, win, XK_F12);
        const fs::path shot = work / "cyc_shot_0000.png", kept = work / "lantern_taken.png";
        int w = 0, h = 0;
        std::string rgb;
        if (wait_for(5000, [&]() { return fs::exists(shot) && fs::file_size(shot) > 0; })) {
            sleep_ms(200);
            fs::rename(shot, kept);
            decode_png_rgb(read_file(kept), &w, &h, &rgb);
        }
        const int ink = w == 256 ? inventory_ink(rgb, w) : -1;
        run.played = ink > 20;
        check(run.played, tag + "the lantern is taken: its name in the inventory (" + std::to_string(ink) +
                              " lit pixels)");
        // Taking the lantern is unsaved progress: the first close opens Exit
        // Game, the second quits without saving.
        request_close(dpy, win);
        sleep_ms(600);
        request_close(dpy, win);
    }
    check(program.wait_exit(10000), tag + "the program ends on the second close request");
    const std::string bytes = read_file(audio);
    run.audio.resize(bytes.size() / 2);
    std::memcpy(run.audio.data(), bytes.data(), run.audio.size() * 2);
    // Music only: the 2.5 s before the click, leaving the game's start out.
    // The effect: the 1.5 s after it (the output's queue delays it a little,
    // more on a busy machine).
    const size_t music_from = run.click > kRate * 5 / 2 ? run.click - kRate * 5 / 2 : 0;
    const size_t music_to = run.click > kRate / 10 ? run.click - kRate / 10 : 0;
    run.music_score = peak_pickup(run.audio, music_from, music_to);
    run.music_rms = rms(run.audio, music_from, music_to);
    run.effect_score = peak_pickup(run.audio, run.click, run.click + kAfter);
    run.effect_rms = rms(run.audio, run.click, run.click + kAfter);
    std::printf("%scapture %zu samples, click at %zu; music only: rms %.0f, pickup score %.1f; after the click: "
                "rms %.0f, pickup score %.1f\n",
                tag.c_str(), run.audio.size(), run.click, run.music_rms, run.music_score, run.effect_rms,
                run.effect_score);
    const bool long_enough =
        run.click > static_cast<size_t>(kRate * 3) && run.audio.size() > run.click + kAfter + 3 * kWindow;
    check(long_enough, tag + "the capture covers the music before the click and 1.5 s after it");
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: sfx_volume_driver PROGRAM IMAGE WORKDIR\n");
        return 2;
    }
    const fs::path program_path = argv[1], image = argv[2], work = argv[3];
    Display* dpy = open_display();
    if (!dpy) return 1;
    const Run loud = play(dpy, program_path, image, work / "sfx100", 100);
    const Run quiet = play(dpy, program_path, image, work / "sfx0", 0);
    XCloseDisplay(dpy);

    // The music is heard in both runs, before and after the click alike (the
    // bass never rests; silence would measure 0).
    for (const Run* r : {&loud, &quiet})
        check(r->music_rms > 200 && r->effect_rms > 200,
              std::string(r == &loud ? "SfxVolume 100" : "SfxVolume 0") + ": the music plays (rms " +
                  std::to_string(static_cast<int>(r->music_rms)) + " before the click, " +
                  std::to_string(static_cast<int>(r->effect_rms)) + " after)");
    // What the music alone scores in either run, the level to stay within.
    const double music = std::max(loud.music_score, quiet.music_score);
    check(loud.effect_score > 4 * music && loud.effect_score > 200,
          "SfxVolume 100: the pickup sound is found after the click (score " + std::to_string(loud.effect_score) +
              " against " + std::to_string(music) + " for the music alone)");
    check(quiet.effect_score < 2 * music + 10,
          "SfxVolume 0: after the click the score stays at the music-only level (" +
              std::to_string(quiet.effect_score) + " against " + std::to_string(music) + ")");
    check(quiet.effect_score * 5 < loud.effect_score,
          "the SfxVolume 0 capture lacks the effect the SfxVolume 100 capture has (" +
              std::to_string(quiet.effect_score) + " against " + std::to_string(loud.effect_score) + ")");
    std::printf("%s\n", failures() ? "sfx volume test FAILED" : "sfx volume test passed");
    return failures() ? 1 : 0;
}
