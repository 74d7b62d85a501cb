// The game shell's top: the one ShellHooks table through which the shell
// joins the window loop, and the order in which each hook consults the
// feature folders (menu, crt, draw, plugins, sound, restore, update). The
// state the features share lives below them in shell/shell_state.h.
#pragma once

#include "host/shell_hooks.h"
#include "shell/shell_state.h"

// The table handed to the host; the program installs it before program entry.
const ShellHooks& shell_hooks();
void shell_install();

// Registers the shell's plugins and the session's save observer at the
// game's hook sites (static start-up, before the hook-site check).
void shell_register_plugins();

// False while something the player started must finish before the in-game
// menu may open (a context action and its click).
bool shell_menu_may_open();
