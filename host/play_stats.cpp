/*
 * Gathers the timing figures of one run in the global g_play_stats and writes them out as text at
 * the end. play_stats_start has to come first, because the recording calls do nothing while
 * enabled is false. A host frame's length is the gap between two play_stats_frame_start calls, so
 * it is known only once the next frame begins; the other calls add to totals in between.
 * play_stats_finish turns the totals into averages and percentiles.
 */
#include "host/play_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/platform.h"

PlayStats g_play_stats;

void play_stats_start(u64 freq) {
    g_play_stats = {};
    const char* path = std::getenv("DUSK_PLAY_STATS");
    // A zero freq also leaves collection off, since the tick conversions divide by it.
    if (!path || !*path || freq == 0) return;
    g_play_stats.enabled = true;
    g_play_stats.path = path;
    g_play_stats.freq = freq;
    // Room for 54000 frames, 15 minutes at 60 a second, so that the lists do not reallocate during
    // a run of that length.
    g_play_stats.frame_us.reserve(60 * 60 * 15);
    g_play_stats.normal_frame_us.reserve(60 * 60 * 15);
}

void play_stats_frame_start(u64 now) {
    PlayStats& s = g_play_stats;
    if (!s.enabled) return;
    if (s.last_start == 0) {
        s.first_start = now;
        s.cpu_start = platform::process_cpu_seconds();
    } else {
        // The gap belongs to the frame just ended, so N starts give N - 1 times. At 10000000 ticks
        // a second, 166667 ticks become 16666 us.
        s.frame_us.push_back(static_cast<u32>(std::min<u64>((now - s.last_start) * 1000000 / s.freq, 0xFFFFFFFFu)));
        // The flag must still be the ended frame's, so play_stats_fast for the new frame has to
        // come after this call.
        if (s.frame_fast) {
            ++s.fast_frames;
            s.fast_ticks += now - s.last_start;
        } else {
            s.normal_frame_us.push_back(s.frame_us.back());
        }
    }
    s.last_start = now;
}

void play_stats_wait(u64 wait_ticks, u64 spin_ticks) {
    if (!g_play_stats.enabled) return;
    g_play_stats.wait_ticks += wait_ticks;
    g_play_stats.spin_ticks += spin_ticks;
}

void play_stats_present(bool presented) {
    if (!g_play_stats.enabled) return;
    if (presented) {
        ++g_play_stats.presents;
    } else {
        ++g_play_stats.skipped_presents;
    }
}

void play_stats_fast(bool fast) {
    if (g_play_stats.enabled) g_play_stats.frame_fast = fast;
}

// Takes a copy because it sorts. Of 4 values, p = 50 gives rank 2 (index 1) and p = 99 gives rank
// 4; the clamp lets p = 0 pick the smallest.
u32 percentile_of(std::vector<u32> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
    const size_t i = static_cast<size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size()))) - 1;
    return values[i];
}

void play_stats_finish() {
    PlayStats& s = g_play_stats;
    if (!s.enabled || s.last_start == 0) return;
    std::FILE* f = std::fopen(s.path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "cannot write the play statistics to %s\n", s.path.c_str());
        return;
    }
    const double seconds = static_cast<double>(s.last_start - s.first_start) / static_cast<double>(s.freq);
    const double frames = static_cast<double>(s.frame_us.size());
    // Milliseconds per frame for each tick of a total: 6000000 ticks over 600 frames at 1000000 a
    // second come to 10 ms.
    const double per_frame = frames > 0 ? 1000.0 / (frames * static_cast<double>(s.freq)) : 0.0;
    std::fprintf(f, "seconds = %.3f\n", seconds);
    std::fprintf(f, "host_frames = %zu\n", s.frame_us.size());
    std::fprintf(f, "fps = %.3f\n", seconds > 0 ? frames / seconds : 0.0);
    std::fprintf(f, "frame_us_p50 = %u\n", percentile_of(s.frame_us, 50));
    std::fprintf(f, "frame_us_p99 = %u\n", percentile_of(s.frame_us, 99));
    std::fprintf(f, "frame_us_max = %u\n", percentile_of(s.frame_us, 100));
    std::fprintf(f, "wait_ms_per_frame = %.3f\n", static_cast<double>(s.wait_ticks) * per_frame);
    std::fprintf(f, "spin_ms_per_frame = %.3f\n", static_cast<double>(s.spin_ticks) * per_frame);
    std::fprintf(f, "presents = %llu\n", static_cast<unsigned long long>(s.presents));
    std::fprintf(f, "skipped_presents = %llu\n", static_cast<unsigned long long>(s.skipped_presents));
    std::fprintf(f, "fast_host_frames = %llu\n", static_cast<unsigned long long>(s.fast_frames));
    std::fprintf(f, "fast_seconds = %.3f\n", static_cast<double>(s.fast_ticks) / static_cast<double>(s.freq));
    std::fprintf(f, "normal_frame_us_p50 = %u\n", percentile_of(s.normal_frame_us, 50));
    std::fprintf(f, "cpu_seconds = %.3f\n", platform::process_cpu_seconds() - s.cpu_start);
    std::fclose(f);
    s.enabled = false;
}
