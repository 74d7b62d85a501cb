// The game plugins on the stand-in cartridge, headless: the five plugins
// registered as the program registers them, the hook sites checked, and the
// input the plugins read replaced by a scripted one, so that each control
// works against the game's real code: the poll log, the mouse cursor and its
// hand-over to the arrow keys, the smart verb, a verb key, the context
// action, PadSpeed and the save observer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"
#include "run/state.h"
#include "session/game_memory.h"
#include "shell/plugins/plugins.h"
#include "shell/restore/after_load.h"
#include "shell/shell.h"
#include "shell/plugins/verbs.h"

namespace {

// Work-RAM offsets of the memory contract (game/README.md).
enum : u32 {
    kVerb = 282,
    kRoom = 965,
    kInventory = 830,
    kCursorX = 4374,
    kCursorY = 4376,
    kHover = 4378,
};
constexpr u8 kVerbNone = 13, kVerbTake = 2, kVerbOpen = 4;
constexpr u16 kGameMode = 0x15;

PadInput g_in;
PointerInput g_pointer;

void scripted_input(PadInput* in, PointerInput* pointer, bool) {
    *in = g_in;
    *pointer = g_pointer;
}

std::vector<u8> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string screen_row(int row, int from = 2, int to = 30) {
    std::string s;
    for (int c = from; c < to; ++c) {
        const u8 t = g_machine.ppu.nametable[row * 32 + c];
        s += (t >= 0x20 && t < 0x5B) ? char(t) : ' ';
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

struct StandinPlugins : testing::Test {
    void SetUp() override {
        cyc_mod_clear_hooks();
        shell_register_plugins();
        g_shell.options = {};
        g_shell.menu_open = g_shell.splash_showing = false;
        g_shell.game_started = g_shell.unsaved_progress = false;
        g_shell.session.autosave.armed = -1;
        g_in = {};
        g_in.focus = g_in.pointer_inside = true;
        g_pointer = {};
        plugins_set_input_source(&scripted_input);
        const std::vector<u8> image = read_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes");
        ASSERT_TRUE(cart_load_image(image.data(), image.size()));
        machine_power_on();
        cyc_reset_dispatch();
        g_frame_counter = 0;
        std::string report;
        ASSERT_TRUE(cyc_mod_check_hook_sites(game_module().hook_sites, u32(game_module().hook_site_count), &report))
            << report;
    }
    void TearDown() override {
        plugins_set_input_source(nullptr);
        cyc_mod_clear_hooks();
    }

    static void run(int frames) {
        for (int i = 0; i < frames; ++i) cyc_run_frame_with_pads(0, 0);
    }
    // A key or button held for about a tenth of a second, then let go.
    static void press(bool PadInput::*field) {
        g_in.*field = true;
        run(6);
        g_in.*field = false;
        run(6);
    }
    static void press(bool (PadInput::*keys)[kVerbKeyCount], int key) {
        (g_in.*keys)[key] = true;
        run(6);
        (g_in.*keys)[key] = false;
        run(6);
    }
    // Title screen, Space, the first room.
    static void to_first_room() {
        run(120);
        press(&PadInput::space);
        run(40);
        ASSERT_EQ(cpu_ram_get(kGameMode), 2) << "play never began";
        ASSERT_EQ(wram_get(kRoom), 1);
    }
    // The pointer over a picture position (absolute mode, MouseSpeed 100).
    static void point_at(int x, int y) {
        g_pointer.known = true;
        g_pointer.x = x;
        g_pointer.y = y;
    }
};

TEST_F(StandinPlugins, FirstTenPollsAreLoggedAndPressesAfterThem) {
    testing::internal::CaptureStderr();
    run(30);
    g_in.space = true;
    run(1);
    g_in.space = false;
    run(1);
    const std::string log = testing::internal::GetCapturedStderr();
    std::istringstream lines(log);
    std::vector<std::string> polls;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[mouse-cursor] poll #", 0) == 0) polls.push_back(line);
    ASSERT_GE(polls.size(), 11u) << log;
    for (int i = 0; i < 10; ++i) {
        const std::string expected =
            "[mouse-cursor] poll #" + std::to_string(i + 1) + " at $FB68 -> pad1=$00 pad2=$00";
        EXPECT_EQ(polls[i], expected);
    }
    // After the tenth only polls with a button are logged: the Space poll.
    EXPECT_EQ(polls.size(), 11u) << log;
    EXPECT_NE(polls.back().find("-> pad1=$10 pad2=$00"), std::string::npos) << polls.back();
    EXPECT_NE(polls.back().find("poll #11 "), 0u);
}

// A held button is logged once, not once per frame; each new press or
// change of the held buttons is logged again.
TEST_F(StandinPlugins, AHeldButtonLogsOneLine) {
    run(30);  // past the ten logged polls, still on the title screen
    testing::internal::CaptureStderr();
    g_in.tab = true;  // Select, held for two seconds
    run(120);
    g_in.up = true;  // another button joins
    run(30);
    g_in.tab = g_in.up = false;
    run(10);
    for (int i = 0; i < 3; ++i) press(&PadInput::tab);
    const std::string log = testing::internal::GetCapturedStderr();
    std::istringstream lines(log);
    std::vector<std::string> polls;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[mouse-cursor] poll #", 0) == 0) polls.push_back(line);
    ASSERT_EQ(polls.size(), 5u) << log;
    EXPECT_NE(polls[0].find("pad1=$20"), std::string::npos) << polls[0];
    EXPECT_NE(polls[1].find("pad1=$28"), std::string::npos) << polls[1];
    for (int i = 2; i < 5; ++i) EXPECT_NE(polls[i].find("pad1=$20"), std::string::npos) << polls[i];
}

TEST_F(StandinPlugins, MouseFollowsExactlyAndArrowsHandTheCursorBack) {
    to_first_room();
    EXPECT_TRUE(g_shell.game_started);
    const int points[][2] = {{60, 80}, {200, 150}, {17, 36}, {239, 159}};
    for (const auto& p : points) {
        point_at(p[0], p[1]);
        run(2);
        EXPECT_EQ(wram_get(kCursorX), p[0]) << p[0] << "," << p[1];
        EXPECT_EQ(wram_get(kCursorY), p[1]) << p[0] << "," << p[1];
        EXPECT_EQ(cpu_ram_get(0x203), p[0] - 3) << "the sprite follows";
    }
    point_at(100, 100);
    run(2);
    // Outside the play area the cursor keeps to its edges.
    point_at(2, 10);
    run(2);
    EXPECT_EQ(wram_get(kCursorX), 16);
    EXPECT_EQ(wram_get(kCursorY), 35) << "the game's own limit below the play area's first line";

    point_at(100, 100);
    run(2);
    g_in.left = true;  // the pointer stays where it is
    run(10);
    g_in.left = false;
    run(2);
    EXPECT_LT(wram_get(kCursorX), 100 - 10) << "the game moves its cursor again";
    EXPECT_EQ(wram_get(kCursorY), 100);
    const int x = wram_get(kCursorX);
    run(5);
    EXPECT_EQ(wram_get(kCursorX), x) << "a resting pointer does not take it back";
    point_at(120, 90);  // moving the mouse does
    run(2);
    EXPECT_EQ(wram_get(kCursorX), 120);
    EXPECT_EQ(wram_get(kCursorY), 90);
}

TEST_F(StandinPlugins, SmartVerbShowsTheDefaultVerbOnHover) {
    to_first_room();
    EXPECT_EQ(wram_get(kVerb), kVerbNone);
    point_at(52, 140);  // the lantern: TAKE
    run(4);
    EXPECT_EQ(wram_get(kHover), 20);
    EXPECT_EQ(wram_get(kVerb), kVerbTake);
    EXPECT_EQ(screen_row(21), "TAKE LANTERN");
    point_at(200, 108);  // the door: OPEN
    run(4);
    EXPECT_EQ(wram_get(kVerb), kVerbOpen);
    EXPECT_EQ(screen_row(21), "OPEN DOOR");
    point_at(128, 60);  // nothing
    run(4);
    EXPECT_EQ(wram_get(kVerb), kVerbNone);
}

TEST_F(StandinPlugins, VerbKeySelectsItsVerb) {
    to_first_room();
    point_at(128, 60);  // over nothing
    run(2);
    struct Case {
        int key;
        u8 verb;
    };
    const Case cases[] = {{6, 4}, {0, 1}, {4, 2}, {9, 12}};  // F OPEN, W LOOK AT, S TAKE, C GIVE
    for (const Case& c : cases) {
        g_in.verb_keys[c.key] = true;
        run(6);
        g_in.verb_keys[c.key] = false;
        run(2);
        EXPECT_EQ(wram_get(kVerb), c.verb) << c.key;
    }
    // A chosen verb stays when the cursor moves onto an object.
    point_at(52, 140);
    run(4);
    EXPECT_EQ(wram_get(kVerb), 12);
}

TEST_F(StandinPlugins, QListensWhileHeldWhereTheRoomAllowsIt) {
    to_first_room();  // the cloister: allowed
    point_at(128, 60);
    run(2);
    g_in.q = true;
    run(6);
    EXPECT_EQ(wram_get(kVerb), 9);
    EXPECT_EQ(screen_row(21), "LISTEN TO");
    g_in.q = false;
    run(4);
    EXPECT_EQ(wram_get(kVerb), kVerbNone) << "let go: the verb goes again";

    point_at(200, 108);  // the door: the scriptorium, where Q does nothing
    run(3);
    press(&PadInput::mouse_left);
    run(60);
    ASSERT_EQ(wram_get(kRoom), 2);
    point_at(128, 60);
    run(2);
    g_in.q = true;
    run(6);
    EXPECT_EQ(wram_get(kVerb), kVerbNone);
    g_in.q = false;
    run(2);
}

TEST_F(StandinPlugins, AfterALoadTheVerbDisplayComesFromWorkRam) {
    to_first_room();
    wram_set(kVerb, kVerbOpen);
    wram_set(288, 0);
    plugins_state_restored();
    EXPECT_EQ(g_plugins.verb_display, kVerbOpen);
    wram_set(288, 1);  // a request was pending when the state was saved
    plugins_state_restored();
    EXPECT_EQ(g_plugins.verb_display, kVerbNone);
}

// The menu, a slot load and a rewind all restore a state and then run the
// after-load step. A verb the hover showed in that state must go again when
// the cursor moves on, so a click on the door opens it; a verb the player
// chose stays chosen.
TEST_F(StandinPlugins, AVerbShownByTheHoverIsNotStuckAfterARestore) {
    enum Way { kMenu, kSlotLoad, kRewind };
    struct Case {
        Way way;
        const char* what;
    };
    const Case cases[] = {{kMenu, "menu opened and closed"},
                          {kSlotLoad, "slot saved over the lantern, loaded later"},
                          {kRewind, "rewound to a moment over the lantern"}};
    for (const Case& c : cases) {
        SetUp();
        to_first_room();
        point_at(52, 140);  // the lantern: TAKE shown by the hover
        run(4);
        ASSERT_EQ(wram_get(kVerb), kVerbTake) << c.what;
        u8* image = nullptr;
        size_t length = 0;
        char message[256];
        ASSERT_TRUE(cyc_state_save(&image, &length, message, sizeof message)) << message;
        switch (c.way) {
            case kMenu:  // the game runs on under the menu with no input
                g_shell.menu_open = true;
                run(30);
                g_shell.menu_open = false;
                break;
            case kSlotLoad:  // play goes on elsewhere before the load
                point_at(128, 60);
                run(20);
                break;
            case kRewind:
                point_at(100, 100);
                run(40);
                break;
        }
        ASSERT_TRUE(cyc_state_load(image, length, message, sizeof message)) << message;
        std::free(image);
        shell_after_load();
        run(2);
        point_at(200, 108);  // the door
        run(4);
        EXPECT_EQ(wram_get(kVerb), kVerbOpen) << c.what;
        EXPECT_EQ(screen_row(21), "OPEN DOOR") << c.what;
        press(&PadInput::mouse_left);
        run(60);
        EXPECT_EQ(wram_get(kRoom), 2) << c.what << ": the door opened";
    }

    // A chosen verb survives the restore: OPEN picked over nothing stays
    // OPEN on the lantern afterwards.
    SetUp();
    to_first_room();
    point_at(128, 60);
    run(2);
    press(&PadInput::verb_keys, 6);  // F: OPEN
    ASSERT_EQ(wram_get(kVerb), kVerbOpen);
    u8* image = nullptr;
    size_t length = 0;
    char message[256];
    ASSERT_TRUE(cyc_state_save(&image, &length, message, sizeof message)) << message;
    ASSERT_TRUE(cyc_state_load(image, length, message, sizeof message)) << message;
    std::free(image);
    shell_after_load();
    point_at(52, 140);
    run(4);
    EXPECT_EQ(wram_get(kVerb), kVerbOpen) << "the player's verb stays";
}

TEST_F(StandinPlugins, RightClickPerformsTheContextAction) {
    to_first_room();
    point_at(52, 140);  // the lantern
    run(2);
    EXPECT_EQ(wram_get(kInventory), 0);
    g_in.mouse_right = true;
    bool busy_seen = false;
    for (int i = 0; i < 6; ++i) {
        run(1);
        busy_seen |= !shell_menu_may_open();
    }
    EXPECT_TRUE(busy_seen) << "the menu waits for the context action";
    g_in.mouse_right = false;
    run(20);
    EXPECT_TRUE(shell_menu_may_open());
    EXPECT_NE(wram_get(kInventory), 0) << "the lantern was taken";
    EXPECT_EQ(wram_get(kInventory + 100), 1);
    EXPECT_EQ(screen_row(21), "I TAKE THE LANTERN.");
    EXPECT_TRUE(g_shell.unsaved_progress);
}

TEST_F(StandinPlugins, PadSpeedScalesArrowMovement) {
    int moved[2] = {};
    const int speeds[2] = {100, 200};
    for (int k = 0; k < 2; ++k) {
        SetUp();
        to_first_room();
        g_shell.options.pad_speed = speeds[k];
        const int start = wram_get(kCursorY);
        g_in.down = true;
        run(10);
        g_in.down = false;
        run(2);
        moved[k] = wram_get(kCursorY) - start;
    }
    EXPECT_GT(moved[0], 0);
    EXPECT_EQ(moved[1], 2 * moved[0]);
}

TEST_F(StandinPlugins, MouseSpeed200MovesTwiceAsFarInRelativeMode) {
    to_first_room();
    g_shell.options.mouse_speed = 200;
    run(1);
    EXPECT_TRUE(g_plugins.relative);
    const int x0 = wram_get(kCursorX), y0 = wram_get(kCursorY);
    g_pointer = {};
    g_pointer.dx = 5;
    g_pointer.dy = 2;
    run(4);
    g_pointer = {};
    run(2);
    EXPECT_EQ(wram_get(kCursorX), x0 + 4 * 10);
    EXPECT_EQ(wram_get(kCursorY), y0 + 4 * 4);
}

TEST_F(StandinPlugins, TheGamesSaveArmsTheAutosave) {
    to_first_room();
    EXPECT_EQ(g_shell.session.autosave.armed, -1);
    press(&PadInput::tab);  // Select: the game's own save
    EXPECT_GE(g_shell.session.autosave.armed, 0);
    EXPECT_EQ(wram_get(4827), 0xDA) << "the observer lets the game's save run";
}

TEST_F(StandinPlugins, NothingReachesTheGameWhileTheMenuIsOpen) {
    to_first_room();
    point_at(100, 100);
    run(2);
    g_shell.menu_open = true;
    g_in.mouse_left = true;  // the click that closes the menu
    point_at(50, 50);
    run(3);
    EXPECT_EQ(cpu_ram_get(0x02), 0);
    EXPECT_EQ(wram_get(kCursorX), 100);
    g_shell.menu_open = false;
    run(3);
    EXPECT_EQ(cpu_ram_get(0x02), 0) << "held over from the menu";
    g_in.mouse_left = false;
    run(2);
    EXPECT_EQ(wram_get(kCursorX), 50);
}

TEST_F(StandinPlugins, WheelScrollsTheInventory) {
    to_first_room();
    const GameFacts& f = game_facts();
    // Each click waits out the game's message, so the game is idle again.
    auto click_at = [](int x, int y, int verb_key = -1) {
        point_at(x, y);
        run(3);
        if (verb_key >= 0) press(&PadInput::verb_keys, verb_key);
        press(&PadInput::mouse_left);
        run(130);
    };
    click_at(52, 140);      // the lantern
    click_at(200, 108);     // the door: the scriptorium
    ASSERT_EQ(wram_get(kRoom), 2);
    click_at(124, 108);     // the candle
    click_at(92, 108, 6);   // F, OPEN the book: the key
    click_at(160, 72, 4);   // S, TAKE from the shelf: four writing things
    ASSERT_EQ(inventory_length(f), 7);
    auto inventory_line = [](int line) { return screen_row(23 + line, 17, 30); };
    EXPECT_EQ(inventory_line(0), "LANTERN");
    EXPECT_EQ(inventory_line(4), "INK POT");
    EXPECT_EQ(wram_get(950), 0);

    struct Step {
        int wheel;
        int top;
        const char* first_line;
        const char* last_line;
    };
    const Step steps[] = {
        {-1, 2, "IRON KEY", "SEAL"},  // down: two entries further
        {-1, 2, "IRON KEY", "SEAL"},  // already at the end
        {+1, 0, "LANTERN", "INK POT"},
        {-3, 2, "IRON KEY", "SEAL"},  // a larger sum stops at the end
        {+6, 0, "LANTERN", "INK POT"},
    };
    for (const Step& st : steps) {
        plugins_wheel(st.wheel);
        run(3);
        plugins_after_frame();
        run(3);
        EXPECT_EQ(wram_get(950), st.top) << st.wheel;
        EXPECT_EQ(inventory_line(0), st.first_line) << st.wheel;
        EXPECT_EQ(inventory_line(4), st.last_line) << st.wheel;
    }

    // While the game is busy (a message shows) the steps wait, at most 30 frames.
    point_at(52, 60);  // the window
    run(3);
    press(&PadInput::verb_keys, 0);  // W, LOOK AT
    press(&PadInput::mouse_left);
    ASSERT_NE(wram_get(f.message), 0);
    plugins_wheel(-1);
    for (int i = 0; i < 31; ++i) plugins_after_frame();
    run(130);
    plugins_after_frame();
    EXPECT_EQ(wram_get(950), 0) << "the step expired while the game was busy";

    // A click on a scrolled line acts on the item shown there.
    plugins_wheel(-1);
    plugins_after_frame();
    run(3);
    ASSERT_EQ(wram_get(950), 2);
    point_at(17 * 8 + 4, 23 * 8 + 4);  // the first inventory line: the key
    run(3);
    press(&PadInput::verb_keys, 0);  // W, LOOK AT
    press(&PadInput::mouse_left);
    run(4);
    EXPECT_EQ(screen_row(21), "AN OLD IRON KEY.");
}

}  // namespace
