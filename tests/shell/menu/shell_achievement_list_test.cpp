// The achievement pages' rows and texts (masking of hidden rows, earned
// marks, points, rarity colours, wrapping, the subtitle), the popup's box
// and text, and the page 5/6 actions on the running stand-in: the tracking
// toggle saved to config.ini, the reset and its message.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "host/host.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "shell/menu/achievement_list.h"
#include "session/achievement_play.h"
#include "shell/menu/menu_actions.h"
#include "shell/menu/menu_input.h"
#include "shell/menu/menu_page.h"
#include "shell/draw/messages.h"
#include "session/play_area.h"
#include "shell/shell.h"
#include "tests/support/portable.h"

namespace fs = std::filesystem;

namespace {

const AchievementRow kRows[] = {
    {"a", "First Light", "Open the gate.", 5, 1, {{0x10, 0xFF, 0, 1}}, 0, kRarityCommon, 0},
    {"b", "Secret Bell", "Ring the bell at midnight.", 20, 1, {{0x11, 0xFF, 0, 1}}, 1, kRarityEpic, 0},
    {"c", "Scribe", "Copy every page of the great book without a single blot of ink on it.", 10, 1,
     {{0x12, 0xFF, 0, 1}}, 0, kRarityRare, 0},
    {"d", "Abbot", "Finish the game.", 50, 1, {{0x13, 0xFF, 0, 1}}, 1, kRarityLegendary, 1},
};
constexpr AchievementKeys kKeys = {{1, 2, 3, 4}, 5};

Achievements table_with_earned(std::initializer_list<int> earned) {
    Achievements a;
    achievements_init(a, kRows, 4, kKeys, "");
    for (int i : earned) a.state[i].earned = true;
    return a;
}

bool fits_24_chars(const std::string& line) { return line.size() <= 24; }

TEST(AchievementList, EntriesMaskHiddenRowsUntilEarned) {
    const Achievements a = table_with_earned({1});
    struct Case {
        int index;
        const char* title;
        std::vector<std::string> description;
        const char* rarity;
        const char* points;
    };
    const Case cases[] = {
        {0, "First Light", {"Open the gate."}, "Common", "5P"},
        {1, "Secret Bell", {"Ring the bell at", "midnight."}, "Epic  EARNED", "20P"},  // hidden but earned
        {2, "Scribe", {"Copy every page of the", "great book without a"}, "Rare", "10P"},  // two lines at most
        {3, "???", {"Hidden achievement."}, "Legendary", "50P"},
    };
    for (const Case& c : cases) {
        const AchievementListEntry e = achievement_list_entry(a, c.index, fits_24_chars);
        EXPECT_EQ(e.title, c.title) << c.index;
        EXPECT_EQ(e.description, c.description) << c.index;
        EXPECT_EQ(e.rarity, c.rarity) << c.index;
        EXPECT_EQ(e.points, c.points) << c.index;
        EXPECT_EQ(e.rarity_index, kRows[c.index].rarity);
    }
    EXPECT_EQ(achievement_list_entry(a, 4, nullptr).title, "") << "past the table";
}

TEST(AchievementList, RarityColoursAndSubtitle) {
    EXPECT_EQ(rarity_colour(kRarityCommon, kShadeBase), 0xD08A4Eu);
    EXPECT_EQ(rarity_colour(kRarityRare, kShadeLight), 0xF2F5FAu);
    EXPECT_EQ(rarity_colour(kRarityEpic, kShadeDark), 0x6A3FB5u);
    EXPECT_EQ(rarity_colour(kRarityLegendary, kShadeBase), 0xFFD25Au);
    EXPECT_STREQ(rarity_name(9), "Legendary") << "out-of-range rarities show as the highest";

    EXPECT_EQ(achievement_list_subtitle(table_with_earned({})), "0 / 4    0 / 85 pts");
    EXPECT_EQ(achievement_list_subtitle(table_with_earned({1, 3})), "2 / 4    70 / 85 pts");
}

TEST(AchievementList, WrapWords) {
    struct Case {
        const char* text;
        size_t width;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", 10, {}},
        {"one two three", 7, {"one two", "three"}},
        {"one two three", 13, {"one two three"}},
        {"abcdefghij xy", 4, {"abcd", "efgh", "ij", "xy"}},  // a long word is cut
        {"a\nb  c", 10, {"a", "b c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_words(c.text, c.width), c.lines) << c.text;
}

TEST(AchievementPopup, TextAndBoxPlacement) {
    EXPECT_EQ(achievement_popup_text(kRows[0]), "ACHIEVEMENT UNLOCKED\nFirst Light\nOpen the gate.");
    // Centred on the picture without a play area; on the play area's centre
    // with one; pushed back inside the picture near an edge.
    const PopupBox plain = achievement_popup_box(20, 3, nullptr);
    EXPECT_EQ(plain.w, 91);
    EXPECT_EQ(plain.h, 32);
    EXPECT_EQ(plain.x, 128 - 45);
    EXPECT_EQ(plain.y, 120 - 16);
    const PlayArea room{32, 159, 16, 239};
    const PopupBox on_room = achievement_popup_box(20, 3, &room);
    EXPECT_EQ(on_room.x + on_room.w / 2, 128);
    EXPECT_EQ(on_room.y, 0) << "in the band above the room, over its title";
    const PlayArea corner{0, 10, 0, 20};
    const PopupBox kept = achievement_popup_box(60, 4, &corner);
    EXPECT_EQ(kept.x, 0);
    EXPECT_GE(kept.y, 11);
    EXPECT_EQ(achievement_popup_box(80, 3, nullptr).w, 256) << "never wider than the picture";
}

// The popup is centred across on the play area but placed up and down where
// the play area is not, so it never covers the object just used (it once sat
// on the room's centre for four seconds): in the band above the area (the
// verbs and the inventory below stay usable); taller than that band, against
// the picture's top; below the area only when nothing is above it.
TEST(AchievementPopup, StaysOutOfThePlayArea) {
    struct Case {
        PlayArea area;
        int longest, lines;
        int overlap;  // area rows the box may cover
    };
    const Case cases[] = {
        {{32, 159, 16, 255}, 20, 2, 0}, {{32, 159, 16, 255}, 30, 3, 0}, {{32, 159, 8, 127}, 24, 3, 0},
        {{32, 159, 16, 255}, 40, 4, 40 - 32},  // 40 rows, taller than the band: against the top
        {{100, 200, 0, 255}, 30, 4, 0},
        {{20, 220, 0, 255}, 30, 4, 40 - 20},
        {{4, 150, 0, 255}, 30, 4, 0},  // nothing above: below the area
    };
    for (const Case& c : cases) {
        const PopupBox b = achievement_popup_box(c.longest, c.lines, &c.area);
        const int cover = std::max(0, std::min(b.y + b.h - 1, c.area.last_line) - std::max(b.y, c.area.first_line) + 1);
        EXPECT_EQ(cover, c.overlap) << c.area.first_line << ".." << c.area.last_line << " lines " << c.lines;
        EXPECT_GE(b.y, 0);
        EXPECT_LE(b.y + b.h, 240);
        const int centre = (c.area.left + c.area.right + 1) / 2;
        if (b.x > 0 && b.x + b.w < 256) {
            EXPECT_LE(std::abs(b.x + b.w / 2 - centre), 1) << "centred on the play area across";
        }
        // Drawn, it leaves every row of the area as it was when it fits a band.
        std::vector<u32> picture(256 * 240, 0xFF204060u);
        std::string text = "ACHIEVEMENT UNLOCKED\nTITLE\n";
        for (int i = 2; i < c.lines; ++i) text += std::string(i == 2 ? "" : " ") + "LINE";
        message_draw(picture.data(), text.c_str(), &c.area);
        if (c.overlap == 0) {
            size_t changed = 0;
            for (int y = c.area.first_line; y <= c.area.last_line; ++y)
                for (int x = 0; x < 256; ++x) changed += picture[y * 256 + x] != 0xFF204060u;
            EXPECT_EQ(changed, 0u) << c.area.first_line << ".." << c.area.last_line;
        }
    }
}

// The game module marks one row whose popup is centred on the picture
// whatever the play area: the popup step reports it.
TEST(AchievementPopup, TheMarkedRowIsCentredOnThePicture) {
    Achievements a = table_with_earned({});
    for (int i : {0, 3}) {
        a.state[i].earned = true;
        a.queue[(a.queue_head + a.queue_count++) % kUnlockQueueSize] = i;
    }
    std::string text;
    bool centred = true;
    ASSERT_TRUE(achievement_next_popup(a, &text, &centred));
    EXPECT_FALSE(centred) << text;
    ASSERT_TRUE(achievement_next_popup(a, &text, &centred));
    EXPECT_TRUE(centred) << text;
    // Drawn without the play area, as the shell then does: the picture's centre.
    std::vector<u32> picture(256 * 240, 0xFF204060u);
    message_draw(picture.data(), text.c_str(), nullptr);
    const PopupBox b = achievement_popup_box(20, 3, nullptr);
    EXPECT_EQ(b.x + b.w / 2, 128);
    EXPECT_EQ(b.y + b.h / 2, 120);
}

TEST(AchievementPopup, DrawsTheFramedBoxOnlyForUnlocks) {
    std::vector<u32> picture(256 * 240, 0xFF204060u);
    message_draw(picture.data(), "ACHIEVEMENT UNLOCKED\nFIRST LIGHT\nOPEN THE GATE.", nullptr);
    const PopupBox b = achievement_popup_box(20, 3, nullptr);
    EXPECT_EQ(picture[b.y * 256 + b.x + 5], 0xFFFFD25Au) << "outer frame: Legendary base";
    EXPECT_EQ(picture[(b.y + 1) * 256 + b.x + 5], 0xFFB5771Cu) << "inner frame: Legendary dark";
    EXPECT_EQ(picture[6 * 256 + 128], 0xFF204060u) << "not the top message box";
    bool light_text = false;
    for (int x = b.x; x < b.x + b.w; ++x)
        for (int y = b.y + 5; y < b.y + 10; ++y) light_text = light_text || picture[y * 256 + x] == 0xFFFFF0A8u;
    EXPECT_TRUE(light_text) << "the heading in the Legendary light colour";

    std::vector<u32> other(256 * 240, 0xFF204060u);
    message_draw(other.data(), "SAVED TO SLOT 1", nullptr);
    EXPECT_EQ(other[6 * 256 + 128], 0xFFFFD25Au) << "other messages keep the top box";
}

TEST(AchievementMenu, PageRowsAsATable) {
    g_shell.session.achievements = table_with_earned({});
    SlotTable table{};
    const std::vector<std::string> page5 = {"Achievements", "First Light", "???",  "Scribe",
                                            "???",          "Reset all achievements", "Back"};
    ASSERT_EQ(menu_row_count(kPageAchievements, table), static_cast<int>(page5.size()));
    for (size_t r = 0; r < page5.size(); ++r)
        EXPECT_EQ(menu_row_text(kPageAchievements, static_cast<int>(r), table, 1), page5[r]) << r;
    ASSERT_EQ(menu_row_count(kPageResetAchievements, table), 2);
    EXPECT_EQ(menu_row_text(kPageResetAchievements, 0, table, 1), "Yes, erase them all");
    EXPECT_EQ(menu_row_text(kPageResetAchievements, 1, table, 1), "Back");
}

// Pages 5 and 6 on the running stand-in, the files in a scratch folder.
class AchievementPages : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("cyc_ach_pages_" + std::to_string(getpid()));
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
        for (int i = 0; i < 60; ++i) cyc_run_frame_with_pads(0, 0);
        g_shell.options = ShellOptions{};
        g_shell.session.achievements = table_with_earned({0, 3});
        g_shell.session.achievements.path = (dir / "DuskAbbey.dat").string();
        g_shell.message = OnScreenMessage{};
    }
    void TearDown() override {
        if (g_menu.open) menu_close();
        while (SDL_PollEvent(nullptr)) {
        }
        fs::remove_all(dir);
    }
    std::string config() const {
        std::ifstream in(dir / "config.ini");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(AchievementPages, ToggleIsSavedAndStopsTracking) {
    ASSERT_TRUE(menu_open(kPageMain));
    menu_key(SDLK_DOWN);
    menu_key(SDLK_DOWN);
    menu_key(SDLK_DOWN);
    menu_key(SDLK_RETURN);  // "Achievements"
    ASSERT_EQ(g_menu.page, kPageAchievements);
    ASSERT_EQ(g_menu.selected, 0);
    menu_key(SDLK_RETURN);
    EXPECT_FALSE(g_shell.options.achievements);
    EXPECT_FALSE(g_shell.session.achievements.tracking);
    EXPECT_STREQ(g_shell.message.text, "ACHIEVEMENTS: OFF");
    EXPECT_NE(config().find("Achievements = 0\n"), std::string::npos) << config();
    menu_key(SDLK_LEFT);  // Left and Right toggle too
    EXPECT_TRUE(g_shell.options.achievements);
    EXPECT_TRUE(g_shell.session.achievements.tracking);
    EXPECT_STREQ(g_shell.message.text, "ACHIEVEMENTS: ON");
    EXPECT_NE(config().find("Achievements = 1\n"), std::string::npos) << config();
    menu_key(SDLK_ESCAPE);
    EXPECT_EQ(g_menu.page, kPageMain);
    EXPECT_EQ(g_menu.selected, 3);
}

TEST_F(AchievementPages, ResetAsksFirstThenErasesAndSaves) {
    ASSERT_TRUE(menu_open(kPageAchievements));
    const int reset_row = achievement_reset_row(g_shell.session.achievements);
    menu_key(SDLK_UP);
    menu_key(SDLK_UP);  // wraps over Back onto the reset row
    ASSERT_EQ(g_menu.selected, reset_row);
    menu_key(SDLK_RETURN);
    ASSERT_EQ(g_menu.page, kPageResetAchievements);
    EXPECT_EQ(g_menu.selected, 1) << "Back is preselected";
    menu_key(SDLK_RETURN);  // Back: nothing erased
    EXPECT_EQ(g_menu.page, kPageAchievements);
    EXPECT_EQ(g_menu.selected, reset_row);
    EXPECT_EQ(earned_count(g_shell.session.achievements), 2);

    menu_key(SDLK_RETURN);
    menu_key(SDLK_UP);
    menu_key(SDLK_RETURN);  // "Yes, erase them all"
    EXPECT_EQ(g_menu.page, kPageAchievements);
    EXPECT_EQ(earned_count(g_shell.session.achievements), 0);
    EXPECT_STREQ(g_shell.message.text, "ACHIEVEMENTS: ALL RESET");
    EXPECT_TRUE(fs::exists(dir / "DuskAbbey.dat")) << "the reset is saved";
}

TEST(AchievementTable, StarterTableLoadsWithTheGameModule) {
    size_t count = 0;
    const AchievementRow* rows = game_achievements(&count);
    ASSERT_GE(count, 1u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_GE(rows[i].condition_count, 1) << rows[i].id;
        EXPECT_LE(rows[i].rarity, kRarityLegendary) << rows[i].id;
    }
    EXPECT_EQ(game_achievement_keys().multiplier & 1, 1u);
    Achievements a;
    achievements_start(a, "/nonexistent-dir/", "");
    EXPECT_EQ(a.count, count);
    EXPECT_EQ(earned_count(a), 0);
    EXPECT_EQ(a.path, "/nonexistent-dir/DuskAbbey.dat");
}

}  // namespace
