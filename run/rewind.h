// Rewind: the recent past of the running game as a ring of save states, one
// taken every `interval` emulated frames, at most `depth` of them kept.
//
// The newest state is kept whole; every older one is kept as its difference
// from the state taken after it: the 32-byte blocks that changed, XORed and
// deflated. Two captures a few frames apart differ in little beyond the
// picture, so a kept state costs about what changed (well under 20 KiB here,
// bench/rewind_bench.cpp), and stepping back costs one inflate and one XOR.
// No SDL here.
#pragma once

#include <cstddef>
#include <vector>

#include "base/types.h"

// The limits the settings file clamps [Rewind] Depth and Interval to.
constexpr int kRewindMinDepth = 4;
constexpr int kRewindMaxDepth = 240;
constexpr int kRewindMinInterval = 1;
constexpr int kRewindMaxInterval = 60;

// The memory the ring may hold (the whole newest state and the packed older
// ones). Sized so that the deepest ring holds every state even when nothing
// of a state packs: 240 x 400 KiB, where this game's state is about 330 KB.
// A run that would pass it loses its oldest states first.
constexpr size_t kRewindMemoryCap = static_cast<size_t>(kRewindMaxDepth) * (400u << 10);

struct RewindRing {
    int depth = 100;     // states kept at most (the newest included)
    int interval = 4;    // emulated frames between captures
    int frames = 0;      // emulated frames since the last capture
    size_t cap = kRewindMemoryCap;
    std::vector<u8> newest;  // the newest state, whole; empty when the ring is
    // The older states, oldest first from `first`: packed[i] restores the
    // state before the one it follows. `count` of them are in use.
    std::vector<std::vector<u8>> packed;
    int first = 0;
    int count = 0;
    size_t packed_bytes = 0;
    u32 prg_hash = 0;  // the program's hash, worked out when the ring was empty
    std::vector<u8> work;         // the XOR of two states, kept between calls
    std::vector<u8> work_packed;  // a packed state before its exact-size copy
};

// Sets depth and interval (clamped to the limits above); a smaller depth
// drops the oldest states at once.
void rewind_configure(RewindRing& r, int depth, int interval);
void rewind_clear(RewindRing& r);

// States held, the newest included.
int rewind_states(const RewindRing& r);
// Bytes held: the newest state and every packed one.
size_t rewind_memory(const RewindRing& r);

// Adds a state as the newest; false (ring unchanged) when it cannot be packed.
bool rewind_push(RewindRing& r, const u8* image, size_t length);
// Takes the newest state out into *out; the one before it becomes the newest.
// False when the ring is empty.
bool rewind_pop(RewindRing& r, std::vector<u8>* out);

// One emulated frame has run: true when a capture is due (every
// `interval` frames).
bool rewind_frame_due(RewindRing& r);
// Starts counting afresh: the next capture comes `interval` frames from now.
void rewind_restart_count(RewindRing& r);

// The machine's state now, pushed as the newest.
bool rewind_capture(RewindRing& r);
// The newest state taken out and loaded into the machine; false when the
// ring is empty or the state is refused (the machine is then unchanged).
bool rewind_step_back(RewindRing& r);
