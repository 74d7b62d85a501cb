// The splash: decoding the pair form and its limits, the fade and the colour
// cycling at chosen frames, which events skip it, and the machine going back
// to the state saved as it began.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "machine/palette.h"
#include "run/frame_loop.h"
#include "run/state.h"
#include "shell/draw/splash.h"

namespace {

// Each value is narrowed to one byte, so a count of 256 would become 0; a longer run has to be
// given as several pairs. An empty list gives an empty vector.
std::vector<u8> pairs_of(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<u8> out;
    for (auto [count, entry] : runs) {
        out.push_back(static_cast<u8>(count));
        out.push_back(static_cast<u8>(entry));
    }
    return out;
}

// 5849 pairs (11698 bytes, the most allowed) that fill the picture exactly.
std::vector<u8> largest_allowed() {
    std::vector<u8> out;
    // 2950 runs of 11 and 2899 runs of 10 make 32450 + 28990 = 61440 pixels, which is 256 x 240.
    // Neighbouring runs differ in entry, so a run boundary shows in the decoded output.
    for (int i = 0; i < 5849; ++i) {
        out.push_back(static_cast<u8>(i < 2950 ? 11 : 10));
        out.push_back(static_cast<u8>(i % 16));
    }
    return out;
}

TEST(SplashDecode, PairsExpandAndLimitsHold) {
    std::vector<u8> full;
    for (int i = 0; i < 240; ++i) {
        full.push_back(255);
        full.push_back(static_cast<u8>(i % 16));
        full.push_back(1);
        full.push_back(static_cast<u8>(15 - i % 16));
    }
    std::vector<u8> out;
    ASSERT_TRUE(splash_decode(full.data(), full.size(), &out));
    ASSERT_EQ(out.size(), kSplashPixels);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[254], 0);
    EXPECT_EQ(out[255], 15) << "the second run of the first line";
    EXPECT_EQ(out[256 * 7], 7);
    EXPECT_EQ(out[256 * 7 + 255], 8);
    EXPECT_EQ(out.back(), 15 - 239 % 16);

    std::vector<u8> largest = largest_allowed();
    ASSERT_EQ(largest.size(), kSplashPairBytesMax);
    EXPECT_TRUE(splash_decode(largest.data(), largest.size(), &out));
    // The same vector held the previous picture, where pixel 11 was 0. Reading 1 there shows that
    // the second decode replaced the old contents rather than adding to them.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[11], 1);
    std::vector<u8> too_large = largest;
    too_large.push_back(0);  // an empty run: the same picture, two bytes too many
    too_large.push_back(0);

    std::vector<u8> short_by_one = full;
    // This is the count of the last pair. Going from 1 to 0 leaves 61439 pixels while the byte
    // count stays even, so the missing pixel is the one thing wrong.
    short_by_one[full.size() - 2] = 0;
    std::vector<u8> past_the_end = full;
    past_the_end.push_back(1);
    past_the_end.push_back(0);
    std::vector<u8> odd = full;
    odd.push_back(1);
    std::vector<u8> bad_entry = full;
    bad_entry[1] = 16;
    struct Case {
        const char* what;
        const std::vector<u8>* data;
    };
    const Case refused[] = {{"beyond 11698 bytes", &too_large}, {"one pixel short", &short_by_one},
                            {"one pixel past the picture", &past_the_end}, {"odd byte count", &odd},
                            {"entry 16", &bad_entry}};
    for (const Case& c : refused) {
        // The 42 is a marker: a refused decode must leave the caller's vector as it was, even when
        // the error comes only at the last pair.
        std::vector<u8> kept = {42};
        EXPECT_FALSE(splash_decode(c.data->data(), c.data->size(), &kept)) << c.what;
        EXPECT_EQ(kept, std::vector<u8>{42}) << c.what << ": output untouched";
    }
    const std::vector<u8> empty = pairs_of({});
    EXPECT_FALSE(splash_decode(empty.data(), 0, &out));
}

TEST(SplashDecode, TheGameModulesPicture) {
    const GameSplash& s = game_splash();
    EXPECT_LE(s.pair_bytes, kSplashPairBytesMax);
    std::vector<u8> out;
    ASSERT_TRUE(splash_decode(s.pairs, s.pair_bytes, &out));
    std::set<int> used(out.begin(), out.end());
    for (int e = 0; e < 16; ++e) EXPECT_TRUE(used.count(e)) << "entry " << e << " appears in the picture";
}

TEST(SplashColours, FadeAtChosenFrames) {
    // The rise is frame * 255 / 30 with the fraction dropped: frame 1 gives 8 and frame 29 gives
    // 246. The fall mirrors it with 270 - frame, so frame 241 uses 29 and gives 246 again. Frames
    // 30 to 240 stay at 255.
    const std::pair<int, int> fades[] = {{0, 0},     {1, 8},     {15, 127},  {29, 246}, {30, 255},
                                         {135, 255}, {240, 255}, {241, 246}, {255, 127}, {269, 8}};
    for (auto [frame, a] : fades) EXPECT_EQ(splash_fade(frame), a) << frame;

    const GameSplash& s = game_splash();
    const u32* pal = system_palette();
    // The fixed table begins at entry 1, because entry 0 is black and has no slot; entry e is
    // therefore found at index e - 1.
    const u32 fixed = pal[s.fixed[4]];  // entry 5
    const u32 half = splash_colour(s, 5, 15);
    EXPECT_EQ(half >> 24, 0xFFu);
    // At frame 15 the fade is 127. Each colour channel is scaled on its own and rounded down,
    // while the top byte stays at 0xFF.
    EXPECT_EQ(half >> 16 & 0xFF, (fixed >> 16 & 0xFF) * 127 / 255);
    EXPECT_EQ(half >> 8 & 0xFF, (fixed >> 8 & 0xFF) * 127 / 255);
    EXPECT_EQ(half & 0xFF, (fixed & 0xFF) * 127 / 255);
    EXPECT_EQ(splash_colour(s, 5, 100), fixed);
    EXPECT_EQ(splash_colour(s, 5, 0), 0xFF000000u) << "everything starts black";
    EXPECT_EQ(splash_colour(s, 0, 100), 0xFF000000u) << "entry 0 is black";
}

TEST(SplashColours, CyclingEntriesStepEveryFiveFrames) {
    const GameSplash& s = game_splash();
    const u32* pal = system_palette();
    // The step is frame / 5 modulo 8: frame 35 gives 7, frame 40 gives 8 and wraps to 0, frame 75
    // gives 15 and so 7. The frames chosen lie where the fade is 255, so the palette colours can
    // be compared unscaled.
    const std::pair<int, int> steps[] = {{30, 6}, {34, 6}, {35, 7}, {39, 7}, {40, 0}, {45, 1}, {75, 7}, {80, 0}};
    for (int entry = 8; entry < 16; ++entry)
        for (auto [frame, step] : steps)
            EXPECT_EQ(splash_colour(s, entry, frame), pal[s.cycle[entry - 8][step]]) << entry << " at " << frame;
    // The fixed entries never change.
    for (int frame = 30; frame <= 240; frame += 7) EXPECT_EQ(splash_colour(s, 1, frame), pal[s.fixed[0]]);

    // Entry 12 is the fifth cycling entry, index 4 in the cycle table; at frame 100 its step is 20
    // % 8 = 4. The different first pixel and the check of the last one cover both ends of the
    // picture.
    std::vector<u8> entries(kSplashPixels, 12);
    entries[0] = 0;
    std::vector<u32> picture(kSplashPixels);
    splash_render(s, entries, 100, picture.data());
    EXPECT_EQ(picture[0], 0xFF000000u);
    EXPECT_EQ(picture[1], pal[s.cycle[4][(100 / 5) % 8]]);
    EXPECT_EQ(picture.back(), picture[1]);
}

TEST(SplashSkip, WhichEventsEndIt) {
    struct Case {
        const char* what;
        Uint32 type;
        int repeat;
        bool skips;
    };
    const Case cases[] = {
        {"key press", SDL_KEYDOWN, 0, true},           {"key repeat", SDL_KEYDOWN, 1, false},
        {"key release", SDL_KEYUP, 0, false},          {"mouse button", SDL_MOUSEBUTTONDOWN, 0, true},
        {"mouse release", SDL_MOUSEBUTTONUP, 0, false}, {"mouse motion", SDL_MOUSEMOTION, 0, false},
        {"controller button", SDL_CONTROLLERBUTTONDOWN, 0, true},
        {"controller axis", SDL_CONTROLLERAXISMOTION, 0, false},
        {"mouse wheel", SDL_MOUSEWHEEL, 0, false},
    };
    for (const Case& c : cases) {
        SDL_Event e{};
        e.type = c.type;
        // SDL_Event is a union, so the key fields are filled in for key events alone; in the other
        // cases they would overlay another event's data.
        if (c.type == SDL_KEYDOWN || c.type == SDL_KEYUP) {
            e.key.repeat = static_cast<Uint8>(c.repeat);
            e.key.keysym.sym = SDLK_SPACE;
        }
        EXPECT_EQ(splash_skip_event(e), c.skips) << c.what;
    }
}

std::vector<u8> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The save call hands over a buffer that has to be freed here, after its bytes are copied. The
// check is an EXPECT because a gtest ASSERT can't be used in a function that returns a value.
std::vector<u8> machine_state() {
    u8* image = nullptr;
    size_t length = 0;
    char message[160];
    EXPECT_TRUE(cyc_state_save(&image, &length, message, sizeof message)) << message;
    std::vector<u8> out(image, image + length);
    std::free(image);
    return out;
}

TEST(SplashRunTest, EndsAfter270FramesWithTheMachineBackWhereItBegan) {
    std::vector<u8> image = read_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-prototype.nes");
    ASSERT_TRUE(cart_load_image(image.data(), image.size()));
    machine_power_on();
    cyc_reset_dispatch();
    cyc_run_frame_with_pads(0, 0);

    SplashRun run{};
    ASSERT_TRUE(splash_begin(run, game_splash()));
    EXPECT_EQ(run.phase, kSplashShowing);
    EXPECT_EQ(run.frame, 0);
    ASSERT_EQ(run.picture.size(), kSplashPixels);
    EXPECT_EQ(run.picture[kSplashPixels / 2], 0xFF000000u) << "frame 0 is faded out";
    // Taken after splash_begin and before another frame runs, so it is the state the splash has to
    // bring back. Taken later, the comparison at the end would fail.
    const std::vector<u8> at_start = machine_state();

    int frames = 0;
    bool ended = false;
    // The limit of 400 keeps the test from hanging if the splash does not end; the exact length is
    // checked after the loop.
    while (!ended && frames < 400) {
        // The game runs on under the splash, here with Start held now and then.
        cyc_run_frame_with_pads(frames % 40 < 5 ? 0x10 : 0, 0);
        ++frames;
        ended = splash_advance(run, game_splash());
        if (frames == 100) {
            EXPECT_NE(machine_state(), at_start) << "the game moved on underneath";
            std::set<u32> colours(run.picture.begin(), run.picture.end());
            EXPECT_GT(colours.size(), 10u) << "the picture shows at full colour";
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(frames, kSplashFrames);
    ASSERT_TRUE(splash_finish(run));
    EXPECT_EQ(run.phase, kSplashDone);
    EXPECT_EQ(machine_state(), at_start);
    // Both calls report false after the finish, so a caller that keeps calling them doesn't see a
    // second ending.
    EXPECT_FALSE(splash_advance(run, game_splash())) << "once done it stays done";
    EXPECT_FALSE(splash_finish(run));
}

}  // namespace
