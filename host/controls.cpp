#include "host/controls.h"

// Written into every config.ini: players' files hold this text, so a change
// here changes their files on the next write (harmless, but say so).
const char* const kFixedControlsNote =
    "# Dusk Abbey does not use the [Keyboard.Player1], [Keyboard.Player2],\n"
    "# [Gamepad.Player1] and [Gamepad.Player2] sections below: changing them has\n"
    "# no effect in this game. Its controls are fixed:\n"
    "#   mouse, arrow keys, pad d-pad or left stick: move the cursor\n"
    "#   left button or pad A: act; right button or pad B: the object's own verb\n"
    "#   Space, Return, middle button or pad left shoulder: Start\n"
    "#   Tab or pad X: Select\n"
    "#   W E R A S D F Z X C V: choose a verb; Q held: listen; wheel: inventory\n"
    "# The [Keyboard.Shortcuts] and [Gamepad.Shortcuts] sections do apply.\n";

MenuMove menu_move_of_key(SDL_Keycode key) {
    for (const MenuKey& k : kMenuKeys)
        if (k.key == key) return k.move;
    return MenuMove::None;
}

SDL_Keycode menu_key_of_button(int button) {
    for (const MenuButton& b : kMenuButtons)
        if (b.button == button) return b.key;
    return 0;
}
