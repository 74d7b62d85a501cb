// Every key and controller input the game uses, in one place. A key takes one
// of three routes, and each has its table here:
//   - the bindings (config.ini's [Keyboard.PlayerN], [Gamepad.PlayerN]): the
//     names written in the file and their defaults; host/input turns them into
//     the controller byte the console reads at $4016/$4017;
//   - the shortcuts ([Keyboard.Shortcuts], [Gamepad.Shortcuts], and F9 for the
//     picture filter, which has no binding): the host turns them into edges
//     and the shell acts on them; they never reach the game;
//   - the fixed controls of the joypad plugin, which answers the hooked
//     game's controller read with the mouse, these keys and the first
//     controller, and the in-game menu's keys and controller buttons.
// Names in config.ini are stored by players' files: they never change.
#pragma once

#include <SDL_gamecontroller.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include "base/types.h"
#include "host/input.h"
#include "host/settings.h"

// --- Pad codes ----------------------------------------------------------------

constexpr PadCode pad_button(SDL_GameControllerButton b) { return static_cast<PadCode>(b) + 1; }
constexpr PadCode pad_chord(SDL_GameControllerButton a, SDL_GameControllerButton b) {
    return kPadChordBase + static_cast<PadCode>((1u << a) | (1u << b));
}

// --- Bindings -------------------------------------------------------------------

// One bindable input: its key in config.ini and its default binding.
struct BoundControl {
    const char* name;
    SDL_Scancode key;  // SDL_SCANCODE_UNKNOWN (0) for none
    PadCode pad;       // 0 for none
};

// The console's buttons in controller-bit order (A = 0x80 first). Player 1's
// defaults; player 2 has no keys and the same controller buttons.
constexpr BoundControl kButtonControls[kButtonCount] = {
    {"a", SDL_SCANCODE_Z, pad_button(SDL_CONTROLLER_BUTTON_A)},
    {"b", SDL_SCANCODE_X, pad_button(SDL_CONTROLLER_BUTTON_X)},
    {"select", SDL_SCANCODE_BACKSLASH, pad_button(SDL_CONTROLLER_BUTTON_BACK)},
    {"start", SDL_SCANCODE_RETURN, pad_button(SDL_CONTROLLER_BUTTON_START)},
    {"up", SDL_SCANCODE_UP, pad_button(SDL_CONTROLLER_BUTTON_DPAD_UP)},
    {"down", SDL_SCANCODE_DOWN, pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN)},
    {"left", SDL_SCANCODE_LEFT, pad_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT)},
    {"right", SDL_SCANCODE_RIGHT, pad_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)},
};

// In Shortcut order (host/settings.h). The controller's chords start with
// Back so that the two stick presses stay free for play.
constexpr BoundControl kShortcutControls[kShortcutCount] = {
    {"disk", SDL_SCANCODE_D, pad_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)},
    {"menu", SDL_SCANCODE_ESCAPE, pad_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)},
    {"fast_forward", SDL_SCANCODE_UNKNOWN, 0},
    {"screenshot", SDL_SCANCODE_F12, 0},
    {"fullscreen", SDL_SCANCODE_F11, 0},
    {"state_menu", SDL_SCANCODE_F7, pad_chord(SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_LEFTSTICK)},
    {"rewind", SDL_SCANCODE_F8, pad_chord(SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_RIGHTSTICK)},
};

// Other spellings the reader accepts for a key, beside SDL's scancode names.
struct KeyAlias {
    const char* name;
    SDL_Scancode key;
};
constexpr KeyAlias kKeyAliases[] = {
    {"enter", SDL_SCANCODE_RETURN}, {"esc", SDL_SCANCODE_ESCAPE},  {"lshift", SDL_SCANCODE_LSHIFT},
    {"rshift", SDL_SCANCODE_RSHIFT}, {"lctrl", SDL_SCANCODE_LCTRL}, {"rctrl", SDL_SCANCODE_RCTRL},
};

// The stick that doubles as the d-pad, for the bindings and the plugin alike.
constexpr SDL_GameControllerAxis kStickAxisX = SDL_CONTROLLER_AXIS_LEFTX;
constexpr SDL_GameControllerAxis kStickAxisY = SDL_CONTROLLER_AXIS_LEFTY;

// F9 steps through the picture filters, menu open or closed; it has no
// binding.
constexpr SDL_Keycode kFilterKey = SDLK_F9;

// --- The joypad plugin's fixed controls -------------------------------------------

// The plugin's keys are fixed, not bindable: the verb keys, the context
// action and the release gate need to know which key is which.
constexpr int kVerbKeyCount = 11;

struct VerbKey {
    SDL_Scancode key;
    u8 verb;  // the game's verb number
};
constexpr VerbKey kVerbKeys[kVerbKeyCount] = {
    {SDL_SCANCODE_W, 1},  {SDL_SCANCODE_E, 14}, {SDL_SCANCODE_R, 7},  {SDL_SCANCODE_A, 10},
    {SDL_SCANCODE_S, 2},  {SDL_SCANCODE_D, 11}, {SDL_SCANCODE_F, 4},  {SDL_SCANCODE_Z, 3},
    {SDL_SCANCODE_X, 13}, {SDL_SCANCODE_C, 12}, {SDL_SCANCODE_V, 5},
};

struct PluginKeys {
    SDL_Scancode up, down, left, right;             // move the cursor
    SDL_Scancode start, start_alt, start_keypad;    // Start
    SDL_Scancode select;                            // Select
    SDL_Scancode escape;                            // holds the release gate like a button
    SDL_Scancode listen;                            // held: the listen verb
};
constexpr PluginKeys kPluginKeys = {
    SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT,     SDL_SCANCODE_RIGHT,
    SDL_SCANCODE_SPACE,  SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_TAB,
    SDL_SCANCODE_ESCAPE, SDL_SCANCODE_Q,
};

struct PluginButtons {
    SDL_GameControllerButton act;      // A
    SDL_GameControllerButton verb;     // the object's own verb (right click)
    SDL_GameControllerButton select;   // Select
    SDL_GameControllerButton start;    // Start
    SDL_GameControllerButton up, down, left, right;
};
constexpr PluginButtons kPluginButtons = {
    SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};

// The comment written above the players' bindings in config.ini: the
// bindings do not reach this game, and what its controls are (the tables
// above, in words).
extern const char* const kFixedControlsNote;

// --- The in-game menu ------------------------------------------------------------

enum class MenuMove : int { None = 0, Up, Down, Activate, Back, Left, Right };

struct MenuKey {
    SDL_Keycode key;
    MenuMove move;
};
constexpr MenuKey kMenuKeys[] = {
    {SDLK_UP, MenuMove::Up},        {SDLK_DOWN, MenuMove::Down},      {SDLK_RETURN, MenuMove::Activate},
    {SDLK_SPACE, MenuMove::Activate}, {SDLK_KP_ENTER, MenuMove::Activate}, {SDLK_ESCAPE, MenuMove::Back},
    {SDLK_LEFT, MenuMove::Left},    {SDLK_RIGHT, MenuMove::Right},
};

// A controller button acts in the menu as the key it stands for. Every
// button that opens a system menu on some controller (Back, Guide, Start,
// Misc, the touchpad) is Escape, so the menu opens from any of them.
struct MenuButton {
    SDL_GameControllerButton button;
    SDL_Keycode key;
};
constexpr MenuButton kMenuButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, SDLK_RETURN},         {SDL_CONTROLLER_BUTTON_B, SDLK_ESCAPE},
    {SDL_CONTROLLER_BUTTON_BACK, SDLK_ESCAPE},      {SDL_CONTROLLER_BUTTON_GUIDE, SDLK_ESCAPE},
    {SDL_CONTROLLER_BUTTON_START, SDLK_ESCAPE},     {SDL_CONTROLLER_BUTTON_MISC1, SDLK_ESCAPE},
    {SDL_CONTROLLER_BUTTON_TOUCHPAD, SDLK_ESCAPE},  {SDL_CONTROLLER_BUTTON_DPAD_UP, SDLK_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDLK_DOWN},   {SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDLK_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDLK_RIGHT},
};

// What a key does in the menu; MenuMove::None for a key it ignores.
MenuMove menu_move_of_key(SDL_Keycode key);
// The key a controller button stands for in the menu, 0 for none.
SDL_Keycode menu_key_of_button(int button);
