// One host frame of the game program on SDL's dummy video driver (software
// renderer) and dummy audio driver, split into its parts: the emulated frame
// (before/run/after), the picture (PixelFrame to ARGB, texture upload, draw,
// present) and the whole host frame without its wait (events, input mapping,
// emulation, audio, presentation). The frame period is 16.6 ms; a host frame
// must cost well under it.
//
//   build/bin/host_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "host/host.h"
#include "host/video.h"
#include "host/window.h"
#include "machine/machine.h"
#include "run/frame_loop.h"

namespace {

bool g_ready = false;

// The stand-in game, started and left on its title screen (music playing).
bool start_machine() {
    std::ifstream f(CYC_STANDIN_IMAGE, std::ios::binary);
    const std::vector<u8> image{std::istreambuf_iterator<char>(f), {}};
    if (image.empty() || !cart_load_image(image.data(), image.size())) return false;
    machine_power_on();
    cyc_reset_dispatch();
    default_settings(&g_host.settings);
    g_host.hooks = ShellHooks{};
    g_host.config_path = (std::filesystem::temp_directory_path() / "cyc_host_bench_config.ini").string();
    if (window_start("host-bench", 0) != 0) return false;
    for (int i = 0; i < 60; ++i) host_frame_work();
    return true;
}

void BM_HostFrame(benchmark::State& state) {
    if (!g_ready) return state.SkipWithError("the stand-in image or SDL's dummy drivers are unavailable");
    for (auto _ : state) host_frame_work();
}
BENCHMARK(BM_HostFrame)->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_Emulation(benchmark::State& state) {
    if (!g_ready) return state.SkipWithError("the stand-in image or SDL's dummy drivers are unavailable");
    for (auto _ : state) {
        const ShellHooks& h = g_host.hooks;
        const FrameCalls around{h.user, h.before_frame, h.after_frame};
        cyc_run_frame_with_pads(0, 0, &around);
    }
}
BENCHMARK(BM_Emulation)->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_Presentation(benchmark::State& state) {
    if (!g_ready) return state.SkipWithError("the stand-in image or SDL's dummy drivers are unavailable");
    for (auto _ : state) present_frame();
}
BENCHMARK(BM_Presentation)->Iterations(600)->Unit(benchmark::kMillisecond);

void BM_PictureConversion(benchmark::State& state) {
    int w = 0, h = 0;
    for (auto _ : state) benchmark::DoNotOptimize(machine_picture(&w, &h));
}
BENCHMARK(BM_PictureConversion)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    benchmark::Initialize(&argc, argv);
    g_ready = start_machine();
    benchmark::RunSpecifiedBenchmarks();
    if (g_ready) window_stop();
    std::remove(g_host.config_path.c_str());
    benchmark::Shutdown();
    return 0;
}
