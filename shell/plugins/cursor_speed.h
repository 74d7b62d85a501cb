// PadSpeed: the game's own cursor movement (arrow keys, d-pad) scaled by a
// percentage, with the fraction carried from frame to frame.
#pragma once

struct CursorSpeed {
    bool known;       // a position was remembered
    int x, y;         // the position after the last call
    double carry_x, carry_y;
};

constexpr int kCursorMinX = 16, kCursorMaxX = 239;
constexpr int kCursorMinY = 35, kCursorMaxY = 222;

// The game moved its cursor to (*x, *y); adds (speed / 100 - 1) of that
// movement (per axis, a move within -11..11; nothing when neither moved), clamps, and
// remembers the result.
void cursor_speed_step(CursorSpeed& state, int pad_speed, int* x, int* y);
