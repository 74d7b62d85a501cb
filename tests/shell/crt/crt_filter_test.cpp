// The CRT filter without a graphics card: the display set-up and what it
// asks of the host, the placement and output-size rules, the line cap, and
// the processor path against the formulas evaluated one pixel at a time in
// double precision (no tables, no bands), its bands, mask, margins, the play
// step. The GPU path is compared with this path in
// tests/desktop/crt_gl_test.cpp.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/settings.h"
#include "host/video.h"
#include "shell/crt/crt_filter.h"
#include "shell/crt/crt_gpu.h"
#include "tests/support/crt_fixture.h"
#include "tests/support/portable.h"

namespace {

using crt_fixture::Picture;

// --- Reference ------------------------------------------------------------------

// The formulas as written, one output pixel at a time in double precision.
class Reference {
public:
    Reference(const Picture& src, const CrtDisplay& d, int out_w, int out_h)
        : src_(src), d_(d), c_(crt_content_rect(d, src.w, src.h, out_w, out_h)) {
        lin_.resize(static_cast<size_t>(src.w) * src.h * 3);
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    lin_[index(x, y, ch)] = std::pow(stored(x, y, ch) / 255.0, 2.2);
        glow_.resize(lin_.size());
        for (int y = 0; y < src.h; ++y)
            for (int x = 0; x < src.w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    double sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) sum += lin(x + dx, y + dy, ch);
                    glow_[index(x, y, ch)] = sum / 9.0;
                }
    }

    const ContentRect& content() const { return c_; }

    u32 pixel(int x, int y) const {
        if (x < c_.x || x >= c_.x + c_.w || y < c_.y || y >= c_.y + c_.h) return 0;
        return d_.sharp_mode ? sharp(x, y) : crt(x, y);
    }

private:
    size_t index(int x, int y, int ch) const { return (static_cast<size_t>(y) * src_.w + x) * 3 + ch; }
    int cx(int x) const { return std::clamp(x, 0, src_.w - 1); }
    int cy(int y) const { return std::clamp(y, 0, src_.h - 1); }
    double stored(int x, int y, int ch) const {
        return crt_fixture::channel(src_.px[static_cast<size_t>(cy(y)) * src_.w + cx(x)], ch);
    }
    double lin(int x, int y, int ch) const { return lin_[index(cx(x), cy(y), ch)]; }
    double glow(int x, int y, int ch) const { return glow_[index(cx(x), cy(y), ch)]; }

    u32 sharp(int x, int y) const {
        const double kx = static_cast<double>(c_.w) / src_.w, ky = static_cast<double>(c_.h) / src_.h;
        const double qx = (x - c_.x + 0.5) / kx - 0.5, qy = (y - c_.y + 0.5) / ky - 0.5;
        const int bx = static_cast<int>(std::floor(qx)), by = static_cast<int>(std::floor(qy));
        const double fx = std::clamp((qx - bx - 0.5) * kx + 0.5, 0.0, 1.0);
        const double fy = std::clamp((qy - by - 0.5) * ky + 0.5, 0.0, 1.0);
        u32 out = 0xFF000000u;
        for (int ch = 0; ch < 3; ++ch) {
            const double top = stored(bx, by, ch) * (1 - fx) + stored(bx + 1, by, ch) * fx;
            const double bottom = stored(bx, by + 1, ch) * (1 - fx) + stored(bx + 1, by + 1, ch) * fx;
            out |= static_cast<u32>(std::lround(top * (1 - fy) + bottom * fy)) << (16 - 8 * ch);
        }
        return out;
    }

    u32 crt(int x, int y) const {
        const CrtPreset& p = d_.preset;
        const double px = (x - c_.x + 0.5) * src_.w / c_.w, sy = (y - c_.y + 0.5) * src_.h / c_.h;
        const double pp = px - 0.5;
        const int i = static_cast<int>(std::floor(pp));
        const double f = std::clamp((pp - i - 0.5) * 2.5 + 0.5, 0.0, 1.0);
        const double q = sy - 0.5;
        const int j = static_cast<int>(std::floor(q));
        const double t = q - j;
        auto line = [&](int row, int ch) {
            return std::clamp(lin(i, row, ch) * (1 - f) + lin(i + 1, row, ch) * f, 0.0, 1.0);
        };
        auto beam = [&](double v, double dist) {
            const double s = p.bmin + (p.bmax - p.bmin) * v;
            return v * std::exp(-dist * dist / (2 * s * s));
        };
        const double gx = pp - i;
        u32 out = 0xFF000000u;
        for (int ch = 0; ch < 3; ++ch) {
            const double v = beam(line(j, ch), t) + beam(line(j + 1, ch), 1 - t);
            const double mask = ch == x % 3 ? 1.0 : 0.70;
            const double g = (glow(i, j, ch) * (1 - gx) + glow(i + 1, j, ch) * gx) * (1 - t) +
                             (glow(i, j + 1, ch) * (1 - gx) + glow(i + 1, j + 1, ch) * gx) * t;
            const double r = std::clamp(v * mask * p.gain + g * p.glow, 0.0, 1.0);
            out |= static_cast<u32>(std::lround(std::pow(r, 1 / 2.2) * 255)) << (16 - 8 * ch);
        }
        return out;
    }

    const Picture& src_;
    CrtDisplay d_;
    ContentRect c_;
    std::vector<double> lin_, glow_;
};

std::vector<u32> reference_picture(const Picture& src, const CrtDisplay& d, int w, int h) {
    const Reference ref(src, d, w, h);
    std::vector<u32> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out[static_cast<size_t>(y) * w + x] = ref.pixel(x, y);
    return out;
}

std::vector<u32> cpu_picture(CrtCpu* cpu, const Picture& src, const CrtDisplay& d, int w, int h) {
    std::vector<u32> out(static_cast<size_t>(w) * h, 0xDEADBEEFu);
    crt_cpu_frame(cpu, d, out.data(), w, h, src.px.data(), src.w, src.h);
    return out;
}

// A busy small picture: every channel value appears, neighbours differ.
Picture noise_picture(int w, int h) {
    Picture p{w, h, std::vector<u32>(static_cast<size_t>(w) * h)};
    u32 state = 12345;
    for (u32& px : p.px) {
        state = state * 1103515245u + 12345u;
        px = 0xFF000000u | (state >> 8 & 0xFFFFFF);
    }
    return p;
}

// --- Options and display set-up ----------------------------------------------

TEST(CrtOptions, NamesAndFilterCycle) {
    EXPECT_STREQ(crt_filter_name(kFilterSharp), "Sharp");
    EXPECT_STREQ(crt_filter_name(kFilterCrt), "CRT");
    EXPECT_STREQ(crt_filter_name(kFilterCrtStrong), "CRT Strong");
    EXPECT_STREQ(crt_shape_name(kShapeSquare), "Square");
    EXPECT_STREQ(crt_shape_name(kShapeTv), "TV (4:3)");
    EXPECT_EQ(crt_cycle_filter(kFilterSharp, 1), kFilterCrt);
    EXPECT_EQ(crt_cycle_filter(kFilterCrtStrong, 1), kFilterSharp);
    EXPECT_EQ(crt_cycle_filter(kFilterSharp, -1), kFilterCrtStrong);
}

// The display set-up on a window of SDL's dummy driver: what the shell keeps
// and what it asks of the host.
class CrtDisplaySetup : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        default_settings(&g_host.settings);
        g_host.hooks = ShellHooks{};
        g_host.config_path = (std::filesystem::temp_directory_path() / "cyc_crt_display_config.ini").string();
        g_video = {};
        g_video.window = SDL_CreateWindow("t", 0, 0, 1024, 960, SDL_WINDOW_HIDDEN);
        ASSERT_NE(g_video.window, nullptr);
        g_video.renderer = SDL_CreateRenderer(g_video.window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(g_video.renderer, nullptr);
        ASSERT_TRUE(ensure_texture(256, 240));
    }
    void TearDown() override {
        if (g_video.texture) SDL_DestroyTexture(g_video.texture);
        if (g_video.renderer) SDL_DestroyRenderer(g_video.renderer);
        if (g_video.window) SDL_DestroyWindow(g_video.window);
        g_video = {};
        g_crt_display = crt_display_for({kFilterSharp, kShapeSquare, 0});
        std::filesystem::remove(g_host.config_path);
        SDL_Quit();
    }
};

TEST_F(CrtDisplaySetup, OptionsDecideWhoScales) {
    const struct Case {
        CrtOptions options;
        bool linear, integer;
        int cap;
        bool sharp;
        double aspect;
        int factor;
        float bmin;  // identifies the preset row
    } cases[] = {
        // Sharp + Square: the host scales, capped at the Scale option.
        {{kFilterSharp, kShapeSquare, 3}, false, true, 3, true, 1.0, 3, 0.20f},
        {{kFilterSharp, kShapeSquare, -1}, false, true, 0, true, 1.0, 0, 0.20f},
        // Everything else arrives scaled: linear, no integer scaling, no cap.
        {{kFilterSharp, kShapeTv, 2}, true, false, 0, true, 8.0 / 7.0, 2, 0.20f},
        {{kFilterCrt, kShapeSquare, 0}, true, false, 0, false, 1.0, 0, 0.20f},
        {{kFilterCrtStrong, kShapeTv, -4}, true, false, 0, false, 8.0 / 7.0, 0, 0.17f},
        {{kFilterCrtStrong, kShapeSquare, 5}, true, false, 0, false, 1.0, 5, 0.17f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(crt_filter_name(c.options.filter)) + " " + crt_shape_name(c.options.shape) +
                     " scale " + std::to_string(c.options.scale));
        apply_display_setup(c.options);
        EXPECT_EQ(g_host.settings.linear_filter, c.linear);
        EXPECT_EQ(g_host.settings.integer_scale, c.integer);
        EXPECT_EQ(SDL_RenderGetIntegerScale(g_video.renderer) == SDL_TRUE, c.integer);
        EXPECT_EQ(g_video.integer_scale_cap, c.cap);
        EXPECT_EQ(g_crt_display.sharp_mode, c.sharp);
        EXPECT_EQ(g_crt_display.whole_factors, c.sharp);
        EXPECT_DOUBLE_EQ(g_crt_display.pixel_aspect, c.aspect);
        EXPECT_EQ(g_crt_display.integer_factor, c.factor);
        EXPECT_EQ(g_crt_display.preset.bmin, c.bmin);
        EXPECT_EQ(crt_filter_active(g_crt_display), c.linear);
    }
}

TEST_F(CrtDisplaySetup, WindowOutputSizeComesFromTheHostWindowWithoutMouseFocus) {
    int w = 0, h = 0;
    ASSERT_TRUE(crt_window_output_size(&w, &h));
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 960);
    SDL_DestroyRenderer(g_video.renderer);
    g_video.renderer = nullptr;
    g_video.texture = nullptr;  // went with its renderer
    EXPECT_FALSE(crt_window_output_size(&w, &h));
}

// --- Placement and sizes ----------------------------------------------------------

TEST(CrtPlacement, ContentRectangle) {
    const struct Case {
        CrtOptions options;
        int tw, th;
        ContentRect expect;
    } cases[] = {
        // Scale 2 in 1920 x 1080: 512 x 480, centred.
        {{kFilterCrt, kShapeSquare, 2}, 1920, 1080, {704, 300, 512, 480}},
        // CRT fills: 4.5 x.
        {{kFilterCrt, kShapeSquare, 0}, 1920, 1080, {384, 0, 1152, 1080}},
        // TV in 1024 x 720: k = min(3, 1024 / 292.57) = 3, 878 wide.
        {{kFilterCrt, kShapeTv, 0}, 1024, 720, {73, 0, 878, 720}},
        // Sharp takes whole factors: 4.5 becomes 4.
        {{kFilterSharp, kShapeTv, 0}, 1920, 1080, {375, 60, 1170, 960}},
        {{kFilterSharp, kShapeTv, 0}, 700, 500, {57, 10, 585, 480}},
        // A Scale above what fits is ignored; CRT then fills.
        {{kFilterCrt, kShapeSquare, 6}, 1024, 720, {128, 0, 768, 720}},
        // Below 1 x, Sharp shrinks like the others.
        {{kFilterSharp, kShapeTv, 0}, 146, 120, {0, 0, 146, 120}},
    };
    for (const Case& c : cases) {
        const ContentRect r = crt_content_rect(crt_display_for(c.options), 256, 240, c.tw, c.th);
        EXPECT_EQ(r.x, c.expect.x) << c.tw << " x " << c.th;
        EXPECT_EQ(r.y, c.expect.y) << c.tw << " x " << c.th;
        EXPECT_EQ(r.w, c.expect.w) << c.tw << " x " << c.th;
        EXPECT_EQ(r.h, c.expect.h) << c.tw << " x " << c.th;
    }
    // A pixel aspect outside 0.5 .. 2 counts as square.
    CrtDisplay odd = crt_display_for({kFilterCrt, kShapeTv, 0});
    odd.pixel_aspect = 3.0;
    const ContentRect r = crt_content_rect(odd, 256, 240, 1024, 720);
    EXPECT_EQ(r.w, 768);
    EXPECT_EQ(r.x, 128);
}

TEST(CrtPlacement, OutputSizes) {
    const struct Case {
        int rw, rh;
        PictureSize gpu;
        int cap;
        PictureSize play;
    } cases[] = {
        // Smaller than the source in either direction: three times the source.
        {200, 150, {768, 720}, 1440, {768, 720}},
        {255, 1000, {768, 720}, 1440, {768, 720}},
        {1024, 720, {1024, 720}, 1440, {1024, 720}},
        // At most 4096 per side, the other in proportion; the play path holds
        // the height to the line cap first.
        {8000, 3000, {4096, 1536}, 1440, {3840, 1440}},
        {3000, 8000, {1536, 4096}, 1440, {540, 1440}},
        {5000, 1400, {4096, 1146}, 1440, {4096, 1146}},
        {2560, 1600, {2560, 1600}, 1440, {2304, 1440}},
        {1920, 1080, {1920, 1080}, 720, {1280, 720}},
        {200, 150, {768, 720}, 720, {768, 720}},
    };
    for (const Case& c : cases) {
        const PictureSize g = crt_gpu_output_size(c.rw, c.rh, 256, 240);
        const PictureSize p = crt_play_output_size(c.rw, c.rh, 256, 240, c.cap);
        EXPECT_EQ(g.w, c.gpu.w) << c.rw << " x " << c.rh;
        EXPECT_EQ(g.h, c.gpu.h) << c.rw << " x " << c.rh;
        EXPECT_EQ(p.w, c.play.w) << c.rw << " x " << c.rh << " cap " << c.cap;
        EXPECT_EQ(p.h, c.play.h) << c.rw << " x " << c.rh << " cap " << c.cap;
    }
}

TEST(CrtLineCap, FollowsTheMeanOfEveryThirtyFilterings) {
    CrtCpu cpu{};
    EXPECT_EQ(cpu.line_cap, 1440);
    for (int i = 0; i < 29; ++i) crt_line_cap_step(&cpu, 12.0, 1440);
    EXPECT_EQ(cpu.line_cap, 1440);  // decided on the 30th only
    crt_line_cap_step(&cpu, 12.0, 1440);
    EXPECT_EQ(cpu.line_cap, 1260);
    // The mean, not the last frame: 29 slow frames and one fast one.
    for (int i = 0; i < 29; ++i) crt_line_cap_step(&cpu, 12.0, 1260);
    crt_line_cap_step(&cpu, 1.0, 1260);
    EXPECT_EQ(cpu.line_cap, 1080);
    // And 29 fast ones with one slow one: mean 11.5, still too slow.
    for (int i = 0; i < 29; ++i) crt_line_cap_step(&cpu, 5.0, 1080);
    crt_line_cap_step(&cpu, 188.5, 1080);
    EXPECT_EQ(cpu.line_cap, 900);
    // Down to 720 and no further.
    for (int i = 0; i < 30 * 5; ++i) crt_line_cap_step(&cpu, 20.0, cpu.line_cap);
    EXPECT_EQ(cpu.line_cap, 720);
    // Between 6 and 11 ms nothing moves.
    for (int i = 0; i < 30; ++i) crt_line_cap_step(&cpu, 8.0, 720);
    EXPECT_EQ(cpu.line_cap, 720);
    // Fast, but the picture was lower than the cap anyway: no rise.
    for (int i = 0; i < 30; ++i) crt_line_cap_step(&cpu, 3.0, 700);
    EXPECT_EQ(cpu.line_cap, 720);
    // Fast and held down by the cap: up in steps of 180 to 1440, no further.
    for (int i = 0; i < 30 * 6; ++i) crt_line_cap_step(&cpu, 3.0, 2000);
    EXPECT_EQ(cpu.line_cap, 1440);
}

// --- Processor path ----------------------------------------------------------------

// Against the reference, several shapes of picture and output: within the
// precision of the beam and output tables (tests/support/crt_fixture.h).
TEST(CrtCpuPath, FollowsTheFormulas) {
    const Picture noise = noise_picture(37, 29);
    const Picture bars = crt_fixture::colour_bars();
    const struct Case {
        const Picture* src;
        CrtOptions options;
        int w, h;
    } cases[] = {
        {&noise, {kFilterCrt, kShapeSquare, 0}, 131, 97},
        {&noise, {kFilterCrtStrong, kShapeTv, 0}, 200, 90},
        {&noise, {kFilterCrt, kShapeSquare, 2}, 101, 77},
        {&noise, {kFilterSharp, kShapeTv, 0}, 160, 103},
        {&noise, {kFilterSharp, kShapeTv, 0}, 23, 17},  // below 1 x
        {&noise, {kFilterCrt, kShapeSquare, 0}, 30, 20},
        {&bars, {kFilterCrt, kShapeTv, 0}, 1024, 720},
        {&bars, {kFilterCrtStrong, kShapeSquare, 0}, 800, 600},
        {&bars, {kFilterSharp, kShapeTv, 0}, 1100, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(crt_filter_name(c.options.filter)) + " " + crt_shape_name(c.options.shape) + " " +
                     std::to_string(c.src->w) + " x " + std::to_string(c.src->h) + " into " + std::to_string(c.w) +
                     " x " + std::to_string(c.h));
        const CrtDisplay d = crt_display_for(c.options);
        CrtCpu cpu{};
        const std::vector<u32> got = cpu_picture(&cpu, *c.src, d, c.w, c.h);
        const std::vector<u32> want = reference_picture(*c.src, d, c.w, c.h);
        const crt_fixture::Comparison diff = crt_fixture::compare(got, want, c.w, c.h);
        EXPECT_EQ(diff.beyond, 0) << "first at " << diff.first;
        EXPECT_LT(diff.mean, 0.25);
        if (d.sharp_mode) {
            EXPECT_LE(diff.worst, 1);
        }
        // Alpha: opaque inside the content, 0 outside.
        int alpha_wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) alpha_wrong += (got[i] >> 24) != (want[i] >> 24);
        EXPECT_EQ(alpha_wrong, 0);
    }
}

// The rows split into bands differently for each processor count; the
// picture must not depend on where the bands start.
TEST(CrtCpuPath, BandsDoNotShowInThePicture) {
    const Picture bars = crt_fixture::colour_bars();
    for (const CrtOptions& o : {CrtOptions{kFilterCrt, kShapeTv, 0}, CrtOptions{kFilterSharp, kShapeTv, 0}}) {
        const CrtDisplay d = crt_display_for(o);
        CrtCpu one{};
        one.processors = 1;
        const std::vector<u32> single = cpu_picture(&one, bars, d, 997, 733);
        for (int processors : {2, 3, 7, 16, 40}) {
            CrtCpu many{};
            many.processors = processors;
            EXPECT_EQ(cpu_picture(&many, bars, d, 997, 733), single)
                << crt_filter_name(o.filter) << " on " << processors << " processors";
        }
    }
}

TEST(CrtCpuPath, MaskFollowsTheOutputColumn) {
    const Picture grey = crt_fixture::uniform_picture(0xFF808080u);
    const CrtDisplay d = crt_display_for({kFilterCrt, kShapeSquare, 0});
    for (int width : {1025, 1027, 1029}) {
        CrtCpu cpu{};
        const std::vector<u32> px = cpu_picture(&cpu, grey, d, width, 720);
        const ContentRect c = crt_content_rect(d, 256, 240, width, 720);
        int wrong = 0;
        for (int x = c.x; x < c.x + c.w; ++x) {
            const u32 p = px[static_cast<size_t>(c.y + 1) * width + x];
            const int favoured = crt_fixture::channel(p, x % 3);
            const int a = crt_fixture::channel(p, (x + 1) % 3), b = crt_fixture::channel(p, (x + 2) % 3);
            if (!(favoured > a + 20 && a == b)) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "width " << width << ", origin " << c.x;
    }
}

TEST(CrtCpuPath, BlackAroundTheContent) {
    const Picture bars = crt_fixture::colour_bars();
    CrtCpu cpu{};
    const std::vector<u32> px = cpu_picture(&cpu, bars, crt_display_for({kFilterCrt, kShapeSquare, 2}), 1920, 1080);
    const crt_fixture::Placement placed = crt_fixture::check_placement(px, 1920, 1080, {704, 300, 512, 480}, 0u);
    EXPECT_EQ(placed.stray, 0);
    EXPECT_EQ(placed.empty_edges, 0);
}

TEST(CrtCpuPath, TooSmallToFilterGivesBlack) {
    const Picture bars = crt_fixture::colour_bars();
    const Picture thin = crt_fixture::colour_bars(1, 240);
    const CrtDisplay d = crt_display_for({kFilterCrt, kShapeSquare, 0});
    CrtCpu cpu{};
    // A 1 x 1 content, and a source one pixel wide.
    EXPECT_EQ(cpu_picture(&cpu, bars, d, 1, 1), std::vector<u32>(1, 0u));
    EXPECT_EQ(cpu_picture(&cpu, thin, d, 50, 40), std::vector<u32>(50 * 40, 0u));
}

TEST(CrtCpuPath, PlayFiltersEveryFrameAtItsOutputSize) {
    const Picture bars = crt_fixture::colour_bars();
    CrtCpu cpu{};
    const CrtDisplay crt = crt_display_for({kFilterCrt, kShapeTv, 0});
    int w = 0, h = 0;
    // A huge window: the height held to the line cap (1440 at start).
    const u32* px = crt_play_picture(&cpu, crt, 8000, 3000, bars.px.data(), 256, 240, &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 3840);
    EXPECT_EQ(h, 1440);
    EXPECT_EQ(cpu.timing_count, 1);
    // The same source again is filtered again.
    const_cast<u32*>(px)[static_cast<size_t>(720) * w + 1920] = 0x12345678u;
    px = crt_play_picture(&cpu, crt, 8000, 3000, bars.px.data(), 256, 240, &w, &h);
    EXPECT_NE(px[static_cast<size_t>(720) * w + 1920], 0x12345678u);
    EXPECT_EQ(cpu.timing_count, 2);
    // Pictures the filter does not take, and Sharp + Square.
    const Picture wide = crt_fixture::colour_bars(865, 240), tall = crt_fixture::colour_bars(256, 239);
    EXPECT_EQ(crt_play_picture(&cpu, crt, 1024, 768, wide.px.data(), 865, 240, &w, &h), nullptr);
    EXPECT_EQ(crt_play_picture(&cpu, crt, 1024, 768, tall.px.data(), 256, 239, &w, &h), nullptr);
    EXPECT_EQ(crt_play_picture(&cpu, crt_display_for({kFilterSharp, kShapeSquare, 0}), 1024, 768, bars.px.data(), 256,
                               240, &w, &h),
              nullptr);
    EXPECT_EQ(cpu.timing_count, 2);
    // A small window: three times the source.
    ASSERT_NE(crt_play_picture(&cpu, crt, 200, 150, bars.px.data(), 256, 240, &w, &h), nullptr);
    EXPECT_EQ(w, 768);
    EXPECT_EQ(h, 720);
}

// Which OpenGL renderers draw in software, by their GL_RENDERER text.
TEST(CrtPathChoice, SoftwareRenderersAreKnownByName) {
    const struct {
        const char* name;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"GDI Generic", true},
        {"Microsoft Basic Render Driver", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) EXPECT_EQ(crt_gl_renderer_is_software(c.name), c.software) << (c.name ? c.name : "null");
}

// The GPU path is judged on the mean of 60 frame intervals after 60 frames of
// warm-up; a pause starts the count over, and one slow frame is not enough.
TEST(CrtPathChoice, TheGpuPathIsGivenUpOnlyWhenItsMeanFrameIsOverBudget) {
    const double budget = 20.8;
    auto frames = [&](CrtGpuTiming* t, int n, double ms) {
        bool over = false;
        for (int i = 0; i < n; ++i) over = crt_gpu_over_budget(t, ms, budget) || over;
        return over;
    };
    CrtGpuTiming slow{};
    EXPECT_FALSE(frames(&slow, kCrtGpuTimingFrames, 90.0));  // warm-up: shaders compile, caches fill
    EXPECT_TRUE(frames(&slow, kCrtGpuTimingFrames, 30.0));

    CrtGpuTiming steady{};
    EXPECT_FALSE(frames(&steady, 10 * kCrtGpuTimingFrames, 16.7));
    // A few long frames among many on time stay within the budget.
    EXPECT_FALSE(frames(&steady, 5, 60.0) || frames(&steady, kCrtGpuTimingFrames - 5, 16.7));

    CrtGpuTiming paused{};
    frames(&paused, kCrtGpuTimingFrames, 16.7);
    frames(&paused, kCrtGpuTimingFrames - 1, 30.0);
    // The menu opens for a while: the interval across it is no measure.
    EXPECT_FALSE(crt_gpu_over_budget(&paused, 2000.0, budget));
    EXPECT_FALSE(frames(&paused, kCrtGpuTimingFrames - 1, 16.7));
    EXPECT_FALSE(frames(&paused, 1, 16.7));
}

}  // namespace
