// Achievements: the condition types, the normal-play gate, the marker and the
// six-frame debounce, the unlock queue, and the record file (scrambled and
// plain forms, check values, foreign records of other releases, the older
// file name).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "session/achievements.h"

namespace fs = std::filesystem;

namespace {

u8 g_mem[0x10000];
u8 fake_read(u16 address) { return g_mem[address]; }

constexpr AchievementKeys kKeys = {{0x0123456789ABCDEFull, 0x1111222233334444ull, 0x5555666677778888ull,
                                    0x99990000AAAABBBBull},
                                   0x9E3779B97F4A7C15ull};

// Normal play: chapter 1, a game in progress, a room song, room 2.
void set_normal_play() {
    std::fill(std::begin(g_mem), std::end(g_mem), 0);
    g_mem[0x6100] = 1;
    g_mem[0x6230] = 1;
    g_mem[0x6231] = 3;
    g_mem[0x63C5] = 2;
}

AchievementRow row(const char* id, AchievementCondition c, u8 points = 10) {
    AchievementRow r{};
    r.id = id;
    r.title = id;
    r.description = "test";
    r.points = points;
    r.condition_count = 1;
    r.conditions[0] = c;
    return r;
}

struct Fixture {
    std::vector<AchievementRow> rows;
    Achievements a;
    explicit Fixture(std::vector<AchievementRow> r, const std::string& tag = "retail") : rows(std::move(r)) {
        achievements_init(a, rows.data(), rows.size(), kKeys, tag);
        a.read = fake_read;
    }
    // Runs frames; returns the number earned in all of them.
    int frames(int n) {
        int earned = 0;
        for (int i = 0; i < n; ++i) earned += evaluate_achievements(a, 1000);
        return earned;
    }
};

TEST(Achievements, ConditionTypes) {
    struct Case {
        u8 type, value, memory;
        bool expected;
    };
    const Case cases[] = {
        {0, 5, 5, true},  {0, 5, 4, false}, {1, 5, 4, true},  {1, 5, 5, false}, {2, 5, 5, true},
        {2, 5, 4, false}, {3, 5, 5, true},  {3, 5, 6, false}, {4, 5, 6, true},  {4, 5, 5, false},
        {5, 5, 4, true},  {5, 5, 5, false}, {9, 5, 4, true},  {200, 5, 5, false},  // above 8: as 5
    };
    for (const Case& c : cases) {
        set_normal_play();
        g_mem[0x0010] = c.memory;
        Fixture f({row("t", {0x0010, 0xFF, c.type, c.value})});
        f.a.tracking_started = false;  // no marker: judge the condition alone
        EXPECT_EQ(f.frames(6) == 1, c.expected) << int(c.type) << " " << int(c.value) << " " << int(c.memory);
    }
    // The mask applies before the comparison.
    set_normal_play();
    g_mem[0x0010] = 0xF5;
    Fixture masked({row("m", {0x0010, 0x0F, 0, 5})});
    masked.a.tracking_started = false;
    EXPECT_EQ(masked.frames(6), 1);
}

TEST(Achievements, LatchesAndInventory) {
    set_normal_play();
    // Type 6: true once the byte was the value, even after it changes.
    AchievementRow latched = row("latched", {0x0020, 0xFF, 6, 7});
    latched.condition_count = 2;
    latched.conditions[1] = {0x0021, 0xFF, 0, 1};  // and a second, plain condition
    // Type 7: an inventory slot holds item 3 (slot non-zero, id 100 above it).
    AchievementRow item = row("item", {0, 0, 7, 3});
    Fixture f({latched, item});
    f.a.tracking_started = false;
    g_mem[0x0020] = 7;
    EXPECT_EQ(f.frames(1), 0);
    g_mem[0x0020] = 0;  // latched stays true
    g_mem[0x0021] = 1;
    EXPECT_EQ(f.frames(5), 0);
    EXPECT_EQ(f.frames(1), 1);
    EXPECT_TRUE(f.a.state[0].earned);

    g_mem[0x633E + 4] = 1;
    g_mem[0x633E + 4 + 100] = 2;  // another item
    EXPECT_EQ(f.frames(1), 0);
    g_mem[0x633E + 4 + 100] = 3;
    EXPECT_EQ(f.frames(1), 1);  // an inventory row is earned at once
    EXPECT_TRUE(f.a.state[1].earned);
}

TEST(Achievements, NormalPlayGate) {
    const u16 room = 0x63C5;
    for (const u8 value : {0, 33, 45, 49}) {
        set_normal_play();
        g_mem[room] = value;
        g_mem[0x0010] = 1;
        Fixture f({row("t", {0x0010, 0xFF, 0, 1})});
        f.a.tracking_started = false;
        EXPECT_EQ(f.frames(10), 0) << int(value);
    }
    set_normal_play();
    g_mem[0x6100] = 8;  // chapter out of range
    g_mem[0x0010] = 1;
    Fixture f({row("t", {0x0010, 0xFF, 0, 1})});
    f.a.tracking_started = false;
    EXPECT_EQ(f.frames(10), 0);
    // Leaving normal play for a frame clears the debounce.
    g_mem[0x6100] = 1;
    EXPECT_EQ(f.frames(5), 0);
    g_mem[0x63C5] = 45;
    EXPECT_EQ(f.frames(1), 0);
    g_mem[0x63C5] = 2;
    EXPECT_EQ(f.frames(5), 0);
    EXPECT_EQ(f.frames(1), 1);
}

TEST(Achievements, DebounceMarkerAndQueue) {
    set_normal_play();
    g_mem[0x0010] = 1;
    Fixture f({row("a", {0x0010, 0xFF, 0, 1}), row("b", {0x0011, 0xFF, 0, 1}), row("c", {0x0012, 0xFF, 0, 1})});
    // "a" is already true when tracking starts: not earned while it stays true.
    EXPECT_EQ(f.frames(20), 0);
    EXPECT_TRUE(f.a.state[0].marker);
    g_mem[0x0010] = 0;
    EXPECT_EQ(f.frames(1), 0);
    EXPECT_FALSE(f.a.state[0].marker);
    g_mem[0x0010] = 1;
    EXPECT_EQ(f.frames(6), 1);

    // Five frames then false earns nothing; two rows true together earn in
    // the same frame and are announced one after the other.
    g_mem[0x0011] = 1;
    g_mem[0x0012] = 1;
    EXPECT_EQ(f.frames(5), 0);
    g_mem[0x0011] = 0;
    g_mem[0x0012] = 0;
    EXPECT_EQ(f.frames(1), 0);
    g_mem[0x0011] = 1;
    g_mem[0x0012] = 1;
    EXPECT_EQ(f.frames(6), 2);
    EXPECT_EQ(next_unlocked(f.a), 0);
    EXPECT_EQ(next_unlocked(f.a), 1);
    EXPECT_EQ(next_unlocked(f.a), 2);
    EXPECT_EQ(next_unlocked(f.a), -1);
    EXPECT_EQ(earned_count(f.a), 3);
    EXPECT_EQ(earned_points(f.a), 30);

    // Tracking off empties the queue; back on sets markers again.
    set_tracking(f.a, false);
    EXPECT_EQ(next_unlocked(f.a), -1);
}

TEST(Achievements, QueueHoldsSixtyFour) {
    set_normal_play();
    std::vector<AchievementRow> rows;
    static std::vector<std::string> ids;
    ids.clear();
    for (int i = 0; i < 70; ++i) ids.push_back("row" + std::to_string(i));
    for (int i = 0; i < 70; ++i) rows.push_back(row(ids[i].c_str(), {0x0030, 0xFF, 0, 1}));
    Fixture f(rows);
    f.a.tracking_started = false;
    g_mem[0x0030] = 1;
    EXPECT_EQ(f.frames(6), 70);
    int popped = 0;
    while (next_unlocked(f.a) >= 0) ++popped;
    EXPECT_EQ(popped, kUnlockQueueSize);
    EXPECT_EQ(earned_count(f.a), 70);  // earned and stored all the same
}

class AchievementFile : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("cyc_ach_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                          "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string prefix() const { return dir.string() + "/"; }
    std::vector<u8> bytes(const char* name) const {
        std::ifstream in(dir / name, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
    }
    void write(const char* name, const std::vector<u8>& b) const {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
};

TEST_F(AchievementFile, RoundTripKeepsOtherReleasesRecords) {
    set_normal_play();
    const std::vector<AchievementRow> rows = {row("a", {0x0010, 0xFF, 0, 1}), row("b", {0x0011, 0xFF, 0, 1})};

    // The prototype (no tag) earns "a".
    Fixture proto(rows, "");
    load_achievements(proto.a, prefix());
    proto.a.tracking_started = false;
    g_mem[0x0010] = 1;
    EXPECT_EQ(proto.frames(6), 1);
    const std::vector<u8> written = bytes("DuskAbbey.dat");
    ASSERT_GE(written.size(), 12u + 4 + 16);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "DKA2");

    // The retail release sees none of it, earns "b", and keeps the
    // prototype's record as a foreign one.
    Fixture retail(rows, "retail");
    load_achievements(retail.a, prefix());
    EXPECT_EQ(earned_count(retail.a), 0);
    EXPECT_EQ(retail.a.foreign.size(), 1u);
    retail.a.tracking_started = false;
    g_mem[0x0010] = 0;
    g_mem[0x0011] = 1;
    EXPECT_EQ(retail.frames(6), 1);
    reset_achievements(retail.a, 2000);  // reset keeps other releases' lists
    EXPECT_EQ(earned_count(retail.a), 0);

    Fixture again(rows, "");
    load_achievements(again.a, prefix());
    EXPECT_TRUE(again.a.state[0].earned);
    EXPECT_EQ(again.a.state[0].time, 1000u);
    EXPECT_FALSE(again.a.state[1].earned);
    Fixture retail_again(rows, "retail");
    load_achievements(retail_again.a, prefix());
    EXPECT_EQ(earned_count(retail_again.a), 0);
}

TEST_F(AchievementFile, EditedTimeDropsTheRecordAndPlainFormLoads) {
    const std::vector<AchievementRow> rows = {row("a", {0x0010, 0xFF, 0, 1}), row("b", {0x0011, 0xFF, 0, 1})};
    Fixture f(rows, "retail");
    f.a.state[0].earned = true;
    f.a.state[0].time = 111;
    f.a.state[1].earned = true;
    f.a.state[1].time = 222;
    std::vector<u8> plain = achievements_plain_form(f.a);
    ASSERT_EQ(plain.size(), 4u + 32);
    plain[4 + 16 + 4] ^= 1;  // the second record's time, check value left alone
    write("DuskAbbey.dat", plain);
    Fixture g(rows, "retail");
    load_achievements(g.a, prefix());
    EXPECT_TRUE(g.a.state[0].earned);
    EXPECT_EQ(g.a.state[0].time, 111u);
    EXPECT_FALSE(g.a.state[1].earned);
    EXPECT_TRUE(g.a.foreign.empty());
}

TEST_F(AchievementFile, OlderNameIsReadThenReplaced) {
    const std::vector<AchievementRow> rows = {row("a", {0x0010, 0xFF, 0, 1})};
    Fixture f(rows, "retail");
    f.a.state[0].earned = true;
    f.a.state[0].time = 5;
    std::vector<u8> file(12, 0);
    std::memcpy(file.data(), "DKA2", 4);
    const u64 key = 0x1234;
    for (int i = 0; i < 8; ++i) file[4 + i] = static_cast<u8>(key >> (8 * i));
    std::vector<u8> body = achievements_plain_form(f.a);
    achievements_scramble(kKeys, key, body.data(), body.size());
    file.insert(file.end(), body.begin(), body.end());
    write("DuskAbbey.achievements", file);

    Fixture g(rows, "retail");
    load_achievements(g.a, prefix());
    EXPECT_TRUE(g.a.state[0].earned);
    EXPECT_TRUE(save_achievements(g.a, 9));
    EXPECT_TRUE(fs::exists(dir / "DuskAbbey.dat"));
    EXPECT_FALSE(fs::exists(dir / "DuskAbbey.achievements"));
}

TEST_F(AchievementFile, DamagedFilesEarnNothing) {
    const std::vector<AchievementRow> rows = {row("a", {0x0010, 0xFF, 0, 1})};
    const std::vector<std::vector<u8>> damaged = {
        {}, {'D', 'K'}, {'X', 'X', 'X', 'X', 1, 2, 3}, {'D', 'K', 'A', '2', 1, 2, 3},  // DKA2 shorter than its head
        std::vector<u8>(40000, 0xAB),
    };
    for (const std::vector<u8>& b : damaged) {
        write("DuskAbbey.dat", b);
        Fixture f(rows, "retail");
        load_achievements(f.a, prefix());
        EXPECT_EQ(earned_count(f.a), 0);
        EXPECT_TRUE(f.a.foreign.empty());
    }
}

// A file far beyond what the format reads: its head is still parsed, and the
// next save keeps the records found there.
TEST_F(AchievementFile, OversizedFileIsReadUpToItsLimitAndKeptOnSave) {
    set_normal_play();
    const std::vector<AchievementRow> rows = {row("a", {0x0010, 0xFF, 0, 1}), row("b", {0x0011, 0xFF, 0, 1})};
    Fixture writer(rows, "retail");
    writer.a.state[0].earned = true;
    writer.a.state[0].time = 77;
    std::vector<u8> file = achievements_plain_form(writer.a);
    file.resize(file.size() + (1u << 20) + 4096, 0x5A);  // well over a MiB of trailing junk
    write("DuskAbbey.dat", file);

    Fixture f(rows, "retail");
    load_achievements(f.a, prefix());
    ASSERT_TRUE(f.a.state[0].earned);
    EXPECT_EQ(f.a.state[0].time, 77u);
    f.a.tracking_started = false;
    g_mem[0x0011] = 1;
    EXPECT_EQ(f.frames(6), 1);
    EXPECT_FALSE(f.a.save_pending) << f.a.save_error;

    Fixture back(rows, "retail");
    load_achievements(back.a, prefix());
    EXPECT_TRUE(back.a.state[0].earned);
    EXPECT_EQ(back.a.state[0].time, 77u);
    EXPECT_TRUE(back.a.state[1].earned);
}

// Two sessions on one folder, started before either saved (the retail and the
// prototype release side by side, and two copies of one release): every
// session's records survive the others' saves.
TEST_F(AchievementFile, SessionsSharingTheFolderKeepEachOthersRecords) {
    set_normal_play();
    const std::vector<AchievementRow> rows = {row("a", {0x0010, 0xFF, 0, 1}), row("b", {0x0011, 0xFF, 0, 1}),
                                              row("c", {0x0012, 0xFF, 0, 1})};
    Fixture proto(rows, ""), retail(rows, "retail"), retail_too(rows, "retail");
    for (Fixture* f : {&proto, &retail, &retail_too}) {
        load_achievements(f->a, prefix());
        f->a.tracking_started = false;
    }
    g_mem[0x0010] = 1;
    EXPECT_EQ(proto.frames(6), 1);  // the prototype earns a
    g_mem[0x0010] = 0;
    g_mem[0x0011] = 1;
    EXPECT_EQ(retail.frames(6), 1);  // the retail release earns b
    g_mem[0x0011] = 0;
    g_mem[0x0012] = 1;
    EXPECT_EQ(retail_too.frames(6), 1);  // its second copy earns c
    EXPECT_TRUE(retail_too.a.state[1].earned) << "the other copy's record is taken in";

    Fixture proto_back(rows, ""), retail_back(rows, "retail");
    load_achievements(proto_back.a, prefix());
    load_achievements(retail_back.a, prefix());
    EXPECT_TRUE(proto_back.a.state[0].earned);
    EXPECT_EQ(earned_count(proto_back.a), 1);
    EXPECT_FALSE(retail_back.a.state[0].earned);
    EXPECT_TRUE(retail_back.a.state[1].earned);
    EXPECT_TRUE(retail_back.a.state[2].earned);

    // A reset forgets this release's records, the file's included, and
    // keeps the prototype's.
    reset_achievements(retail.a, 3000);
    Fixture after_reset(rows, "retail"), proto_after(rows, "");
    load_achievements(after_reset.a, prefix());
    load_achievements(proto_after.a, prefix());
    EXPECT_EQ(earned_count(after_reset.a), 0);
    EXPECT_TRUE(proto_after.a.state[0].earned);
}

// A save that fails (a read-only record file) is reported once, keeps the
// file as it was, and is tried again at the next unlock and at the end.
TEST_F(AchievementFile, FailedSaveIsReportedOnceAndRetried) {
    set_normal_play();
    const std::vector<AchievementRow> rows = {row("a", {0x0010, 0xFF, 0, 1}), row("b", {0x0011, 0xFF, 0, 1})};
    write("DuskAbbey.dat", {'D', 'K', 'A', '1'});
    fs::permissions(dir / "DuskAbbey.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Fixture f(rows, "retail");
    load_achievements(f.a, prefix());
    f.a.tracking_started = false;
    g_mem[0x0010] = 1;
    EXPECT_EQ(f.frames(6), 1);
    EXPECT_TRUE(f.a.save_pending);
    std::string text;
    ASSERT_TRUE(take_achievement_save_failure(f.a, &text));
    EXPECT_NE(text.find("DuskAbbey.dat"), std::string::npos) << text;
    EXPECT_FALSE(take_achievement_save_failure(f.a, &text)) << "reported once";
    g_mem[0x0011] = 1;
    EXPECT_EQ(f.frames(6), 1);  // the next unlock tries again, and fails again
    EXPECT_FALSE(take_achievement_save_failure(f.a, &text));
    EXPECT_EQ(bytes("DuskAbbey.dat"), (std::vector<u8>{'D', 'K', 'A', '1'}));
    EXPECT_FALSE(flush_achievements(f.a, 4000));

    fs::permissions(dir / "DuskAbbey.dat", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(flush_achievements(f.a, 4000));
    EXPECT_FALSE(f.a.save_pending);
    Fixture back(rows, "retail");
    load_achievements(back.a, prefix());
    EXPECT_EQ(earned_count(back.a), 2);
}

TEST(AchievementHash, ScrambleIsItsOwnInverseAndKeyed) {
    std::vector<u8> data(37);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
    std::vector<u8> copy = data;
    achievements_scramble(kKeys, 42, copy.data(), copy.size());
    EXPECT_NE(copy, data);
    achievements_scramble(kKeys, 42, copy.data(), copy.size());
    EXPECT_EQ(copy, data);
    AchievementKeys other = kKeys;
    other.lanes[2] ^= 1;
    EXPECT_NE(achievement_hash(kKeys, 1), achievement_hash(other, 1));
    EXPECT_NE(achievement_hash(kKeys, 1), achievement_hash(kKeys, 2));
    EXPECT_NE(achievement_record_key("x", ""), achievement_record_key("x", "retail"));
}

}  // namespace
