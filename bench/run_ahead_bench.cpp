// Run-ahead: what it buys and what it costs, on the stand-in cartridge with
// the shell's plugins and scripted input, each host frame run through
// run_ahead_frame as both programs run it.
//
// For RunAhead 0, 1 and 2 (the benchmark's argument):
//   mouse_frames  host frames from the one that takes a mouse move to the
//                 first picture that shows it (1: that host frame's own picture)
//   key_frames    the same for an arrow key (the game moves its own cursor)
//   CPU time      per host frame, in the first room with the pointer moving
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/hash.h"
#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"
#include "run/run_ahead.h"
#include "run/state.h"
#include "shell/plugins/plugins.h"
#include "shell/shell.h"

namespace {

PadInput g_in;
PointerInput g_pointer;

void scripted_input(PadInput* in, PointerInput* pointer, bool) {
    *in = g_in;
    *pointer = g_pointer;
}

std::vector<u8> read_bytes(const std::string& path) {
    std::vector<u8> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        u8 buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

u32 shown_hash() {
    return crc32_bytes(reinterpret_cast<const u8*>(g_machine.pixels.data()), sizeof g_machine.pixels);
}

// Powers on with the plugins and plays to the first room, the pointer resting
// at 100,100; false when the game does not get there.
bool to_first_room(RunAhead& ra, int run_ahead) {
    cyc_mod_clear_hooks();
    shell_register_plugins();
    shell_install();
    g_shell.options = {};
    g_shell.menu_open = g_shell.splash_showing = false;
    g_shell.game_started = g_shell.unsaved_progress = false;
    g_shell.session.autosave.armed = -1;
    plugins_set_input_source(&scripted_input);
    const std::vector<u8> image = read_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes");
    if (!cart_load_image(image.data(), image.size())) return false;
    machine_power_on();
    cyc_reset_dispatch();
    g_frame_counter = 0;
    cyc_state_set_program_identity(game_module().metadata_hash, game_module().name);
    std::string report;
    if (!cyc_mod_check_hook_sites(game_module().hook_sites, u32(game_module().hook_site_count), &report)) return false;
    ra = {};
    ra.side = g_run_ahead.side;
    run_ahead_configure(ra, run_ahead);
    g_in = {};
    g_in.focus = g_in.pointer_inside = true;
    g_pointer = {true, 100, 100, 0, 0};
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) run_ahead_frame(ra, 0, 0);
    };
    frames(120);
    g_in.space = true;
    frames(6);
    g_in.space = false;
    frames(100);
    return g_machine.bus.ram[0x15] == 2 && !ra.fell_back;
}

// Host frames from the change (made by `change`) to the first picture that
// differs from the resting one; -1 when none within a second.
int frames_to_show(int run_ahead, void (*change)()) {
    RunAhead ra;
    if (!to_first_room(ra, run_ahead)) return -1;
    const u32 resting = shown_hash();
    change();
    for (int t = 1; t <= 60; ++t) {
        run_ahead_frame(ra, 0, 0);
        if (shown_hash() != resting) return t;
    }
    return -1;
}

void BM_RunAheadHostFrame(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int mouse = frames_to_show(n, [] { g_pointer.x = 160; });
    const int key = frames_to_show(n, [] { g_in.right = true; });
    RunAhead ra;
    if (mouse < 0 || key < 0 || !to_first_room(ra, n)) {
        state.SkipWithError("the stand-in did not reach its first room, or a change never showed");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        g_pointer.x = 60 + (i % 120);
        g_pointer.y = 80 + (i % 50);
        ++i;
        run_ahead_frame(ra, 0, 0);
        benchmark::DoNotOptimize(g_machine.pixels[0]);
    }
    state.counters["mouse_frames"] = mouse;
    state.counters["key_frames"] = key;
    state.counters["fell_back"] = ra.fell_back ? 1 : 0;
    plugins_set_input_source(nullptr);
}
BENCHMARK(BM_RunAheadHostFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
