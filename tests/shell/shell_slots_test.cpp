// Save slots against the stand-in cartridge in a scratch folder: the scan and
// its file names, thumbnails, the autosave's counters and slot choice, the
// after-load step that keeps the game's newer save data, and a failed state
// write that leaves the old slot file whole.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "shell/menu/menu_actions.h"
#include "shell/menu/menu_page.h"
#include "shell/shell.h"
#include "session/session.h"
#include "session/slots.h"
#include "tests/support/portable.h"

namespace fs = std::filesystem;

namespace {

std::vector<u8> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::vector<u8>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

#if !defined(_WIN32)
// Refuses writes past `limit` bytes in any file while it lives (a full disk).
struct FileSizeLimit {
    rlimit saved{};
    void (*saved_handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved);
        saved_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit r = saved;
        r.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, saved_handler);
    }
};
#endif

class Slots : public ::testing::Test {
protected:
    fs::path dir;
    SlotTable* table = nullptr;
    AutosaveFacts facts{};

    void SetUp() override {
        dir = fs::temp_directory_path() / ("cyc_slots_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        slots_set_directory(dir.string() + "/");
        const std::vector<u8> image = read_bytes(fs::path(CYC_STANDIN_DIR) / "dusk-abbey-prototype.nes");
        ASSERT_TRUE(cart_load_image(image.data(), image.size()));
        machine_power_on();
        cyc_reset_dispatch();
        table = new SlotTable();
        facts = game_autosave_facts();
    }
    void TearDown() override {
        delete table;
        fs::remove_all(dir);
    }
    fs::path file(const char* name) const { return dir / name; }
    void touch(const char* name) { write_bytes(file(name), {1, 2, 3}); }

    // Work RAM and CPU RAM as the game has them at rest, or not.
    void set_at_rest(bool rest) {
        const WorkRam w = cart_work_ram();
        w.bytes[facts.rest_flag_offset] = rest ? 0x80 : 0x00;
        w.bytes[facts.busy_offsets[0]] = 0;
        w.bytes[facts.busy_offsets[1]] = 0;
        for (int k = 0; k < 64; ++k) g_machine.bus.ram[facts.sprite_buffer + 4 * k] = 0xF8;  // all hidden
        g_machine.bus.ram[facts.sprite_buffer + 4 * 9] = 0x60;
        g_machine.bus.ram[facts.sprite_buffer + 4 * 9 + 1] = facts.cursor_tile;
    }
    static void fill_save_data(const AutosaveFacts& f, u8 value) {
        const WorkRam w = cart_work_ram();
        std::fill(w.bytes + f.save_data_offset, w.bytes + f.save_data_offset + f.save_data_length, value);
    }
    static u8 save_data_byte(const AutosaveFacts& f, u32 at) { return cart_work_ram().bytes[f.save_data_offset + at]; }
};

TEST_F(Slots, PathsNameTheReleaseOfTheLoadedCartridge) {
    EXPECT_EQ(release_tag(), "") << "the stand-in's prototype is the first known release";
    EXPECT_EQ(slot_path(7, "state"), dir.string() + "/DuskAbbey.slot7.state");
    EXPECT_EQ(slot_path(999, "thumb"), dir.string() + "/DuskAbbey.slot999.thumb");
}

TEST_F(Slots, ScanListsOnlyThisReleasesStateFiles) {
    struct Case {
        const char* name;
        int slot;  // the slot it marks, 0 for none
    };
    const Case cases[] = {
        {"DuskAbbey.slot1.state", 1},
        {"DuskAbbey.slot2.state", 2},
        {"DuskAbbey.slot5.state", 5},
        {"DuskAbbey.slot999.state", 999},
        {"DuskAbbey.slot1000.state", 0},        // beyond the last slot
        {"DuskAbbey.slot3.state.bak", 0},       // anything after ".state"
        {"DuskAbbey.slot4.states", 0},
        {"DuskAbbey.slot6.thumb", 0},           // a thumbnail alone is no slot
        {"DuskAbbey.retail.slot7.state", 0},    // another release
        {"DuskAbbey.x1234ABCD.slot8.state", 0},
        {"duskabbey.slot9.state", 0},
        {"DuskAbbey.slot.state", 0},
        {"DuskAbbey.slot-10.state", 0},
    };
    for (const Case& c : cases) touch(c.name);
    scan_slots(*table);
    for (int s = 1; s <= kSlotCount; ++s) {
        bool expected = false;
        for (const Case& c : cases) expected = expected || c.slot == s;
        EXPECT_EQ(table->slots[s].exists, expected) << "slot " << s;
    }
    EXPECT_EQ(table->highest, 999);
    EXPECT_GT(table->slots[1].mtime, 0);

    // A folder that cannot be listed leaves the table empty.
    slots_set_directory((dir / "missing").string() + "/");
    scan_slots(*table);
    EXPECT_EQ(table->highest, 0);
    EXPECT_FALSE(table->slots[1].exists);
}

TEST_F(Slots, SavePageListsOneMoreThanTheHighestAndPreselectsTheFirstGap) {
    for (const char* name : {"DuskAbbey.slot1.state", "DuskAbbey.slot2.state", "DuskAbbey.slot5.state"}) touch(name);
    scan_slots(*table);
    ASSERT_EQ(table->highest, 5);
    ASSERT_EQ(menu_row_count(kPageSave, *table), 7) << "slots 1..6 and Back";
    EXPECT_EQ(menu_row_text(kPageSave, 5, *table, 0), "Slot 6");
    EXPECT_EQ(menu_row_text(kPageSave, 6, *table, 0), "Back");
    EXPECT_EQ(menu_slot_of_row(kPageSave, save_page_first_row(*table), *table), 3);
    EXPECT_EQ(menu_row_count(kPageLoad, *table), 6) << "slots 1..5 and Back";
}

TEST_F(Slots, ThumbnailIsTheTwoByTwoAverageAndMustBeWhole) {
    std::vector<u32> picture(256 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 256; ++x)
            picture[y * 256 + x] = 0x00000000u | u32(x) << 16 | u32(y) << 8 | u32((x * 7 + y * 3) & 0xFF);
    touch("DuskAbbey.slot4.state");  // a thumbnail follows its state
    ASSERT_TRUE(write_thumbnail(4, picture.data()));
    const std::vector<u8> bytes = read_bytes(slot_path(4, "thumb"));
    ASSERT_EQ(bytes.size(), 4u + 128u * 120u * 4u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DKT1");

    std::vector<u32> thumb(kThumbPixels);
    ASSERT_TRUE(read_thumbnail(4, thumb.data()));
    for (int y = 0; y < kThumbHeight; y += 17) {
        for (int x = 0; x < kThumbWidth; x += 13) {
            u32 expected = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                u32 sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) sum += (picture[(2 * y + dy) * 256 + 2 * x + dx] >> shift) & 0xFF;
                expected |= (sum >> 2) << shift;
            }
            ASSERT_EQ(thumb[y * kThumbWidth + x], expected) << x << "," << y;
        }
    }
    // Little-endian words: the first pixel's blue byte comes first.
    EXPECT_EQ(bytes[4], thumb[0] & 0xFF);
    EXPECT_EQ(bytes[7], 0xFF);

    // The menu shows it for an existing slot; one byte short, or a wrong
    // magic, shows no preview; a longer file (past a MiB too) shows its head.
    scan_slots(*table);
    EXPECT_NE(slot_thumbnail(*table, 4), nullptr);
    write_bytes(slot_path(4, "thumb"), std::vector<u8>(bytes.begin(), bytes.end() - 1));
    scan_slots(*table);
    EXPECT_EQ(slot_thumbnail(*table, 4), nullptr);
    std::vector<u8> wrong = bytes;
    wrong[3] = '2';
    write_bytes(slot_path(4, "thumb"), wrong);
    scan_slots(*table);
    EXPECT_EQ(slot_thumbnail(*table, 4), nullptr);
    std::vector<u8> longer = bytes;
    longer.resize(bytes.size() + (2u << 20), 0x33);
    write_bytes(slot_path(4, "thumb"), longer);
    scan_slots(*table);
    const u32* shown = slot_thumbnail(*table, 4);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown[0], thumb[0]);
    EXPECT_EQ(shown[kThumbPixels - 1], thumb[kThumbPixels - 1]);
}

// A preview never shows a moment other than its state's: a state written
// without a new picture (the autosave's comes later, or the run ends first),
// or a picture older than its state, shows no preview.
TEST_F(Slots, ThumbnailOlderThanItsStateIsNotShown) {
    const std::vector<u32> picture(256 * 240, 0xFF204060u);
    ASSERT_TRUE(write_slot(2, picture.data(), nullptr));
    scan_slots(*table);
    EXPECT_NE(slot_thumbnail(*table, 2), nullptr) << "a picture written with its state";

    // A new state without its picture yet.
    ASSERT_TRUE(write_slot(2, nullptr, nullptr));
    scan_slots(*table);
    EXPECT_EQ(slot_thumbnail(*table, 2), nullptr);

    // A picture left from an earlier state (its write is older than the
    // state's), as when removing it failed.
    ASSERT_TRUE(write_thumbnail(2, picture.data()));
    const auto state_time = fs::last_write_time(slot_path(2, "state"));
    fs::last_write_time(slot_path(2, "thumb"), state_time - std::chrono::seconds(30));
    scan_slots(*table);
    EXPECT_EQ(slot_thumbnail(*table, 2), nullptr);
    fs::last_write_time(slot_path(2, "thumb"), state_time + std::chrono::seconds(1));
    scan_slots(*table);
    EXPECT_NE(slot_thumbnail(*table, 2), nullptr);
}

TEST_F(Slots, AutosaveWaitsThirtyFramesAtRestWithinTwelveHundred) {
    Autosave a;
    int slot = 0;
    // Not armed: nothing happens however long the game rests.
    set_at_rest(true);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(autosave_frame(a, facts, *table, &slot), AutosaveEvent::None);

    // Armed but never at rest: still armed after 1200 frames, then given up.
    set_at_rest(false);
    arm_autosave(a);
    for (int i = 0; i < 1200; ++i) ASSERT_EQ(autosave_frame(a, facts, *table, &slot), AutosaveEvent::None);
    EXPECT_EQ(a.armed, 1200);
    EXPECT_EQ(autosave_frame(a, facts, *table, &slot), AutosaveEvent::None);
    EXPECT_EQ(a.armed, -1);

    // A frame off rest starts the thirty over; the thirtieth in a row saves.
    arm_autosave(a);
    set_at_rest(true);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(autosave_frame(a, facts, *table, &slot), AutosaveEvent::None);
    set_at_rest(false);
    ASSERT_EQ(autosave_frame(a, facts, *table, &slot), AutosaveEvent::None);
    set_at_rest(true);
    for (int i = 0; i < 29; ++i) ASSERT_EQ(autosave_frame(a, facts, *table, &slot), AutosaveEvent::None) << i;
    ASSERT_EQ(autosave_frame(a, facts, *table, &slot), AutosaveEvent::Saved);
    EXPECT_EQ(slot, 1);
    EXPECT_TRUE(fs::exists(slot_path(1, "state")));
    EXPECT_EQ(a.armed, -1);
    EXPECT_EQ(a.current_slot, 1);

    // The thumbnail follows 90 frames later.
    int thumb_slot = 0;
    for (int i = 0; i < 89; ++i) ASSERT_FALSE(autosave_thumbnail_due(a, &thumb_slot));
    EXPECT_TRUE(autosave_thumbnail_due(a, &thumb_slot));
    EXPECT_EQ(thumb_slot, 1);
    EXPECT_FALSE(autosave_thumbnail_due(a, &thumb_slot));
}

TEST_F(Slots, AtRestNeedsEveryFact) {
    struct Case {
        const char* what;
        u32 wram_offset;  // work-RAM byte changed from the rest picture
        u8 value;
        bool rest;
    };
    const Case cases[] = {
        {"rest picture", 0, 0, true},
        {"rest flag clear", facts.rest_flag_offset, 0x7F, false},
        {"save routine busy", facts.busy_offsets[0], 1, false},
        {"message showing", facts.busy_offsets[1], 5, false},
    };
    for (const Case& c : cases) {
        set_at_rest(true);
        if (c.wram_offset) cart_work_ram().bytes[c.wram_offset] = c.value;
        EXPECT_EQ(game_at_rest(facts), c.rest) << c.what;
    }
    set_at_rest(true);
    g_machine.bus.ram[facts.sprite_buffer + 4 * 9] = facts.cursor_max_y;
    EXPECT_TRUE(game_at_rest(facts)) << "cursor on the lowest line it shows at";
    g_machine.bus.ram[facts.sprite_buffer + 4 * 9] = facts.cursor_max_y + 1;
    EXPECT_FALSE(game_at_rest(facts)) << "cursor hidden below";
    g_machine.bus.ram[facts.sprite_buffer + 4 * 63] = 0x10;
    g_machine.bus.ram[facts.sprite_buffer + 4 * 63 + 1] = facts.cursor_tile;
    EXPECT_TRUE(game_at_rest(facts)) << "the last sprite entry counts too";
}

TEST_F(Slots, ArmedCounterRunsOnlyWhileTheMenuIsClosed) {
    const ShellHooks& h = shell_hooks();
    g_shell.session.facts = facts;
    set_at_rest(false);
    arm_autosave(g_shell.session.autosave);
    g_shell.menu_open = true;
    for (int i = 0; i < 1500; ++i) h.after_frame(h.user);
    EXPECT_EQ(g_shell.session.autosave.armed, 0) << "time in the menu does not use up the 1200 frames";
    g_shell.menu_open = false;
    for (int i = 0; i < 10; ++i) h.after_frame(h.user);
    EXPECT_EQ(g_shell.session.autosave.armed, 10);
    g_shell.session.autosave.armed = -1;
}

// The per-frame work both programs share: an armed autosave writes its slot
// after 30 frames at rest, the thumbnail of the machine picture on the 90th
// frame counted from the save's own; achievements are left alone outside play.
TEST_F(Slots, SessionFrameWritesTheAutosaveThenItsThumbnail) {
    Session s;
    session_open(s, dir.string() + "/");
    set_at_rest(true);
    arm_autosave(s.autosave);
    const SessionFrameInput outside_play{false, true, 1000};
    SessionFrameResult r;
    int frames = 0;
    do {
        r = session_frame(s, outside_play);
        ++frames;
    } while (r.autosave == AutosaveEvent::None && frames < 100);
    EXPECT_EQ(frames, 30);
    ASSERT_EQ(r.autosave, AutosaveEvent::Saved);
    EXPECT_EQ(r.autosave_slot, 1);
    EXPECT_EQ(r.unlocks, 0);
    EXPECT_FALSE(r.save_failed);
    EXPECT_TRUE(fs::exists(slot_path(1, "state")));
    for (int i = 0; i < 88; ++i) session_frame(s, outside_play);
    EXPECT_FALSE(fs::exists(slot_path(1, "thumb"))) << "one frame early";
    session_frame(s, outside_play);
    u32 thumb[kThumbPixels];
    ASSERT_TRUE(read_thumbnail(1, thumb));
    EXPECT_EQ(s.achievements.count, 0u) << "no table is loaded before session_start";
}

TEST_F(Slots, AutosaveSlotChoice) {
    Autosave a;
    // No slot written in this run: the first gap.
    touch("DuskAbbey.slot1.state");
    touch("DuskAbbey.slot3.state");
    scan_slots(*table);
    EXPECT_EQ(first_free_or_oldest_slot(*table), 2);
    // Once written, the autosave keeps to its slot.
    set_at_rest(true);
    a.current_slot = 3;
    arm_autosave(a);
    int slot = 0;
    AutosaveEvent e = AutosaveEvent::None;
    for (int i = 0; i < 30; ++i) e = autosave_frame(a, facts, *table, &slot);
    EXPECT_EQ(e, AutosaveEvent::Saved);
    EXPECT_EQ(slot, 3);
    EXPECT_FALSE(fs::exists(slot_path(2, "state")));

    // All 999 present: the oldest, wherever it is.
    SlotTable full{};
    for (int s = 1; s <= kSlotCount; ++s) {
        full.slots[s].exists = true;
        full.slots[s].mtime = 1000000 + s;
    }
    full.slots[640].mtime = 5;
    full.highest = kSlotCount;
    EXPECT_EQ(first_free_or_oldest_slot(full), 640);
    EXPECT_EQ(newest_slot(full), 999);
    SlotTable empty{};
    EXPECT_EQ(newest_slot(empty), 1);
}

TEST_F(Slots, LoadingAnOlderStateKeepsTheNewerSaveData) {
    Autosave a;
    fill_save_data(facts, 0x11);  // the game's save as the state knows it
    ASSERT_TRUE(write_slot(2, nullptr, nullptr));
    fill_save_data(facts, 0x22);  // a later in-game save, followed by an autosave
    take_save_data_backup(a, facts);
    ASSERT_TRUE(a.backup_valid);

    std::string message;
    ASSERT_TRUE(load_slot(2, &message)) << message;
    EXPECT_EQ(save_data_byte(facts, 0), 0x11) << "the state itself holds the older save";
    after_load_step(a, facts);
    EXPECT_EQ(save_data_byte(facts, 0), 0x22);
    EXPECT_EQ(save_data_byte(facts, facts.save_data_length - 1), 0x22);

    // Without a backup the after-load step leaves the state's own bytes.
    Autosave none;
    ASSERT_TRUE(load_slot(2, &message));
    after_load_step(none, facts);
    EXPECT_EQ(save_data_byte(facts, 0), 0x11);
}

TEST_F(Slots, FailedStateWriteKeepsTheOldSlotFile) {
#if defined(_WIN32)
    GTEST_SKIP() << "the full disk is played by a POSIX file size limit, which Windows lacks";
#else
    ASSERT_TRUE(write_slot(1, nullptr, nullptr));
    const std::vector<u8> old = read_bytes(slot_path(1, "state"));
    ASSERT_GT(old.size(), 4096u);
    for (int i = 0; i < 3; ++i) cyc_run_frame_with_pads(0, 0);
    std::string message;
    {
        const FileSizeLimit limit(4096);
        EXPECT_FALSE(write_slot(1, nullptr, &message));
    }
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(read_bytes(slot_path(1, "state")), old);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

    // A damaged file is refused and the machine is left as it was.
    write_bytes(slot_path(1, "state"), std::vector<u8>(old.begin(), old.begin() + 100));
    const u8 before = g_machine.bus.ram[0x123];
    g_machine.bus.ram[0x123] = u8(before + 1);
    EXPECT_FALSE(load_slot(1, &message));
    EXPECT_EQ(g_machine.bus.ram[0x123], u8(before + 1));
#endif
}

}  // namespace
