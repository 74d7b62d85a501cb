// The in-game menu's pure parts (row lists, option stepping, texts) and its
// actions on the stand-in cartridge in a scratch folder: Resume returns the
// machine to the opening moment, Save State and its overwrite guard, a
// refused load, the exit slot with every slot taken, and the close request.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "host/host.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/state.h"
#include "shell/crt/crt_filter.h"
#include "shell/menu/menu_actions.h"
#include "shell/menu/menu_draw.h"
#include "shell/menu/menu_input.h"
#include "shell/menu/menu_layout.h"
#include "shell/menu/menu_page.h"
#include "shell/menu/menu_picture.h"
#include "session/slots.h"
#include "shell/shell.h"
#include "tests/support/portable.h"

namespace fs = std::filesystem;

namespace {

TEST(MenuRows, PagesListTheirRows) {
    SlotTable* table = new SlotTable();
    struct Case {
        int page;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {kPageMain, {"Resume Game", "Save State", "Load State", "Achievements", "Options", "Exit Game"}},
        {kPageOptions,
         {"Music", "Sound FX", "Fullscreen", "Filter", "Scale", "Shape", "Mouse Speed", "Controller Speed", "Run-Ahead",
          "Back"}},
        {kPageExit, {"Save to Slot 12 and exit", "Exit without saving", "Back"}},
        {kPageSave, {"Slot 1", "Back"}},  // no slot yet: the first new one
        {kPageLoad, {"Back"}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(menu_row_count(c.page, *table), static_cast<int>(c.rows.size())) << "page " << c.page;
        for (size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(menu_row_text(c.page, static_cast<int>(r), *table, 12), c.rows[r]) << "page " << c.page;
    }
    // The Save page never offers more than the 999 slots.
    table->highest = kSlotCount;
    EXPECT_EQ(menu_row_count(kPageSave, *table), kSlotCount + 1);
    EXPECT_EQ(menu_row_count(kPageLoad, *table), kSlotCount + 1);
    EXPECT_EQ(menu_slot_of_row(kPageLoad, kSlotCount, *table), 0) << "the last row is Back";
    EXPECT_EQ(menu_slot_of_row(kPageLoad, kSlotCount - 1, *table), 999);
    delete table;
}

TEST(MenuOptions, VolumeSteps) {
    struct Case {
        int value, activated, left, right;
    };
    const Case cases[] = {
        {100, 0, 99, 100}, {97, 100, 96, 98}, {95, 100, 94, 96}, {0, 5, 0, 1}, {50, 55, 49, 51},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(volume_activate(c.value), c.activated) << c.value;
        EXPECT_EQ(volume_step(c.value, -1), c.left) << c.value;
        EXPECT_EQ(volume_step(c.value, +1), c.right) << c.value;
    }
}

TEST(MenuOptions, SpeedSteps) {
    struct Case {
        int value, forward, backward;
    };
    const Case cases[] = {
        {110, 125, 75},  // between steps: from the largest step not above it
        {100, 125, 75}, {50, 75, 300}, {300, 50, 200}, {20, 75, 300},  // below 50: from the first step
        {1000, 50, 200}, {149, 150, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speed_step(c.value, +1), c.forward) << c.value;
        EXPECT_EQ(speed_step(c.value, -1), c.backward) << c.value;
    }
}

TEST(MenuOptions, ScaleStepsAndTexts) {
    struct Case {
        int scale, fits, forward, backward;
    };
    const Case cases[] = {
        {0, 4, 2, 4}, {2, 4, 3, 0}, {4, 4, 0, 3},
        {6, 4, 0, 4},  // stored above what fits
        {0, 1, 0, 0}, {3, 1, 0, 0},  // fewer than 2 fit: Auto alone
        {0, 9, 2, 6}, {6, 9, 0, 5},  // never beyond 6
        {0, 2, 2, 2}, {2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale_step(c.scale, c.fits, +1), c.forward) << c.scale << " fits " << c.fits;
        EXPECT_EQ(scale_step(c.scale, c.fits, -1), c.backward) << c.scale << " fits " << c.fits;
    }
    EXPECT_EQ(scale_text(0, kFilterCrt, 3), "Auto (fill)");
    EXPECT_EQ(scale_text(0, kFilterSharp, 3), "Auto (3x)");
    EXPECT_EQ(scale_text(5, kFilterSharp, 3), "5x (fits 3x)");
    EXPECT_EQ(scale_text(3, kFilterCrtStrong, 3), "3x");
    EXPECT_EQ(load_refused_text(7), "Slot 7 is from a different version");
}

// The menu on the running stand-in, its files in a scratch folder.
class MenuOnMachine : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("cyc_menu_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        slots_set_directory(dir.string() + "/");
        g_host.config_path = (dir / "config.ini").string();
        g_host.hooks = shell_hooks();  // as host preparation takes it
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        std::ifstream in(fs::path(CYC_STANDIN_DIR) / "dusk-abbey-prototype.nes", std::ios::binary);
        const std::vector<u8> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(cart_load_image(image.data(), image.size()));
        machine_power_on();
        cyc_reset_dispatch();
        run(200);  // into the first room
        g_shell.unsaved_progress = false;
        g_shell.exiting = false;
        g_shell.game_started = true;
        g_shell.options = ShellOptions{};
        g_shell.options.splash = false;  // the hooks' first frame would start it
        g_shell.splash_showing = false;
        g_shell.session.autosave.current_slot = 0;
    }
    void TearDown() override {
        if (g_menu.open) menu_close();
        while (SDL_PollEvent(nullptr)) {
        }
        fs::remove_all(dir);
    }
    static void run(int frames) {
        for (int i = 0; i < frames; ++i) cyc_run_frame_with_pads(0, 0);
    }
    static std::vector<u8> state_image() {
        u8* image = nullptr;
        size_t length = 0;
        char message[128];
        EXPECT_TRUE(cyc_state_save(&image, &length, message, sizeof message)) << message;
        std::vector<u8> bytes(image, image + length);
        std::free(image);
        return bytes;
    }
};

TEST_F(MenuOnMachine, ResumeReturnsToTheOpeningMoment) {
    const std::vector<u8> opening = state_image();
    ASSERT_TRUE(menu_open(kPageMain));
    EXPECT_TRUE(g_shell.menu_open);
    run(90);  // the machine keeps running underneath
    EXPECT_NE(state_image(), opening);
    menu_key(SDLK_ESCAPE);  // Escape on page 0 resumes
    EXPECT_FALSE(g_menu.open);
    EXPECT_FALSE(g_shell.menu_open);
    EXPECT_EQ(g_menu.snapshot, nullptr);
    EXPECT_EQ(state_image(), opening);
}

TEST_F(MenuOnMachine, SaveStateAsksBeforeOverwriting) {
    ASSERT_TRUE(menu_open(kPageMain));
    menu_key(SDLK_DOWN);
    menu_key(SDLK_RETURN);
    ASSERT_EQ(g_menu.page, kPageSave);
    EXPECT_EQ(g_menu.selected, 0);
    g_shell.unsaved_progress = true;
    menu_key(SDLK_RETURN);  // empty slot 1: saved at once
    EXPECT_TRUE(fs::exists(dir / "DuskAbbey.slot1.state"));
    EXPECT_TRUE(fs::exists(dir / "DuskAbbey.slot1.thumb"));
    EXPECT_EQ(g_menu.page, kPageMain);
    EXPECT_EQ(g_menu.selected, 0);
    EXPECT_STREQ(g_shell.message.text, "SAVED TO SLOT 1");
    EXPECT_EQ(g_shell.message.timer, 120);
    EXPECT_FALSE(g_shell.unsaved_progress);
    EXPECT_EQ(g_shell.session.autosave.current_slot, 1);

    // An occupied slot: the first activation only asks.
    menu_key(SDLK_DOWN);
    menu_key(SDLK_RETURN);
    ASSERT_EQ(g_menu.page, kPageSave);
    EXPECT_EQ(g_menu.selected, 1) << "the first empty slot is preselected";
    menu_key(SDLK_UP);
    const auto written = fs::last_write_time(dir / "DuskAbbey.slot1.state");
    fs::last_write_time(dir / "DuskAbbey.slot1.state", written - std::chrono::hours(1));
    menu_key(SDLK_RETURN);
    EXPECT_STREQ(g_menu.status, "Click again to overwrite Slot 1");
    EXPECT_EQ(g_menu.status_colour, 0xF0C060u);
    EXPECT_EQ(g_menu.pending_overwrite, 1);
    EXPECT_EQ(fs::last_write_time(dir / "DuskAbbey.slot1.state"), written - std::chrono::hours(1));
    menu_key(SDLK_RETURN);
    EXPECT_EQ(g_menu.page, kPageMain);
    EXPECT_NE(fs::last_write_time(dir / "DuskAbbey.slot1.state"), written - std::chrono::hours(1));
}

TEST_F(MenuOnMachine, LoadOfAnotherVersionsFileKeepsTheMenuOpen) {
    std::ofstream(dir / "DuskAbbey.slot1.state") << "not a state of this build";
    ASSERT_TRUE(menu_open(kPageMain));
    menu_key(SDLK_DOWN);
    menu_key(SDLK_DOWN);
    menu_key(SDLK_RETURN);
    ASSERT_EQ(g_menu.page, kPageLoad);
    EXPECT_EQ(g_menu.selected, 0);
    menu_key(SDLK_RETURN);
    EXPECT_TRUE(g_menu.open);
    EXPECT_EQ(g_menu.page, kPageLoad);
    EXPECT_STREQ(g_menu.status, "Slot 1 is from a different version");
    EXPECT_EQ(g_menu.status_colour, 0xF07070u);
    menu_key(SDLK_DOWN);  // Back
    menu_key(SDLK_RETURN);
    EXPECT_EQ(g_menu.page, kPageMain);
    EXPECT_EQ(g_menu.selected, 2) << "back on the page's own entry";
}

TEST_F(MenuOnMachine, ExitOffersTheOldestSlotWhenAllAreTaken) {
    const auto now = fs::file_time_type::clock::now();
    for (int s = 1; s <= kSlotCount; ++s) {
        const fs::path p = dir / ("DuskAbbey.slot" + std::to_string(s) + ".state");
        std::ofstream(p) << "x";
        fs::last_write_time(p, now - std::chrono::minutes(s == 417 ? 5000 : s));
    }
    g_shell.unsaved_progress = true;
    ASSERT_TRUE(menu_open(kPageMain));
    for (int i = 0; i < 5; ++i) menu_key(SDLK_DOWN);
    menu_key(SDLK_RETURN);
    ASSERT_EQ(g_menu.page, kPageExit);
    EXPECT_EQ(g_menu.selected, 2) << "Back is selected";
    EXPECT_EQ(g_menu.exit_slot, 417);
    EXPECT_EQ(menu_row_text(kPageExit, 0, g_shell.session.slots, g_menu.exit_slot), "Save to Slot 417 and exit");
    menu_key(SDLK_ESCAPE);  // opened from the menu: back to page 0
    EXPECT_EQ(g_menu.page, kPageMain);
    EXPECT_EQ(g_menu.selected, 5);
}

TEST_F(MenuOnMachine, CloseRequestWithUnsavedProgressOpensTheExitPage) {
    const ShellHooks& h = shell_hooks();
    g_shell.unsaved_progress = false;
    EXPECT_TRUE(h.confirm_quit(h.user)) << "nothing to lose";
    g_shell.unsaved_progress = true;
    EXPECT_FALSE(h.confirm_quit(h.user));
    EXPECT_FALSE(g_menu.open) << "opens with the next frame";
    h.after_frame(h.user);
    ASSERT_TRUE(g_menu.open);
    EXPECT_EQ(g_menu.page, kPageExit);
    EXPECT_EQ(g_menu.selected, 2);
    EXPECT_TRUE(g_menu.opened_by_close);
    EXPECT_TRUE(h.confirm_quit(h.user)) << "a second close quits without saving";

    // The preselected row says "Back" and goes back: to the game, as Resume,
    // with nothing written and the progress still unsaved. Return on it and
    // Escape do the same.
    for (const int key : {SDLK_ESCAPE, SDLK_RETURN}) {
        if (!g_menu.open) {
            EXPECT_FALSE(h.confirm_quit(h.user)) << "still refused: the progress is still unsaved";
            h.after_frame(h.user);
            ASSERT_TRUE(g_menu.open);
        }
        ASSERT_EQ(g_menu.page, kPageExit);
        ASSERT_EQ(menu_row_text(kPageExit, g_menu.selected, g_shell.session.slots, g_menu.exit_slot), "Back");
        const std::vector<u8> opening = state_image();
        run(30);
        menu_key(key);
        EXPECT_FALSE(g_menu.open) << key;
        EXPECT_EQ(state_image(), opening) << "back at the moment the page opened";
        EXPECT_FALSE(fs::exists(dir / "DuskAbbey.slot1.state")) << key;
        EXPECT_FALSE(g_shell.exiting);
        EXPECT_TRUE(g_shell.unsaved_progress);
        SDL_Event e;
        bool quit_posted = false;
        while (SDL_PollEvent(&e)) quit_posted = quit_posted || e.type == SDL_QUIT;
        EXPECT_FALSE(quit_posted);
    }

    // The first row still saves to the shown slot and quits.
    EXPECT_FALSE(h.confirm_quit(h.user));
    h.after_frame(h.user);
    ASSERT_TRUE(g_menu.open);
    const int slot = g_menu.exit_slot;
    EXPECT_EQ(slot, 1);
    menu_key(SDLK_UP);
    menu_key(SDLK_UP);
    menu_key(SDLK_RETURN);
    EXPECT_TRUE(fs::exists(dir / "DuskAbbey.slot1.state"));
    EXPECT_FALSE(g_menu.open);
    EXPECT_TRUE(g_shell.exiting);
    EXPECT_FALSE(g_shell.unsaved_progress);
    SDL_Event e;
    bool quit_posted = false;
    while (SDL_PollEvent(&e)) quit_posted = quit_posted || e.type == SDL_QUIT;
    EXPECT_TRUE(quit_posted);
    EXPECT_TRUE(h.confirm_quit(h.user));
}

TEST_F(MenuOnMachine, CloseRequestOverAnOpenMenuGoesBackToPageZero) {
    const ShellHooks& h = shell_hooks();
    g_shell.unsaved_progress = true;
    ASSERT_TRUE(menu_open(kPageOptions));
    EXPECT_FALSE(h.confirm_quit(h.user));
    h.after_frame(h.user);
    ASSERT_EQ(g_menu.page, kPageExit);
    menu_key(SDLK_ESCAPE);
    EXPECT_TRUE(g_menu.open);
    EXPECT_EQ(g_menu.page, kPageMain);
    EXPECT_EQ(g_menu.selected, 5);
}

TEST_F(MenuOnMachine, OptionsChangeAndSaveAtOnce) {
    ASSERT_TRUE(menu_open(kPageOptions));
    EXPECT_EQ(g_shell.options.music_volume, 100);
    menu_key(SDLK_RETURN);  // Music activated at 100 wraps to 0
    EXPECT_EQ(g_shell.options.music_volume, 0);
    EXPECT_STREQ(g_shell.message.text, "MUSIC: 0%");
    EXPECT_EQ(g_shell.message.timer, 90);
    {
        // Closed before the next change: Windows refuses to replace an open file.
        std::ifstream in(dir / "config.ini");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("MusicVolume = 0\n"), std::string::npos) << text;
    }

    for (int i = 0; i < 6; ++i) menu_key(SDLK_DOWN);
    g_shell.options.mouse_speed = 110;
    menu_key(SDLK_RIGHT);
    EXPECT_EQ(g_shell.options.mouse_speed, 125);
    EXPECT_STREQ(g_shell.message.text, "MOUSE SPEED: 125%");
    g_shell.options.mouse_speed = 110;
    menu_key(SDLK_LEFT);
    EXPECT_EQ(g_shell.options.mouse_speed, 75);
    EXPECT_EQ(option_value_text(kOptMouseSpeed), "75%");

    // Run-Ahead, two rows further: Right and Left step round Off, 1, 2.
    menu_key(SDLK_DOWN);
    menu_key(SDLK_DOWN);
    g_shell.options.run_ahead = 2;
    menu_key(SDLK_RIGHT);
    EXPECT_EQ(g_shell.options.run_ahead, 0);
    EXPECT_STREQ(g_shell.message.text, "RUN-AHEAD: OFF");
    menu_key(SDLK_LEFT);
    EXPECT_EQ(g_shell.options.run_ahead, 2);
    EXPECT_EQ(option_value_text(kOptRunAhead), "2 Frames");
    std::ifstream again(dir / "config.ini");
    const std::string stored((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_NE(stored.find("RunAhead = 2\n"), std::string::npos) << stored;
}

// Without a window the menu is drawn at 256 x 240 with grid scale 1, so
// pointer positions are grid units.
SDL_Event mouse(Uint32 type, int x, int y, Uint8 button = 0) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.x = x;
        e.motion.y = y;
    } else {
        e.button.x = x;
        e.button.y = y;
        e.button.button = button;
    }
    return e;
}

TEST_F(MenuOnMachine, MouseHoverClickBackWheelAndVolumeDrag) {
    ASSERT_TRUE(menu_open(kPageMain));
    int w = 0, h = 0;
    ASSERT_NE(menu_picture(&w, &h), nullptr);
    ASSERT_EQ(w, 256);
    ASSERT_EQ(g_menu.grid_scale, 1);
    // Page 0: rows of 16 from y 71 (panel 41, title, subtitle, separator).
    SDL_Event e = mouse(SDL_MOUSEMOTION, 128, 71 + 2 * 16 + 5);
    EXPECT_TRUE(menu_handle_event(&e));
    EXPECT_EQ(g_menu.selected, 2) << "hover selects Load State";
    e = mouse(SDL_MOUSEMOTION, 20, 71 + 5);  // beside the panel: nothing changes
    menu_handle_event(&e);
    EXPECT_EQ(g_menu.selected, 2);
    e = mouse(SDL_MOUSEBUTTONDOWN, 128, 71 + 3 * 16 + 5, SDL_BUTTON_RIGHT);
    menu_handle_event(&e);
    EXPECT_TRUE(g_menu.open) << "the right button does nothing on page 0";
    e = mouse(SDL_MOUSEBUTTONDOWN, 128, 71 + 4 * 16 + 5, SDL_BUTTON_LEFT);
    menu_handle_event(&e);
    ASSERT_EQ(g_menu.page, kPageOptions) << "a click activates the row under the pointer";

    // The Music bar (x 20..119 on row 0 at y 37): a press sets the nearest
    // percentage, a drag follows, clamped; the release ends the drag.
    menu_picture(&w, &h);
    e = mouse(SDL_MOUSEBUTTONDOWN, 70, 37 + 13, SDL_BUTTON_LEFT);
    menu_handle_event(&e);
    EXPECT_EQ(g_menu.dragging, kOptMusic);
    EXPECT_EQ(g_shell.options.music_volume, 50);
    e = mouse(SDL_MOUSEMOTION, 250, 200);
    menu_handle_event(&e);
    EXPECT_EQ(g_shell.options.music_volume, 100);
    e = mouse(SDL_MOUSEMOTION, 2, 200);
    menu_handle_event(&e);
    EXPECT_EQ(g_shell.options.music_volume, 0);
    e = mouse(SDL_MOUSEBUTTONUP, 2, 200, SDL_BUTTON_LEFT);
    menu_handle_event(&e);
    EXPECT_EQ(g_menu.dragging, -1);
    e = mouse(SDL_MOUSEMOTION, 90, 200);
    menu_handle_event(&e);
    EXPECT_EQ(g_shell.options.music_volume, 0) << "no drag after the release";
    EXPECT_EQ(g_menu.page, kPageOptions);

    // The right button goes back to the page's own entry.
    e = mouse(SDL_MOUSEBUTTONDOWN, 10, 10, SDL_BUTTON_RIGHT);
    menu_handle_event(&e);
    EXPECT_EQ(g_menu.page, kPageMain);
    EXPECT_EQ(g_menu.selected, 4);
}

TEST_F(MenuOnMachine, LongSlotListScrollsWithTheSelection) {
    for (int s = 1; s <= 30; ++s) std::ofstream(dir / ("DuskAbbey.slot" + std::to_string(s) + ".state")) << "x";
    ASSERT_TRUE(menu_open(kPageMain));
    menu_key(SDLK_DOWN);
    menu_key(SDLK_RETURN);
    ASSERT_EQ(g_menu.page, kPageSave);
    EXPECT_EQ(g_menu.selected, 30) << "the new slot after the highest";
    EXPECT_GT(g_menu.scroll, 0) << "scrolled so that the selected row shows";
    menu_key(SDLK_DOWN);  // Back
    menu_key(SDLK_DOWN);  // wraps to Slot 1
    EXPECT_EQ(g_menu.selected, 0);
    EXPECT_EQ(g_menu.scroll, 0);
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.y = -1;
    menu_handle_event(&wheel);
    menu_handle_event(&wheel);
    EXPECT_EQ(g_menu.scroll, 2);
    wheel.wheel.y = 1;
    for (int i = 0; i < 5; ++i) menu_handle_event(&wheel);
    EXPECT_EQ(g_menu.scroll, 0);
}

// The Sharp picture keeps the darkened frozen picture between frames and
// repaints only what the panel covered: after every step the kept picture
// must equal one composed from nothing, including where a bigger panel or
// the slot preview was a frame earlier.
TEST_F(MenuOnMachine, KeptSharpPictureEqualsAFreshOneAfterEveryStep) {
    for (int s = 1; s <= 3; ++s) std::ofstream(dir / ("DuskAbbey.slot" + std::to_string(s) + ".state")) << "x";
    ASSERT_TRUE(menu_open(kPageMain));
    int rw = 1920, rh = 1080;
    const auto same_as_fresh = [&](const char* step) {
        int w = 0, h = 0;
        const u32* kept = menu_picture_sharp(rw, rh, &w, &h);
        ASSERT_EQ(w, rw);
        const std::vector<u32> picture(kept, kept + static_cast<size_t>(w) * h);
        menu_picture_invalidate();
        const u32* fresh = menu_picture_sharp(rw, rh, &w, &h);
        size_t differing = 0;
        for (size_t i = 0; i < picture.size(); ++i) differing += picture[i] != fresh[i];
        EXPECT_EQ(differing, 0u) << step << " at " << rw << " x " << rh;
    };
    const auto key = [](int k) { menu_key(k); };
    same_as_fresh("page 0 opened");
    key(SDLK_DOWN);
    same_as_fresh("selection moved");
    key(SDLK_RETURN);
    ASSERT_EQ(g_menu.page, kPageSave);
    same_as_fresh("the Save page with its preview, darker");
    key(SDLK_DOWN);
    ASSERT_EQ(menu_slot_of_row(kPageSave, g_menu.selected, g_shell.session.slots), 0) << "Back is chosen";
    same_as_fresh("the preview gone");
    key(SDLK_UP);
    same_as_fresh("the preview back");
    key(SDLK_ESCAPE);
    ASSERT_EQ(g_menu.page, kPageMain);
    same_as_fresh("back on page 0 from the wider Save page");
    for (int i = 0; i < 3; ++i) key(SDLK_DOWN);
    key(SDLK_RETURN);
    ASSERT_EQ(g_menu.page, kPageOptions);
    same_as_fresh("the Options panel over page 0's");
    key(SDLK_RIGHT);
    same_as_fresh("a volume changed");
    rw = 700;
    rh = 500;
    same_as_fresh("a smaller output");
    key(SDLK_ESCAPE);
    same_as_fresh("page 0 inside the Options panel's place");
    rw = 1920;
    rh = 1080;
    same_as_fresh("the full-size output again");
}

// --- The menu's picture ----------------------------------------------------------

// A display set-up as the Options rows make it.
void use_display(int filter, int shape, int scale) {
    g_shell.options.filter = filter;
    g_shell.options.aspect = shape;
    g_shell.options.scale = scale;
    g_crt_display = crt_display_for({filter, shape, scale});
}

struct Shot {
    std::vector<u32> px;
    int w = 0, h = 0;
    u32 at(int x, int y) const { return px[static_cast<size_t>(y) * w + x] | 0xFF000000u; }
};

Shot menu_shot(int rw, int rh) {
    menu_picture_invalidate();
    Shot s;
    const u32* p = menu_picture_sharp(rw, rh, &s.w, &s.h);
    s.px.assign(p, p + static_cast<size_t>(s.w) * s.h);
    return s;
}

// The frozen picture in play's placement: wherever a display set-up puts
// the running picture, the menu puts the frozen one, no stretching and no
// other factor (the Sharp window at 1920 x 1080 once showed it 7.5 x 4.5,
// and Scale 2 in a 3x window jumped to 3x).
TEST_F(MenuOnMachine, FrozenPictureKeepsPlaysPlacement) {
    ASSERT_TRUE(menu_open(kPageMain));
    g_menu.frozen.assign(256 * 240, 0xFFFFFFFFu);
    struct Case {
        int filter, shape, scale, rw, rh;
        ContentRect expected;
    };
    const Case cases[] = {
        {kFilterSharp, kShapeSquare, 0, 1920, 1080, {448, 60, 1024, 960}},
        {kFilterSharp, kShapeSquare, 0, 1200, 600, {344, 60, 512, 480}},
        {kFilterSharp, kShapeSquare, 2, 768, 720, {128, 120, 512, 480}},
        {kFilterSharp, kShapeTv, 0, 768, 720, {91, 120, 585, 480}},
        {kFilterSharp, kShapeTv, 0, 1920, 1080, {375, 60, 1170, 960}},
        {kFilterCrt, kShapeSquare, 2, 768, 720, {128, 120, 512, 480}},
        {kFilterCrt, kShapeSquare, 0, 1200, 600, {280, 0, 640, 600}},
        {kFilterCrtStrong, kShapeTv, 0, 1200, 600, {234, 0, 731, 600}},
    };
    for (const Case& c : cases) {
        use_display(c.filter, c.shape, c.scale);
        const ContentRect play = crt_content_rect(g_crt_display, 256, 240, c.rw, c.rh);
        EXPECT_EQ(play.x, c.expected.x);
        EXPECT_EQ(play.w, c.expected.w);
        EXPECT_EQ(play.h, c.expected.h);
        const Shot s = menu_shot(c.rw, c.rh);
        ASSERT_EQ(s.w, c.rw);
        ASSERT_EQ(s.h, c.rh);
        // The bounding box of the lit pixels outside the panel.
        const PanelRect p = menu_panel(kPageMain);
        const int px0 = g_menu.grid_x + p.x * g_menu.grid_scale, px1 = px0 + p.w * g_menu.grid_scale;
        const int py0 = g_menu.grid_y + p.y * g_menu.grid_scale, py1 = py0 + p.h * g_menu.grid_scale;
        int x0 = s.w, y0 = s.h, x1 = -1, y1 = -1;
        for (int y = 0; y < s.h; ++y)
            for (int x = 0; x < s.w; ++x) {
                if (x >= px0 && x < px1 && y >= py0 && y < py1) continue;
                if ((s.at(x, y) & 0xFFFFFFu) == 0) continue;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        const std::string what = std::string(crt_filter_name(c.filter)) + (c.shape ? " TV" : " Square") +
                                 " scale " + std::to_string(c.scale) + " at " + std::to_string(c.rw) + " x " +
                                 std::to_string(c.rh);
        EXPECT_EQ(x0, play.x) << what;
        EXPECT_EQ(y0, play.y) << what;
        EXPECT_EQ(x1 - x0 + 1, play.w) << what;
        EXPECT_EQ(y1 - y0 + 1, play.h) << what;
    }
    use_display(kFilterSharp, kShapeSquare, 0);
}

// The panel is drawn sharp at the output's own scale in every filter and
// shape: its top border is exactly its colour, s pixels high, over the
// whole panel width (TV once stretched a 1x menu by 8/7, and the CRT filters
// filtered it).
TEST_F(MenuOnMachine, MenuIsSharpAtFullSizeInEveryFilter) {
    ASSERT_TRUE(menu_open(kPageOptions));
    struct Case {
        int filter, shape, rw, rh, s;
    };
    const Case cases[] = {
        {kFilterSharp, kShapeSquare, 768, 720, 3}, {kFilterSharp, kShapeTv, 768, 720, 3},
        {kFilterCrt, kShapeSquare, 1024, 960, 4},  {kFilterCrtStrong, kShapeTv, 1920, 1080, 4},
    };
    for (const Case& c : cases) {
        use_display(c.filter, c.shape, 0);
        const Shot s = menu_shot(c.rw, c.rh);
        ASSERT_EQ(g_menu.grid_scale, c.s);
        const PanelRect p = menu_panel(kPageOptions);
        const int x0 = g_menu.grid_x + p.x * c.s, y0 = g_menu.grid_y + p.y * c.s;
        size_t border = 0;
        for (int y = y0; y < y0 + c.s; ++y)
            for (int x = x0; x < x0 + p.w * c.s; ++x) border += s.at(x, y) == 0xFFB8D808u;
        EXPECT_EQ(border, static_cast<size_t>(p.w) * c.s * c.s) << crt_filter_name(c.filter) << " shape " << c.shape;
        EXPECT_NE(s.at(x0 + 2 * c.s, y0 + c.s), 0xFFB8D808u) << "the border is one unit thick";
    }
    use_display(kFilterSharp, kShapeSquare, 0);
}

// A window smaller than the grid gets the menu drawn at three times the
// grid, whole, for the host to scale down (at 200 x 180 the Options labels
// once lost their first and last letters).
TEST_F(MenuOnMachine, SmallWindowsGetTheWholeMenuScaledDown) {
    ASSERT_TRUE(menu_open(kPageOptions));
    for (const int filter : {kFilterSharp, kFilterCrt}) {
        use_display(filter, kShapeSquare, 0);
        for (const auto& size : {std::pair{200, 180}, std::pair{255, 600}, std::pair{600, 239}}) {
            const Shot s = menu_shot(size.first, size.second);
            EXPECT_EQ(s.w, 768) << size.first << " x " << size.second;
            EXPECT_EQ(s.h, 720);
            EXPECT_EQ(g_menu.grid_scale, 3);
            EXPECT_EQ(g_menu.grid_x, 0);
            EXPECT_EQ(g_menu.grid_y, 0);
            // Both ends of the panel's border are in the picture.
            const PanelRect p = menu_panel(kPageOptions);
            EXPECT_EQ(s.at(p.x * 3, p.y * 3 + 30), 0xFFB8D808u);
            EXPECT_EQ(s.at((p.x + p.w) * 3 - 1, p.y * 3 + 30), 0xFFB8D808u);
        }
    }
    use_display(kFilterSharp, kShapeSquare, 0);
}

// The slot preview shows the thumbnail pixel for pixel at a whole factor,
// unfiltered, in every filter (the CRT path once shrank it to 107 x 100).
TEST_F(MenuOnMachine, ThumbnailsShowAtTheirSizeSharp) {
    std::vector<u32> picture(256 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 256; ++x)
            picture[y * 256 + x] = ((x / 2 + y / 2) % 2) ? 0xFFFFFFFFu : (0xFF000000u | static_cast<u32>(x) << 8 | static_cast<u32>(y));
    std::ofstream(dir / "DuskAbbey.slot1.state") << "x";
    ASSERT_TRUE(write_thumbnail(1, picture.data()));
    std::vector<u32> thumb(kThumbPixels);
    ASSERT_TRUE(read_thumbnail(1, thumb.data()));
    ASSERT_TRUE(menu_open(kPageLoad));
    ASSERT_EQ(menu_slot_of_row(kPageLoad, g_menu.selected, g_shell.session.slots), 1);
    struct Case {
        int filter, rw, rh, s, t;
    };
    const Case cases[] = {
        {kFilterSharp, 256, 240, 1, 1}, {kFilterSharp, 512, 480, 2, 1}, {kFilterSharp, 768, 720, 3, 2},
        {kFilterCrt, 768, 720, 3, 2},   {kFilterCrtStrong, 1920, 1080, 4, 3},
    };
    for (const Case& c : cases) {
        use_display(c.filter, kShapeSquare, 0);
        const Shot s = menu_shot(c.rw, c.rh);
        ASSERT_EQ(g_menu.grid_scale, c.s);
        ASSERT_EQ(menu_thumb_factor(c.s), c.t);
        // Centred in the box inside its one-unit border.
        const PanelRect box = menu_preview_box(c.s);
        const int inner_w = (box.w - 2) * c.s, inner_h = (box.h - 2) * c.s;
        ASSERT_LE(kThumbWidth * c.t, inner_w);
        ASSERT_LE(kThumbHeight * c.t, inner_h);
        ASSERT_LE(box.x + box.w, 256) << "inside the grid";
        const int ox = g_menu.grid_x + (box.x + 1) * c.s + (inner_w - kThumbWidth * c.t) / 2;
        const int oy = g_menu.grid_y + (box.y + 1) * c.s + (inner_h - kThumbHeight * c.t) / 2;
        size_t wrong = 0;
        for (int y = 0; y < kThumbHeight * c.t; ++y)
            for (int x = 0; x < kThumbWidth * c.t; ++x)
                wrong += s.at(ox + x, oy + y) != (thumb[(y / c.t) * kThumbWidth + x / c.t] | 0xFF000000u);
        EXPECT_EQ(wrong, 0u) << crt_filter_name(c.filter) << " at " << c.rw << " x " << c.rh;
    }
    use_display(kFilterSharp, kShapeSquare, 0);
}

// Every status text of the menu fits its panel whole: wrapped at blanks
// into the lines the page keeps for it, nothing lost ("CLICK AGAIN TO
// OV..." and "SLOT 9 IS FROM A D..." were once cut at the panel's edge).
TEST_F(MenuOnMachine, StatusTextsWrapInsideThePanel) {
    const std::string texts[] = {"Click again to overwrite Slot 999", load_refused_text(999), "Slot 999 is empty",
                                 "Saved to Slot 999", "Save failed", "no snapshot"};
    for (const int page : {kPageMain, kPageSave, kPageLoad, kPageExit}) {
        ASSERT_GE(menu_status_room(page), 1);
        for (const std::string& text : texts) {
            const std::vector<std::string> lines = menu_status_lines(page, text.c_str());
            ASSERT_FALSE(lines.empty());
            EXPECT_LE(static_cast<int>(lines.size()), menu_status_room(page)) << page << ": " << text;
            std::string joined;
            for (const std::string& line : lines) {
                EXPECT_LE(text_width(line.c_str(), 7), menu_status_width(page)) << page << ": " << line;
                joined += (joined.empty() ? "" : " ") + line;
            }
            EXPECT_EQ(joined, text) << page;
        }
    }
    // The rows and the status lines share the panel without overlapping.
    for (const int page : {kPageMain, kPageExit}) {
        ASSERT_TRUE(menu_open(page));
        int rows = 0;
        for (int r = 0; r < menu_row_count(page, g_shell.session.slots); ++r) rows += menu_row_height(page, r);
        EXPECT_LE(menu_rows_top(page) + rows, menu_rows_bottom(page)) << "page " << page << " needs no scrolling";
        const PanelRect p = menu_panel(page);
        EXPECT_LE(menu_rows_bottom(page) + 3 + 8 * menu_status_room(page), p.y + p.h - 2) << page;
        menu_close();
    }
}

// After a save the menu shows where it went on page 0 (the message over the
// game only showed once the menu had closed within its time).
TEST_F(MenuOnMachine, SaveIsConfirmedInsideTheMenu) {
    ASSERT_TRUE(menu_open(kPageMain));
    const auto green_pixels = [] {
        const Shot s = menu_shot(768, 720);
        return std::count(s.px.begin(), s.px.end(), 0xFF7CE08Au);
    };
    EXPECT_EQ(green_pixels(), 0);
    menu_key(SDLK_DOWN);
    menu_key(SDLK_RETURN);
    menu_key(SDLK_RETURN);  // slot 1, empty: saved
    ASSERT_EQ(g_menu.page, kPageMain);
    EXPECT_STREQ(g_menu.status, "Saved to Slot 1");
    EXPECT_GT(green_pixels(), 50) << "the confirmation is drawn on page 0";
    menu_key(SDLK_DOWN);
    menu_key(SDLK_DOWN);
    menu_key(SDLK_RETURN);  // Load State: another page, the status goes
    menu_key(SDLK_ESCAPE);
    EXPECT_EQ(green_pixels(), 0);
}

// The Scale row names the factor the picture is shown at: TV pixels are 8/7
// wide, so TV at the 768 x 720 window shows 2x, not 3x.
TEST_F(MenuOnMachine, ScaleRowShowsTheFactorUsed) {
    struct Case {
        int filter, shape, scale, rw, rh;
        const char* text;
    };
    const Case cases[] = {
        {kFilterSharp, kShapeSquare, 0, 768, 720, "Auto (3x)"}, {kFilterSharp, kShapeTv, 0, 768, 720, "Auto (2x)"},
        {kFilterSharp, kShapeTv, 0, 1920, 1080, "Auto (4x)"},   {kFilterSharp, kShapeTv, 3, 768, 720, "3x (fits 2x)"},
        {kFilterSharp, kShapeTv, 2, 768, 720, "2x"},            {kFilterCrt, kShapeTv, 0, 768, 720, "Auto (fill)"},
    };
    for (const Case& c : cases) {
        use_display(c.filter, c.shape, c.scale);
        EXPECT_EQ(scale_row_text(c.rw, c.rh), c.text);
        if (c.filter == kFilterSharp) {
            // The number shown is the one the placement uses.
            const ContentRect r = crt_content_rect(g_crt_display, 256, 240, c.rw, c.rh);
            const int used = r.h / 240;
            const std::string shown = scale_row_text(c.rw, c.rh);
            const int number = std::atoi(shown.c_str() + (shown[0] == 'A' ? 6 : 0));
            if (shown.find("fits") == std::string::npos) {
                EXPECT_EQ(number, used) << c.text;
            }
        }
    }
    use_display(kFilterSharp, kShapeSquare, 0);
}

}  // namespace
