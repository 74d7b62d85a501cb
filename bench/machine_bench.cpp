// Frames per second of the whole console (CPU, PPU, APU, cartridge and the
// frame loop) on programs of the test-ROM collection. Each benchmark runs
// 3000 frames (the general path 600) and reports frames per second ("fps")
// and the multiple of real time ("x_realtime", 60.0988 frames per second on
// NTSC). Goal: 15x real time on one core. Rates are per CPU second of the
// benchmark thread (the library's default), so other work on a busy machine
// does not count.
//
//   build/bin/machine_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "machine/apu/apu.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/ppu/ppu.h"
#include "run/frame_loop.h"
#include "run/image_file.h"
#include "tools/headless_run.h"

namespace {

constexpr int kFrames = 3000;

enum class Setup {
    Plain,        // sound off: what the test runners do
    WithSound,    // sound on at 48000 Hz and drained every frame, as the game program runs
    GeneralPath,  // no PPU fast path and no deferred cycles: every dot and cycle stepped
};

void run_frames(benchmark::State& state, const char* rom, int warmup_frames, Setup setup = Setup::Plain) {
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
    const bool general = setup == Setup::GeneralPath;
    ppu_set_fast_paths(!general);
    clock_set_deferred_ram_cycles(!general);
    const bool sound = setup == Setup::WithSound && apu_set_output(true, 48000);
    i16 samples[4096];
    const auto frame = [&] {
        cyc_run_frame_with_pads(0, 0);
        if (sound)
            while (apu_read_samples(samples, 4096)) {
            }
    };
    // Start the measurement where the program has settled into its steady work.
    for (int i = 0; i < warmup_frames; ++i) frame();
    for (auto _ : state) frame();
    if (sound) apu_set_output(false, 0);
    ppu_set_fast_paths(true);
    clock_set_deferred_ram_cycles(true);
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

// The same with sound produced and drained, as in the game program.
void BM_TestRomIdleLoopWithSound(benchmark::State& state) {
    run_frames(state, "blargg_ppu_tests_2005.09.15b/palette_ram.nes", 60, Setup::WithSound);
}
BENCHMARK(BM_TestRomIdleLoopWithSound)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

// The CPU test program waiting at its menu for a button: a wait loop on a
// RAM byte that the NMI handler sets, with the picture on.
void BM_NestestIdle(benchmark::State& state) { run_frames(state, "other/nestest.nes", 60); }
BENCHMARK(BM_NestestIdle)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

void BM_NestestIdleWithSound(benchmark::State& state) {
    run_frames(state, "other/nestest.nes", 60, Setup::WithSound);
}
BENCHMARK(BM_NestestIdleWithSound)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

// A demo that keeps the picture busy with sprites and background every frame.
void BM_RenderingDemo(benchmark::State& state) { run_frames(state, "other/Sayoonara!.NES", 60); }
BENCHMARK(BM_RenderingDemo)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

// The same with sound produced and drained, as in the game program.
void BM_RenderingDemoWithSound(benchmark::State& state) {
    run_frames(state, "other/Sayoonara!.NES", 60, Setup::WithSound);
}
BENCHMARK(BM_RenderingDemoWithSound)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

// The same on the general path alone, the reference the fast paths are
// tested against: how much they gain.
void BM_RenderingDemoGeneralPath(benchmark::State& state) {
    run_frames(state, "other/Sayoonara!.NES", 60, Setup::GeneralPath);
}
BENCHMARK(BM_RenderingDemoGeneralPath)->Iterations(kFrames / 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
