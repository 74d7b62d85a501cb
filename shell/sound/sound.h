// The shell's sound: the game's effects separated from its music so that the
// two volume settings apply (effect channels are recognised by the program
// address of the instruction that writes them), and the shell's own sounds
// mixed into every drained chunk (the splash jingle and the achievement
// chime).
#pragma once

#include <cstddef>
#include <vector>

#include "base/types.h"

constexpr int kJingleRate = 48000;
constexpr size_t kJingleSamples = 216000;  // 4.5 s
constexpr int kJinglePeak = 16680;
constexpr int kApuChannels = 5;  // pulse 1, pulse 2, triangle, noise, DMC

// Where this game plays its effects (game facts).
struct SoundFacts {
    u16 sfx_routine_first;  // the effect player's first and last program address
    u16 sfx_routine_last;
    u32 sfx_playing_offset;  // work-RAM byte, non-zero while an effect plays
};
SoundFacts sound_facts();

// The channels the game's effect player has written since the effect began
// (bit n = channel n).
struct SfxMask {
    u8 bits;
};

// An APU write: marks the written channel when the instruction lies in the
// effect routine. True when the mask changed.
bool sfx_mask_note_write(SfxMask& mask, const SoundFacts& facts, u16 addr, u16 instruction_pc);
// The gain of one channel: effect volume when marked, music volume otherwise.
float channel_gain(const SfxMask& mask, int channel, int music_volume, int sfx_volume);

// The shell's own sounds, positions -1 when silent.
struct ShellSounds {
    int jingle_pos = -1;
    int chime_pos = -1;
};

// The shell's sounds now playing: the splash starts the jingle, an unlocked
// achievement the chime (position 0), and filter_audio mixes them.
extern ShellSounds g_shell_sounds;

struct MixInputs {
    bool silence_game;    // menu open or splash showing: the machine's sound is muted
    bool splash_showing;  // the jingle plays only while the splash shows
    int music_volume;     // percent
    int sfx_volume;
    const i16* jingle;
    size_t jingle_length;
    const i16* chime;
    size_t chime_length;
};

// Mixes one drained chunk in place.
void sound_mix(ShellSounds& sounds, const MixInputs& in, i16* samples, size_t count);

// The splash jingle, generated once (216000 samples at 48000 Hz, largest
// magnitude 16680).
std::vector<i16> jingle_generate();
const std::vector<i16>& jingle_samples();

// --- the shell's use of the above (the volumes from g_shell's options) -------

// Registers the APU write observer and sets all five gains.
void sound_start();
// Once per emulated frame: no effect playing (or no work RAM) clears the mask.
void sound_after_frame();
// Sets the five gains from the mask and the current volumes.
void sound_apply_gains();
