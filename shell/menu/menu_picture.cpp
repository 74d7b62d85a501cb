#include "shell/menu/menu_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/video.h"
#include "shell/crt/crt_filter.h"
#include "shell/draw/canvas.h"
#include "shell/menu/menu_draw.h"
#include "shell/menu/menu_layout.h"
#include "shell/menu/menu_page.h"

namespace {

// The Sharp picture is drawn at the output's size every frame the menu is
// open, and darkening the frozen picture to that size was most of the cost.
// While the output's size and the darkness stay, the last frame's picture is
// kept and only what its panel covered is darkened again before the new
// panel is drawn.
struct SharpCache {
    int w = 0, h = 0, brightness = -1;
    bool valid = false;  // g_menu.composed holds the darkened picture + one draw
    PanelRect covered[2] = {};  // what that draw painted over, in grid units
    int covered_count = 0;
};

SharpCache g_sharp;

struct PixelRect {
    int x0, y0, x1, y1;
};

PixelRect to_pixels(const PanelRect& r, int s, int gx, int gy, int w, int h) {
    return {std::clamp(gx + r.x * s, 0, w), std::clamp(gy + r.y * s, 0, h), std::clamp(gx + (r.x + r.w) * s, 0, w),
            std::clamp(gy + (r.y + r.h) * s, 0, h)};
}

bool contains(const PixelRect& outer, const PixelRect& inner) {
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

}  // namespace

const u32* menu_picture(int* width, int* height) {
    if (!g_menu.open) return nullptr;
    int rw = 256, rh = 240;
    menu_output_size(&rw, &rh);
    return menu_picture_sharp(rw, rh, width, height);
}

void menu_picture_invalidate() { g_sharp.valid = false; }

MenuPictureSize menu_picture_size(int rw, int rh) {
    MenuPictureSize m{};
    if (rw < 256 || rh < 240) {
        // Smaller than the grid: drawn at three times the grid, as the
        // filters do for such a window, and the host shows it scaled down.
        m.w = 768;
        m.h = 720;
    } else {
        m.w = std::min(rw, kMenuPictureMax);
        m.h = std::min(rh, kMenuPictureMax);
    }
    m.s = std::max(1, m.h / 240);
    if (m.w / 256 < m.s) m.s = m.w / 256;
    m.gx = (m.w - 256 * m.s) / 2;
    m.gy = (m.h - 240 * m.s) / 2;
    return m;
}

namespace {

// The frozen picture darkened and placed in the output exactly as play
// places the running picture: the same content rectangle, whole factors and
// Scale cap with Sharp, the TV shape's sharp scaler, the CRT look with the
// CRT filters. Recomputed only when the output, the darkness or the display
// set-up change; a menu frame copies from it.
struct Backdrop {
    std::vector<u32> pixels;
    std::vector<u32> dimmed;  // the darkened source, for the filters
    int w = 0, h = 0, brightness = -1, filter = -1, shape = -1, scale = -1;
    bool valid = false;
};

Backdrop g_backdrop;

void build_backdrop(int w, int h, int brightness) {
    Backdrop& b = g_backdrop;
    const CrtDisplay& d = g_crt_display;
    if (b.valid && b.w == w && b.h == h && b.brightness == brightness && b.filter == d.filter &&
        b.shape == d.shape && b.scale == d.integer_factor)
        return;
    const int fw = g_menu.frozen_w, fh = g_menu.frozen_h;
    b.pixels.assign(static_cast<size_t>(w) * h, 0xFF000000u);
    b.dimmed.resize(static_cast<size_t>(fw) * fh);
    blit_scaled_dimmed(b.dimmed.data(), fw, fh, g_menu.frozen.data(), fw, fh, brightness);
    if (crt_filter_active(d) && crt_source_accepted(fw, fh)) {
        crt_cpu_frame(&g_crt_cpu, d, b.pixels.data(), w, h, b.dimmed.data(), fw, fh);
    } else {
        // Sharp with square pixels: the host's whole-factor scaling, capped
        // by the Scale option, done here.
        const ContentRect r = crt_content_rect(d, fw, fh, w, h);
        Canvas canvas{b.pixels.data(), w, h};
        blit_scaled(canvas, r.x, r.y, r.w, r.h, b.dimmed.data(), fw, fh);
    }
    for (u32& px : b.pixels) px |= 0xFF000000u;
    b.w = w;
    b.h = h;
    b.brightness = brightness;
    b.filter = d.filter;
    b.shape = d.shape;
    b.scale = d.integer_factor;
    b.valid = true;
    g_sharp.valid = false;
}

void copy_backdrop_part(u32* out, int w, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        std::memcpy(out + static_cast<size_t>(y) * w + x0, g_backdrop.pixels.data() + static_cast<size_t>(y) * w + x0,
                    static_cast<size_t>(x1 - x0) * sizeof(u32));
}

}  // namespace

const u32* menu_picture_sharp(int rw, int rh, int* width, int* height) {
    const int brightness = (g_menu.page == kPageSave || g_menu.page == kPageLoad) ? 90 : 170;
    rw = std::clamp(rw, 1, 8192);
    rh = std::clamp(rh, 1, 8192);
    const MenuPictureSize m = menu_picture_size(rw, rh);
    const int w = m.w, h = m.h, s = m.s, gx = m.gx, gy = m.gy;
    const size_t count = static_cast<size_t>(w) * h;
    if (g_menu.frozen.empty() || g_menu.frozen_w <= 0 || g_menu.frozen_h <= 0) {
        g_menu.frozen.assign(256 * 240, 0xFF000000u);
        g_menu.frozen_w = 256;
        g_menu.frozen_h = 240;
    }
    if (!g_sharp.valid) g_backdrop.valid = false;
    build_backdrop(w, h, brightness);

    PanelRect covered[2];
    const int covered_count = menu_covered_rects(covered, s);
    if (!g_sharp.valid || g_sharp.w != w || g_sharp.h != h || g_sharp.brightness != brightness ||
        g_menu.composed.size() != count) {
        g_menu.composed = g_backdrop.pixels;
    } else {
        // The new draw paints over its own rectangles completely; of the last
        // draw's, only what lies outside them needs the backdrop back.
        PixelRect now[2];
        for (int i = 0; i < covered_count; ++i) now[i] = to_pixels(covered[i], s, gx, gy, w, h);
        for (int i = 0; i < g_sharp.covered_count; ++i) {
            const PixelRect before = to_pixels(g_sharp.covered[i], s, gx, gy, w, h);
            bool painted_over = false;
            for (int j = 0; j < covered_count; ++j) painted_over = painted_over || contains(now[j], before);
            if (!painted_over)
                copy_backdrop_part(g_menu.composed.data(), w, before.x0, before.y0, before.x1, before.y1);
        }
    }
    Canvas canvas{g_menu.composed.data(), w, h};
    menu_draw(canvas, s, gx, gy);
    g_sharp.valid = true;
    g_sharp.w = w;
    g_sharp.h = h;
    g_sharp.brightness = brightness;
    g_sharp.covered[0] = covered[0];
    g_sharp.covered[1] = covered[1];
    g_sharp.covered_count = covered_count;
    // The host scales the picture to the window when they differ; pointer
    // positions arrive in the picture's pixels through its logical size.
    g_menu.out_w = w;
    g_menu.out_h = h;
    g_menu.grid_scale = s;
    g_menu.grid_x = gx;
    g_menu.grid_y = gy;
    *width = w;
    *height = h;
    return g_menu.composed.data();
}
