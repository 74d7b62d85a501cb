// The in-game menu's costs on the running stand-in game: opening it (the
// in-memory save state, the frozen picture and the slot scan of an empty
// folder), one menu frame drawn at 1920 x 1080 on the Sharp path (a frame
// while the menu stays open, and one composed from nothing as after opening),
// and the slot scan of a folder holding all 999 slot files. Opening and
// drawing should stay well under a millisecond each.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run/frame_loop.h"
#include "run/image_file.h"
#include "shell/menu/menu_actions.h"
#include "shell/menu/menu_page.h"
#include "shell/menu/menu_picture.h"
#include "shell/shell.h"
#include "session/slots.h"
#include "tools/headless_run.h"
#include "tools/input_script.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own under the system's temporary one, removed at exit.
struct ScratchFolder {
    fs::path path;
    explicit ScratchFolder(const char* name) {
        path = fs::temp_directory_path() / (std::string(name) + "." + std::to_string(::getpid()));
        std::error_code ec;
        fs::remove_all(path, ec);
        fs::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string with_separator() const { return path.string() + "/"; }
};

// The stand-in game running in its first room; false when the image is missing.
bool game_running() {
    static const bool running = [] {
        // The menu releases the mouse through SDL's video side.
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        std::vector<u8> image;
        std::string error;
        if (!read_file_bytes(CYC_STANDIN_IMAGE, kMaxImageFileSize, &image, &error) ||
            !headless_start(image, false, &error))
            return false;
        for (int frame = 0; frame < 400; ++frame) cyc_run_frame_with_pads(frame >= 130 && frame < 135 ? kPadStart : 0, 0);
        return true;
    }();
    return running;
}

void BM_MenuOpen(benchmark::State& state) {
    if (!game_running()) return state.SkipWithError("the stand-in image is unavailable");
    ScratchFolder folder("cyc_menu_bench_open");
    slots_set_directory(folder.with_separator());
    for (auto _ : state) {
        if (!menu_open(kPageMain)) return state.SkipWithError("the save state could not be taken");
        benchmark::DoNotOptimize(g_menu.snapshot);
    }
    state.counters["state_bytes"] = static_cast<double>(g_menu.snapshot_size);
    menu_close();
}
BENCHMARK(BM_MenuOpen)->Unit(benchmark::kMicrosecond);

// Arguments: output width and height.
void BM_MenuFrameSharp(benchmark::State& state) {
    if (!game_running()) return state.SkipWithError("the stand-in image is unavailable");
    ScratchFolder folder("cyc_menu_bench_frame");
    slots_set_directory(folder.with_separator());
    if (!menu_open(kPageMain)) return state.SkipWithError("the save state could not be taken");
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    int out_w = 0, out_h = 0;
    for (auto _ : state) {
        const u32* picture = menu_picture_sharp(w, h, &out_w, &out_h);
        benchmark::DoNotOptimize(picture);
    }
    if (out_w != w || out_h != h) state.SkipWithError("the menu picture has another size");
    menu_close();
}
BENCHMARK(BM_MenuFrameSharp)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

// The same frame composed from nothing, as on the first frame after opening
// or after the output's size or the page's darkness changed.
void BM_MenuFrameSharpFromNothing(benchmark::State& state) {
    if (!game_running()) return state.SkipWithError("the stand-in image is unavailable");
    ScratchFolder folder("cyc_menu_bench_fresh");
    slots_set_directory(folder.with_separator());
    if (!menu_open(kPageMain)) return state.SkipWithError("the save state could not be taken");
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    int out_w = 0, out_h = 0;
    for (auto _ : state) {
        menu_picture_invalidate();
        const u32* picture = menu_picture_sharp(w, h, &out_w, &out_h);
        benchmark::DoNotOptimize(picture);
    }
    if (out_w != w || out_h != h) state.SkipWithError("the menu picture has another size");
    menu_close();
}
BENCHMARK(BM_MenuFrameSharpFromNothing)->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

void BM_ScanSlots999(benchmark::State& state) {
    if (!game_running()) return state.SkipWithError("the stand-in image is unavailable");
    ScratchFolder folder("cyc_menu_bench_slots");
    slots_set_directory(folder.with_separator());
    for (int slot = 1; slot <= kSlotCount; ++slot) std::ofstream(slot_path(slot, "state")) << "state";
    auto table = std::make_unique<SlotTable>();
    for (auto _ : state) {
        scan_slots(*table);
        benchmark::DoNotOptimize(table->highest);
    }
    if (table->highest != kSlotCount) state.SkipWithError("the scan did not find every slot");
}
BENCHMARK(BM_ScanSlots999)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
