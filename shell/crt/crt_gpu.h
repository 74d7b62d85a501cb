// The CRT filter on the graphics card: OpenGL 3 shader programs (GLSL 1.30)
// run inside the SDL renderer's own OpenGL context, drawing into a target
// texture of the output size that the host then shows as the picture
// (the render_frame slot of ShellHooks).
//
// The first use probes the renderer; any failure, then or later, turns this
// path off for the rest of the run with its message on standard error, and
// the shell falls back to the processor path (shell/crt/crt_filter.h), which
// computes the same picture. So does an OpenGL that renders in software
// (Mesa's llvmpipe, softpipe and the like): there the processor path, with
// the renderer only scaling its picture, is several times faster than the
// shaders. And so does a GPU path under which the game does not hold its
// frame rate (crt_gpu_over_budget). The OpenGL entry points are looked up by name
// through SDL, so the program does not link libGL.
#pragma once

#include "base/types.h"
#include "shell/crt/crt_filter.h"

struct SDL_Renderer;
struct SDL_Texture;

enum CrtGpuProbe : int { kGpuUntried = 0, kGpuUsable = 1, kGpuFailed = 2 };

struct CrtGpu {
    int probe;  // CrtGpuProbe
    bool allow_software;  // tests and benchmarks: use the shaders on a software OpenGL too
    SDL_Renderer* renderer;  // the renderer and context seen at the probe
    void* context;
    u32 programs[3];  // glow, CRT, sharp
    u32 vertex_array;
    // 0: the source picture (RGBA8); 1: the glow picture (RGBA16F), the
    // colour attachment of framebuffers[1].
    u32 work_textures[2];
    u32 framebuffers[2];
    int work_w, work_h;  // size the work textures were made for (0: none yet)
    SDL_Texture* target;  // ARGB8888 render target of the output size
    int target_w, target_h;
};

extern CrtGpu g_crt_gpu;

// The render_frame slot's work: the source picture filtered into a texture
// of the output size (reported in width and height), or null to let the
// host ask provide_picture. Null as well with "Sharp" + "Square", for a
// source that is not filtered, and after the path has failed for good. The
// shell core does not call it while its menu is open.
SDL_Texture* crt_gpu_frame(CrtGpu* gpu, const CrtDisplay& display, SDL_Renderer* renderer, const u32* source,
                           int source_w, int source_h, int* width, int* height);

// Whether the GL_RENDERER text names a renderer that draws in software
// (llvmpipe, softpipe, swrast, lavapipe, "software", Windows' GDI Generic or
// Basic Render driver), case ignored.
bool crt_gl_renderer_is_software(const char* renderer);

// The GPU path's frame-rate check: the time between consecutive GPU frames
// (interval_ms; an interval over 100 ms, a pause or the menu, starts the
// count over) averaged over 60 frames after the first 60. True, once, when
// that mean is above budget_ms: the caller then gives the path up for good
// (crt_gpu_give_up).
struct CrtGpuTiming {
    int warm_up;  // frames seen before judging starts
    int count;
    double sum_ms;
};
constexpr int kCrtGpuTimingFrames = 60;
bool crt_gpu_over_budget(CrtGpuTiming* timing, double interval_ms, double budget_ms);

// Turns the GPU path off for the rest of the run (the processor path takes
// over), printing "[CRT GPU] <reason>: CPU filter".
void crt_gpu_give_up(CrtGpu* gpu, const char* reason);

// Destroys the target texture and clears the record, for a renderer that is
// about to go away (its OpenGL objects go with its context).
void crt_gpu_forget(CrtGpu* gpu);
