/*
 * Merges one poll's input into a single controller byte without calling SDL or touching game
 * memory. compose_pad updates the stick latches first, then either holds everything back behind
 * the gate or turns mouse, keys and pad into bits. The caller must keep PadCompose between polls,
 * because the latches, the gate and the context press edge depend on the previous poll.
 * picture_from_logical stands apart and keeps no state.
 */
#include "shell/plugins/joypad.h"

#include <cmath>

namespace {

// Between the two thresholds no test fires and the old state stays: a stick pushed to 17000
// latches, still holds at 12000 and lets go at 8999.
void latch_axis(bool& negative, bool& positive, int value) {
    if (value < -kStickPress) negative = true;
    if (value > -kStickRelease) negative = false;
    if (value > kStickPress) positive = true;
    if (value < kStickRelease) positive = false;
}

}  // namespace

void stick_update(StickLatch& latch, int x, int y) {
    latch_axis(latch.left, latch.right, x);
    latch_axis(latch.up, latch.down, y);
}

ComposeResult compose_pad(PadCompose& s, const PadInput& in, bool blocked, bool cursor_visible, bool started) {
    ComposeResult r{};
    // Runs before the early returns so the latches follow the stick even while blocked; an absent
    // pad counts as centred, which frees directions it left latched.
    stick_update(s.stick, in.pad_present ? in.stick_x : 0, in.pad_present ? in.stick_y : 0);
    if (blocked) {
        s.gate = true;
        return r;
    }
    const bool mouse_left = in.pointer_inside && in.mouse_left;
    const bool mouse_right = in.pointer_inside && in.mouse_right;
    const bool mouse_middle = in.pointer_inside && in.mouse_middle;
    const bool pad_a = in.pad_present && in.pad_a;
    const bool pad_b = in.pad_present && in.pad_b;
    const bool pad_shoulder = in.pad_present && in.pad_left_shoulder;
    if (s.gate) {
        // A button still down from the menu or the splash must not reach the
        // game as a fresh press.
        const bool held = in.mouse_left || in.mouse_right || in.mouse_middle || pad_a || pad_b || pad_shoulder ||
                          in.enter || in.space || in.escape || in.keypad_enter;
        if (held) return r;
        s.gate = false;
    }

    u8 c = 0;
    if (mouse_left || pad_a) c |= kPadA;
    const bool secondary = mouse_right || pad_b;
    if (secondary) {
        if (cursor_visible) {
            // context_held still has the previous poll's value here, so a held button reports one
            // press.
            r.context_press = !s.context_held;
        } else {
            c |= started ? kPadA : kPadStart;
        }
    }
    s.context_held = secondary && cursor_visible;
    if (in.space || in.enter || mouse_middle || pad_shoulder) c |= kPadStart;
    if (in.tab || (in.pad_present && in.pad_x)) c |= kPadSelect;

    const bool pad = in.pad_present;
    const bool up = in.up || (pad && in.pad_up) || s.stick.up;
    const bool down = in.down || (pad && in.pad_down) || s.stick.down;
    const bool left = in.left || (pad && in.pad_left) || s.stick.left;
    const bool right = in.right || (pad && in.pad_right) || s.stick.right;
    if (up) c |= kPadUp;
    if (down) c |= kPadDown;
    if (left) c |= kPadLeft;
    if (right) c |= kPadRight;
    r.direction_used = up || down || left || right;
    if (r.direction_used) s.mouse_drives = false;
    r.byte = c;
    return r;
}

void picture_from_logical(float lx, float ly, bool scaled, const ContentRect& content, int* px, int* py) {
    if (scaled && content.w > 0 && content.h > 0) {
        // With content.x 32 and content.w 512, lx 288 gives (288 - 32) * 256 / 512 = 128.
        lx = (lx - static_cast<float>(content.x)) * 256.0f / static_cast<float>(content.w);
        ly = (ly - static_cast<float>(content.y)) * 240.0f / static_cast<float>(content.h);
    }
    *px = static_cast<int>(std::floor(lx));
    *py = static_cast<int>(std::floor(ly));
}
