// Save-state speed: building the image of the running stand-in game and
// loading it back (the in-game menu takes states at will).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/state.h"

namespace {

// Both benchmarks share the one global machine, so the first successful call loads and warms it up
// and later calls return at once. A failed load leaves the flag false, and the next call tries
// again.
bool start_game() {
    static bool started = false;
    if (started) return true;
    std::ifstream f(CYC_STANDIN_IMAGE, std::ios::binary);
    const std::vector<u8> image((std::istreambuf_iterator<char>(f)), {});
    if (image.empty() || !cart_load_image(image.data(), image.size())) return false;
    cyc_state_set_program_identity(0, "bench");
    cyc_state_install_default_host_section();
    machine_power_on();
    // 120 frames, about two seconds at 60 a second, so that the states come from a game under way
    // and not from power-on.
    for (int i = 0; i < 120; ++i) cyc_run_frame();
    started = true;
    return true;
}

void BM_StateSave(benchmark::State& state) {
    if (!start_game()) return state.SkipWithError("stand-in image missing");
    for (auto _ : state) {
        u8* image = nullptr;
        size_t length = 0;
        cyc_state_save(&image, &length, nullptr, 0);
        benchmark::DoNotOptimize(image);
        // The save hands over a buffer that the caller must free, so each timed pass includes its
        // release.
        std::free(image);
    }
}
BENCHMARK(BM_StateSave)->Unit(benchmark::kMicrosecond);

void BM_StateLoad(benchmark::State& state) {
    if (!start_game()) return state.SkipWithError("stand-in image missing");
    u8* image = nullptr;
    size_t length = 0;
    // Saved once outside the timed loop; every pass then loads this same image.
    cyc_state_save(&image, &length, nullptr, 0);
    for (auto _ : state) {
        const bool ok = cyc_state_load(image, length, nullptr, 0);
        benchmark::DoNotOptimize(ok);
    }
    std::free(image);
    // Gives a bytes-per-second figure: 1000 loads of a 200,000-byte image count as 200,000,000
    // bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
