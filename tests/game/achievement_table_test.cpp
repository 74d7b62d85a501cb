// The game's achievement table, earned on the stand-in: each row is earned by
// an input script played through cyc-headless --shell (the shell's per-frame
// work) at the frame of the click or button press that brings it about, plus
// the six frames of the debounce for rows without an inventory condition.
// The title screen and the cutscene earn nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/platform.h"
#include "game/game_module.h"
#include "tools/input_script.h"

namespace fs = std::filesystem;

namespace {

// The script's press (A on an object, or Start) that earns a row.
struct Expected {
    const char* id;
    u32 press;
};

// walkthrough.txt, in the order the rows are earned. Where two rows share a
// press, one action makes both true (the sealed letter is the inked quill's
// end; the return to the cloister is both the row waiting for it and the
// round trip from the tower).
const Expected kWalkthrough[] = {
    {"take_lantern", 240},      {"enter_scriptorium", 394}, {"find_key", 656},        {"unlock_tower", 746},
    {"enter_tower", 778},       {"silent_bell", 858},       {"look_bell", 890},       {"push_bell", 1038},
    {"tug_rope", 1164},         {"look_valley", 1210},      {"take_candle", 1370},    {"scribe_kit", 1492},
    {"pack_mule", 1492},        {"read_shelf", 1656},       {"read_book", 1698},      {"well_read", 1698},
    {"look_cask", 1740},        {"lift_cask", 1872},        {"open_cask", 2004},      {"look_red_sky", 2066},
    {"inked_quill", 2212},      {"write_letter", 2348},     {"seal_letter", 2484},    {"scribes_hand", 2484},
    {"enter_cloister", 2564},   {"round_trip", 2564},       {"look_moon", 2670},      {"look_well", 2724},
    {"close_door", 2864},       {"enter_crypt", 2996},      {"look_tomb", 3038},      {"look_bones", 3182},
    {"enter_garden", 3214},     {"look_gardener", 3378},    {"talk_gardener", 3386},  {"get_crowbar", 3502},
    {"deliver_letter", 3502},   {"look_hive", 3542},        {"take_honey", 3698},     {"sweet_tooth", 3844},
    {"get_clapper", 4044},      {"open_tomb", 4044},        {"second_attempt", 4044}, {"homeward", 4096},
    {"tongue_restored", 4434},
    // The rope rings the bell at 4466 and sets the flag both rows watch; the
    // cutscene runs until Start skips it at 4618, and only then does normal
    // play, and with it the six frames, begin.
    {"ending", 4618},           {"keen_eye", 4618},
};
constexpr u32 kWalkthroughFrames = 4800;
constexpr u32 kRopePulled = 4466, kCutsceneSkipped = 4618;

struct ShellRun {
    int exit_code = -1;
    std::string out;
    std::map<std::string, std::vector<u32>> earned;  // id -> frames
};

ShellRun run_shell(const std::string& release, const std::string& script, u32 frames, const fs::path& dir) {
    const std::string cmd = "\"" + platform::executable_dir() + "/cyc-headless\" \"" + platform::executable_dir() +
                            "/dusk-abbey-" + release + ".nes\" --frames " + std::to_string(frames) +
                            " --input \"" + std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/" + script +
                            "\" --shell \"" + dir.string() + "\" 2>&1";
    ShellRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned frame = 0;
        char id[64] = {};
        if (std::sscanf(line.c_str(), "shell: frame %u earned %63s", &frame, id) == 2) r.earned[id].push_back(frame);
    }
    return r;
}

std::vector<AchievementRow> table() {
    size_t count = 0;
    const AchievementRow* rows = game_achievements(&count);
    return std::vector<AchievementRow>(rows, rows + count);
}

// Inventory rows are earned in the frame their item arrives; the others
// after six frames in a row of their conditions holding.
u32 earning_delay(const AchievementRow& row) {
    for (int k = 0; k < row.condition_count; ++k)
        if (row.conditions[k].type == 7) return 0;
    return 5;
}

class AchievementTable : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("cyc_achievement_table_" + std::to_string(::getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST(AchievementTableShape, FortySevenRowsSixHundredPointsEveryRarity) {
    const std::vector<AchievementRow> rows = table();
    ASSERT_EQ(rows.size(), kAchievementRowCount);
    int points = 0, hidden = 0, centred = 0;
    std::set<int> rarities;
    std::set<std::string> ids;
    std::set<int> types;
    for (const AchievementRow& row : rows) {
        points += row.points;
        hidden += row.hidden;
        centred += row.popup_centred;
        rarities.insert(row.rarity);
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        EXPECT_GE(row.condition_count, 1) << row.id << ": a row without conditions is never earned";
        for (int k = 0; k < row.condition_count; ++k) types.insert(row.conditions[k].type);
    }
    EXPECT_EQ(points, kAchievementTotalPoints);
    EXPECT_EQ(rarities, (std::set<int>{kRarityCommon, kRarityRare, kRarityEpic, kRarityLegendary}));
    EXPECT_GE(hidden, 3);
    EXPECT_EQ(centred, 1) << "one row's popup is always centred on the picture";
    for (int type : {0, 1, 6, 7, 8}) EXPECT_TRUE(types.count(type)) << "the table uses condition type " << type;

    // Every row has its place in the walkthrough below.
    std::set<std::string> expected;
    for (const Expected& e : kWalkthrough) EXPECT_TRUE(expected.insert(e.id).second) << e.id << " listed twice";
    EXPECT_EQ(expected, ids);
}

TEST(AchievementTableShape, ExpectedPressesAreInTheScript) {
    std::vector<PadChange> changes;
    std::string error;
    ASSERT_TRUE(load_input_file(std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/walkthrough.txt", &changes,
                                &error))
        << error;
    std::set<u32> presses;  // frames where A or Start goes down
    u8 before = 0;
    for (const PadChange& c : changes) {
        if ((c.pad1 & ~before) & (kPadA | kPadStart)) presses.insert(c.frame);
        before = c.pad1;
    }
    for (const Expected& e : kWalkthrough) EXPECT_TRUE(presses.count(e.press)) << e.id << " at " << e.press;
    EXPECT_TRUE(presses.count(kRopePulled));
    EXPECT_TRUE(presses.count(kCutsceneSkipped));
}

TEST_F(AchievementTable, WalkthroughEarnsEveryRowAtItsFrame) {
    std::map<std::string, const AchievementRow*> by_id;
    const std::vector<AchievementRow> rows = table();
    for (const AchievementRow& row : rows) by_id[row.id] = &row;

    // The releases keep separate lists but earn the same rows at the same
    // frames: their programs differ only in a text.
    for (const char* release : {"prototype", "retail"}) {
        SCOPED_TRACE(release);
        const ShellRun r = run_shell(release, "walkthrough.txt", kWalkthroughFrames, dir / release);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find("shell: 47 achievements earned, 47 of 47 held"), std::string::npos) << r.out;
        for (const Expected& e : kWalkthrough) {
            ASSERT_TRUE(by_id.count(e.id)) << e.id;
            const auto found = r.earned.find(e.id);
            ASSERT_NE(found, r.earned.end()) << e.id << " never earned";
            ASSERT_EQ(found->second.size(), 1u) << e.id << " earned more than once";
            EXPECT_EQ(found->second[0], e.press + earning_delay(*by_id[e.id])) << e.id;
        }
        EXPECT_EQ(r.earned.size(), rows.size());

        // The game begins in the cloister: its row carries the marker and is
        // earned only on the way back, after the scriptorium's.
        EXPECT_GT(r.earned.at("enter_cloister")[0], r.earned.at("enter_scriptorium")[0]);
    }
}

TEST_F(AchievementTable, TitleScreenAndCutsceneEarnNothing) {
    // The title screen, Start, and the first room for a while: the cloister's
    // row is already true when tracking begins, so nothing is earned.
    const ShellRun title = run_shell("prototype", "first_room.txt", 600, dir / "title");
    ASSERT_EQ(title.exit_code, 0) << title.out;
    EXPECT_TRUE(title.earned.empty()) << title.out;
    EXPECT_NE(title.out.find("shell: 0 achievements earned, 0 of 47 held"), std::string::npos) << title.out;

    // Stopped while the cutscene still shows: the bell-rung flag has been set
    // since the rope, but the two rows that watch it wait for play.
    const ShellRun cutscene = run_shell("prototype", "walkthrough.txt", kCutsceneSkipped, dir / "cutscene");
    ASSERT_EQ(cutscene.exit_code, 0) << cutscene.out;
    EXPECT_EQ(cutscene.earned.size(), kAchievementRowCount - 2) << cutscene.out;
    EXPECT_FALSE(cutscene.earned.count("ending"));
    EXPECT_FALSE(cutscene.earned.count("keen_eye"));
    for (const auto& [id, frames] : cutscene.earned)
        for (u32 f : frames) EXPECT_LT(f, kRopePulled) << id << " earned during the cutscene";
}

}  // namespace
