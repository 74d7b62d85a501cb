// Audio output: one SDL device in queue mode at 48000 Hz mono. Every host
// frame the machine's samples are drained in chunks, handed to the shell's
// filter, scaled by the volume and queued, keeping the device queue at most a
// tenth of a second deep so that a slow host never builds up lag.
#pragma once

#include <cstddef>

#include "base/types.h"

struct AudioState {
    u32 device;  // SDL_AudioDeviceID, 0 when none
    int rate;    // obtained output rate, 0 without a device
};

extern AudioState g_audio;

constexpr int kAudioChunk = 4096;
constexpr int kDefaultAudioRate = 48000;

// Opens the default device and tells the machine the rate; on failure prints
// the reason and the run goes on silently.
void audio_open();
// Drains the machine's samples; nothing is queued while fast-forwarding,
// muted, or with the queue above a tenth of a second.
void audio_drain(bool fast);
void audio_close();

// sample x volume / 100, truncated toward zero; 100 leaves samples as they are.
void apply_volume(i16* samples, size_t count, int volume);

// The queue limit in bytes for a rate: a tenth of a second of 16-bit mono.
constexpr u32 audio_queue_limit(int rate) { return static_cast<u32>(rate / 10) * 2; }
