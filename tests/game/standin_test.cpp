// The stand-in cartridge played headless: the input scripts of
// game/standin/scripts/ drive it from the title screen through the rooms, a
// pick-up, the in-game save and a restart from the battery save, and RAM
// dumps at each step check the memory contract of game/README.md. The
// routines' entry points are checked in the ld65 label files of the three
// builds, and plugins are run at the game module's declared hook sites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/apu/apu.h"
#include "machine/machine.h"
#include "run/battery.h"
#include "run/hook_point.h"
#include "run/frame_loop.h"
#include "run/state.h"
#include "tools/headless_run.h"
#include "tools/input_script.h"

namespace {

const char* const kReleases[] = {"prototype", "retail", "uncensored"};

// CPU RAM of the contract.
constexpr u16 kPad1 = 0x02, kPad1Prev = 0x04, kGameMode = 0x15, kOam = 0x200;
constexpr u8 kModeTitle = 1, kModePlay = 2, kModeCutscene = 3;
// Work-RAM offsets of the contract.
enum : u32 {
    kVerbHighlightTime = 32,
    kVerbHighlightCell = 33,
    kChapter = 256,
    kVerb = 282,
    kVerbRequest = 288,
    kVerbRequestVerb = 289,
    kInputOn = 304,
    kCursorOn = 305,
    kObjectFlags = 512,
    kSession = 560,
    kMusic = 561,
    kStoryFlags = 576,
    kInventory = 830,  // 19 slots; item ids 100 bytes above
    kRoomWidth = 949,
    kRoom = 965,
    kObjectCount = 985,
    kObjectTable = 1024,
    kBusy = 2822,
    kMessage = 2823,
    kPlayFlag = 2826,
    kSentenceRedraw = 3244,
    kRoomShown = 3393,
    kALatch = 4366,
    kCursorX = 4374,
    kCursorY = 4376,
    kHover = 4378,
    kHoverEntry = 4379,
    kSoundEffect = 4747,
    kSaveData = 4827,  // 3074 bytes up to 7900
};
constexpr u32 kSaveDataSize = 3074;
constexpr u32 kStateStart = 256, kStateSize = 1024;  // what a save keeps: $6100-$64FF
constexpr u8 kVerbNone = 13, kVerbTake = 2, kVerbOpen = 4;
constexpr u8 kItemLantern = 1, kItemKey = 2;

std::string script_path(const char* name) {
    return std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/" + name;
}

std::vector<u8> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs one image in process with an input script, frame by frame.
struct Player {
    InputScript input;
    u32 frame = 0;

    // Loads the release, the battery save when one is named, and powers on.
    void start(const char* release, const char* script, const std::string& battery = "") {
        std::string error;
        std::vector<u8> image = read_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-" + release + ".nes");
        ASSERT_TRUE(cart_load_image(image.data(), image.size())) << release;
        if (!battery.empty()) {
            ASSERT_TRUE(battery_load(battery.c_str(), 0));
        }
        machine_power_on();
        cyc_reset_dispatch();
        g_frame_counter = 0;
        frame = 0;
        input = {};
        ASSERT_TRUE(load_input_file(script_path(script), &input.changes, &error)) << error;
    }
    void run_to(u32 end) {
        while (frame < end) {
            u8 pad1 = 0, pad2 = 0;
            input_pads_for_frame(input, frame, &pad1, &pad2);
            cyc_run_frame_with_pads(pad1, pad2);
            ++frame;
        }
    }
    static u8 cpu(u16 addr) { return g_machine.bus.ram[addr & 0x7FF]; }
    static u8 wr(u32 offset) {
        WorkRam w = cart_work_ram();
        return offset < w.size ? w.bytes[offset] : 0;
    }
    static void poke(u32 offset, u8 value) {
        WorkRam w = cart_work_ram();
        ASSERT_LT(offset, w.size);
        w.bytes[offset] = value;
    }
    static std::vector<u8> wr_bytes(u32 offset, u32 size) {
        WorkRam w = cart_work_ram();
        if (offset + size > w.size) return {};
        return std::vector<u8>(w.bytes + offset, w.bytes + offset + size);
    }
    // Text of a nametable row (the game's tiles are ASCII codes).
    static std::string screen_row(int row, int column = 2, int count = 28) {
        std::string s;
        for (int c = column; c < column + count; ++c) {
            u8 t = g_machine.ppu.nametable[row * 32 + c];
            s += (t >= 0x20 && t < 0x5B) ? char(t) : t == 0 ? ' ' : '.';
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // The achievements' normal-play test.
    static bool normal_play() {
        u8 room = wr(kRoom);
        return wr(kChapter) >= 1 && wr(kChapter) <= 7 && wr(560) != 0 && wr(561) != 0 && room != 0 &&
               room != 33 && room != 45 && room != 49;
    }
    // The autosave's rest test for one frame.
    static bool at_rest() {
        if (!(wr(kPlayFlag) & 0x80) || wr(kBusy) != 0 || wr(kMessage) != 0) return false;
        for (u16 k = 0; k < 64; ++k)
            if (cpu(kOam + 4 * k + 1) == 0xFA && cpu(kOam + 4 * k) <= 0xEE) return true;
        return false;
    }
    // Id of the object in room-table entry n (1-based).
    static u8 entry_id(u8 n) { return wr(kObjectTable + (n - 1) * 8); }
};

std::string temp_path(const char* name) {
    auto dir = std::filesystem::temp_directory_path() / ("cyc_standin_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// --- Layout ------------------------------------------------------------------------

TEST(StandinLayout, RoutinesSitAtTheContractAddresses) {
    const std::map<std::string, unsigned> entries = {
        {"sfx_update", 0x8C49},     {"cursor_place", 0x9539},   {"save_game", 0x9659},
        {"pad_read_bank0", 0x9EAB}, {"pad_read_bank1", 0x9810}, {"pad_read_fixed", 0xFB68},
    };
    const std::regex label("al ([0-9A-F]{6}) \\.([A-Za-z_][A-Za-z0-9_]*)");
    const std::regex segment("\\n(B0_SFX) +([0-9A-F]{6}) +([0-9A-F]{6})");
    for (const char* release : kReleases) {
        const std::string dir = std::string(CYC_STANDIN_MAP_DIR) + "/standin-" + release;
        std::ifstream labels_in(dir + "/dusk-abbey.labels");
        ASSERT_TRUE(labels_in) << dir;
        std::map<std::string, unsigned> found;
        for (std::string line; std::getline(labels_in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, label)) found[m[2]] = std::stoul(m[1], nullptr, 16);
        }
        for (const auto& [name, address] : entries) {
            ASSERT_TRUE(found.count(name)) << name << " in " << release;
            EXPECT_EQ(found[name], address) << name << " in " << release;
        }
        // Every APU write of the sound effects lies in $8C49..$8CC3: the
        // segment holding the effect routine ends there.
        std::ifstream map_in(dir + "/dusk-abbey.map");
        std::stringstream map;
        map << map_in.rdbuf();
        const std::string text = map.str();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, segment)) << dir;
        EXPECT_EQ(std::stoul(m[2], nullptr, 16), 0x8C49u);
        EXPECT_LE(std::stoul(m[3], nullptr, 16), 0x8CC3u) << release;
    }
}

// --- Play ----------------------------------------------------------------------------

TEST(StandinPlay, TitleRoomPickUpSaveAndRestart) {
    Player p;
    p.start("prototype", "take_and_save.txt");

    SCOPED_TRACE("title screen");
    p.run_to(120);
    ASSERT_EQ(p.cpu(kGameMode), kModeTitle) << "the title screen never appeared";
    EXPECT_EQ(p.wr(kChapter), 0);
    EXPECT_EQ(p.wr(kRoom), 0);
    EXPECT_EQ(p.wr(kInputOn), 0);
    EXPECT_FALSE(p.normal_play());
    EXPECT_FALSE(p.at_rest());
    EXPECT_EQ(p.screen_row(24), "        PRESS START");

    SCOPED_TRACE("first room");
    p.run_to(168);  // Start at 130
    EXPECT_EQ(p.cpu(kGameMode), kModePlay);
    EXPECT_EQ(p.wr(kRoom), 1);
    EXPECT_EQ(p.wr(kChapter), 1);
    EXPECT_NE(p.wr(kInputOn), 0);
    EXPECT_NE(p.wr(kCursorOn), 0);
    EXPECT_NE(p.wr(kRoomShown), 0);
    EXPECT_EQ(p.wr(kRoomWidth), 28);
    EXPECT_EQ(p.wr(kVerb), kVerbNone);
    EXPECT_TRUE(p.normal_play());
    EXPECT_TRUE(p.at_rest());
    EXPECT_EQ(p.wr(kObjectCount), 4);
    EXPECT_EQ(p.entry_id(3), 3) << "the lantern is the third object of the cloister";
    EXPECT_EQ(p.wr(kCursorX), 128);
    EXPECT_EQ(p.wr(kCursorY), 100);
    EXPECT_EQ(p.cpu(kOam + 1), 0xFA);
    EXPECT_EQ(p.cpu(kOam + 0), 100 - 4);
    EXPECT_EQ(p.cpu(kOam + 3), 128 - 3);
    EXPECT_EQ(p.wr(kHover), 0);
    EXPECT_EQ(p.screen_row(2), "THE CLOISTER");

    SCOPED_TRACE("cursor over the lantern");
    p.run_to(234);  // left 38 frames from 170, down 20 from 208
    EXPECT_EQ(p.wr(kCursorX), 52);
    EXPECT_EQ(p.wr(kCursorY), 140);
    EXPECT_EQ(p.wr(kHover), 20);
    EXPECT_EQ(p.wr(kHoverEntry), 3);
    EXPECT_EQ(p.screen_row(21), "LANTERN");

    SCOPED_TRACE("the controller read");
    p.run_to(241);  // A pressed before frame 240
    EXPECT_EQ(p.cpu(kPad1), 0x80);
    EXPECT_EQ(p.cpu(kPad1Prev), 0x00);

    SCOPED_TRACE("pick-up");
    p.run_to(244);
    EXPECT_EQ(p.wr(kALatch), 0) << "the game clears the A latch once it acts";
    EXPECT_NE(p.wr(kInventory), 0);
    EXPECT_EQ(p.wr(kInventory + 100), kItemLantern);
    for (u32 i = 1; i < 19; ++i) EXPECT_EQ(p.wr(kInventory + i), 0) << "slot " << i;
    EXPECT_NE(p.wr(kObjectFlags + 3) & 1, 0) << "the lantern is gone from the cloister";
    EXPECT_NE(p.wr(kObjectTable + 2 * 8 + 5) & 1, 0);
    EXPECT_EQ(p.wr(kSoundEffect), 1) << "the pick-up sound plays";
    EXPECT_NE(p.wr(kMessage), 0);
    EXPECT_FALSE(p.at_rest()) << "a message is showing";
    p.run_to(258);
    EXPECT_EQ(p.wr(kSoundEffect), 0);
    EXPECT_EQ(p.screen_row(23, 17, 13), "LANTERN");
    EXPECT_EQ(p.screen_row(21), "I TAKE THE LANTERN.");

    SCOPED_TRACE("in-game save");
    const std::vector<u8> empty_save = p.wr_bytes(kSaveData, kSaveDataSize);
    EXPECT_EQ(p.wr(kSaveData), 0) << "no save before Select";
    p.run_to(266);  // Select at 260
    const std::vector<u8> state = p.wr_bytes(kStateStart, kStateSize);
    const std::vector<u8> save = p.wr_bytes(kSaveData, kSaveDataSize);
    ASSERT_EQ(save.size(), kSaveDataSize);
    EXPECT_NE(save, empty_save);
    EXPECT_EQ(save[0], 0xDA);
    std::vector<u8> primary(save.begin() + 2, save.begin() + 2 + 1024);
    std::vector<u8> mirror(save.begin() + 1026, save.begin() + 1026 + 1024);
    EXPECT_EQ(primary, state);
    EXPECT_EQ(mirror, state);
    u8 sum = 0;
    for (u8 b : primary) sum = u8(sum + b);
    EXPECT_EQ(save[1], sum);
    EXPECT_EQ(primary[kInventory + 100 - kStateStart], kItemLantern);
    EXPECT_EQ(p.screen_row(21), "GAME SAVED.");

    SCOPED_TRACE("the rest test settles");
    u32 stable = 0, settled_at = 0;
    while (p.frame < 600 && stable < 30) {
        p.run_to(p.frame + 1);
        stable = p.at_rest() ? stable + 1 : 0;
        if (stable == 30) settled_at = p.frame;
    }
    ASSERT_EQ(stable, 30u) << "the game never came to rest after its save";
    EXPECT_LT(settled_at, 420u);
    EXPECT_EQ(p.wr(kBusy), 0);
    EXPECT_EQ(p.wr(kMessage), 0);

    SCOPED_TRACE("battery save and restart");
    const std::string battery = temp_path("dusk-abbey-prototype.sav");
    std::remove(battery.c_str());
    ASSERT_TRUE(battery_store(battery.c_str(), 0));
    const std::vector<u8> file = read_bytes(battery);
    ASSERT_EQ(file.size(), 8192u);
    EXPECT_EQ(std::vector<u8>(file.begin() + kSaveData, file.begin() + kSaveData + kSaveDataSize), save);

    Player again;
    again.start("prototype", "first_room.txt", battery);
    again.run_to(120);
    ASSERT_EQ(again.cpu(kGameMode), kModeTitle);
    EXPECT_EQ(again.wr_bytes(kSaveData, kSaveDataSize), save) << "the save survived the restart";
    EXPECT_EQ(again.screen_row(23), "     START  - CONTINUE");
    EXPECT_EQ(again.wr(kInventory), 0) << "the game state itself starts empty";
    again.run_to(168);
    EXPECT_EQ(again.cpu(kGameMode), kModePlay);
    EXPECT_EQ(again.wr(kRoom), 1);
    EXPECT_EQ(again.wr(kInventory + 100), kItemLantern);
    EXPECT_NE(again.wr(kObjectFlags + 3) & 1, 0);
    EXPECT_EQ(again.screen_row(23, 17, 13), "LANTERN");
    std::filesystem::remove_all(std::filesystem::path(battery).parent_path());
}

TEST(StandinPlay, VerbSelectionRequest) {
    Player p;
    p.start("retail", "first_room.txt");
    p.run_to(168);
    ASSERT_EQ(p.cpu(kGameMode), kModePlay);
    // The request as the desktop edition writes it.
    p.poke(kVerbRequestVerb, kVerbTake);
    p.poke(kVerbHighlightCell, 0);
    p.poke(kVerbRequest, 1);
    p.poke(kVerbHighlightTime, 0);
    p.poke(kSentenceRedraw, 1);
    p.run_to(p.frame + 2);
    EXPECT_EQ(p.wr(kVerb), kVerbTake);
    EXPECT_EQ(p.wr(kVerbRequest), 0);
    EXPECT_EQ(p.wr(kSentenceRedraw), 0);
    EXPECT_EQ(p.screen_row(21), "TAKE");
    EXPECT_EQ(p.screen_row(24, 2, 1), ">") << "the mark beside TAKE";
    // A value other than 1 in the request flag is no request.
    p.poke(kVerbRequestVerb, kVerbOpen);
    p.poke(kVerbRequest, 2);
    p.run_to(p.frame + 2);
    EXPECT_EQ(p.wr(kVerb), kVerbTake);
}

// Every write to the APU during the whole game: the sound effects' channels
// (pulse 1, noise) are written only from $8C49..$8CC3 once the game runs, and
// that code writes nothing else.
struct ApuWrites {
    static inline int effect_writes = 0, music_writes = 0, strays = 0;
    static inline u16 stray_pc = 0, stray_addr = 0;
    static void observe(u16 addr, u8, u16 pc) {
        if (g_frame_counter < 20 || addr > 0x400F) return;  // power-on set-up
        bool effect_channel = addr <= 0x4003 || (addr >= 0x400C && addr <= 0x400F);
        bool effect_code = pc >= 0x8C49 && pc <= 0x8CC3;
        if (effect_code) ++effect_writes;
        else ++music_writes;
        if (effect_channel != effect_code) {
            ++strays;
            stray_pc = pc;
            stray_addr = addr;
        }
    }
};

TEST(StandinPlay, WalkthroughToTheEnd) {
    Player p;
    p.start("uncensored", "walkthrough.txt");
    apu_set_write_observer(&ApuWrites::observe);

    p.run_to(420);  // the door at 394
    EXPECT_EQ(p.wr(kRoom), 2);
    EXPECT_EQ(p.wr(kObjectCount), 7);
    EXPECT_EQ(p.screen_row(2), "THE SCRIPTORIUM");

    p.run_to(570);  // the verb OPEN chosen at 562: highlighted for a moment
    EXPECT_EQ(p.wr(kVerb), kVerbOpen);
    EXPECT_EQ(p.wr(kVerbHighlightCell), 4);
    EXPECT_NE(p.wr(kVerbHighlightTime), 0);
    EXPECT_EQ(p.screen_row(26, 2, 1), "*");
    p.run_to(600);
    EXPECT_EQ(p.wr(kVerbHighlightTime), 0);
    EXPECT_EQ(p.screen_row(26, 2, 1), ">");
    EXPECT_EQ(p.screen_row(21), "OPEN");

    p.run_to(686);  // OPEN on the book at 656
    EXPECT_EQ(p.wr(kVerb), kVerbNone) << "a verb is used up by its action";
    EXPECT_NE(p.wr(kInventory + 1), 0);
    EXPECT_EQ(p.wr(kInventory + 101), kItemKey);
    EXPECT_NE(p.wr(kStoryFlags + 0), 0);

    p.run_to(776);  // the tower door at 746: unlocked
    EXPECT_NE(p.wr(kStoryFlags + 1), 0);
    EXPECT_EQ(p.wr(kRoom), 2);
    p.run_to(806);  // again at 778: up the tower
    EXPECT_EQ(p.wr(kRoom), 3);
    EXPECT_TRUE(p.normal_play());

    // The tower once more, after the crypt and the garden: the clapper is hung
    // and the rope pulled at 4466.
    p.run_to(4606);  // the cutscene
    EXPECT_EQ(p.cpu(kGameMode), kModeCutscene);
    EXPECT_EQ(p.wr(kRoom), 45);
    EXPECT_FALSE(p.normal_play());
    EXPECT_EQ(p.wr(kInputOn), 0);
    EXPECT_EQ(p.wr(kPlayFlag) & 0x80, 0);
    EXPECT_FALSE(p.at_rest()) << "no cursor during the cutscene";

    EXPECT_EQ(p.screen_row(21), "THE BELL RINGS OUT AT DUSK.");

    p.run_to(4636);  // Start at 4618 skips the rest
    EXPECT_EQ(p.cpu(kGameMode), kModePlay);
    EXPECT_EQ(p.screen_row(21), "THE END. THANKS FOR PLAYING!");
    p.run_to(4746);
    EXPECT_EQ(p.cpu(kGameMode), kModePlay);
    EXPECT_EQ(p.wr(kRoom), 3);
    EXPECT_EQ(p.wr(kChapter), 2);
    EXPECT_NE(p.wr(kStoryFlags + 2), 0);
    EXPECT_TRUE(p.normal_play());
    apu_set_write_observer(nullptr);

    EXPECT_GT(ApuWrites::effect_writes, 0);
    EXPECT_GT(ApuWrites::music_writes, 0);
    EXPECT_EQ(ApuWrites::strays, 0) << std::hex << "write to $" << ApuWrites::stray_addr << " from $"
                                    << ApuWrites::stray_pc;
}

// Plugins at the game module's declared sites, as the desktop edition runs
// them: the content checks pass while the routines' banks are mapped, a
// handled controller read returns to the game's caller (the routines are
// entered by JSR), and a declined hook lets the game's own code run.
struct SitePlugins : ::testing::Test {
    static inline int pad_polls = 0, save_calls = 0, cursor_calls = 0;
    // For its first 20 polls, a joypad plugin holding Right; then it lets
    // the game read the pads itself.
    static int joypad(u16) {
        if (pad_polls >= 20) return 0;
        ++pad_polls;
        u8* ram = g_machine.bus.ram;
        ram[0x04] = ram[0x02];
        ram[0x05] = ram[0x03];
        ram[0x02] = 0x01;
        ram[0x03] = 0x00;
        return 1;
    }
    static int save_observer(u16) {
        ++save_calls;
        return 0;
    }
    static int cursor(u16) {
        ++cursor_calls;
        return 0;
    }
    void SetUp() override {
        pad_polls = save_calls = cursor_calls = 0;
        cyc_mod_clear_hooks();
    }
    void TearDown() override { cyc_mod_clear_hooks(); }
};

TEST_F(SitePlugins, RunAtTheDeclaredSites) {
    ASSERT_TRUE(cyc_mod_register_hook("dusk-abbey.mouse-cursor.joypad-read-bank0", 0x9EAB, &joypad));
    ASSERT_TRUE(cyc_mod_register_hook("dusk-abbey.game-save-observer", 0x9659, &save_observer));
    ASSERT_TRUE(cyc_mod_register_hook("dusk-abbey.cursor-unclamp", 0x9539, &cursor));
    for (const char* name : {"dusk-abbey.mouse-cursor.joypad-read-bank0", "dusk-abbey.game-save-observer",
                             "dusk-abbey.cursor-unclamp"})
        ASSERT_TRUE(cyc_mod_enable_hook(name, true));
    Player p;
    p.start("retail", "take_and_save.txt");
    std::string report;
    ASSERT_TRUE(cyc_mod_check_hook_sites(game_module().hook_sites, u32(game_module().hook_site_count), &report))
        << report;

    p.run_to(165);  // play began at about 134: the plugin has held Right since
    ASSERT_EQ(p.cpu(kGameMode), kModePlay);
    EXPECT_EQ(pad_polls, 20);
    EXPECT_EQ(p.wr(kCursorX), 128 + 2 * 20) << "the plugin's Right moved the cursor";
    EXPECT_GT(cursor_calls, 20);
    EXPECT_EQ(save_calls, 0);

    p.run_to(300);  // the game's own reads again: Select at 260 saves
    EXPECT_EQ(save_calls, 1);
    EXPECT_EQ(p.wr(kSaveData), 0xDA) << "the save observer declined, so the game's save ran";
}

TEST(StandinReleases, DifferInAVisibleDetail) {
    const char* const edition[] = {"  PROTOTYPE - NOT FOR SALE", "", "     UNCUT EDITION"};
    for (int r = 0; r < 3; ++r) {
        Player p;
        p.start(kReleases[r], "first_room.txt");
        p.run_to(120);
        ASSERT_EQ(p.cpu(kGameMode), kModeTitle) << kReleases[r];
        EXPECT_EQ(p.screen_row(27), edition[r]) << kReleases[r];
    }
}

// --- The headless runner --------------------------------------------------------------

TEST(StandinHeadless, RunsEveryRelease) {
#ifndef CYC_HEADLESS
    GTEST_SKIP() << "cyc-headless is not run from this build (a cross build runs it from tests/windows.cmake)";
#else
    for (const char* release : kReleases) {
        std::string ram = temp_path((std::string(release) + ".ram").c_str());
        std::string command = std::string("\"") + CYC_HEADLESS + "\" \"" + CYC_STANDIN_DIR + "/dusk-abbey-" +
                              release + ".nes\" --frames 240 --input \"" + script_path("take_and_save.txt") +
                              "\" --ram-out \"" + ram + "\" > /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<u8> dump = read_bytes(ram);
        ASSERT_EQ(dump.size(), 2048u) << release;
        EXPECT_EQ(dump[kGameMode], kModePlay) << release;
        EXPECT_EQ(dump[kOam + 1], 0xFA) << release;
        EXPECT_EQ(dump[kOam + 0], 140 - 4) << release << ": the cursor over the lantern";
        EXPECT_EQ(dump[kOam + 3], 52 - 3) << release;
    }
    std::filesystem::remove_all(std::filesystem::path(temp_path("x")).parent_path());
#endif
}

// --- Save states of an earlier build ---------------------------------------------------

std::vector<u8> read_gzip(const std::string& path) {
    std::vector<u8> out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    u8 chunk[65536];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    gzclose(f);
    return out;
}

// Runs frames from `first` up to `end` (counted as --press counts them).
void run_presses(const std::vector<PressEvent>& presses, u32 first, u32 end) {
    InputScript input;
    input.presses = presses;
    for (u32 frame = first; frame < end; ++frame) {
        u8 pad1 = 0, pad2 = 0;
        input_pads_for_frame(input, frame, &pad1, &pad2);
        cyc_run_frame_with_pads(pad1, pad2);
    }
}

// tests/data/standin_frame200.state.gz was written by cyc-headless with
//   dusk-abbey-retail.nes --press 60:START:5 --press 120:START:5
//     --press 150:RIGHT:40 --press 170:A:10 --state-frame 200 --state-out F
// and, loading it and running 120 frames with
//   --press 10:LEFT:30 --press 50:A:5 (frames counted from the load),
// ends on the picture hash 4692E6EC at frame counter 320. The same run here
// must save the same bytes and continue from them to the same picture. A
// state names its image by the PRG hash, so this fixture is made again (same
// command) whenever the stand-in's program changes; the format across builds
// is held by the test-ROM fixture below, which never changes.
TEST(StandinSavedState, EarlierBuildsStateLoadsAndSavesTheSameBytes) {
    const std::vector<u8> fixture = read_gzip(std::string(CYC_SOURCE_DIR) + "/tests/data/standin_frame200.state.gz");
    ASSERT_EQ(fixture.size(), 334748u);
    const std::vector<u8> image = read_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes");
    std::string error;
    cyc_mod_clear_hooks();  // cyc-headless runs without plugins

    ASSERT_TRUE(headless_start(image, false, &error)) << error;
    headless_set_state_identity();
    run_presses({{60, kPadStart, 5}, {120, kPadStart, 5}, {150, kPadRight, 40}, {170, kPadA, 10}}, 0, 200);
    u8* saved = nullptr;
    size_t length = 0;
    char message[160] = {};
    ASSERT_TRUE(cyc_state_save(&saved, &length, message, sizeof message)) << message;
    const std::vector<u8> now(saved, saved + length);
    std::free(saved);
    ASSERT_EQ(now.size(), fixture.size());
    const auto differ = std::mismatch(now.begin(), now.end(), fixture.begin());
    EXPECT_TRUE(differ.first == now.end()) << "first differing byte at " << (differ.first - now.begin());

    // From a fresh power-on, as cyc-headless --load-state runs it.
    ASSERT_TRUE(headless_start(image, false, &error)) << error;
    ASSERT_TRUE(cyc_state_load(fixture.data(), fixture.size(), message, sizeof message)) << message;
    EXPECT_EQ(g_frame_counter, 200u);
    run_presses({{10, kPadLeft, 30}, {50, kPadA, 5}}, 0, 120);
    EXPECT_EQ(g_frame_counter, 320u);
    EXPECT_EQ(pixel_frame_crc(), 0x4692E6ECu);
}

// tests/data/mmc1_a12_frame150.state.gz was written by the cyc-headless of the
// build before the saved records lost their pointers (the format must not
// have changed since):
//   MMC1_A12/mmc1_a12.nes --frames 200 --state-frame 150 --state-out F
// and that build, loading it and running 90 frames, ended on the picture hash
// 561B5783 at frame counter 240. The same runs here must load it, save the
// same bytes at frame 150 and reach the same picture. Remade since, with the
// same command, when the PPU model gained state a frame carries: the OAM
// latch showing secondary OAM byte 0 at the end of a rendering line, and the
// sprite units' armed and active masks (bytes that were reserved) with the
// counters of units armed empty. Only those PPU bytes differed; the pictures
// did not.
TEST(SavedStateFormat, EarlierBuildsStateOfAnMmc1TestRom) {
    const std::string rom = std::string(CYC_TESTROMS) + "/MMC1_A12/mmc1_a12.nes";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "test ROM collection absent: " << rom;
    const std::vector<u8> fixture = read_gzip(std::string(CYC_SOURCE_DIR) + "/tests/data/mmc1_a12_frame150.state.gz");
    ASSERT_EQ(fixture.size(), 334748u);
    const std::vector<u8> image = read_bytes(rom);
    std::string error;
    char message[160] = {};
    cyc_mod_clear_hooks();

    ASSERT_TRUE(headless_start(image, false, &error)) << error;
    headless_set_state_identity();
    run_presses({}, 0, 150);
    u8* saved = nullptr;
    size_t length = 0;
    ASSERT_TRUE(cyc_state_save(&saved, &length, message, sizeof message)) << message;
    const std::vector<u8> now(saved, saved + length);
    std::free(saved);
    EXPECT_TRUE(now == fixture) << "a state saved at frame 150 differs from the earlier build's";

    ASSERT_TRUE(headless_start(image, false, &error)) << error;
    ASSERT_TRUE(cyc_state_load(fixture.data(), fixture.size(), message, sizeof message)) << message;
    EXPECT_EQ(g_frame_counter, 150u);
    run_presses({}, 0, 90);
    EXPECT_EQ(g_frame_counter, 240u);
    EXPECT_EQ(pixel_frame_crc(), 0x561B5783u);
}

}  // namespace
