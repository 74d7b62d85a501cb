// The game's plugins at its hook sites: the joypad plugin that replaces the
// game's three controller reads with mouse, keyboard and game-controller
// input (and runs the verb keys, the smart verb and the context action), and
// the cursor speed plugin after the game moved its cursor. (The save
// observer that arms the autosave belongs to the session.) Input comes from SDL unless a test installs its
// own source.
#pragma once

#include "base/types.h"
#include "shell/plugins/cursor_speed.h"
#include "shell/plugins/joypad.h"
#include "shell/plugins/verbs.h"

// The pointer for one poll: its picture position when it is over the
// picture (absolute mode), and its motion in picture units (relative mode).
struct PointerInput {
    bool known;
    int x, y;
    float dx, dy;
};

using PluginInputSource = void (*)(PadInput* in, PointerInput* pointer, bool relative);

struct PluginState {
    PadCompose pad;
    KeyVerbs keys;
    SmartVerb smart;
    ContextAction context;
    WheelSum wheel;
    CursorSpeed speed;
    u32 polls;
    u8 logged_byte;             // the controller byte of the last poll, for the log
    bool pointer_known;
    int pointer_x, pointer_y;   // last absolute pointer position seen
    int mouse_x, mouse_y;       // the cursor position the mouse gives
    float rel_x, rel_y;         // the relative-mode cursor
    bool relative;              // relative mode is on
    u8 verb_display;            // the verb the sentence line is meant to show
    // SDL side.
    bool raised;
    int rect_frames;
    int rect_x, rect_y, rect_w, rect_h;
};

extern PluginState g_plugins;

// Registers the four plugins at their game-module sites and enables them.
void plugins_register();

// Replaces the SDL input (null: back to SDL); resets the plugin state.
void plugins_set_input_source(PluginInputSource source);

// Around frames run ahead (RunAheadCalls): keep, then put back, what the
// plugins hold outside the machine (their state, the game-started and
// unsaved-progress flags).
void plugins_run_ahead_begin(void* user);
void plugins_run_ahead_end(void* user);
void plugins_reset();

// The callbacks, as the hook sites call them.
int joypad_plugin(u16 address);
int cursor_speed_plugin(u16 address);

// After a restore: the verb the sentence line shows, from work RAM.
void plugins_state_restored();

// Wheel steps from the window loop (menu closed), and the frame tick that
// applies them to the inventory.
void plugins_wheel(int steps);
void plugins_after_frame();

// While a context action or its click is in progress the menu stays shut.
bool plugins_context_busy();

// The play area on screen now (for the cursor clamp and popups).
bool plugins_play_area(struct PlayArea* out);
