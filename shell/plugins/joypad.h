// The controller byte the game reads, composed from the mouse, the keyboard
// and the first game controller instead of the console's pad: the pure
// rules (buttons, stick hysteresis, the release gate, mouse-to-picture
// mapping). The plugin that gathers the input from SDL and writes the byte
// into the game lives in shell/plugins.
#pragma once

#include "base/types.h"
#include "host/controls.h"
#include "host/video.h"
#include "machine/ports.h"

// One poll's input, as plain state (filled from SDL, or by tests).
struct PadInput {
    bool focus;             // the window has input focus
    bool pointer_inside;    // the pointer is over the window
    bool mouse_left, mouse_right, mouse_middle;
    bool up, down, left, right;  // arrow keys
    bool space, enter, keypad_enter, tab, escape;
    bool verb_keys[kVerbKeyCount];  // W E R A S D F Z X C V
    bool q;
    bool pad_present;
    bool pad_a, pad_b, pad_x, pad_left_shoulder;
    bool pad_up, pad_down, pad_left, pad_right;
    int stick_x, stick_y;   // -32768..32767
};

// The left stick's four directions with their hysteresis: pressed beyond
// 16000, released below 9000, each direction on its own.
struct StickLatch {
    bool up, down, left, right;
};
constexpr int kStickPress = 16000;
constexpr int kStickRelease = 9000;
void stick_update(StickLatch& latch, int x, int y);

struct PadCompose {
    StickLatch stick;
    bool gate;          // after the menu or splash: 0 until the buttons are let go
    bool mouse_drives;  // the mouse places the game's cursor
    bool context_held;  // the right button or B of a context action is down
};

struct ComposeResult {
    u8 byte;
    bool context_press;  // right button or controller B newly pressed over the picture
    bool direction_used;
};

// The controller byte of one poll. blocked: the menu is open or the splash
// shows. cursor_visible: the game's cursor sprite shows. started: the game
// has taken input once. A right click over a visible cursor is reported as a
// context press instead of a button.
ComposeResult compose_pad(PadCompose& state, const PadInput& in, bool blocked, bool cursor_visible, bool started);

// The picture position (256 x 240) of a renderer-logical position. When the
// shell delivers an already scaled picture, content is where the
// machine picture lies in it; otherwise logical units are picture pixels.
void picture_from_logical(float lx, float ly, bool scaled, const ContentRect& content, int* px, int* py);
