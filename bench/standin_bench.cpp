// The stand-in cartridge as a workload: its walkthrough input script played
// frame by frame (title screen, five rooms with their redraws, pick-ups,
// the in-game save, the cutscene), over and over from power-on, for at least
// 3000 frames; and the first room left alone. Sound off and on. Reports
// frames per second ("fps", per CPU second of the benchmark thread) and the
// multiple of real time ("x_realtime").
//
//   build/bin/standin_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "machine/apu/apu.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/image_file.h"
#include "tools/headless_run.h"
#include "tools/input_script.h"

namespace {

constexpr int kFrames = 3000;
constexpr u32 kWalkthroughFrames = 4750;  // the script's last input, then the ending

bool load_script(const char* name, InputScript* script, std::string* error) {
    return load_input_file(std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/" + name, &script->changes, error);
}

bool read_image(std::vector<u8>* image, std::string* error) {
    return read_file_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes", kMaxImageFileSize, image, error);
}

// Sound on at 48000 Hz, drained after every frame as the game program does.
void drain_samples() {
    i16 samples[4096];
    while (apu_read_samples(samples, 4096)) {
    }
}

void walkthrough(benchmark::State& state, bool sound) {
    std::vector<u8> image;
    std::string error;
    InputScript script;
    if (!read_image(&image, &error) || !load_script("walkthrough.txt", &script, &error)) {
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
            if (sound) apu_set_output(true, 48000);
            frame = 0;
            state.ResumeTiming();
        }
        u8 pad1 = 0, pad2 = 0;
        input_pads_for_frame(script, frame++, &pad1, &pad2);
        cyc_run_frame_with_pads(pad1, pad2);
        if (sound) drain_samples();
    }
    if (sound) apu_set_output(false, 0);
    const double real_fps = 1.0 / frame_period_seconds(g_machine.region.region);
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_realtime"] = benchmark::Counter(1.0 / real_fps, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StandinWalkthrough(benchmark::State& state) { walkthrough(state, false); }
BENCHMARK(BM_StandinWalkthrough)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

void BM_StandinWalkthroughWithSound(benchmark::State& state) { walkthrough(state, true); }
BENCHMARK(BM_StandinWalkthroughWithSound)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

// The first room with nobody at the controls: the game's main loop waiting
// for the next frame, with its music playing.
void first_room(benchmark::State& state, bool sound) {
    std::vector<u8> image;
    std::string error;
    InputScript script;
    if (!read_image(&image, &error) || !load_script("first_room.txt", &script, &error) ||
        !headless_start(image, false, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (sound) apu_set_output(true, 48000);
    // Through the title screen into the room, and a little beyond.
    for (u32 frame = 0; frame < 200; ++frame) {
        u8 pad1 = 0, pad2 = 0;
        input_pads_for_frame(script, frame, &pad1, &pad2);
        cyc_run_frame_with_pads(pad1, pad2);
        if (sound) drain_samples();
    }
    for (auto _ : state) {
        cyc_run_frame_with_pads(0, 0);
        if (sound) drain_samples();
    }
    if (sound) apu_set_output(false, 0);
    const double real_fps = 1.0 / frame_period_seconds(g_machine.region.region);
    state.counters["fps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_realtime"] = benchmark::Counter(1.0 / real_fps, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StandinFirstRoom(benchmark::State& state) { first_room(state, false); }
BENCHMARK(BM_StandinFirstRoom)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

void BM_StandinFirstRoomWithSound(benchmark::State& state) { first_room(state, true); }
BENCHMARK(BM_StandinFirstRoomWithSound)->Iterations(kFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
