// The CRT filter's cost per frame on the stand-in game's first room.
//
// Processor path: 1920 x 1440 and 1280 x 960 outputs on 2 threads (the
// goal for 1920 x 1440 is under 11 ms, the line cap's own threshold), each
// filter and shape. Wall-clock time, since the worker threads do half the
// work.
//
// GPU path: the same outputs through the OpenGL renderer, finished with
// glFinish so that the whole draw is counted. It needs an X display with
// OpenGL (for example `xvfb-run -a -s "-screen 0 2048x1536x24"
// build/bin/crt_bench`); without one those cases are skipped.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <string>
#include <vector>

#include "host/video.h"
#include "shell/crt/crt_filter.h"
#include "shell/crt/crt_gpu.h"
#include "run/frame_loop.h"
#include "run/image_file.h"
#include "tools/headless_run.h"
#include "tools/input_script.h"

namespace {

// The stand-in game's first room, as in the README's example run.
const std::vector<u32>& room_picture() {
    static const std::vector<u32> room = [] {
        std::vector<u32> px;
        std::vector<u8> image;
        std::string error;
        if (!read_file_bytes(CYC_STANDIN_IMAGE, kMaxImageFileSize, &image, &error) || !headless_start(image, false, &error)) return px;
        for (int frame = 0; frame < 400; ++frame) cyc_run_frame_with_pads(frame >= 130 && frame < 135 ? kPadStart : 0, 0);
        int w = 0, h = 0;
        const u32* p = machine_picture(&w, &h);
        px.assign(p, p + static_cast<size_t>(w) * h);
        return px;
    }();
    return room;
}

const CrtOptions kOptions[] = {
    {kFilterCrt, kShapeSquare, 0},
    {kFilterCrt, kShapeTv, 0},
    {kFilterCrtStrong, kShapeSquare, 0},
    {kFilterSharp, kShapeTv, 0},
};

// Arguments: output width, output height, index into kOptions.
void BM_CpuFrame(benchmark::State& state) {
    const std::vector<u32>& room = room_picture();
    if (room.empty()) return state.SkipWithError("the stand-in image is unavailable");
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const CrtOptions& options = kOptions[state.range(2)];
    const CrtDisplay display = crt_display_for(options);
    CrtCpu cpu{};
    cpu.processors = 2;
    std::vector<u32> out(static_cast<size_t>(w) * h);
    crt_cpu_frame(&cpu, display, out.data(), w, h, room.data(), 256, 240);  // tables and buffers
    for (auto _ : state) {
        crt_cpu_frame(&cpu, display, out.data(), w, h, room.data(), 256, 240);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(crt_filter_name(options.filter)) + ", " + crt_shape_name(options.shape));
}
BENCHMARK(BM_CpuFrame)
    ->Args({1920, 1440, 0})
    ->Args({1280, 960, 0})
    ->Args({1920, 1440, 1})
    ->Args({1280, 960, 1})
    ->Args({1920, 1440, 2})
    ->Args({1920, 1440, 3})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_GpuFrame(benchmark::State& state) {
    const std::vector<u32>& room = room_picture();
    if (room.empty()) return state.SkipWithError("the stand-in image is unavailable");
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const CrtOptions& options = kOptions[state.range(2)];
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return state.SkipWithError("no display for OpenGL");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_Window* window = SDL_CreateWindow("crt-bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE) : nullptr;
    CrtGpu gpu{};
    gpu.allow_software = true;  // the shaders themselves, on Mesa
    const CrtDisplay display = crt_display_for(options);
    int ow = 0, oh = 0;
    if (!renderer || !crt_gpu_frame(&gpu, display, renderer, room.data(), 256, 240, &ow, &oh)) {
        state.SkipWithError("no OpenGL renderer");
    } else {
        using Finish = void(APIENTRY*)(void);
        const auto finish = reinterpret_cast<Finish>(SDL_GL_GetProcAddress("glFinish"));
        for (auto _ : state) {
            SDL_Texture* t = crt_gpu_frame(&gpu, display, renderer, room.data(), 256, 240, &ow, &oh);
            benchmark::DoNotOptimize(t);
            finish();
        }
        state.SetLabel(std::string(crt_filter_name(options.filter)) + ", " + crt_shape_name(options.shape));
    }
    crt_gpu_forget(&gpu);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_GpuFrame)
    ->Args({1920, 1440, 0})
    ->Args({1280, 960, 0})
    ->Args({1920, 1440, 3})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
