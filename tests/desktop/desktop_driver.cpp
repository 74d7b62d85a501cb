// End-to-end run of the game program in a real X server (Xvfb), the way a
// player uses it: start it on the game image, let it run, press the
// screenshot key, close the window. Then check the exit code, the screenshot
// against the headless runner's picture of the same image, the rewritten
// config.ini, the battery save and the sound written by SDL's disk driver.
//
//   desktop_driver PROGRAM IMAGE HEADLESS WORKDIR
//
// With CYC_PROGRAM_RUNNER set (wine, for the Windows build), the program is
// started through it; HEADLESS is then this machine's runner, so the
// Windows picture is compared with the native one.
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: desktop_driver PROGRAM IMAGE HEADLESS WORKDIR\n");
        return 2;
    }
    const fs::path program = argv[1], image = argv[2], headless = argv[3], work = argv[4];
    // The program keeps its files beside itself: run a copy in the work folder.
    const fs::path exe = scratch_copy(program, work);
    // A hand-written config.ini, in lower case and without blanks; the run
    // must keep its value and write the complete file at the end. The splash
    // is switched off: this run compares the game's own first frames (the
    // splash has its own test, splash_window).
    std::ofstream(work / "config.ini") << "[display]\nwindowscale=2\n[game]\nsplash=0\n";

    Display* dpy = open_display();
    if (!dpy) return 1;

    Program run;
    run.start(exe, image, work);
    auto poll_exit = [&]() { return run.poll_exit(); };
    const Window win = wait_window(dpy, run, "dusk-abbey");
    const bool shown = win != 0;
    check(shown, "the window titled dusk-abbey is shown");
    if (shown) {
        sleep_ms(1500);  // the title screen settles within half a second
        send_key(dpy, win, XK_F12, true);
        sleep_ms(200);  // held over several host frames: one edge
        send_key(dpy, win, XK_F12, false);
        const bool shot = wait_for(10000, [&]() { return fs::exists(work / "cyc_shot_0000.png") || poll_exit(); });
        check(shot && fs::exists(work / "cyc_shot_0000.png"), "F12 wrote cyc_shot_0000.png in the current directory");
        sleep_ms(300);
        check(!fs::exists(work / "cyc_shot_0001.png"), "one key press, one screenshot");
        // A quick tap, up again before the next host frame looks at the keys.
        send_key(dpy, win, XK_F12, true);
        sleep_ms(12);
        send_key(dpy, win, XK_F12, false);
        const bool tapped = wait_for(10000, [&]() { return fs::exists(work / "cyc_shot_0001.png") || poll_exit(); });
        check(tapped && fs::exists(work / "cyc_shot_0001.png"), "a 12 ms tap of F12 wrote cyc_shot_0001.png");
        sleep_ms(300);
        check(!fs::exists(work / "cyc_shot_0002.png"), "one tap, one screenshot");
        request_close(dpy, win);
    }
    if (!run.wait_exit(10000)) check(false, "the program ends after the window is closed");
    XCloseDisplay(dpy);

    std::string out = read_file(work / "stdout.txt");
    const std::string err = read_file(work / "stderr.txt");
    // A Windows program's text output ends its lines with CR LF.
    std::erase(out, '\r');
    std::printf("--- program stdout ---\n%s--- program stderr ---\n%s----------------------\n", out.c_str(),
                err.c_str());
    check(run.exit_code_zero(), "exit code 0 (status " + std::to_string(run.exit_code()) + ")");
    check(out.rfind("ppu: implementation=LLE (build-fixed)\n", 0) == 0, "the PPU line comes first on stdout");
    check(out.find("saved cyc_shot_0000.png\n") != std::string::npos, "the screenshot is announced");
    check(err.find("SDL audio") == std::string::npos, "the audio device opened");

    // The screenshot equals the headless runner's final picture of the same
    // image (the title screen is still after its first 20 frames).
    const fs::path ref = work / "headless.png";
    const std::string cmd = "\"" + headless.string() + "\" \"" + image.string() + "\" --frames 120 --screenshot \"" +
                            ref.string() + "\" > /dev/null";
    check(std::system(cmd.c_str()) == 0, "cyc-headless ran");
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::string rgb1, rgb2;
    const bool decoded = decode_png_rgb(read_file(work / "cyc_shot_0000.png"), &w1, &h1, &rgb1) &&
                         decode_png_rgb(read_file(ref), &w2, &h2, &rgb2);
    check(decoded, "both pictures decode");
    check(w1 == 256 && h1 == 240, "the screenshot is 256 x 240");
    check(decoded && w1 == w2 && h1 == h2 && rgb1 == rgb2, "the screenshot matches the headless picture");

    const std::string ini = read_file(work / "config.ini");
    check(ini.rfind("# Hexloom cycle-backend settings:", 0) == 0, "config.ini was rewritten completely");
    check(ini.find("[Display]\nWindowScale = 2\n") != std::string::npos, "the value read is kept");

    // Started from the command line, the retail image keeps its save under
    // the release's name, as a start through the launcher does.
    const fs::path save = work / "saves" / "DuskAbbey_retail.sav";
    check(fs::exists(save) && fs::file_size(save) == 8192, "the battery save (8 KiB) was written under the release's name");
    check(!fs::exists(work / "saves" / (image.stem().string() + ".sav")), "no second save under the image's own name");

    // The title music plays from the start: the device must have received
    // more than a tenth of a second of it, not just silence.
    const std::string audio = read_file(work / "audio.raw");
    size_t loud = 0;
    for (size_t i = 0; i + 1 < audio.size(); i += 2) {
        const int v = static_cast<short>(static_cast<unsigned char>(audio[i]) |
                                         static_cast<unsigned char>(audio[i + 1]) << 8);
        loud += v > 500 || v < -500;
    }
    check(loud > 4800, "the music reached the disk audio device (" + std::to_string(loud) + " loud samples of " +
                           std::to_string(audio.size() / 2) + ")");

    std::printf("%s\n", failures() ? "desktop test FAILED" : "desktop test passed");
    return failures() ? 1 : 0;
}
