/*
 * Turns the scroll state recorded for each screen line into the rectangle the room covers, then
 * clamps positions to it. The first qualifying line alone decides the left and right edges.
 */
#include "session/play_area.h"

#include <algorithm>

namespace {

int line_bg_y(const LineRecord& r) {
    int y = ((r.v >> 12) & 7) + ((r.v >> 5) & 31) * 8 + ((r.v & 0x800) ? 240 : 0);
    if (y >= 240) y -= 240;
    // Coarse rows 30 and 31 of the second nametable still exceed 239 after the subtraction.
    if (y >= 240) y = 0;
    return y;
}

int line_bg_x(const LineRecord& r) {
    const int coarse_x = (r.v & 31) | ((r.v >> 10) & 1) << 5;
    return ((coarse_x * 8 - 16) & 511) | (r.scroll & 7);
}

constexpr u8 kMaskShowBg8 = 0x02;
constexpr u8 kMaskShowBg = 0x08;

}  // namespace

bool play_area_query(const LineRecord* lines, u8 room_shown, u8 room_width, PlayArea* out) {
    if (room_shown == 0 || room_width < 1 || room_width > 62) return false;
    int first = -1, last = -1;
    for (int line = 0; line < kScreenHeight; ++line) {
        const LineRecord& r = lines[line];
        if (!(r.mask & kMaskShowBg)) continue;
        const int y = line_bg_y(r);
        if (y < 32 || y > 159) continue;
        if (first < 0) first = line;
        last = line;
    }
    if (first < 0) return false;
    const LineRecord& r = lines[first];
    const int d = line_bg_x(r);
    const bool bg8_clear = !(r.mask & kMaskShowBg8);
    // With d = 12 the room starts at column 4, or at 8 when the left eight columns are blanked; a
    // width of 20 then ends at 160 - 12 + 16 - 1 = 163.
    const int left = (16 - d <= 7 && bg8_clear) ? 8 : std::max(0, 16 - d);
    const int right = std::min(8 * room_width - d + 16, 256) - 1;
    if (left >= right) return false;
    *out = {first, last, left, right};
    return true;
}

void play_area_clamp(const PlayArea& area, int* x, int* y) {
    if (*y < area.first_line) *y = area.first_line;
    if (*y <= area.last_line) *x = std::clamp(*x, area.left, area.right);
}
