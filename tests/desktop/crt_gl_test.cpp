// The CRT filter's two paths on a real OpenGL renderer: SDL's "opengl"
// renderer on Mesa's software rasteriser in an X server without a screen
// (run under xvfb-run by CTest). The same pictures (colour bars made here,
// the stand-in game's title and first room) go through the GPU path, read
// back from its texture, and through the processor path; the two must agree
// within the processor path's table precision, with the same black margins.
// The room's pictures are also written as PNG files into the build
// directory for a person to look at.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/png_write.h"
#include "host/video.h"
#include "shell/crt/crt_filter.h"
#include "shell/crt/crt_gpu.h"
#include "tests/support/crt_fixture.h"
#include "run/frame_loop.h"
#include "run/image_file.h"
#include "tools/headless_run.h"
#include "tools/input_script.h"

namespace {

using crt_fixture::Picture;

// A window with its renderer on one SDL render driver.
struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;

    Window(int w, int h, const char* driver) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver);
        window = SDL_CreateWindow("crt", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, 0);
        if (window) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
    }
    ~Window() {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
};

std::vector<u32> read_texture(SDL_Renderer* renderer, SDL_Texture* texture, int w, int h) {
    std::vector<u32> px(static_cast<size_t>(w) * h);
    SDL_SetRenderTarget(renderer, texture);
    const int rc = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4);
    SDL_SetRenderTarget(renderer, nullptr);
    EXPECT_EQ(rc, 0) << SDL_GetError();
    return px;
}

// The stand-in game run to its title screen, and on into its first room.
struct GamePictures {
    Picture title, room;
    std::string error;
};

Picture machine_picture_now() {
    Picture p;
    const u32* px = machine_picture(&p.w, &p.h);
    p.px.assign(px, px + static_cast<size_t>(p.w) * p.h);
    return p;
}

const GamePictures& game_pictures() {
    static const GamePictures pictures = [] {
        GamePictures g;
        std::vector<u8> image;
        if (!read_file_bytes(CYC_STANDIN_IMAGE, kMaxImageFileSize, &image, &g.error) || !headless_start(image, false, &g.error))
            return g;
        // As in the README: the title after 120 frames; START held from frame
        // 130 for 5 frames reaches the first room by frame 400.
        for (int frame = 0; frame < 400; ++frame) {
            cyc_run_frame_with_pads(frame >= 130 && frame < 135 ? kPadStart : 0, 0);
            if (frame + 1 == 120) g.title = machine_picture_now();
        }
        g.room = machine_picture_now();
        return g;
    }();
    return pictures;
}

class CrtGl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
};

struct Case {
    const char* name;
    CrtOptions options;
};

const Case kCases[] = {
    {"crt_square", {kFilterCrt, kShapeSquare, 0}},
    {"crt_tv", {kFilterCrt, kShapeTv, 0}},
    {"strong_square", {kFilterCrtStrong, kShapeSquare, 0}},
    {"strong_tv", {kFilterCrtStrong, kShapeTv, 0}},
    {"sharp_tv", {kFilterSharp, kShapeTv, 0}},
    {"crt_scale2", {kFilterCrt, kShapeSquare, 2}},
    {"sharp_tv_scale2", {kFilterSharp, kShapeTv, 2}},
};

std::string shot_path(const std::string& name) {
    std::filesystem::create_directories(CYC_CRT_SHOT_DIR);
    return std::string(CYC_CRT_SHOT_DIR) + "/" + name + ".png";
}

// Every picture, every filter and shape, several window sizes: the GPU's
// texture equals the processor's picture, both have the same size, black
// outside the content and picture up to its edges.
TEST_F(CrtGl, BothPathsDrawTheSamePicture) {
    const GamePictures& game = game_pictures();
    ASSERT_TRUE(game.error.empty()) << game.error;
    const struct {
        const char* name;
        const Picture* picture;
    } pictures[] = {{"bars", nullptr}, {"title", &game.title}, {"room", &game.room}};
    const Picture bars = crt_fixture::colour_bars();

    // 200 x 150 is smaller than the source: both paths filter at three times
    // the source and leave the scaling down to the host.
    const struct {
        int w, h;
        PictureSize expect;
    } windows[] = {{200, 150, {768, 720}}, {1024, 720, {1024, 720}}, {1280, 960, {1280, 960}},
                   {1001, 777, {1001, 777}}, {1920, 1080, {1920, 1080}}};

    int worst = 0;
    double worst_mean = 0;
    for (const auto& win : windows) {
        Window w(win.w, win.h, "opengl");
        ASSERT_NE(w.renderer, nullptr) << SDL_GetError();
        CrtGpu gpu{};
        gpu.allow_software = true;  // the shaders themselves, on Mesa
        CrtCpu cpu{};
        for (const auto& pic : pictures) {
            const Picture& src = pic.picture ? *pic.picture : bars;
            for (const Case& c : kCases) {
                SCOPED_TRACE(std::string(pic.name) + " " + c.name + " in " + std::to_string(win.w) + " x " +
                             std::to_string(win.h));
                const CrtDisplay display = crt_display_for(c.options);
                int ow = 0, oh = 0;
                SDL_Texture* texture = crt_gpu_frame(&gpu, display, w.renderer, src.px.data(), src.w, src.h, &ow, &oh);
                ASSERT_NE(texture, nullptr);
                ASSERT_EQ(gpu.probe, kGpuUsable);
                EXPECT_EQ(ow, win.expect.w);
                EXPECT_EQ(oh, win.expect.h);
                const std::vector<u32> from_gpu = read_texture(w.renderer, texture, ow, oh);

                std::vector<u32> from_cpu(static_cast<size_t>(ow) * oh, 0x12345678u);
                crt_cpu_frame(&cpu, display, from_cpu.data(), ow, oh, src.px.data(), src.w, src.h);

                const ContentRect rect = crt_content_rect(display, src.w, src.h, ow, oh);
                const crt_fixture::Placement on_gpu = crt_fixture::check_placement(from_gpu, ow, oh, rect, 0xFF000000u);
                const crt_fixture::Placement on_cpu = crt_fixture::check_placement(from_cpu, ow, oh, rect, 0u);
                EXPECT_EQ(on_gpu.stray, 0);
                EXPECT_EQ(on_cpu.stray, 0);
                if (!pic.picture) {  // the game's pictures have black borders of their own
                    EXPECT_EQ(on_gpu.empty_edges, 0);
                    EXPECT_EQ(on_cpu.empty_edges, 0);
                }

                const crt_fixture::Comparison diff = crt_fixture::compare(from_gpu, from_cpu, ow, oh);
                EXPECT_EQ(diff.beyond, 0) << "first at " << diff.first << ", worst " << diff.worst;
                EXPECT_LT(diff.mean, 0.25);
                worst = std::max(worst, diff.worst);
                worst_mean = std::max(worst_mean, diff.mean);

                if (win.w == 1280 && pic.picture == &game.room && c.options.scale == 0) {
                    EXPECT_TRUE(write_png_rgb(shot_path(std::string("gpu_room_") + c.name),
                                              from_gpu.data(), ow, oh));
                    EXPECT_TRUE(write_png_rgb(shot_path(std::string("cpu_room_") + c.name),
                                              from_cpu.data(), ow, oh));
                }
            }
        }
        crt_gpu_forget(&gpu);
    }
    std::printf("largest channel difference %d, largest mean difference %.4f\n", worst, worst_mean);
}

// CRT with Scale 2 in a 1920 x 1080 window: 512 x 480 of picture in the
// middle of a black 1920 x 1080 texture.
TEST_F(CrtGl, ScaleTwoSitsCentredInBlack) {
    Window w(1920, 1080, "opengl");
    ASSERT_NE(w.renderer, nullptr) << SDL_GetError();
    const Picture bars = crt_fixture::colour_bars();
    CrtGpu gpu{};
    gpu.allow_software = true;  // the shaders themselves, on Mesa
    const CrtDisplay display = crt_display_for({kFilterCrt, kShapeSquare, 2});
    int ow = 0, oh = 0;
    SDL_Texture* texture = crt_gpu_frame(&gpu, display, w.renderer, bars.px.data(), 256, 240, &ow, &oh);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(ow, 1920);
    ASSERT_EQ(oh, 1080);
    const std::vector<u32> px = read_texture(w.renderer, texture, ow, oh);
    const ContentRect expect{704, 300, 512, 480};
    const crt_fixture::Placement placed = crt_fixture::check_placement(px, ow, oh, expect, 0xFF000000u);
    EXPECT_EQ(placed.stray, 0);
    EXPECT_EQ(placed.empty_edges, 0);
    crt_gpu_forget(&gpu);
}

// A window wider than 4096 pixels: the texture is 4096 wide, the height in
// proportion, and the picture placed inside it as usual.
TEST_F(CrtGl, OutputIsAtMost4096Wide) {
    Window w(4400, 1100, "opengl");
    ASSERT_NE(w.renderer, nullptr) << SDL_GetError();
    const Picture bars = crt_fixture::colour_bars();
    CrtGpu gpu{};
    gpu.allow_software = true;  // the shaders themselves, on Mesa
    const CrtDisplay display = crt_display_for({kFilterCrt, kShapeTv, 0});
    int ow = 0, oh = 0;
    SDL_Texture* texture = crt_gpu_frame(&gpu, display, w.renderer, bars.px.data(), 256, 240, &ow, &oh);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(ow, 4096);
    EXPECT_EQ(oh, 1024);
    const std::vector<u32> px = read_texture(w.renderer, texture, ow, oh);
    const crt_fixture::Placement placed =
        crt_fixture::check_placement(px, ow, oh, crt_content_rect(display, 256, 240, ow, oh), 0xFF000000u);
    EXPECT_EQ(placed.stray, 0);
    EXPECT_EQ(placed.empty_edges, 0);
    crt_gpu_forget(&gpu);
}

// The mask favours channel x mod 3 of the output column x, wherever the
// content starts: on a flat grey the favoured channel is the brightest and
// the other two are equal.
TEST_F(CrtGl, MaskFollowsTheOutputColumn) {
    const Picture grey = crt_fixture::uniform_picture(0xFF808080u);
    // Content origins 1, 0 and 2 (mod 3) across these widths.
    const int widths[] = {1025, 1027, 1029};
    for (int width : widths) {
        Window w(width, 720, "opengl");
        ASSERT_NE(w.renderer, nullptr) << SDL_GetError();
        CrtGpu gpu{};
        gpu.allow_software = true;  // the shaders themselves, on Mesa
        const CrtDisplay display = crt_display_for({kFilterCrt, kShapeSquare, 0});
        int ow = 0, oh = 0;
        SDL_Texture* texture = crt_gpu_frame(&gpu, display, w.renderer, grey.px.data(), 256, 240, &ow, &oh);
        ASSERT_NE(texture, nullptr);
        const std::vector<u32> px = read_texture(w.renderer, texture, ow, oh);
        const ContentRect c = crt_content_rect(display, 256, 240, ow, oh);
        int wrong = 0;
        const int y = c.y + 1;  // the middle of the first scanline, where nothing clips
        for (int x = c.x; x < c.x + c.w; ++x) {
            const u32 p = px[static_cast<size_t>(y) * ow + x];
            const int favoured = crt_fixture::channel(p, x % 3);
            const int a = crt_fixture::channel(p, (x + 1) % 3), b = crt_fixture::channel(p, (x + 2) % 3);
            if (!(favoured > a + 20 && a == b)) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "width " << width << ", origin " << c.x;
        crt_gpu_forget(&gpu);
    }
}

// "Sharp" with "Square" is the host's job: no texture, and the renderer is
// not even probed.
TEST_F(CrtGl, SharpSquareLeavesThePictureToTheHost) {
    Window w(1024, 768, "opengl");
    ASSERT_NE(w.renderer, nullptr) << SDL_GetError();
    const Picture bars = crt_fixture::colour_bars();
    CrtGpu gpu{};
    gpu.allow_software = true;  // the shaders themselves, on Mesa
    int ow = 0, oh = 0;
    EXPECT_EQ(crt_gpu_frame(&gpu, crt_display_for({kFilterSharp, kShapeSquare, 0}), w.renderer, bars.px.data(), 256,
                            240, &ow, &oh),
              nullptr);
    EXPECT_EQ(gpu.probe, kGpuUntried);
    // Pictures that are not 240 lines high, or wider than 864, are not
    // filtered either.
    const Picture tall = crt_fixture::colour_bars(256, 241), wide = crt_fixture::colour_bars(865, 240);
    const CrtDisplay crt = crt_display_for({kFilterCrt, kShapeSquare, 0});
    EXPECT_EQ(crt_gpu_frame(&gpu, crt, w.renderer, tall.px.data(), 256, 241, &ow, &oh), nullptr);
    EXPECT_EQ(crt_gpu_frame(&gpu, crt, w.renderer, wide.px.data(), 865, 240, &ow, &oh), nullptr);
    EXPECT_EQ(gpu.probe, kGpuUntried);
    const Picture widest = crt_fixture::colour_bars(864, 240);
    EXPECT_NE(crt_gpu_frame(&gpu, crt, w.renderer, widest.px.data(), 864, 240, &ow, &oh), nullptr);
    crt_gpu_forget(&gpu);
}

// An OpenGL that draws in software (Mesa's llvmpipe here) leaves the filter
// to the processor path: one message naming it, no texture, and no second
// probe on later frames.
TEST_F(CrtGl, SoftwareOpenGlLeavesTheFilterToTheProcessor) {
    Window w(640, 480, "opengl");
    ASSERT_NE(w.renderer, nullptr) << SDL_GetError();
    const Picture bars = crt_fixture::colour_bars();
    const CrtDisplay display = crt_display_for({kFilterCrt, kShapeSquare, 0});
    CrtGpu gpu{};
    int ow = 0, oh = 0;
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(crt_gpu_frame(&gpu, display, w.renderer, bars.px.data(), 256, 240, &ow, &oh), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gpu.probe, kGpuFailed);
    EXPECT_NE(said.find("llvmpipe"), std::string::npos) << said;
    EXPECT_NE(said.find("renders in software: CPU filter"), std::string::npos) << said;
    EXPECT_EQ(said.find("[CRT GPU]"), said.rfind("[CRT GPU]")) << said;
    crt_gpu_forget(&gpu);
}

// Another renderer: one message, then every frame goes to the processor
// path, which still delivers the filtered picture.
TEST_F(CrtGl, SoftwareRendererFallsBackWithOneMessage) {
    Window w(640, 480, "software");
    ASSERT_NE(w.renderer, nullptr) << SDL_GetError();
    const Picture bars = crt_fixture::colour_bars();
    const CrtDisplay display = crt_display_for({kFilterCrt, kShapeSquare, 0});
    CrtGpu gpu{};
    gpu.allow_software = true;  // the shaders themselves, on Mesa
    int ow = 0, oh = 0;
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(crt_gpu_frame(&gpu, display, w.renderer, bars.px.data(), 256, 240, &ow, &oh), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "[CRT GPU] renderer is software, not opengl: CPU filter\n");
    EXPECT_EQ(gpu.probe, kGpuFailed);

    int rw = 0, rh = 0;
    ASSERT_EQ(SDL_GetRendererOutputSize(w.renderer, &rw, &rh), 0);
    CrtCpu cpu{};
    const u32* px = crt_play_picture(&cpu, display, rw, rh, bars.px.data(), 256, 240, &ow, &oh);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(ow, 640);
    EXPECT_EQ(oh, 480);
    EXPECT_EQ(px[static_cast<size_t>(240) * 640 + 320] >> 24, 0xFFu);
    crt_gpu_forget(&gpu);
}

// After a filtered frame the renderer works on as before: the host draws the
// returned texture and its own textures, and the window shows exactly them.
TEST_F(CrtGl, RendererStateSurvivesAFilteredFrame) {
    Window w(800, 600, "opengl");
    ASSERT_NE(w.renderer, nullptr) << SDL_GetError();
    SDL_Texture* own = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 16, 16);
    ASSERT_NE(own, nullptr);
    const std::vector<u32> green(256, 0xFF20E040u);
    SDL_UpdateTexture(own, nullptr, green.data(), 16 * 4);

    const GamePictures& game = game_pictures();
    ASSERT_TRUE(game.error.empty()) << game.error;
    CrtGpu gpu{};
    gpu.allow_software = true;  // the shaders themselves, on Mesa
    const CrtDisplay display = crt_display_for({kFilterCrtStrong, kShapeTv, 0});
    for (int frame = 0; frame < 2; ++frame) {
        int ow = 0, oh = 0;
        SDL_Texture* texture =
            crt_gpu_frame(&gpu, display, w.renderer, game.room.px.data(), 256, 240, &ow, &oh);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(ow, 800);
        const std::vector<u32> filtered = read_texture(w.renderer, texture, ow, oh);

        // As the host presents: clear, the shell's texture over the window,
        // then one of its own textures in a corner.
        SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
        SDL_RenderClear(w.renderer);
        SDL_RenderCopy(w.renderer, texture, nullptr, nullptr);
        const SDL_Rect corner{0, 0, 16, 16};
        SDL_RenderCopy(w.renderer, own, nullptr, &corner);
        std::vector<u32> shown(static_cast<size_t>(ow) * oh);
        ASSERT_EQ(SDL_RenderReadPixels(w.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(), ow * 4), 0);
        SDL_RenderPresent(w.renderer);

        int differ = 0, corner_wrong = 0;
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                const size_t i = static_cast<size_t>(y) * ow + x;
                if (x < 16 && y < 16) {
                    corner_wrong += (shown[i] & 0xFFFFFF) != 0x20E040u;
                } else {
                    differ += (shown[i] & 0xFFFFFF) != (filtered[i] & 0xFFFFFF);
                }
            }
        }
        EXPECT_EQ(differ, 0) << "frame " << frame;
        EXPECT_EQ(corner_wrong, 0) << "frame " << frame;
    }
    SDL_DestroyTexture(own);
    crt_gpu_forget(&gpu);
}

}  // namespace
