// Audio output: one SDL device in queue mode at 48000 Hz mono. Every host
// frame the machine's samples are drained in chunks, handed to the shell's
// filter, stretched by the rate control (host/play_control.h) so that the
// device queue stays near its target fill of three device buffers, scaled
// by the volume and queued. A queue of a tenth of a second or more still
// drops the frame's sound whole, so a slow host never builds up lag; a queue
// that has run out (start, fast-forward, pause, mute) is refilled with
// silence to the target before the sound goes on.
#pragma once

#include <cstddef>

#include "base/types.h"

struct AudioState {
    u32 device;  // SDL_AudioDeviceID, 0 when none
    int rate;    // obtained output rate, 0 without a device
    bool restart;        // nothing queued last host frame: the queue is left to run out
    double speed_base;   // device samples per machine sample assumed until measured
    u64 dropped_frames;  // host frames whose sound the cap dropped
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

// The emulation's speed against the console's own, when the loop follows the
// display (1 otherwise): the rate control's starting guess, taken up again
// whenever it changes.
void audio_set_speed(double emulation_speed);

// sample x volume / 100, truncated toward zero; 100 leaves samples as they are.
void apply_volume(i16* samples, size_t count, int volume);

// The queue limit in bytes for a rate: a tenth of a second of 16-bit mono.
constexpr u32 audio_queue_limit(int rate) { return static_cast<u32>(rate / 10) * 2; }
