// Rewind and the state_menu shortcut in the shell, on the running stand-in
// with its files in a scratch folder: the Enabled switch; holding the
// shortcut steps back one state per Interval host frames through the
// pictures played, without the game's sound, and stays at the oldest; on
// release the game goes on with its own save data untouched and unsaved
// progress set; an empty ring, the open menu and the splash keep the game
// running, and a controller's Back pressed as part of the rewind chord does
// not open the menu afterwards, nor keep open the menu its press opened when
// Back came first; state_menu opens the Save State page, or
// turns to it when the menu is already open; a key that skips the splash
// does nothing else.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "host/host.h"
#include "machine/apu/apu.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/state.h"
#include "shell/menu/menu_actions.h"
#include "shell/menu/menu_input.h"
#include "shell/menu/menu_page.h"
#include "shell/restore/rewind_play.h"
#include "shell/shell.h"

namespace fs = std::filesystem;

namespace {

class RewindInShell : public ::testing::Test {
protected:
    fs::path dir;
    const ShellHooks& h = shell_hooks();
    std::vector<std::vector<u16>> pictures;  // after every frame run here

    void SetUp() override {
        dir = fs::temp_directory_path() / ("cyc_rewind_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        slots_set_directory(dir.string() + "/");
        g_host.config_path = (dir / "config.ini").string();
        g_host.hooks = shell_hooks();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        std::ifstream in(fs::path(CYC_STANDIN_DIR) / "dusk-abbey-prototype.nes", std::ios::binary);
        const std::vector<u8> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(cart_load_image(image.data(), image.size()));
        machine_power_on();
        cyc_reset_dispatch();
        g_shell.options = ShellOptions{};
        g_shell.options.update_check = false;
        g_shell.started = true;  // past the first frame's start-up (splash, sound, achievements)
        g_shell.splash_showing = false;
        g_shell.game_started = true;
        g_shell.session.facts = game_autosave_facts();
        g_host.settings.rewind_enabled = true;
        g_host.settings.rewind_depth = 100;
        g_host.settings.rewind_interval = 4;
        rewind_clear(g_rewind.ring);
        g_rewind.active = false;
        // Start on the title screen: the first room.
        for (int i = 0; i < 200; ++i) cyc_run_frame_with_pads(i >= 130 && i < 134 ? 0x10 : 0, 0);
        g_shell.unsaved_progress = false;
    }
    void TearDown() override {
        if (g_menu.open) menu_close();
        rewind_clear(g_rewind.ring);
        while (SDL_PollEvent(nullptr)) {
        }
        fs::remove_all(dir);
    }
    // Host frames as the window loop makes them: the shortcut hook, then the
    // emulated frame between the shell's calls unless the shell took it.
    // Returns how many of them the shell took.
    int host_frames(int n, u8 pad, bool rewind_held, bool state_menu_fired = false) {
        bool held[kShortcutCount] = {}, fired[kShortcutCount] = {};
        held[kShortcutRewind] = rewind_held;
        fired[kShortcutStateMenu] = state_menu_fired;
        held[kShortcutStateMenu] = state_menu_fired;
        int taken = 0;
        for (int i = 0; i < n; ++i) {
            if (h.shortcut_frame(h.user, held, fired)) {
                ++taken;
                continue;
            }
            const FrameCalls around{h.user, h.before_frame, h.after_frame};
            cyc_run_frame_with_pads(pad, 0, &around);
            pictures.emplace_back(g_machine.pixels.begin(), g_machine.pixels.end());
        }
        return taken;
    }
    static bool picture_is(const std::vector<u16>& p) {
        return std::equal(p.begin(), p.end(), g_machine.pixels.begin());
    }
    void button(u32 type, int which) {
        SDL_Event e{};
        e.type = type;
        e.cbutton.button = static_cast<u8>(which);
        h.handle_event(h.user, &e, -1);
    }
    void key_down(SDL_Keycode sym, SDL_Scancode code) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = code;
        h.handle_event(h.user, &e, -1);
    }
};

TEST_F(RewindInShell, DisabledTakesNoStatesAndDoesNothing) {
    g_host.settings.rewind_enabled = false;
    host_frames(40, 0x01, false);
    EXPECT_EQ(rewind_states(g_rewind.ring), 0);
    EXPECT_EQ(host_frames(10, 0, true), 0) << "the game runs on";

    // Switched on: a state every Interval frames.
    g_host.settings.rewind_enabled = true;
    host_frames(40, 0x01, false);
    EXPECT_EQ(rewind_states(g_rewind.ring), 10);
    // And off again: the states are dropped.
    g_host.settings.rewind_enabled = false;
    host_frames(1, 0, false);
    EXPECT_EQ(rewind_states(g_rewind.ring), 0);
    EXPECT_EQ(rewind_memory(g_rewind.ring), 0u);
}

TEST_F(RewindInShell, HoldingStepsBackAndReleaseGoesOnFromThere) {
    // 60 frames moving the cursor right: states after frames 4, 8 ... 60.
    host_frames(60, 0x01, false);
    ASSERT_EQ(rewind_states(g_rewind.ring), 15);
    ASSERT_NE(pictures[59], pictures[3]) << "the cursor moved";

    // The game's own save data changes now (as the game's save would): going
    // back must not undo it.
    const AutosaveFacts& f = g_shell.session.facts;
    const WorkRam w = cart_work_ram();
    ASSERT_TRUE(w.bytes && f.save_data_offset + f.save_data_length <= w.size);
    std::vector<u8> saved(w.bytes + f.save_data_offset, w.bytes + f.save_data_offset + f.save_data_length);
    for (size_t i = 0; i < saved.size(); i += 7) saved[i] ^= 0xA5;
    std::memcpy(w.bytes + f.save_data_offset, saved.data(), saved.size());

    g_shell.unsaved_progress = false;
    // The first held frame shows the newest state (after frame 60); each
    // state stays up for 4 host frames.
    EXPECT_EQ(host_frames(1, 0, true), 1);
    EXPECT_TRUE(picture_is(pictures[59]));
    EXPECT_EQ(host_frames(3, 0, true), 3);
    EXPECT_TRUE(picture_is(pictures[59])) << "held for the interval";
    EXPECT_EQ(host_frames(1, 0, true), 1);
    EXPECT_TRUE(picture_is(pictures[55])) << "one state back: after frame 56";
    EXPECT_EQ(host_frames(4 * 8, 0, true), 32);
    EXPECT_TRUE(picture_is(pictures[23])) << "nine states back: after frame 24";
    EXPECT_EQ(rewind_states(g_rewind.ring), 5);
    EXPECT_FALSE(g_shell.unsaved_progress);

    // Release: the frame runs from the state shown, the save data is the
    // game's newest, and the player has progress to save.
    const size_t before = pictures.size();
    EXPECT_EQ(host_frames(1, 0, false), 0);
    EXPECT_EQ(pictures.size(), before + 1);
    EXPECT_TRUE(std::memcmp(w.bytes + f.save_data_offset, saved.data(), saved.size()) == 0)
        << "the game's own save data is never rolled back";
    EXPECT_TRUE(g_shell.unsaved_progress);
    EXPECT_FALSE(g_rewind.active);
    // Capturing goes on from there: a whole interval after the release.
    host_frames(2, 0, false);
    EXPECT_EQ(rewind_states(g_rewind.ring), 5);
    host_frames(1, 0, false);
    EXPECT_EQ(rewind_states(g_rewind.ring), 6);
}

TEST_F(RewindInShell, TheOldestStateStaysUntilRelease) {
    g_host.settings.rewind_interval = 1;
    host_frames(6, 0x01, false);
    ASSERT_EQ(rewind_states(g_rewind.ring), 6);
    ASSERT_NE(pictures[5], pictures[0]) << "the cursor moved";
    // The game makes no sound while going back, and sounds again after.
    apu_set_output(true, 48000);
    i16 samples[4096];
    while (apu_read_samples(samples, 4096)) {
    }
    EXPECT_EQ(host_frames(20, 0, true), 20);
    EXPECT_EQ(apu_read_samples(samples, 4096), 0u);
    EXPECT_EQ(rewind_states(g_rewind.ring), 0);
    EXPECT_TRUE(picture_is(pictures[0])) << "the first state taken";
    EXPECT_EQ(host_frames(1, 0, false), 0);
    EXPECT_GT(apu_read_samples(samples, 4096), 0u);
    apu_set_output(false, 0);
}

TEST_F(RewindInShell, NothingToGoBackToWhereTheGameIsNotInPlay) {
    // An empty ring (the first state comes with the fourth frame).
    EXPECT_EQ(host_frames(3, 0, true), 0);
    EXPECT_EQ(pictures.size(), 3u);
    EXPECT_FALSE(g_shell.unsaved_progress);

    host_frames(20, 0, false);
    ASSERT_GT(rewind_states(g_rewind.ring), 0);
    // The menu open: its own frames go on, and no states are taken.
    ASSERT_TRUE(menu_open(kPageMain));
    const int kept = rewind_states(g_rewind.ring);
    EXPECT_EQ(host_frames(8, 0, true), 0);
    EXPECT_EQ(rewind_states(g_rewind.ring), kept);
    menu_close();
    // The splash showing.
    g_shell.splash_showing = true;
    EXPECT_EQ(host_frames(8, 0, true), 0);
    EXPECT_EQ(rewind_states(g_rewind.ring), kept);
    g_shell.splash_showing = false;
}

TEST_F(RewindInShell, StateMenuOpensTheSaveStatePage) {
    std::ofstream(dir / "DuskAbbey.slot1.state") << "x";
    host_frames(1, 0, false, true);
    ASSERT_TRUE(g_menu.open);
    EXPECT_EQ(g_menu.page, kPageSave);
    EXPECT_EQ(g_menu.selected, 1) << "the first empty slot";
    menu_key(SDLK_ESCAPE);  // Back from it: page 0 on Save State
    EXPECT_EQ(g_menu.page, kPageMain);
    EXPECT_EQ(g_menu.selected, 1);
    host_frames(1, 0, false, true);  // already open: turns to the page
    EXPECT_EQ(g_menu.page, kPageSave);
    menu_close();

    // Not while the splash shows.
    g_shell.splash_showing = true;
    host_frames(1, 0, false, true);
    EXPECT_FALSE(g_menu.open);
    g_shell.splash_showing = false;
}

TEST_F(RewindInShell, TheChordsBackButtonDoesNotOpenTheMenuAfterwards) {
    host_frames(8, 0x01, false);
    ASSERT_GT(rewind_states(g_rewind.ring), 0);
    // Right stick first, then Back: Back's press asks for the menu.
    SDL_Event back{};
    back.type = SDL_CONTROLLERBUTTONDOWN;
    back.cbutton.button = SDL_CONTROLLER_BUTTON_BACK;
    h.handle_event(h.user, &back, -1);
    EXPECT_EQ(host_frames(4, 0, true), 4);
    EXPECT_EQ(host_frames(2, 0, false), 0);
    EXPECT_FALSE(g_menu.open) << "the press belonged to the rewind chord";
    // Back alone still opens it.
    h.handle_event(h.user, &back, -1);
    host_frames(1, 0, false);
    EXPECT_TRUE(g_menu.open);
}

TEST_F(RewindInShell, BackFirstThenTheStickStillRewinds) {
    host_frames(8, 0x01, false);
    ASSERT_EQ(rewind_states(g_rewind.ring), 2);
    // Back alone opens the menu on its press, as before.
    button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_BACK);
    host_frames(3, 0, false);
    ASSERT_TRUE(g_menu.open);
    // The right stick completes the chord while Back is still down: the menu
    // gives way and the first held frame already shows the newest state.
    button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    EXPECT_EQ(host_frames(1, 0, true), 1);
    EXPECT_FALSE(g_menu.open);
    EXPECT_TRUE(g_rewind.active);
    EXPECT_TRUE(picture_is(pictures[7]));
    EXPECT_EQ(host_frames(4, 0, true), 4);
    EXPECT_TRUE(picture_is(pictures[3])) << "one state back";
    button(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_BACK);
    EXPECT_EQ(host_frames(2, 0, false), 0);
    EXPECT_FALSE(g_menu.open);
    EXPECT_FALSE(g_rewind.active);
}

TEST_F(RewindInShell, BackFirstThenTheLeftStickTurnsToTheSaveStatePage) {
    button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_BACK);
    host_frames(1, 0, false);
    ASSERT_TRUE(g_menu.open);
    EXPECT_EQ(g_menu.page, kPageMain);
    button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_LEFTSTICK);
    host_frames(1, 0, false, true);
    EXPECT_TRUE(g_menu.open);
    EXPECT_EQ(g_menu.page, kPageSave);
}

// The menu Back opened stays when the press is no longer the start of a chord.
TEST_F(RewindInShell, TheMenuStaysWhenBacksPressWasNotAChordsStart) {
    struct Case {
        const char* what;
        bool release_back;  // Back comes up before the rewind shortcut is held
        bool menu_key;      // a key acts in the menu before it
        bool empty_ring;
    };
    const Case cases[] = {
        {"Back released first", true, false, false},
        {"the menu was used", false, true, false},
        {"nothing to go back to", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rewind_clear(g_rewind.ring);
        if (!c.empty_ring) host_frames(8, 0x01, false);
        button(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_BACK);
        host_frames(1, 0, false);
        ASSERT_TRUE(g_menu.open);
        if (c.release_back) button(SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_BACK);
        if (c.menu_key) key_down(SDLK_DOWN, SDL_SCANCODE_DOWN);
        EXPECT_EQ(host_frames(3, 0, true), 0);
        EXPECT_TRUE(g_menu.open);
        EXPECT_FALSE(g_rewind.active);
        menu_close();
    }
}

TEST_F(RewindInShell, AKeyThatSkipsTheSplashDoesOnlyThat) {
    g_shell.splash_showing = true;
    key_down(SDLK_F7, SDL_SCANCODE_F7);
    EXPECT_FALSE(g_shell.splash_showing);
    host_frames(1, 0, false, true);  // F7's own frame: its shortcut fired
    EXPECT_FALSE(g_menu.open);
    // A later press acts.
    host_frames(1, 0, false, true);
    EXPECT_TRUE(g_menu.open);
    EXPECT_EQ(g_menu.page, kPageSave);
}

}  // namespace
