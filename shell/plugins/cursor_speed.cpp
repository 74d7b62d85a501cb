/*
 * Compares the cursor with its remembered position and adds a percentage-based share of the
 * movement, carrying fractions over; a call with no remembered position only clamps and remembers.
 */
#include "shell/plugins/cursor_speed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

void cursor_speed_step(CursorSpeed& s, int pad_speed, int* x, int* y) {
    if (s.known) {
        // Larger jumps are the game placing its cursor (a room change), not
        // movement to scale.
        const int dx = std::abs(*x - s.x) <= 11 ? *x - s.x : 0;
        const int dy = std::abs(*y - s.y) <= 11 ? *y - s.y : 0;
        if (dx != 0 || dy != 0) {
            const double factor = pad_speed / 100.0 - 1.0;
            s.carry_x += factor * dx;
            s.carry_y += factor * dy;
            // At 150 percent a move of 3 carries 1.5: 1 is added, 0.5 stays, and the next 3 adds
            // 2.
            const double whole_x = std::trunc(s.carry_x);
            const double whole_y = std::trunc(s.carry_y);
            s.carry_x -= whole_x;
            s.carry_y -= whole_y;
            *x += static_cast<int>(whole_x);
            *y += static_cast<int>(whole_y);
        }
    }
    *x = std::clamp(*x, kCursorMinX, kCursorMaxX);
    *y = std::clamp(*y, kCursorMinY, kCursorMaxY);
    s.known = true;
    // Stored after scaling and clamping, so the next difference does not count them again.
    s.x = *x;
    s.y = *y;
}
