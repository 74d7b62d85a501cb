// The stand-in cartridge as a workload: its walkthrough input script played
// frame by frame (title screen, five rooms with their redraws, pick-ups,
// the in-game save, the cutscene), over and over from power-on, for at least
// 3000 frames. Reports frames per second ("fps") and the multiple of real
// time ("x_realtime").
//
//   build/bin/standin_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/image_file.h"
#include "tools/headless_run.h"
#include "tools/input_script.h"

namespace {

constexpr int kFrames = 3000;
constexpr u32 kWalkthroughFrames = 4750;  // the script's last input, then the ending

void BM_StandinWalkthrough(benchmark::State& state) {
    std::vector<u8> image;
    std::string error;
    if (!read_file_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes", kMaxImageFileSize, &image,
                         &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    InputScript script;
    if (!load_input_file(std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/walkthrough.txt", &script.changes,
                         &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    u32 frame = kWalkthroughFrames;
    for (auto _ : state) {
        if (frame == kWalkthroughFrames) {
            state.PauseTiming();
            if (!headless_start(image, false, &error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            frame = 0;
            state.ResumeTiming();
        }
        u8 pad1 = 0, pad2 = 0;
        input_pads_for_frame(script, frame++, &pad1, &pad2);
        cyc_run_frame_with_pads(pad1, pad2);
    }
    const double real_fps = 1.0 / frame_period_seconds(g_machine.region.region);
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_realtime"] = benchmark::Counter(1.0 / real_fps, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StandinWalkthrough)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
