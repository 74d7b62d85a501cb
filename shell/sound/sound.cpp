/*
 * Gives the game's effects and music separate volumes and mixes two shell sounds into the output.
 * The APU write observer marks a channel in g_sfx_mask when the effect routine writes to it, and
 * the gains are set again when the mask changes; sound_after_frame drops the marks once the
 * playing byte reads zero. sound_mix does not use the mask: it works on finished samples and
 * advances positions that other code sets to 0 to start a sound.
 */
#include "shell/sound/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cartridge/cartridge.h"
#include "game/achievement_sound.h"
#include "machine/apu/apu.h"
#include "run/run_ahead.h"
#include "shell/shell_state.h"

ShellSounds g_shell_sounds;

namespace {

// The channels the game's current effect plays on.
SfxMask g_sfx_mask;

i16 clamp16(int v) { return static_cast<i16>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Adds one struck note: a sine with a quickly fading inharmonic partial for
// the strike, a 4 ms attack and an exponential decay.
void add_note(std::vector<i16>& buffer, double start, int note, double amplitude, int length) {
    const double kPi = 3.14159265358979323846;
    // Notes use MIDI numbers: 69 is 440 Hz, and 81, twelve semitones higher, is 880 Hz.
    const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const auto first = static_cast<size_t>(start * kJingleRate);
    for (int j = 0; j < length; ++j) {
        const size_t at = first + static_cast<size_t>(j);
        if (at >= buffer.size()) break;
        const double t = static_cast<double>(j) / kJingleRate;
        const double value = 32767.0 * amplitude * std::exp(-t / 0.22) * std::min(1.0, t / 0.004) *
                             (std::sin(2 * kPi * f * t) + 0.35 * std::exp(-t / 0.03) * std::sin(2 * kPi * 2.76 * f * t));
        // Overlapping notes add up in the buffer, so each sum is clamped to 16 bits.
        buffer[at] = clamp16(buffer[at] + static_cast<int>(value));
    }
}

// Unsigned arithmetic wraps modulo 2^32, so the same seed gives the same sequence, and thus the
// same jingle, on each run.
u32 lcg_next(u32 v) { return v * 1664525u + 1013904223u; }

void apu_write_seen(u16 addr, u8, u16 instruction_pc) {
    // Frames run ahead are not heard: their effects mark no channel.
    if (run_ahead_unseen()) return;
    if (sfx_mask_note_write(g_sfx_mask, sound_facts(), addr, instruction_pc)) sound_apply_gains();
}

}  // namespace

SoundFacts sound_facts() {
    // The game's effect player at $8C49..$8CC3 (bank 0) writes every effect
    // register; work RAM 4747 ($728B) holds the playing effect's number.
    return {0x8C49, 0x8CC3, 4747};
}

bool sfx_mask_note_write(SfxMask& mask, const SoundFacts& facts, u16 addr, u16 instruction_pc) {
    // The range ends at $400F, so channel 4 is never marked here and stays at the music volume.
    if (addr < 0x4000 || addr > 0x400F) return false;
    if (instruction_pc < facts.sfx_routine_first || instruction_pc > facts.sfx_routine_last) return false;
    // Each channel has four registers: $4003 gives 3 / 4 = 0, and $400C gives 12 / 4 = 3.
    const u8 bit = static_cast<u8>(1u << ((addr - 0x4000) / 4));
    if (mask.bits & bit) return false;
    mask.bits = static_cast<u8>(mask.bits | bit);
    return true;
}

float channel_gain(const SfxMask& mask, int channel, int music_volume, int sfx_volume) {
    const bool effect = channel >= 0 && channel < kApuChannels && (mask.bits >> channel & 1);
    return static_cast<float>(effect ? sfx_volume : music_volume) / 100.0f;
}

void sound_mix(ShellSounds& sounds, const MixInputs& in, i16* samples, size_t count) {
    // The game is zeroed before the jingle and chime are added, so both are still heard over a
    // muted game.
    if (in.silence_game)
        for (size_t i = 0; i < count; ++i) samples[i] = 0;
    if (in.splash_showing && sounds.jingle_pos >= 0) {
        // A volume of 100 gives a gain of 0.247, which brings the jingle's peak of 16680 down to
        // about 4120.
        const double gain = in.music_volume * 0.00247;
        for (size_t i = 0; i < count; ++i) {
            if (static_cast<size_t>(sounds.jingle_pos) >= in.jingle_length) {
                sounds.jingle_pos = -1;
                break;
            }
            samples[i] = clamp16(samples[i] + static_cast<int>(gain * in.jingle[sounds.jingle_pos]));
            ++sounds.jingle_pos;
        }
        // When the last sample falls on the end of a chunk, the loop finishes without reaching its
        // own end check, so the position is reset here.
        if (sounds.jingle_pos >= 0 && static_cast<size_t>(sounds.jingle_pos) >= in.jingle_length) sounds.jingle_pos = -1;
    }
    if (sounds.chime_pos >= 0) {
        for (size_t i = 0; i < count; ++i) {
            if (static_cast<size_t>(sounds.chime_pos) >= in.chime_length) {
                sounds.chime_pos = -1;
                break;
            }
            samples[i] = clamp16(samples[i] + in.sfx_volume * in.chime[sounds.chime_pos] / 100);
            ++sounds.chime_pos;
        }
        if (sounds.chime_pos >= 0 && static_cast<size_t>(sounds.chime_pos) >= in.chime_length) sounds.chime_pos = -1;
    }
}

std::vector<i16> jingle_generate() {
    static constexpr int kTable[9] = {88, 91, 93, 96, 98, 100, 103, 105, 108};
    std::vector<i16> buffer(kJingleSamples, 0);
    u32 v = lcg_next(49734321u);
    double c = 0.05;
    int note = 103;
    while (c < 4.1) {
        // Four bits of v spread the amplitude between 0.22 and 0.34.
        double a = 0.22 + ((v >> 8) & 15) / 15.0 * 0.12;
        // Notes after 3.5 s fade out linearly: one at 3.8 s is scaled by 0.3 / 0.6 = 0.5.
        if (c > 3.5) a *= (4.1 - c) / 0.6;
        add_note(buffer, c, note, a, 52800);
        // This is the table index of the note just struck, except in the first round, where the
        // note is preset.
        const int k = static_cast<int>((v >> 16) % 9);
        switch ((v >> 4) & 7) {
            case 0:
                add_note(buffer, c + 0.07, kTable[(k + 3) % 9], 0.7 * a, 48000);
                break;
            case 1:
                // Three fainter notes walk down the table and stay on 88 once they run out of
                // entries: k = 2 gives 91, 88, 88.
                for (int i = 1; i <= 3; ++i)
                    add_note(buffer, c + 0.09 * i, i < k ? kTable[k - i] : 88, (0.8 - 0.15 * i) * a, 43200);
                break;
            default:
                break;
        }
        // The next note comes 0.18 to 0.60 s later, so c always grows and the loop ends.
        c += ((v >> 12) & 255) / 255.0 * 0.42 + 0.18;
        v = lcg_next(v);
        note = kTable[(v >> 16) % 9];
    }
    int peak = 0;
    for (i16 s : buffer) peak = std::max(peak, std::abs(static_cast<int>(s)));
    // Scales the loudest sample to kJinglePeak; a silent buffer is skipped because its peak of 0
    // would be the divisor.
    if (peak > 0)
        for (i16& s : buffer) s = clamp16(static_cast<int>(std::lround(s * static_cast<double>(kJinglePeak) / peak)));
    return buffer;
}

const std::vector<i16>& jingle_samples() {
    static const std::vector<i16> samples = jingle_generate();
    return samples;
}

void sound_apply_gains() {
    for (int ch = 0; ch < kApuChannels; ++ch)
        apu_set_channel_volume(ch, channel_gain(g_sfx_mask, ch, g_shell.options.music_volume,
                                                g_shell.options.sfx_volume));
}

void sound_start() {
    // The mask and gains start from a known state before the observer can mark channels.
    g_sfx_mask = {};
    sound_apply_gains();
    apu_set_write_observer(apu_write_seen);
}

void sound_after_frame() {
    const WorkRam w = cart_work_ram();
    const u32 at = sound_facts().sfx_playing_offset;
    const bool playing = w.bytes && at < w.size && w.bytes[at] != 0;
    if (playing || g_sfx_mask.bits == 0) return;
    g_sfx_mask = {};
    sound_apply_gains();
}
