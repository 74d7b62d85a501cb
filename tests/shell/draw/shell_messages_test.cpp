// On-screen messages: the box geometry, its darkening and outline, the 3 x 5
// font's placement and colours, and the timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/draw/messages.h"
#include "shell/shell_state.h"

namespace {

struct Picture {
    std::vector<u32> px = std::vector<u32>(256 * 240, 0xFFFFFFFFu);
    u32 at(int x, int y) const { return px[y * 256 + x]; }
};

constexpr u32 kDarkWhite = 0xFF000000u | 48u << 16 | 48u << 8 | 55u;  // (27*255+5472)/255, (27*255+7296)/255

TEST(Messages, BoxGeometryAndColours) {
    const std::string wide(70, 'W');
    struct Case {
        const char* text;
        int x, width, height;
    };
    const Case cases[] = {
        {"SAVED TO SLOT 3", 94, 67, 19},                 // 4 * 15 + 7 wide, centred
        {"A\nB", 122, 11, 27},                            // two lines
        {"T\n1\n2\n3\n4\n5\n6\n7\n8\n9", 122, 11, 19 + 8 * 7},  // at most 8 lines
        {wide.c_str(), 2, 252, 19},       // too wide: 252 at x = 2
    };
    for (const Case& c : cases) {
        Picture p;
        message_draw(p.px.data(), c.text);
        const u32 outline = 0xFFFFD25Au;
        EXPECT_EQ(p.at(c.x, 6), outline) << c.text;
        EXPECT_EQ(p.at(c.x + c.width - 1, 6 + c.height - 1), outline) << c.text;
        EXPECT_EQ(p.at(c.x - 1, 6), 0xFFFFFFFFu) << c.text;                 // left of the box
        EXPECT_EQ(p.at(c.x + c.width, 6), 0xFFFFFFFFu) << c.text;           // right of it
        EXPECT_EQ(p.at(c.x + 1, 6 + c.height), 0xFFFFFFFFu) << c.text;      // below it
        EXPECT_EQ(p.at(c.x + 1, 7), kDarkWhite) << c.text;                  // darkened inside
    }
}

TEST(Messages, TextPlacementAndColours) {
    Picture p;
    message_draw(p.px.data(), "SO\nHI");
    // Box 4 * 2 + 7 = 15 wide at x = 120; text from x = 124, title at y = 10.
    // "S" row 0 is 3: middle and right pixels.
    EXPECT_EQ(p.at(124, 10), kDarkWhite);
    EXPECT_EQ(p.at(125, 10), 0xFFFFD25Au);
    EXPECT_EQ(p.at(126, 10), 0xFFFFD25Au);
    // Second line at y = 18 in the other colour: "H" row 0 is 5 (left, right).
    EXPECT_EQ(p.at(124, 18), 0xFFE6E6E6u);
    EXPECT_EQ(p.at(125, 18), kDarkWhite);
    EXPECT_EQ(p.at(126, 18), 0xFFE6E6E6u);
}

// The box hides nothing the picture shows: over a room, whose title sits at
// the top left, it moves to the top's right end; with the top full, to the
// bottom's right end, clear of the verbs at the bottom left. Every pixel of
// the title and the verbs stays as it was.
TEST(Messages, BoxKeepsClearOfWhatThePictureShows) {
    struct Mark {
        int x0, y0, x1, y1;
    };
    struct Case {
        const char* what;
        std::vector<Mark> marks;  // white text areas on black
        int x, y;                 // where "SAVED TO SLOT 1" (67 x 19) goes
    };
    const Mark title{16, 12, 112, 20}, verbs{24, 180, 100, 230};
    const Case cases[] = {
        {"nothing shown", {}, 94, 6},
        {"a room title at the top left", {title, verbs}, 256 - 6 - 67, 6},
        {"a title right-aligned", {{150, 12, 250, 20}}, 6, 6},
        {"the top band full", {{8, 8, 248, 24}, verbs}, 256 - 6 - 67, 240 - 6 - 19},
    };
    for (const Case& c : cases) {
        Picture p;
        std::fill(p.px.begin(), p.px.end(), 0xFF000000u);
        for (const Mark& m : c.marks)
            for (int y = m.y0; y < m.y1; ++y)
                for (int x = m.x0; x < m.x1; x += 2) p.px[y * 256 + x] = 0xFFFFFFFFu;
        const Picture before = p;
        message_draw(p.px.data(), "SAVED TO SLOT 1");
        EXPECT_EQ(p.at(c.x, c.y), 0xFFFFD25Au) << c.what;
        EXPECT_EQ(p.at(c.x + 66, c.y + 18), 0xFFFFD25Au) << c.what;
        for (const Mark& m : c.marks)
            for (int y = m.y0; y < m.y1; ++y)
                for (int x = m.x0; x < m.x1; ++x) ASSERT_EQ(p.at(x, y), before.at(x, y)) << c.what;
    }
}

TEST(Messages, UnknownCharactersLeaveEmptyCells) {
    Picture a, b;
    small_text_draw(a.px.data(), 256, 240, 0, 0, 0x000000, "A#B");
    small_text_draw(b.px.data(), 256, 240, 0, 0, 0x000000, "A B");
    EXPECT_EQ(a.px, b.px);
    Picture lower;
    small_text_draw(lower.px.data(), 256, 240, 0, 0, 0x000000, "a b");
    EXPECT_EQ(lower.px, b.px);
    // Drawing at the picture's edge stays inside it.
    small_text_draw(a.px.data(), 256, 240, 254, 238, 0x000000, "WWW");
}

TEST(Messages, SetUpperCasesCutsAndCountsDown) {
    OnScreenMessage m{};
    message_set(m, "Filter: crt", 2);
    EXPECT_STREQ(m.text, "FILTER: CRT");
    EXPECT_TRUE(message_showing(m));
    message_tick(m);
    message_tick(m);
    EXPECT_FALSE(message_showing(m));
    message_tick(m);
    EXPECT_EQ(m.timer, 0);
    const std::string long_text(300, 'x');
    message_set(m, long_text.c_str(), 1);
    EXPECT_EQ(std::string(m.text), std::string(191, 'X'));
}

}  // namespace
