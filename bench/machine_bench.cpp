// Frames per second of the whole console (CPU, PPU, APU, cartridge and the
// frame loop) on programs of the test-ROM collection. Each benchmark runs at
// least 3000 frames and reports frames per second ("fps") and the multiple of
// real time ("x_realtime", 60.0988 frames per second on NTSC). Goal: 15x real
// time on one core. Rates are per CPU second of the benchmark thread (the
// library's default), so other work on a busy machine does not count.
//
//   build/bin/machine_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/image_file.h"
#include "tools/headless_run.h"

namespace {

constexpr int kFrames = 3000;

void run_frames(benchmark::State& state, const char* rom, int warmup_frames) {
    std::vector<u8> image;
    std::string error;
    if (!read_file_bytes(std::string(CYC_TESTROMS) + "/" + rom, kMaxImageFileSize, &image, &error)) {
        state.SkipWithError(("test ROM absent: " + error).c_str());
        return;
    }
    if (!headless_start(image, false, &error)) {
        state.SkipWithError((std::string(rom) + ": " + error).c_str());
        return;
    }
    // Start the measurement where the program has settled into its steady work.
    for (int i = 0; i < warmup_frames; ++i) cyc_run_frame_with_pads(0, 0);
    for (auto _ : state) cyc_run_frame_with_pads(0, 0);
    const double real_fps = 1.0 / frame_period_seconds(g_machine.region.region);
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_realtime"] =
        benchmark::Counter(1.0 / real_fps, benchmark::Counter::kIsIterationInvariantRate);
}

// A finished test program spinning in its final "JMP *" loop: mostly the CPU,
// the clock and the PPU's dots, with little for the picture to do.
void BM_TestRomIdleLoop(benchmark::State& state) {
    run_frames(state, "blargg_ppu_tests_2005.09.15b/palette_ram.nes", 60);
}
BENCHMARK(BM_TestRomIdleLoop)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

// A demo that keeps the picture busy with sprites and background every frame.
void BM_RenderingDemo(benchmark::State& state) { run_frames(state, "other/Sayoonara!.NES", 60); }
BENCHMARK(BM_RenderingDemo)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
