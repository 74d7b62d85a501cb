// The shell's drawing primitives: text measurement and drawing with the 8 x 7
// font, fills, outlines and scaling, checked pixel by pixel on small canvases.
#include <gtest/gtest.h>

#include <vector>

#include "shell/draw/canvas.h"

namespace {

struct TestCanvas {
    std::vector<u32> pixels;
    Canvas canvas;
    TestCanvas(int w, int h, u32 fill = 0) : pixels(static_cast<size_t>(w) * h, fill), canvas{pixels.data(), w, h} {}
    u32 at(int x, int y) const { return pixels[static_cast<size_t>(y) * canvas.width + x]; }
    int count(u32 value) const {
        int n = 0;
        for (u32 p : pixels) n += p == value;
        return n;
    }
};

TEST(CanvasText, Widths) {
    struct Case {
        const char* text;
        int space;
        int width;
    };
    const Case cases[] = {
        {"A", 8, 6},       // columns 1-6 set
        {"AA", 8, 14},     // one gap of 2 between glyphs
        {"  ", 8, 10},     // blanks advance space - 2
        {"  ", 7, 8},
        {"a", 8, 6},       // lower case measures as upper case
        {"#", 8, 1},       // no glyph: advances 3
        {"A#A", 8, 17},
        {"I", 8, 4},       // columns 2-5
        {"", 8, 0},
        {nullptr, 8, 0},
        {"\x80", 8, 4},    // codes above 127 are blanks
    };
    for (const Case& c : cases) EXPECT_EQ(text_width(c.text, c.space), c.width) << (c.text ? c.text : "(null)");
}

TEST(CanvasText, GlyphLandsAtThePenAndUpperCases) {
    TestCanvas upper(16, 8), lower(16, 8);
    EXPECT_EQ(draw_text(upper.canvas, 0, 0, 1, 0xFCFCFC, "A", 8, 0, 16), 6);
    draw_text(lower.canvas, 0, 0, 1, 0xFCFCFC, "a", 8, 0, 16);
    EXPECT_EQ(upper.pixels, lower.pixels);
    // Row 2 of "A" is 0x66: columns 1, 2, 5, 6, moved left by the glyph's first column.
    const u32 ink = 0xFFFCFCFC;
    EXPECT_EQ(upper.at(0, 2), ink);
    EXPECT_EQ(upper.at(1, 2), ink);
    EXPECT_EQ(upper.at(2, 2), 0u);
    EXPECT_EQ(upper.at(4, 2), ink);
    EXPECT_EQ(upper.at(5, 2), ink);
    EXPECT_EQ(upper.at(6, 2), 0u);
    // Row 0 is 0x18: columns 3 and 4.
    EXPECT_EQ(upper.at(2, 0), ink);
    EXPECT_EQ(upper.at(3, 0), ink);
    EXPECT_EQ(upper.count(0), 16 * 8 - (2 + 4 + 4 + 6 + 4 + 4 + 4));
}

TEST(CanvasText, BlankAndUnknownCharactersDrawNothing) {
    TestCanvas c(32, 8);
    EXPECT_EQ(draw_text(c.canvas, 0, 0, 1, 0xFFFFFF, "# ~", 8, 0, 32), text_width("# ~", 8));
    EXPECT_EQ(c.count(0), 32 * 8);
    EXPECT_EQ(draw_text(c.canvas, 0, 0, 0, 0xFFFFFF, "A", 8, 0, 32), 0);  // scale 0
    EXPECT_EQ(draw_text(c.canvas, 0, 0, 1, 0xFFFFFF, nullptr, 8, 0, 32), 0);
    EXPECT_EQ(c.count(0), 32 * 8);
}

TEST(CanvasText, ScaleAndClipping) {
    // Scale 2: every set pixel is a 2 x 2 block; "II" places the second glyph
    // 6 units (12 pixels) after the first.
    TestCanvas c(40, 16);
    draw_text(c.canvas, 4, 0, 2, 0x00FF00, "II", 8, 0, 40);
    EXPECT_EQ(c.at(4, 0), 0xFF00FF00u);   // "I" row 0 is 0x3C: columns 2-5, first at the pen
    EXPECT_EQ(c.at(11, 1), 0xFF00FF00u);  // column 5 ends at 4 + 8 - 1
    EXPECT_EQ(c.at(12, 0), 0u);
    EXPECT_EQ(c.at(16, 0), 0xFF00FF00u);  // second glyph at 4 + 12

    // Clipped to columns 6..13: only those columns receive ink.
    TestCanvas clipped(40, 16);
    draw_text(clipped.canvas, 4, 0, 2, 0x00FF00, "II", 8, 6, 14);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 40; ++x)
            if (x < 6 || x >= 14) EXPECT_EQ(clipped.at(x, y), 0u) << x << "," << y;
            else EXPECT_EQ(clipped.at(x, y), c.at(x, y)) << x << "," << y;

    // Drawing off the canvas edges writes nothing outside it (no crash under ASan).
    TestCanvas small(4, 4);
    draw_text(small.canvas, -3, -5, 3, 0xFFFFFF, "WWW", 8, -10, 100);
    draw_text(small.canvas, 2, 2, 3, 0xFFFFFF, "WWW", 8, -10, 100);
    EXPECT_GT(small.count(0xFFFFFFFF), 0);
}

TEST(CanvasFill, SolidTranslucentAndClipped) {
    TestCanvas c(8, 4, 0xFFFFFFFF);
    fill_rect(c.canvas, 0, 0, 1, 1, 0x000000, 128);
    EXPECT_EQ(c.at(0, 0), 0xFF7F7F7Fu);  // (0 * 128 + 255 * 127) / 255 = 127
    fill_rect(c.canvas, -5, 1, 7, 1, 0x12345678, 255);  // top byte ignored, starts at column 0
    EXPECT_EQ(c.at(0, 1), 0xFF345678u);
    EXPECT_EQ(c.at(1, 1), 0xFF345678u);
    EXPECT_EQ(c.at(2, 1), 0xFFFFFFFFu);
    fill_rect(c.canvas, 6, 3, 100, 100, 0xABCDEF, 300);  // clipped to the corner
    EXPECT_EQ(c.at(7, 3), 0xFFABCDEFu);
    const std::vector<u32> before = c.pixels;
    fill_rect(c.canvas, 2, 2, 3, 1, 0x000000, 0);  // alpha 0: nothing
    fill_rect(c.canvas, 2, 2, 0, 1, 0x000000, 255);  // empty
    fill_rect(c.canvas, 9, 0, 3, 3, 0x000000, 255);  // wholly outside
    EXPECT_EQ(c.pixels, before);
}

TEST(CanvasFrame, OutlineOnAUnitGrid) {
    TestCanvas c(12, 12);
    frame_rect(c.canvas, 1, 1, 4, 3, 2, 0xD86000);  // pixels 2..9 wide, 2..7 high, 2 thick
    const u32 ink = 0xFFD86000;
    EXPECT_EQ(c.at(2, 2), ink);
    EXPECT_EQ(c.at(9, 2), ink);
    EXPECT_EQ(c.at(9, 7), ink);
    EXPECT_EQ(c.at(2, 7), ink);
    EXPECT_EQ(c.at(5, 5), 0u);   // inside stays
    EXPECT_EQ(c.at(10, 2), 0u);  // outside stays
    EXPECT_EQ(c.count(ink), 8 * 6 - 4 * 2);
}

TEST(CanvasScale, NearestNeighbourAndDimmed) {
    const u32 picture[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};  // 2 x 2
    TestCanvas c(6, 6);
    blit_scaled(c.canvas, -1, 1, 4, 4, picture, 2, 2);
    EXPECT_EQ(c.at(0, 1), picture[0]);  // destination column 1, source column 0
    EXPECT_EQ(c.at(1, 1), picture[1]);
    EXPECT_EQ(c.at(2, 4), picture[3]);
    EXPECT_EQ(c.at(3, 4), 0u);
    EXPECT_EQ(c.at(0, 0), 0u);

    std::vector<u32> out(3 * 2);
    blit_scaled_dimmed(out.data(), 3, 2, picture, 2, 2, 90);
    // Row 0 columns 0..2 take source columns 0, 0, 1.
    EXPECT_EQ(out[0], 0xFF000000u | (0x10 * 90 / 255) << 16 | (0x20 * 90 / 255) << 8 | (0x30 * 90 / 255));
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[5], 0xFF000000u | (0xA0 * 90 / 255) << 16 | (0xB0 * 90 / 255) << 8 | (0xC0 * 90 / 255));
    std::vector<u32> untouched(4, 7);
    blit_scaled_dimmed(untouched.data(), 0, 2, picture, 2, 2, 90);
    EXPECT_EQ(untouched, std::vector<u32>(4, 7));
}

}  // namespace
