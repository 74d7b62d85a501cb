// The 512-entry system palette: for each 6-bit colour and each combination of
// the three emphasis bits, the 2C02's composite signal is sampled at twelve
// phases of the colour subcarrier and decoded to RGB.
//
// A colour's hue h (0..15) selects during which six of the twelve phases the
// signal sits at its high level; its level l (0..3) selects the two voltages.
// Emphasis attenuates the signal during the half of the subcarrier cycle that
// belongs to its colour.
#include "machine/palette.h"

#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr double kHigh[4] = {1.094, 1.506, 1.962, 1.962};
constexpr double kLow[4] = {0.350, 0.518, 0.962, 1.550};
constexpr double kBlack = 0.518;     // blanking level
constexpr double kSpan = 1.444;      // blanking to white
constexpr double kEmphasis = 0.746;  // attenuation while an emphasis bit is active

u32 channel(double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 255;
    return static_cast<u32>(x * 255 + 0.5);
}

u32 entry(int index) {
    const int hue = index & 15;
    const int level = (index >> 4) & 3;
    const int emphasis = index >> 6;
    double high = kHigh[level], low = kLow[level];
    if (hue == 0) low = high;              // greys at the high level
    if (hue == 13) high = low;             // greys at the low level
    if (hue >= 14) high = low = kBlack;    // black
    double y = 0, u = 0, v = 0;
    for (int k = 0; k < 12; ++k) {
        double signal = ((hue + k) % 12 < 6) ? high : low;
        const bool attenuated = ((emphasis & 1) && k < 6) || ((emphasis & 2) && (k + 4) % 12 < 6) ||
                                ((emphasis & 4) && (k + 8) % 12 < 6);
        if (attenuated) signal *= kEmphasis;
        const double s = (signal - kBlack) / kSpan;
        const double a = (k - 0.5) * std::numbers::pi / 6;
        y += s;
        u += s * std::cos(a);
        v -= s * std::sin(a);
    }
    y /= 12;
    u /= 6;
    v /= 6;
    const double r = y + 1.14 * v;
    const double g = y - 0.395 * u - 0.581 * v;
    const double b = y + 2.032 * u;
    return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

}  // namespace

const u32* system_palette() {
    // Built on first use (the first power-on asks for it) and kept.
    static const std::array<u32, 512> table = [] {
        std::array<u32, 512> t{};
        for (int i = 0; i < 512; ++i) t[i] = entry(i);
        return t;
    }();
    return table.data();
}
