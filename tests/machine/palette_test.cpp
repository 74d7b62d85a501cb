// The generated system palette against entries worked out by hand from the
// composite-signal formula (greys need no trigonometry: their twelve samples
// are equal, so U and V vanish), plus a few chromatic entries computed
// independently of this code.
#include <gtest/gtest.h>

#include "machine/palette.h"

namespace {

TEST(SystemPalette, EntriesFromTheSignalFormula) {
    struct Case {
        int index;
        u32 argb;
        const char* why;
    };
    const Case cases[] = {
        {0x0F, 0xFF000000, "hue 15: blanking level, black"},
        {0x0D, 0xFF000000, "hue 13 level 0: below black, clamped"},
        {0x1D, 0xFF000000, "hue 13 level 1: exactly black"},
        {0x00, 0xFF666666, "(1.094 - 0.518) / 1.444 * 255 = 101.7"},
        {0x10, 0xFFAEAEAE, "(1.506 - 0.518) / 1.444 * 255 = 174.5"},
        {0x20, 0xFFFFFFFF, "level 2 grey: white"},
        {0x30, 0xFFFFFFFF, "level 3 grey: white"},
        {0x1F0, 0xFFA7A7A7, "white, all emphasis: (1.962 * 0.746 - 0.518) / 1.444 * 255 = 167.0"},
        {0x16, 0xFFC63500, "red"},
        {0x21, 0xFF66A1FF, "light blue"},
        {0x2A, 0xFF36F633, "green"},
        {0x12, 0xFF572BFF, "blue-violet"},
        {0x41, 0xFF00047B, "dark blue with red emphasis"},
    };
    const u32* palette = system_palette();
    for (const Case& c : cases)
        EXPECT_EQ(palette[c.index], c.argb) << std::hex << "index $" << c.index << ": " << c.why;
}

TEST(SystemPalette, EveryEntryIsOpaqueAndBlackColumnsAreBlack) {
    const u32* palette = system_palette();
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(palette[i] >> 24, 0xFFu) << "index " << i;
        // Hues 14 and 15 sit at the blanking level: black at every level
        // (with emphasis the attenuated half-cycle gives them a tint).
        if (i < 64 && (i & 15) >= 14) {
            ASSERT_EQ(palette[i], 0xFF000000u) << "index " << i;
        }
    }
}

TEST(SystemPalette, EmphasisOnlyDarkens) {
    const u32* palette = system_palette();
    const auto luma = [](u32 c) { return ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF); };
    for (int colour = 0; colour < 64; ++colour) {
        const u32 plain = luma(palette[colour]);
        EXPECT_LE(luma(palette[colour | 7 << 6]), plain) << "colour " << colour;
    }
    EXPECT_EQ(system_palette(), palette);  // generated once, the same table
}

}  // namespace
