// Play-quality figures of one windowed run, for the play benchmark
// (bench/play_quality.sh): host-frame times, the time spent waiting for the
// next frame (and the part of it spent spinning), presents made and skipped,
// and the host frames run while fast-forward was held, apart.
// Collected only when the environment variable DUSK_PLAY_STATS names a file;
// the summary is written there when the window loop ends.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"

struct PlayStats {
    bool enabled;
    std::string path;
    u64 freq;              // performance-counter ticks per second
    u64 first_start;       // counter at the first host frame's start
    u64 last_start;        // counter at the latest host frame's start (0: none yet)
    std::vector<u32> frame_us;  // host-frame start-to-start times, microseconds
    u64 wait_ticks;        // inside the frame wait, sleeping and spinning
    u64 spin_ticks;        // of which spinning on the counter
    u64 presents, skipped_presents;
    bool frame_fast;       // fast-forward held in the latest host frame
    u64 fast_frames;       // host frames run with fast-forward held
    u64 fast_ticks;        // their start-to-start time
    std::vector<u32> normal_frame_us;  // the other host frames' times, microseconds
    double cpu_start;      // process CPU seconds at the first frame
};

extern PlayStats g_play_stats;

// Reads DUSK_PLAY_STATS; collection is off without it.
void play_stats_start(u64 freq);
void play_stats_frame_start(u64 now);
void play_stats_wait(u64 wait_ticks, u64 spin_ticks);
void play_stats_present(bool presented);
// Whether fast-forward is held in this host frame.
void play_stats_fast(bool fast);
// Writes the summary (key = value lines); nothing when collection is off.
void play_stats_finish();

// The p-th percentile (0..100) of a list of values, nearest rank; 0 for an
// empty list.
u32 percentile_of(std::vector<u32> values, double p);
