// An achievement earned the way a player earns it, in a real X server (Xvfb):
// the game program on the stand-in image, Start, a click on the lantern
// takes it, and the popup shows over the game in its framed box; the
// record file appears beside the program, the menu's Achievements page lists
// the row as earned, and the chime reaches the sound output. Screenshots
// stay in WORKDIR.
//
// With read-only-records the record file beside the program is read-only:
// the unlock says once, on screen and on standard error, that the records
// were not saved (the popup waits behind that message), and the file stays
// as it was.
//
//   achievement_driver PROGRAM IMAGE WORKDIR [read-only-records]
//
// Exit code 0 when every check passes, 1 otherwise (each failure printed).
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "x11_player.h"

namespace fs = std::filesystem;
using namespace x11_player;

namespace {

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "read-only-records")) {
        std::fprintf(stderr, "usage: achievement_driver PROGRAM IMAGE WORKDIR [read-only-records]\n");
        return 2;
    }
    const fs::path program_path = argv[1], image = argv[2], work = argv[3];
    const bool read_only = argc == 5;
    const fs::path exe = scratch_copy(program_path, work);
    std::ofstream(work / "config.ini") << "[Game]\nSplash = 0\n";
    if (read_only) {
        fs::remove(work / "DuskAbbey.dat");
        std::ofstream(work / "DuskAbbey.dat", std::ios::binary) << "DKA1";
        fs::permissions(work / "DuskAbbey.dat", fs::perms::owner_read | fs::perms::group_read);
    }

    Display* dpy = open_display();
    if (!dpy) return 1;
    Program program;
    program.start(exe, image, work);
    const Window win = wait_window(dpy, program, "dusk-abbey");
    const bool shown = win != 0;
    check(shown, "the window titled dusk-abbey is shown");
    if (shown) {
        sleep_ms(1500);
        tap_key(dpy, win, XK_Return);  // Start: the cloister
        sleep_ms(2000);
        if (read_only) {
            click_picture(dpy, win, 52, 140);  // the lantern: TAKE
            sleep_ms(1000);
            tap_key(dpy, win, XK_F12);
            const fs::path file = work / "cyc_shot_0000.png";
            Picture p;
            if (wait_for(5000, [&]() { return fs::exists(file); })) {
                sleep_ms(100);
                fs::rename(file, work / "records_not_saved.png");
                read_png(work / "records_not_saved.png", &p);
            }
            check(p.w > 0, "records_not_saved.png written and decoded");
            check(count_colour(p, 0xFFD25A) > 100, "the message's title line shows");
            check(count_colour(p, 0xB5771C) == 0, "the popup waits until the message is gone");
            request_close(dpy, win);
            sleep_ms(600);
            request_close(dpy, win);
            check(program.wait_exit(10000), "the program ends on the second close request");
            const std::string errors = read_file(work / "stderr.txt");
            const std::string said = "cannot save the achievements";
            const size_t first = errors.find(said);
            check(first != std::string::npos && errors.find(said, first + 1) == std::string::npos,
                  "standard error says once that the achievements were not saved");
            check(read_file(work / "DuskAbbey.dat") == "DKA1", "the record file still holds what it held");
            XCloseDisplay(dpy);
            std::printf("--- program stderr ---\n%s----------------------\n", errors.c_str());
            std::printf("%s\n", failures() ? "achievement test FAILED" : "achievement test passed");
            return failures() ? 1 : 0;
        }
        check(!fs::exists(work / "DuskAbbey.dat"), "nothing is earned by starting the game");
        click_picture(dpy, win, 52, 140);  // the lantern: TAKE
        const bool saved = wait_for(5000, [&]() { return fs::exists(work / "DuskAbbey.dat"); });
        check(saved, "the record file DuskAbbey.dat is written beside the program");
        sleep_ms(300);
        tap_key(dpy, win, XK_F12);
        const fs::path file = work / "cyc_shot_0000.png";
        const bool written = wait_for(5000, [&]() { return fs::exists(file); });
        check(written, "F12 writes the screenshot");
        Picture p;
        if (written) {
            sleep_ms(100);
            fs::rename(file, work / "achievement_popup.png");
            read_png(work / "achievement_popup.png", &p);
        }
        check(p.w > 0, "achievement_popup.png decodes");
        check(count_colour(p, 0xFFD25A) > 200, "the popup's outer frame and title in the Legendary base colour");
        check(count_colour(p, 0xB5771C) > 150, "the popup's inner frame in the Legendary dark colour");
        check(count_colour(p, 0xFFF0A8) > 40, "\"ACHIEVEMENT UNLOCKED\" in the Legendary light colour");
        check(count_colour(p, 0xE6E6E6) > 20, "the description under the title");
        // The popup leaves the room (picture rows 32..159 in this game) in
        // sight: none of its frame's dark colour falls there.
        size_t in_room = 0;
        for (int y = 32; y < 160 && y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const size_t i = (static_cast<size_t>(y) * p.w + x) * 3;
                in_room += static_cast<unsigned char>(p.rgb[i]) == 0xB5 &&
                           static_cast<unsigned char>(p.rgb[i + 1]) == 0x77 &&
                           static_cast<unsigned char>(p.rgb[i + 2]) == 0x1C;
            }
        check(p.w > 0 && in_room == 0, "the popup is outside the room, where the lantern was taken");
        // The menu's Achievements page lists the earned row.
        tap_key(dpy, win, XK_Escape);
        sleep_ms(400);
        for (int i = 0; i < 3; ++i) tap_key(dpy, win, XK_Down);
        tap_key(dpy, win, XK_Return);
        // The list scrolls to the lantern's row (index 24 of the game's table).
        for (int i = 0; i < 25; ++i) tap_key(dpy, win, XK_Down);
        sleep_ms(300);
        tap_key(dpy, win, XK_F12);
        const fs::path file2 = work / "cyc_shot_0001.png";
        Picture page;
        if (wait_for(5000, [&]() { return fs::exists(file2); })) {
            sleep_ms(100);
            fs::rename(file2, work / "achievements_page.png");
            read_png(work / "achievements_page.png", &page);
        }
        check(page.w > 0, "achievements_page.png written and decoded");
        check(count_colour(page, 0xB8D808) > 100, "the page's panel border and title");
        check(count_colour(page, 0xF0BE8A) > 20, "the earned Common row's title in its light colour");
        check(count_colour(page, 0xD08A4E) > 20, "an unearned Common row in its base colour");
        check(count_colour(page, 0xC4CAD6) > 20, "a Rare row in its colour");
        tap_key(dpy, win, XK_Escape);
        sleep_ms(200);
        tap_key(dpy, win, XK_Escape);
        sleep_ms(300);
        // Taking the lantern is unsaved progress: the first close opens Exit
        // Game, the second quits without saving.
        request_close(dpy, win);
        sleep_ms(600);
        request_close(dpy, win);
    }
    check(program.wait_exit(10000), "the program ends on the second close request");
    check(program.exit_code_zero(), "exit code 0");
    // The chime is mixed into the output after the unlock: the disk driver's
    // file holds sound.
    const std::string audio = read_file(work / "audio.raw");
    check(!audio.empty() && std::count(audio.begin(), audio.end(), '\0') < static_cast<long>(audio.size()),
          "the sound output is not silent");
    XCloseDisplay(dpy);
    std::printf("--- program stderr ---\n%s----------------------\n", read_file(work / "stderr.txt").c_str());
    std::printf("%s\n", failures() ? "achievement test FAILED" : "achievement test passed");
    return failures() ? 1 : 0;
}
