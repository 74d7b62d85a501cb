// Pictures and comparisons shared by the CRT filter's unit test and its
// OpenGL test.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/types.h"
#include "host/video.h"

namespace crt_fixture {

struct Picture {
    int w = 0, h = 0;
    std::vector<u32> px;
};

// Colour bars over the top half, then a grey ramp, single-pixel stripes and
// a checkerboard: large flat areas, every brightness, and the finest detail
// the source can hold.
inline Picture colour_bars(int w = 256, int h = 240) {
    static const u32 bars[8] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                                0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000};
    Picture p{w, h, std::vector<u32>(static_cast<size_t>(w) * h)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            u32 c;
            if (y < h / 2) {
                c = bars[x * 8 / w];
            } else if (y < h * 5 / 8) {
                const u32 v = w > 1 ? static_cast<u32>(x * 255 / (w - 1)) : 255u;
                c = 0xFF000000u | v << 16 | v << 8 | v;
            } else if (y < h * 6 / 8) {
                c = (x & 1) ? 0xFFFFFFFFu : 0xFF202020u;
            } else if (y < h * 7 / 8) {
                c = (y & 1) ? 0xFFE08040u : 0xFF103060u;
            } else {
                c = ((x ^ y) & 1) ? 0xFF40C0F0u : 0xFF000000u;
            }
            p.px[static_cast<size_t>(y) * w + x] = c;
        }
    }
    return p;
}

inline Picture uniform_picture(u32 argb, int w = 256, int h = 240) {
    return Picture{w, h, std::vector<u32>(static_cast<size_t>(w) * h, argb)};
}

inline int channel(u32 argb, int ch) { return static_cast<int>((argb >> (16 - 8 * ch)) & 0xFF); }

// Per channel, how far two filtered pictures may differ. The processor path
// looks the beam exponential up in 257 brightness levels (at most 1/512 off
// in brightness, which moves a result by about a tenth of a level) and the
// output curve x^(1/2.2) in 4097 steps of 1/4096. That curve is steep near
// black, so the rounded step is up to 4.3 levels off the exact value below
// level 8, 1.2 below level 16 and 0.82 above; the exact side's own rounding
// to 8 bits adds 0.5.
inline int allowed_difference(int a, int b) {
    const int darker = std::min(a, b);
    if (darker < 8) return 5;
    if (darker < 16) return 2;
    return 1;
}

struct Comparison {
    int worst = 0;        // largest channel difference
    int beyond = 0;       // channels over the allowed difference
    double mean = 0;      // mean channel difference
    std::string first;    // where the first channel over it is
};

// Compares the colour channels of two pictures of the same size.
inline Comparison compare(const std::vector<u32>& a, const std::vector<u32>& b, int w, int h) {
    Comparison r;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const u32 pa = a[static_cast<size_t>(y) * w + x], pb = b[static_cast<size_t>(y) * w + x];
            for (int ch = 0; ch < 3; ++ch) {
                const int ca = channel(pa, ch), cb = channel(pb, ch);
                const int d = std::abs(ca - cb);
                sum += d;
                r.worst = std::max(r.worst, d);
                if (d > allowed_difference(ca, cb)) {
                    if (r.beyond++ == 0) {
                        char text[128];
                        std::snprintf(text, sizeof text, "(%d, %d) channel %d: %d vs %d", x, y, ch, ca, cb);
                        r.first = text;
                    }
                }
            }
        }
    }
    r.mean = w > 0 && h > 0 ? sum / (3.0 * w * h) : 0;
    return r;
}

// Pixels outside the content that are not `black`, and rows or columns at
// the content's edge that are entirely black (the content must reach its
// rectangle; the pictures used have no black border).
struct Placement {
    int stray = 0;
    int empty_edges = 0;
};

inline Placement check_placement(const std::vector<u32>& px, int w, int h, const ContentRect& c, u32 black,
                                 u32 mask = 0xFFFFFFFFu) {
    Placement r;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
            if (!inside && (px[static_cast<size_t>(y) * w + x] & mask) != (black & mask)) ++r.stray;
        }
    }
    auto lit_row = [&](int y) {
        for (int x = c.x; x < c.x + c.w; ++x)
            if (px[static_cast<size_t>(y) * w + x] & 0xFFFFFF) return true;
        return false;
    };
    auto lit_column = [&](int x) {
        for (int y = c.y; y < c.y + c.h; ++y)
            if (px[static_cast<size_t>(y) * w + x] & 0xFFFFFF) return true;
        return false;
    };
    r.empty_edges = !lit_row(c.y) + !lit_row(c.y + c.h - 1) + !lit_column(c.x) + !lit_column(c.x + c.w - 1);
    return r;
}

}  // namespace crt_fixture
