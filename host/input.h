// Input mapping: once per host frame the keyboard and the open game
// controllers become the two console controller bytes and the seven shortcut
// states, following the bindings in HostSettings. Also the names of keys and
// controller inputs in the settings file, which controller belongs to which
// player, and the one set of open controllers. The bindings' names and
// defaults are in host/controls.h.
//
// PadCode encoding:
//   0            none
//   1..99        one button: button index + 1
//   100..999     an axis direction: 100 + 2 x axis + (1 for +, 0 for -);
//                only axes 0..5 (codes 100..111) take effect
//   1000 and up  a chord: 1000 + mask of buttons that must all be held
#pragma once

#include <string>

#include "host/settings.h"
#include "base/types.h"

union SDL_Event;

constexpr int kMaxControllers = 8;
constexpr int kPadButtons = 21;  // SDL game-controller buttons 0..20
constexpr int kPadAxes = 6;      // left x, left y, right x, right y, left trigger, right trigger
constexpr int kKeyStates = 512;
constexpr int kGuidText = 40;

constexpr PadCode kPadAxisFirst = 100;
constexpr PadCode kPadChordBase = 1000;

// A shortcut bound to an axis fires at half deflection, whatever the
// player's deadzone.
constexpr int kShortcutAxisThreshold = 16384;

struct PadSnapshot {
    u32 buttons;  // bit i: SDL game-controller button i held
    i16 axes[kPadAxes];
    char guid[kGuidText + 1];
};

struct InputSnapshot {
    u8 keys[kKeyStates];  // pressed flag per SDL scancode
    int pad_count;
    PadSnapshot pads[kMaxControllers];
};

struct MappedInput {
    u8 buttons[2];  // controller bytes: A = 0x80 ... Right = 0x01
    bool shortcuts[kShortcutCount];
    int pad_of_player[2];  // index into the open controllers, -1 for none
};

// Console bit of binding i (A first).
constexpr u8 button_bit(int i) { return static_cast<u8>(0x80 >> i); }

// Pure mapping of one snapshot under the settings.
MappedInput map_input(const InputSnapshot& snap, const HostSettings& s);

// Shortcut presses seen among one host frame's events. A key tapped between
// two host frames is already up again when the frame takes its snapshot, so
// its press survives only here.
struct ShortcutTaps {
    bool pressed[kShortcutCount];
};

// Marks the shortcuts that a key-down (not a repeat) or a controller
// button-down event presses under the settings. Axis and chord bindings are
// left to the snapshot.
void note_shortcut_event(const SDL_Event& e, const HostSettings& s, ShortcutTaps* taps);

// The shortcuts that fire on this host frame: each one tapped during the
// frame's events, or held now and not held on the previous frame; at most
// once per frame either way.
void shortcut_edges(const ShortcutTaps& taps, const bool* held_now, const bool* held_before, bool* fire);

// Key names: SDL's scancode names plus a few aliases; "none" is 0.
bool parse_key_name(const char* text, i32* scancode);
std::string key_name(i32 scancode);

// Pad-code texts: SDL's controller button and axis names.
bool parse_pad_code(const char* text, PadCode* code);
std::string pad_code_name(PadCode code);

// ---------------------------------------------------------------------------
// The open controllers (SDL side).

// Closes every open controller and opens each joystick SDL recognises as a
// game controller, up to 8, printing one line for each.
void open_controllers();
void close_controllers();
int open_controller_count();
// Index of the open controller with this joystick instance id, or -1.
int controller_index_of_instance(i32 instance_id);

// The keyboard state and every open controller.
void take_snapshot(InputSnapshot* snap);

// The state of open controller `index` now; false when there is none. The
// host is the one owner of the controllers (it follows hot-plug): the game
// shell's joypad plugin reads the first one through this.
bool controller_state(int index, PadSnapshot* out);
