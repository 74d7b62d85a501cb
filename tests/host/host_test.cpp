// The window loop's pure parts (pacing, present skipping, title), the picture
// geometry, the screenshot PNG, the volume, and the display settings on SDL's
// dummy video driver.
#include <gtest/gtest.h>

#include <SDL.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/png_write.h"
#include "host/audio.h"
#include "host/host.h"
#include "host/video.h"
#include "host/screenshot.h"
#include "host/window.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/picture.h"
#include "tests/support/flat_cart.h"
#include "tests/support/portable.h"

namespace {

// PNG stores its lengths and checksums with the high byte first. The top byte is widened to u32
// before its shift, since a byte of 0x80 or more shifted by 24 would run into the sign bit of an
// int; the other three fit.
u32 be32(const u8* p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The three values are the period, the largest lag that is still caught up, and the last deadline.
// Each call moves the deadline on by one period and returns it as the time to wait for: from 0 to
// 1000, then to 2000, whatever the moment of the call within the period.
TEST(Pacing, OnTimeFramesWaitForTheirDeadline) {
    FramePacing p{1000, 4000, 0};
    EXPECT_EQ(pacing_advance(&p, 300, false), 1000u);
    EXPECT_EQ(pacing_advance(&p, 1000, false), 2000u);
}

TEST(Pacing, ShortStallsCatchUpLongStallsRestart) {
    // A 2.5-period stall: the next frames run back to back until caught up.
    FramePacing p{1000, 4000, 0};
    // A return of 0 means run at once. The deadline still moves by just one period, so the lag of
    // 2500 is worked off frame by frame until deadline 4000 lies ahead of 3800.
    EXPECT_EQ(pacing_advance(&p, 3500, false), 0u);  // deadline 1000, late
    EXPECT_EQ(pacing_advance(&p, 3600, false), 0u);  // deadline 2000
    EXPECT_EQ(pacing_advance(&p, 3700, false), 0u);  // deadline 3000
    EXPECT_EQ(pacing_advance(&p, 3800, false), 4000u);
    // Beyond a quarter second (max_lag) the backlog is dropped: no burst.
    FramePacing q{1000, 4000, 0};
    // The deadline would become 1000, which is 8000 late and over the 4000 allowed, so it is set
    // to the present time instead. The next call then counts from 9000 and waits for 10000.
    EXPECT_EQ(pacing_advance(&q, 9000, false), 0u);
    EXPECT_EQ(q.deadline, 9000u);
    EXPECT_EQ(pacing_advance(&q, 9100, false), 10000u);
    // Exactly max_lag late still catches up.
    FramePacing r{1000, 4000, 0};
    // 5000 - 1000 is 4000, equal to the limit and not above it, so the deadline stays at 1000 and
    // the backlog remains to be worked off.
    EXPECT_EQ(pacing_advance(&r, 5000, false), 0u);
    EXPECT_EQ(r.deadline, 1000u);
}

// While fast forwarding, the deadline follows the present time instead of growing by periods. If
// it grew, many quick frames would push it far ahead and the first normal frame would wait for all
// of them; here that frame, at 90, waits just until 80 + 1000.
TEST(Pacing, FastForwardNeverWaitsAndLeavesNoBacklog) {
    FramePacing p{1000, 4000, 0};
    EXPECT_EQ(pacing_advance(&p, 50, true), 0u);
    EXPECT_EQ(pacing_advance(&p, 80, true), 0u);
    EXPECT_EQ(p.deadline, 80u);
    EXPECT_EQ(pacing_advance(&p, 90, false), 1080u);
}

// The arguments are the present time, the frame's deadline, the period and the time of the last
// present. A present is skipped when it is at least one period late, unless six periods have gone
// by since the last one: 7600 - 1500 is 6100 and shows a picture, 7499 - 1500 is 5999 and does
// not.
TEST(Pacing, LatePresentsAreSkippedButNotForSixPeriods) {
    const u64 period = 1000;
    EXPECT_FALSE(skip_late_present(1500, 1000, period, 1400));  // half a period late
    EXPECT_TRUE(skip_late_present(2000, 1000, period, 1500));   // a whole period late
    EXPECT_FALSE(skip_late_present(7600, 1000, period, 1500));  // 6 periods without a picture
    EXPECT_TRUE(skip_late_present(7499, 1000, period, 1500));
    // An early frame needs its own case: 900 - 1000 in unsigned arithmetic would wrap round to a
    // huge lateness and skip the picture.
    EXPECT_FALSE(skip_late_present(900, 1000, period, 0));  // early
}

// Both slash kinds count as separators. Only the last extension goes, a leading dot does not start
// one, a path ending in a separator gives an empty title, and the result is cut at 255 characters.
TEST(WindowTitle, LastComponentWithoutExtensionWhenAPathIsGiven) {
    EXPECT_EQ(window_title_from("dusk-abbey"), "dusk-abbey");
    EXPECT_EQ(window_title_from("abbey.v2"), "abbey.v2");  // no directory: kept whole
    EXPECT_EQ(window_title_from("/roms/Dusk Abbey.nes"), "Dusk Abbey");
    EXPECT_EQ(window_title_from("C:\\roms\\abbey.tar.nes"), "abbey.tar");
    EXPECT_EQ(window_title_from("/roms/.hidden"), ".hidden");
    EXPECT_EQ(window_title_from("/roms/"), "");
    EXPECT_EQ(window_title_from(("/" + std::string(300, 'x') + ".nes").c_str()), std::string(255, 'x'));
}

TEST(Geometry, ContentRectangleRule) {
    struct Case {
        const char* name;
        int tw, th;
        double aspect;
        int factor;
        bool whole;
        ContentRect want;
    };
    // With the 8:7 pixel shape the source is 256 * 8 / 7 = 292.6 wide; height allows a factor of
    // 3, so the width is 878 and the left margin (1024 - 878) / 2 = 73. In the whole-factor case
    // 1000 / 256 and 700 / 240 allow 3 and 2, and the smaller gives 512 x 480. When even a factor
    // of 1 does not fit, the whole-factor rule gives way: 128 x 240 scales by a half to 128 x 120.
    const Case cases[] = {
        {"TV shape in 1024 x 720", 1024, 720, 8.0 / 7.0, 0, false, {73, 0, 878, 720}},
        {"square, free factor", 1024, 720, 1.0, 0, false, {128, 0, 768, 720}},
        {"square, whole factors", 1000, 700, 1.0, 0, true, {244, 110, 512, 480}},
        {"the shell's factor caps", 1280, 960, 1.0, 2, false, {384, 240, 512, 480}},
        {"a factor that does not fit is ignored", 300, 250, 1.0, 2, true, {22, 5, 256, 240}},
        {"smaller than the source keeps proportion", 128, 240, 1.0, 0, true, {0, 60, 128, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A forced factor of 2 needs 512 x 480. That fits in 1280 x 960, but not in 300 x 250,
        // where the whole-factor rule then picks 1 and leaves margins of 22 and 5.
        const ContentRect r = content_rect(256, 240, c.tw, c.th, c.aspect, c.factor, c.whole);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
    }
}

// The function returns true only when the cap has an effect: integer scaling is on, the cap is
// above zero and it is below the largest factor that fits. On false the caller leaves the
// placement to SDL's own scaling.
TEST(Geometry, IntegerScaleCap) {
    ContentRect vp{};
    // A cap of 2 in a window that fits 4x: exactly 2x, centred.
    ASSERT_TRUE(capped_viewport(1024, 960, 256, 240, 2, true, &vp));
    EXPECT_EQ(vp.x, 256);
    EXPECT_EQ(vp.y, 240);
    EXPECT_EQ(vp.w, 512);
    EXPECT_EQ(vp.h, 480);
    EXPECT_FALSE(capped_viewport(1024, 960, 256, 240, 4, true, &vp));   // the cap is the fit itself
    EXPECT_FALSE(capped_viewport(1024, 960, 256, 240, 2, false, &vp));  // integer scaling off
    EXPECT_FALSE(capped_viewport(1024, 960, 256, 240, 0, true, &vp));   // no cap
    // 500 / 240 rounds down to 2, so the fit already equals the cap although the width would allow
    // 4.
    EXPECT_FALSE(capped_viewport(1024, 500, 256, 240, 2, true, &vp));   // only 2x fits in height
}

TEST(Picture, PixelFrameEntriesIndexThe512ColourTable) {
    std::vector<u32> palette(512);
    // Steps of 3 make every entry different, so a wrong index shows up as a wrong colour.
    for (u32 i = 0; i < 512; ++i) palette[i] = 0xFF000000u | i * 3;
    // 0xFE01 keeps only its low nine bits, which gives 1. Used whole, it would index far past the
    // 512 entries.
    const u16 frame[4] = {0x000, 0x03F, 0x1FF, 0xFE01};  // the high bits are not part of the index
    u32 out[4];
    convert_pixel_frame(frame, palette.data(), out, 4);
    EXPECT_EQ(out[0], palette[0]);
    EXPECT_EQ(out[1], palette[0x3F]);
    EXPECT_EQ(out[2], palette[0x1FF]);
    EXPECT_EQ(out[3], palette[0x001]);
}

TEST(Screenshot, PngIsStoredDeflateRgbWithValidChecksums) {
    // 300 x 100 RGB rows are 90100 bytes: two stored blocks.
    const int w = 300, h = 100;
    std::vector<u32> argb(w * h);
    // The multiplication wraps in 32 bits and scatters the values. The shift binds tighter than
    // the OR, so the scattered bits fill the three colour bytes and alpha stays 0xFF.
    for (int i = 0; i < w * h; ++i) argb[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u) >> 8;
    std::vector<u8> png;
    ASSERT_TRUE(encode_png_rgb(argb.data(), w, h, &png));
    const u8 sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_EQ(std::memcmp(png.data(), sig, 8), 0);

    // Chunks begin after the 8-byte signature. Each has a 4-byte length, a 4-byte type, the data
    // and a 4-byte checksum, hence the 12 added to every length below.
    size_t at = 8;
    std::vector<u8> idat;
    std::vector<std::string> types;
    while (at + 12 <= png.size()) {
        const u32 len = be32(&png[at]);
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        types.push_back(type);
        // The checksum covers the type and the data but not the length field, so it starts at
        // offset 4 and runs for 4 + len bytes.
        const u32 crc = static_cast<u32>(crc32(0, &png[at + 4], 4 + len));
        EXPECT_EQ(be32(&png[at + 8 + len]), crc) << type;
        if (type == "IHDR") {
            ASSERT_EQ(len, 13u);
            EXPECT_EQ(be32(&png[at + 8]), static_cast<u32>(w));
            EXPECT_EQ(be32(&png[at + 12]), static_cast<u32>(h));
            // Bit depth 8, colour type 2 (RGB without alpha), then the standard compression and
            // filter methods and no interlacing.
            const u8 rest[5] = {8, 2, 0, 0, 0};
            EXPECT_EQ(std::memcmp(&png[at + 16], rest, 5), 0);
        }
        if (type == "IDAT") idat.assign(&png[at + 8], &png[at + 8] + len);
        at += 12 + len;
    }
    // Stopping exactly at the end shows that the lengths add up and nothing trails the last chunk.
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));

    ASSERT_GE(idat.size(), 2u);
    EXPECT_EQ(idat[0], 0x78);
    EXPECT_EQ(idat[1], 0x01);
    EXPECT_EQ(idat[2], 0x00);                 // first stored block, not final
    // Deflate stores a block's length low byte first, unlike the PNG fields around it. 65535 is
    // the most a stored block can hold, so the other 90100 - 65535 = 24565 bytes go into the
    // second one.
    EXPECT_EQ(idat[3] | idat[4] << 8, 65535);  // full
    // zlib itself must read the stream back to the rows.
    std::vector<u8> rows(static_cast<size_t>(h) * (1 + 3 * w));
    uLongf n = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &n, idat.data(), idat.size()), Z_OK);
    ASSERT_EQ(n, rows.size());
    // A row takes 901 bytes, so the first block ends within row 72. Rows 0 and 57 come from the
    // first block and row 99 from the second.
    for (int y : {0, 57, 99}) {
        const u8* row = &rows[static_cast<size_t>(y) * (1 + 3 * w)];
        // Each row starts with its filter type; 0 means the bytes are stored unfiltered, so the
        // colours can be compared directly.
        EXPECT_EQ(row[0], 0);
        for (int x : {0, 1, 299}) {
            const u32 c = argb[y * w + x];
            EXPECT_EQ(row[1 + 3 * x], static_cast<u8>(c >> 16));
            EXPECT_EQ(row[2 + 3 * x], static_cast<u8>(c >> 8));
            EXPECT_EQ(row[3 + 3 * x], static_cast<u8>(c));
        }
    }
}

TEST(Screenshot, UnwritablePathFails) {
    const u32 px = 0xFF112233;
    EXPECT_FALSE(write_png_rgb("/nonexistent-dir/cyc_shot_0000.png", &px, 1, 1));
}

// The next number is one above the highest found, and an empty folder starts at 0. Only names with
// at least four digits count, matching what screenshot_name makes: it pads to four digits and
// grows wider from 10000 on.
TEST(Screenshot, NumbersContinueAfterTheHighestOneThere) {
    struct Case {
        std::vector<std::string> names;
        long next;
    };
    const Case cases[] = {
        {{}, 0},
        {{"cyc_shot_0000.png"}, 1},
        {{"cyc_shot_0003.png", "cyc_shot_0000.png", "cyc_shot_0001.png"}, 4},  // a gap is not reused
        {{"cyc_shot_9999.png"}, 10000},
        {{"cyc_shot_10000.png", "cyc_shot_0002.png"}, 10001},
        // Not screenshots: other names, too few digits, signs, other endings.
        {{"cyc_shot_12.png", "cyc_shot_+123.png", "cyc_shot_0005.PNG", "shot_0009.png", "cyc_shot_.png"}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(next_screenshot_number(c.names), c.next) << testing::PrintToString(c.names);
    EXPECT_EQ(screenshot_name(7), "cyc_shot_0007.png");
    EXPECT_EQ(screenshot_name(12345), "cyc_shot_12345.png");
}

// A second session's F12 must not replace the first one's picture, and a
// link planted at the next name is passed over, not written through.
TEST(Screenshot, ASecondSessionNeverOverwritesAndSkipsTakenNames) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder; the
    // removal below clears what an earlier process with the same id may have left.
    const fs::path dir = fs::temp_directory_path() / ("cyc_host_shots_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // This picture is 2 x 2 and the later ones 1 x 1, so their files differ in size and an
    // overwrite would show in the size check.
    const u32 px[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    std::string name;
    long first_run = 0;
    ASSERT_TRUE(save_screenshot(path_text(dir), px, 2, 2, &first_run, &name));
    EXPECT_EQ(name, "cyc_shot_0000.png");
    EXPECT_EQ(first_run, 1);
    const auto size_of = [&](const char* n) { return fs::file_size(dir / n); };
    const auto first_size = size_of("cyc_shot_0000.png");

    // "The next session": nothing remembered but the folder.
    const u32 other[1] = {0x123456};
    // Starting again from 0 stands for a fresh process: the number has to come from the files in
    // the folder.
    long second_run = 0;
    ASSERT_TRUE(save_screenshot(path_text(dir), other, 1, 1, &second_run, &name));
    EXPECT_EQ(name, "cyc_shot_0001.png");
    EXPECT_EQ(size_of("cyc_shot_0000.png"), first_size) << "the first session's picture is kept";

    // Within a run the numbers go on even when the player moved the last
    // picture away.
    fs::rename(dir / "cyc_shot_0001.png", dir / "kept.png");
    // The folder's highest number is now 0000, which alone would give 0001 again. The counter kept
    // in second_run, already at 2, is what prevents it.
    ASSERT_TRUE(save_screenshot(path_text(dir), other, 1, 1, &second_run, &name));
    EXPECT_EQ(name, "cyc_shot_0002.png");
#if !defined(_WIN32)
    {
        std::ofstream(dir / "victim.txt") << "untouched";
    }
    // The link occupies the number that comes next. The save must move on to 0004, leave the link
    // in place and keep the 9 bytes of its target.
    fs::create_symlink(dir / "victim.txt", dir / "cyc_shot_0003.png");
    ASSERT_TRUE(save_screenshot(path_text(dir), other, 1, 1, &second_run, &name));
    EXPECT_EQ(name, "cyc_shot_0004.png");
    EXPECT_TRUE(fs::is_symlink(dir / "cyc_shot_0003.png"));
    EXPECT_EQ(fs::file_size(dir / "victim.txt"), 9u);
#endif
    fs::remove_all(dir);
}

TEST(Audio, VolumeTruncatesTowardZero) {
    struct Case {
        int volume;
        i16 in, out;
    };
    // Half of -3 is -1.5 and must become -1; a right shift would round down to -2. 32767 * 50 does
    // not fit in 16 bits, so the product needs a wider type before the division by 100.
    const Case cases[] = {
        {50, -3, -1}, {50, 32767, 16383}, {50, -32768, -16384}, {100, -3, -3},
        {100, 32767, 32767}, {0, 32767, 0}, {0, -32768, 0}, {33, 100, 33}, {33, -100, -33},
    };
    for (const Case& c : cases) {
        i16 s = c.in;
        apply_volume(&s, 1, c.volume);
        EXPECT_EQ(s, c.out) << "volume " << c.volume << " sample " << c.in;
    }
    EXPECT_EQ(audio_queue_limit(48000), 9600u);
}

// The display settings on a real SDL window (dummy driver, software renderer).
class DisplayTest : public ::testing::Test {
protected:
    // The code under test works on the globals g_host and g_video, so both are put into a known
    // state for each test. The texture comes last because it needs the renderer, which needs the
    // window.
    void SetUp() override {
        // SDL chooses its video driver during SDL_Init, so the variable has to be set before it.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        default_settings(&g_host.settings);
        g_host.hooks = ShellHooks{};
        g_video = {};
        g_video.window = SDL_CreateWindow("t", 0, 0, 768, 720, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
        ASSERT_NE(g_video.window, nullptr);
        g_video.renderer = SDL_CreateRenderer(g_video.window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(g_video.renderer, nullptr);
        ASSERT_TRUE(ensure_texture(256, 240));
    }
    // GoogleTest runs this even when SetUp stopped at a failed assertion, hence the null checks.
    // Objects go in the reverse order of their creation, and clearing g_video leaves no dangling
    // pointers for the next test.
    void TearDown() override {
        if (g_video.texture) SDL_DestroyTexture(g_video.texture);
        if (g_video.renderer) SDL_DestroyRenderer(g_video.renderer);
        if (g_video.window) SDL_DestroyWindow(g_video.window);
        g_video = {};
        SDL_Quit();
    }
    // Pumping lets SDL handle the events of the size change before the scaling is decided for the
    // new size.
    void resize(int w, int h) {
        SDL_SetWindowSize(g_video.window, w, h);
        SDL_PumpEvents();
        update_integer_scaling();
    }
};

TEST_F(DisplayTest, SmallWindowTurnsIntegerScalingOff) {
    resize(768, 720);
    EXPECT_TRUE(SDL_RenderGetIntegerScale(g_video.renderer));
    // 200 x 200 cannot hold the 256 x 240 picture even once, so whole factors would cut it off.
    resize(200, 200);
    EXPECT_FALSE(SDL_RenderGetIntegerScale(g_video.renderer));
    // 768 x 720 fits exactly three times, so here only the player's setting can keep integer
    // scaling off.
    g_host.settings.integer_scale = false;
    resize(768, 720);
    EXPECT_FALSE(SDL_RenderGetIntegerScale(g_video.renderer));
}

TEST_F(DisplayTest, CapPlacesThePictureAtExactlyItsFactor) {
    resize(1024, 960);
    set_integer_scale_cap(2);
    present_frame();
    float sx = 0, sy = 0;
    SDL_RenderGetScale(g_video.renderer, &sx, &sy);
    EXPECT_EQ(sx, 2.0f);
    EXPECT_EQ(sy, 2.0f);
    SDL_Rect vp;
    SDL_RenderGetViewport(g_video.renderer, &vp);
    // The viewport reads back in scaled units: 256 x 240 at (128, 120).
    EXPECT_EQ(vp.x * 2, 256);
    EXPECT_EQ(vp.y * 2, 240);
    EXPECT_EQ(vp.w, 256);
    EXPECT_EQ(vp.h, 240);
    // Removing the cap hands the scaling back to SDL: the largest factor, 4.
    set_integer_scale_cap(-1);
    // A negative cap is stored as 0, meaning none. Nothing is presented before the scale is read
    // again, so removing the cap must itself restore the scaling.
    EXPECT_EQ(g_video.integer_scale_cap, 0);
    SDL_RenderGetScale(g_video.renderer, &sx, &sy);
    EXPECT_EQ(sx, 4.0f);
    EXPECT_EQ(largest_integer_factor(), 4);
}

TEST_F(DisplayTest, LeavingFullscreenRestoresTheScaledWindowSize) {
    // The fixture's window starts at 768 x 720, so 512 x 480 afterwards can only come from this
    // factor and not from SDL restoring the earlier size.
    g_host.settings.window_scale = 2;
    g_host.settings.fullscreen = 2;
    apply_display_settings();
    // The desktop kind of fullscreen includes this flag's bit, so the check holds for either kind.
    EXPECT_TRUE(SDL_GetWindowFlags(g_video.window) & SDL_WINDOW_FULLSCREEN);
    g_host.settings.fullscreen = 0;
    apply_display_settings();
    EXPECT_FALSE(SDL_GetWindowFlags(g_video.window) & SDL_WINDOW_FULLSCREEN);
    int w = 0, h = 0;
    SDL_GetWindowSize(g_video.window, &w, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 480);
}

TEST_F(DisplayTest, ShellPixelsOfAnInvalidSizeAreIgnored) {
    struct Shell {
        int w, h;
        u32 px[4] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
        static const u32* provide(void* user, int* w, int* h) {
            auto* s = static_cast<Shell*>(user);
            *w = s->w;
            *h = s->h;
            // The pointer is returned whatever the size says, so refusing a bad size is up to
            // current_picture.
            return s->px;
        }
    } shell{2, 2};
    g_host.hooks.user = &shell;
    g_host.hooks.provide_picture = &Shell::provide;
    int w = 0, h = 0;
    EXPECT_EQ(current_picture(&w, &h), shell.px);
    present_frame();
    EXPECT_EQ(g_video.texture_w, 2);
    // The array still holds four pixels. Accepting this width would read far beyond it; instead
    // the machine's own 256 x 240 picture is used and the texture goes back to that size.
    shell.w = 8193;
    EXPECT_NE(current_picture(&w, &h), shell.px);
    EXPECT_EQ(w, 256);
    present_frame();
    EXPECT_EQ(g_video.texture_w, 256);
    EXPECT_EQ(g_video.texture_h, 240);
    // The hooks point at a local object and TearDown does not reset them, so they must be cleared
    // before the test returns.
    g_host.hooks = ShellHooks{};
}

// The shell's shortcut_frame on a running window loop (dummy drivers, a flat
// cartridge of NOPs): it sees each host frame's fired shortcuts, and a shell
// that takes the frame keeps the machine and its frame calls from running.
struct ShortcutShell {
    // The value shortcut_frame returns: true takes the host frame away from the machine. The
    // counters below add up over the test, while the two flags hold the latest call's values only.
    bool take = false;
    int calls = 0, after_frames = 0;
    bool state_menu_fired = false, rewind_held = false;
    static bool shortcut_frame(void* user, const bool* held, const bool* fired) {
        auto* s = static_cast<ShortcutShell*>(user);
        ++s->calls;
        s->state_menu_fired = fired[kShortcutStateMenu];
        s->rewind_held = held[kShortcutRewind];
        return s->take;
    }
    static void after_frame(void* user) { ++static_cast<ShortcutShell*>(user)->after_frames; }
};

TEST(WindowLoop, ShellShortcutFrameSeesShortcutsAndMayTakeTheFrame) {
    // Both drivers must be named before window_start brings SDL up, so the test needs neither a
    // display nor a sound device.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    static u8 prg[32768], chr[8192];
    std::memset(prg, 0xEA, sizeof prg);  // NOP throughout, reset at $8000
    // The 32 KB are mapped from $8000, so offset 0x7FFC is the reset vector at $FFFC. It is stored
    // low byte first: 0x00, 0x80 gives $8000. It has to be in place before machine_power_on.
    prg[0x7FFC] = 0x00;
    prg[0x7FFD] = 0x80;
    install_flat_cart(prg, sizeof prg, chr, sizeof chr, FlatChr::Rom);
    machine_power_on();
    default_settings(&g_host.settings);
    // A path in the temporary folder keeps the test away from a player's own settings.
    g_host.config_path = (std::filesystem::temp_directory_path() / "cyc_host_test_shortcut.ini").string();
    ShortcutShell shell;
    g_host.hooks = ShellHooks{};
    g_host.hooks.user = &shell;
    g_host.hooks.shortcut_frame = &ShortcutShell::shortcut_frame;
    g_host.hooks.after_frame = &ShortcutShell::after_frame;
    ASSERT_EQ(window_start("shortcut-test", 1), 0);

    const u32 frames_before = g_frame_counter;
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_F7;  // state_menu's default key
    // SDL copies the event into its queue, which exists only once window_start has run. No key
    // release follows, so the second host frame also shows that a key still down does not fire
    // again.
    SDL_PushEvent(&key);
    shell.take = true;
    host_frame_work();
    EXPECT_EQ(shell.calls, 1);
    EXPECT_TRUE(shell.state_menu_fired) << "a tap between host frames fires";
    EXPECT_FALSE(shell.rewind_held);
    EXPECT_EQ(g_frame_counter, frames_before) << "the shell took the frame: no emulated frame";
    // after_frame belongs to emulated frames, so a taken host frame must not call it.
    EXPECT_EQ(shell.after_frames, 0);

    shell.take = false;
    host_frame_work();
    EXPECT_EQ(shell.calls, 2);
    EXPECT_FALSE(shell.state_menu_fired) << "fired once";
    EXPECT_EQ(g_frame_counter, frames_before + 1);
    EXPECT_EQ(shell.after_frames, 1);
    window_stop();
    g_host.hooks = ShellHooks{};
    // Removing a file that does not exist is no error here, so this holds whether or not a config
    // was written.
    std::filesystem::remove(g_host.config_path);
}

}  // namespace
