// Rewind's cost: what one kept state takes in memory and what a capture takes
// (the save state written, XORed with the previous one and deflated), on the
// stand-in game played through its walkthrough and on a rendering-heavy demo
// from the test-ROM collection, at the default interval of 4 frames and at 1.
// The frames between two captures run outside the timing.
//
// The CPU time of an iteration is one capture. Counters: "bytes_per_state"
// (average packed size of the older states), "changed_bytes" (average size
// of what deflate packs: the changed blocks), "state_bytes" (one whole
// state), "ring_bytes" (the ring's memory at the end, up to 240 states),
// "cpu_s_per_emulated_frame" (a capture's CPU time spread over the frames it
// covers), "wall_us_per_capture".
//
//   build/bin/rewind_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "run/frame_loop.h"
#include "run/image_file.h"
#include "run/rewind.h"
#include "run/state.h"
#include "tools/headless_run.h"
#include "tools/input_script.h"

namespace {

constexpr u32 kWalkthroughFrames = 1150;

struct Workload {
    std::vector<u8> image;
    InputScript script;  // empty: no input
    u32 frame = 0;
    u32 restart_at = 0;  // 0: never restarted
};

bool start(Workload& w, std::string* error) {
    if (!headless_start(w.image, false, error)) return false;
    headless_set_state_identity();
    w.frame = 0;
    return true;
}

void run_frame(Workload& w) {
    u8 pad1 = 0, pad2 = 0;
    input_pads_for_frame(w.script, w.frame++, &pad1, &pad2);
    cyc_run_frame_with_pads(pad1, pad2);
}

void measure(benchmark::State& state, Workload& w, int warmup) {
    std::string error;
    if (!start(w, &error)) return state.SkipWithError(error.c_str());
    for (int i = 0; i < warmup; ++i) run_frame(w);
    const int interval = static_cast<int>(state.range(0));
    RewindRing ring;
    rewind_configure(ring, kRewindMaxDepth, interval);
    rewind_capture(ring);
    size_t packed_seen = 0, packed_states = 0, list_seen = 0;
    double capture_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (w.restart_at && w.frame >= w.restart_at && !start(w, &error)) return state.SkipWithError(error.c_str());
        for (int i = 0; i < interval; ++i) run_frame(w);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        if (!rewind_capture(ring)) return state.SkipWithError("capture refused");
        capture_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.PauseTiming();
        if (ring.count > 0) {
            list_seen += ring.work.size();
            packed_seen += ring.packed[static_cast<size_t>((ring.first + ring.count - 1) % ring.packed.size())].size();
            ++packed_states;
        }
        state.ResumeTiming();
    }
    state.counters["bytes_per_state"] =
        benchmark::Counter(packed_states ? static_cast<double>(packed_seen) / static_cast<double>(packed_states) : 0);
    state.counters["changed_bytes"] = benchmark::Counter(
        packed_states ? static_cast<double>(list_seen) / static_cast<double>(packed_states) : 0);
    state.counters["state_bytes"] = benchmark::Counter(static_cast<double>(ring.newest.size()));
    state.counters["ring_bytes"] = benchmark::Counter(static_cast<double>(rewind_memory(ring)));
    // The CPU column is one capture; spread over the frames it covers:
    state.counters["cpu_s_per_emulated_frame"] = benchmark::Counter(
        interval, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Wall time too: on a shared machine it runs well above the CPU time.
    state.counters["wall_us_per_capture"] =
        benchmark::Counter(1e6 * capture_seconds / static_cast<double>(state.iterations()));
}

void BM_RewindCaptureStandin(benchmark::State& state) {
    Workload w;
    std::string error;
    if (!read_file_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes", kMaxImageFileSize, &w.image,
                         &error) ||
        !load_input_file(std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/walkthrough.txt", &w.script.changes,
                         &error))
        return state.SkipWithError(error.c_str());
    w.restart_at = kWalkthroughFrames;
    measure(state, w, 0);
}
BENCHMARK(BM_RewindCaptureStandin)->Arg(4)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// A demo that redraws and scrolls its picture every frame.
void BM_RewindCaptureDemo(benchmark::State& state) {
    Workload w;
    std::string error;
    if (!read_file_bytes(std::string(CYC_TESTROMS) + "/ny2011/ny2011.nes", kMaxImageFileSize, &w.image, &error))
        return state.SkipWithError(error.c_str());
    measure(state, w, 300);
}
BENCHMARK(BM_RewindCaptureDemo)->Arg(4)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Stepping back once: the inflate and XOR, and the state loaded.
void BM_RewindStepBack(benchmark::State& state) {
    Workload w;
    std::string error;
    if (!read_file_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes", kMaxImageFileSize, &w.image,
                         &error) ||
        !load_input_file(std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/walkthrough.txt", &w.script.changes,
                         &error))
        return state.SkipWithError(error.c_str());
    if (!start(w, &error)) return state.SkipWithError(error.c_str());
    RewindRing ring;
    rewind_configure(ring, kRewindMaxDepth, 4);
    for (auto _ : state) {
        state.PauseTiming();
        if (rewind_states(ring) == 0) {
            if (w.frame + 4 * kRewindMaxDepth >= kWalkthroughFrames && !start(w, &error))
                return state.SkipWithError(error.c_str());
            for (int s = 0; s < kRewindMaxDepth; ++s) {
                for (int i = 0; i < 4; ++i) run_frame(w);
                rewind_capture(ring);
            }
        }
        state.ResumeTiming();
        if (!rewind_step_back(ring)) return state.SkipWithError("step back refused");
    }
}
BENCHMARK(BM_RewindStepBack)->Iterations(960)->Unit(benchmark::kMicrosecond);

// Where a capture's time goes on the demo: the save state alone, and the
// packing alone (two states 4 frames apart pushed in turn).
void BM_RewindDemoParts(benchmark::State& state) {
    Workload w;
    std::string error;
    if (!read_file_bytes(std::string(CYC_TESTROMS) + "/ny2011/ny2011.nes", kMaxImageFileSize, &w.image, &error) ||
        !start(w, &error))
        return state.SkipWithError(error.c_str());
    for (int i = 0; i < 300; ++i) run_frame(w);
    const u32 hash = cart_prg_hash();
    std::vector<u8> states[2];
    for (std::vector<u8>& s : states) {
        for (int i = 0; i < 4; ++i) run_frame(w);
        u8* image = nullptr;
        size_t length = 0;
        if (!cyc_state_save_as(hash, &image, &length, nullptr, 0)) return state.SkipWithError("save refused");
        s.assign(image, image + length);
        std::free(image);
    }
    RewindRing ring;
    rewind_configure(ring, kRewindMinDepth, 1);
    int k = 0;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            u8* image = nullptr;
            size_t length = 0;
            cyc_state_save_as(hash, &image, &length, nullptr, 0);
            benchmark::DoNotOptimize(image);
            std::free(image);
        } else {
            const std::vector<u8>& s = states[k++ & 1];
            rewind_push(ring, s.data(), s.size());
        }
    }
    state.SetLabel(state.range(0) == 0 ? "save state" : "pack and push");
}
BENCHMARK(BM_RewindDemoParts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
