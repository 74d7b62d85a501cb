// The in-game menu's input: keys, controller buttons, the mouse and its
// wheel while the menu is open, and the Escape or controller Back that asks
// for it while closed. Each becomes a move of the selection or an action
// (menu_actions).
#pragma once

union SDL_Event;

// Acts on a key while the menu is open (SDL key codes).
void menu_key(int key);

// An event from the window loop: true when the menu took it.
bool menu_handle_event(const SDL_Event* event);
