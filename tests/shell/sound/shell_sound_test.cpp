// The shell's sound: the splash jingle as generated, the mixing rules of a
// drained chunk, the effect-channel mask, and the stand-in game played with
// its effects turned down while its music plays on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "game/achievement_sound.h"
#include "machine/apu/apu.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "shell/shell.h"
#include "shell/sound/sound.h"
#include "tools/input_script.h"

namespace {

u64 fnv1a(const std::vector<i16>& samples) {
    u64 h = 0xCBF29CE484222325ull;
    for (i16 s : samples) {
        const u16 u = static_cast<u16>(s);
        for (int b = 0; b < 2; ++b) {
            h ^= (u >> (8 * b)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    }
    return h;
}

TEST(Jingle, LengthPeakOnsetAndDeterminism) {
    const std::vector<i16> a = jingle_generate();
    ASSERT_EQ(a.size(), kJingleSamples);
    int peak = 0;
    for (i16 s : a) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_EQ(peak, kJinglePeak);
    // The first note strikes at 0.05 s: silence before it, sound right after.
    for (size_t i = 0; i < 2400; ++i) ASSERT_EQ(a[i], 0) << i;
    int early = 0;
    for (size_t i = 2400; i < 2400 + 480; ++i) early = std::max(early, std::abs(static_cast<int>(a[i])));
    EXPECT_GT(early, 1000);
    // Nothing starts after 4.1 s, so the last 0.1 s has died away to a murmur.
    int tail = 0;
    for (size_t i = kJingleSamples - 4800; i < kJingleSamples; ++i) tail = std::max(tail, std::abs(static_cast<int>(a[i])));
    EXPECT_LT(tail, 2000);
    const std::vector<i16> b = jingle_generate();
    EXPECT_EQ(a, b);
    // Pinned from this generator; a change to the recipe shows here first.
    EXPECT_EQ(fnv1a(a), 0xBC26E2D670CDA7CDull) << std::hex << fnv1a(a);
    EXPECT_EQ(&jingle_samples(), &jingle_samples());
    EXPECT_EQ(jingle_samples(), a);
}

TEST(AchievementSound, LengthAndShape) {
    const std::vector<i16>& s = game_achievement_sound();
    ASSERT_EQ(s.size(), kAchievementSoundSamples);
    int peak = 0;
    for (i16 v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_GT(peak, 8000);
    EXPECT_EQ(s.back(), 0) << "the tail fades out";
}

// --- mixing -------------------------------------------------------------------

struct MixCase {
    const char* what;
    bool silence, splash;
    int music, sfx;
    int jingle_pos, chime_pos;
    i16 game, jingle, chime;
    i16 expect;
    int expect_jingle_pos, expect_chime_pos;
};

TEST(Mixing, RulesPerChunk) {
    const MixCase cases[] = {
        {"game sound passes", false, false, 100, 100, -1, -1, 1234, 0, 0, 1234, -1, -1},
        {"menu open silences", true, false, 100, 100, -1, -1, 1234, 0, 0, 0, -1, -1},
        {"jingle only while the splash shows", false, false, 100, 100, 0, -1, 100, 16680, 0, 100, 0, -1},
        {"jingle at MusicVolume x 0.00247", true, true, 100, 100, 0, -1, 999, 16680, 0, 4119, 1, -1},
        {"jingle truncated toward zero", true, true, 50, 100, 0, -1, 0, -16680, 0, -2059, 1, -1},
        {"jingle at MusicVolume 0", true, true, 0, 100, 0, -1, 0, 16680, 0, 0, 1, -1},
        {"chime at SfxVolume / 100", false, false, 100, 40, -1, 0, 10, 0, 1001, 410, -1, 1},
        {"chime division truncates", false, false, 100, 33, -1, 0, 0, 0, -1001, -330, -1, 1},
        {"chime clamps high", false, false, 100, 100, -1, 0, 32000, 0, 30000, 32767, -1, 1},
        {"chime clamps low", false, false, 100, 100, -1, 0, -32000, 0, -30000, -32768, -1, 1},
        {"chime over the menu's silence", true, false, 100, 100, -1, 0, 500, 0, 700, 700, -1, 1},
        {"both at once", true, true, 100, 100, 0, 0, 0, 1000, 1000, 247 + 1000, 1, 1},
    };
    for (const MixCase& c : cases) {
        std::vector<i16> jingle(4, c.jingle), chime(4, c.chime);
        ShellSounds sounds;
        sounds.jingle_pos = c.jingle_pos;
        sounds.chime_pos = c.chime_pos;
        MixInputs in{c.silence, c.splash, c.music, c.sfx, jingle.data(), jingle.size(), chime.data(), chime.size()};
        i16 sample = c.game;
        sound_mix(sounds, in, &sample, 1);
        EXPECT_EQ(sample, c.expect) << c.what;
        EXPECT_EQ(sounds.jingle_pos, c.expect_jingle_pos) << c.what;
        EXPECT_EQ(sounds.chime_pos, c.expect_chime_pos) << c.what;
    }
}

TEST(Mixing, SoundsEndAtTheirLastSampleWithinAChunk) {
    std::vector<i16> jingle = {1000, 2000, 3000}, chime = {10, 20};
    ShellSounds sounds;
    sounds.jingle_pos = 1;
    sounds.chime_pos = 0;
    MixInputs in{true, true, 100, 100, jingle.data(), jingle.size(), chime.data(), chime.size()};
    std::vector<i16> chunk(5, 77);
    sound_mix(sounds, in, chunk.data(), chunk.size());
    const std::vector<i16> expect = {static_cast<i16>(494 + 10), static_cast<i16>(741 + 20), 0, 0, 0};
    EXPECT_EQ(chunk, expect);
    EXPECT_EQ(sounds.jingle_pos, -1);
    EXPECT_EQ(sounds.chime_pos, -1);
    // Once ended they stay silent.
    std::vector<i16> next(3, 5);
    in.silence_game = false;
    sound_mix(sounds, in, next.data(), next.size());
    EXPECT_EQ(next, std::vector<i16>(3, 5));
}

// --- effect channels ------------------------------------------------------------

TEST(SfxMask, WritesFromTheEffectRoutineMarkTheirChannel) {
    const SoundFacts f{0x8C49, 0x8CC3, 4747};
    struct Write {
        u16 addr, pc;
        bool changes;
        u8 bits_after;
    };
    const Write writes[] = {
        {0x4000, 0x8C48, false, 0x00},  // music code just before the routine
        {0x4000, 0x8C49, true, 0x01},   // the routine's first instruction: pulse 1
        {0x4003, 0x8C60, false, 0x01},  // the same channel again: once
        {0x400C, 0x8CC3, true, 0x09},   // its last address: noise
        {0x4004, 0x8CC4, false, 0x09},  // just past the routine
        {0x4008, 0xC123, false, 0x09},  // music from the fixed bank
        {0x4010, 0x8C80, false, 0x09},  // DMC registers are not $4000-$400F
        {0x4015, 0x8C80, false, 0x09},  // nor the status register
        {0x400B, 0x8C80, true, 0x0D},   // triangle from the routine
        {0x4007, 0x8C80, true, 0x0F},   // pulse 2's last register
    };
    SfxMask m{};
    for (const Write& w : writes) {
        EXPECT_EQ(sfx_mask_note_write(m, f, w.addr, w.pc), w.changes) << std::hex << w.addr << " " << w.pc;
        EXPECT_EQ(m.bits, w.bits_after) << std::hex << w.addr << " " << w.pc;
    }
    for (int ch = 0; ch < 5; ++ch) {
        const bool marked = ch < 4;
        EXPECT_FLOAT_EQ(channel_gain(m, ch, 80, 30), marked ? 0.30f : 0.80f) << ch;
    }
    EXPECT_FLOAT_EQ(channel_gain(SfxMask{}, 0, 80, 30), 0.80f);
}

// --- the stand-in game ----------------------------------------------------------

std::vector<u8> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct FrameSound {
    bool effect;   // work RAM 4747 non-zero at the end of the frame
    double energy; // sum of squares of the frame's samples
};

// Plays the walkthrough with the shell's sound separation in place and the
// given volumes; returns one entry per frame.
std::vector<FrameSound> play(int music, int sfx, u32 frames) {
    std::vector<u8> image = read_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-uncensored.nes");
    EXPECT_TRUE(cart_load_image(image.data(), image.size()));
    machine_power_on();
    cyc_reset_dispatch();
    g_frame_counter = 0;
    InputScript input{};
    std::string error;
    EXPECT_TRUE(load_input_file(std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/walkthrough.txt",
                                &input.changes, &error))
        << error;
    apu_set_output(true, 48000);
    g_shell = Shell{};
    g_shell.options.music_volume = music;
    g_shell.options.sfx_volume = sfx;
    sound_start();
    std::vector<FrameSound> out;
    std::vector<i16> chunk(4096);
    for (u32 frame = 0; frame < frames; ++frame) {
        u8 pad1 = 0, pad2 = 0;
        input_pads_for_frame(input, frame, &pad1, &pad2);
        cyc_run_frame_with_pads(pad1, pad2);
        FrameSound fs{false, 0.0};
        const WorkRam w = cart_work_ram();
        fs.effect = w.bytes && 4747 < w.size && w.bytes[4747] != 0;
        while (u32 n = apu_read_samples(chunk.data(), static_cast<u32>(chunk.size())))
            for (u32 i = 0; i < n; ++i) fs.energy += static_cast<double>(chunk[i]) * chunk[i];
        sound_after_frame();
        out.push_back(fs);
    }
    apu_set_write_observer(nullptr);
    for (int ch = 0; ch < 5; ++ch) apu_set_channel_volume(ch, 1.0f);
    apu_set_output(false, 0);
    return out;
}

TEST(StandinSound, EffectsFollowSfxVolumeWhileMusicKeepsPlaying) {
    constexpr u32 kFrames = 900;
    const std::vector<FrameSound> full = play(100, 100, kFrames);
    const std::vector<FrameSound> no_sfx = play(100, 0, kFrames);
    const std::vector<FrameSound> mute = play(0, 0, kFrames);
    const std::vector<FrameSound> sfx_only = play(0, 100, kFrames);
    ASSERT_EQ(full.size(), kFrames);
    int effect_frames = 0, quieter = 0, music_frames = 0, effects_heard = 0, quiet_between = 0, between = 0;
    for (u32 f = 60; f < kFrames; ++f) {
        ASSERT_EQ(full[f].effect, no_sfx[f].effect) << "the game runs the same, frame " << f;
        EXPECT_EQ(mute[f].energy, 0.0) << "all channels at gain 0, frame " << f;
        // Music at 0: sound only while an effect plays (and its filter tail).
        bool recent_effect = false;
        for (u32 g = f - 10; g <= f; ++g) recent_effect = recent_effect || sfx_only[g].effect;
        if (sfx_only[f].effect && sfx_only[f].energy > 0) ++effects_heard;
        if (!recent_effect) {
            ++between;
            if (sfx_only[f].energy == 0.0) ++quiet_between;
        }
        if (no_sfx[f].energy > 0) ++music_frames;
        if (full[f].effect) {
            ++effect_frames;
            if (no_sfx[f].energy < full[f].energy) ++quieter;
        }
    }
    ASSERT_GT(effect_frames, 10) << "the walkthrough plays effects";
    // With SfxVolume 0 the effect's channels are silent, so the frames that
    // carry an effect lose its energy; the music is still heard.
    // (A frame whose effect writes nothing new, e.g. a held note, can tie.)
    EXPECT_GT(quieter, effect_frames * 3 / 4);
    EXPECT_GT(music_frames, static_cast<int>(kFrames - 60) * 9 / 10);
    // And the other way round: with the music at 0 the effects are still
    // heard, and between them there is silence.
    EXPECT_GT(effects_heard, effect_frames * 3 / 4);
    ASSERT_GT(between, 100);
    EXPECT_EQ(quiet_between, between);
}

}  // namespace
