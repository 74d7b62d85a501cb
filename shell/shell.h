// The game shell's core: the one ShellHooks table through which the shell
// joins the window loop, the state its parts share (options, the on-screen
// message, unsaved progress, the session with the save slots, the autosave
// and the achievements), and the order in which each hook consults the parts.
#pragma once

#include <vector>

#include "base/types.h"
#include "host/shell_hooks.h"
#include "session/session.h"
#include "shell/draw/messages.h"
#include "shell/options.h"
#include "shell/sound/sound.h"

struct Shell {
    ShellOptions options;
    OnScreenMessage message;
    bool popup_centred;     // the achievement popup showing is centred on the picture
    bool started;           // the first after_frame has run
    bool unsaved_progress;  // the player did something the game has not saved
    bool exiting;           // a quit that must no longer be refused
    bool game_started;      // the game has taken the player's input once
    bool menu_open;         // the in-game menu shows (it takes over input and picture)
    bool splash_showing;    // the splash takes over picture, sound and input
    // An event of this host frame skipped the splash: that key-down does
    // only that, so the frame's shortcuts are not acted on.
    bool splash_skipped;
    SfxMask sfx_mask;       // the channels the game's current effect plays on
    ShellSounds sounds;     // the jingle and the achievement chime
    Session session;  // slots, autosave, achievements (loaded at the first after_frame)
    std::vector<u32> picture;  // the source picture of this host frame (256 x 240)
};

extern Shell g_shell;

// The table handed to the host; the program installs it before program entry.
const ShellHooks& shell_hooks();
void shell_install();

// Registers the shell's plugins and the session's save observer at the
// game's hook sites (static start-up, before the hook-site check).
void shell_register_plugins();

// False while something the player started must finish before the in-game
// menu may open (a context action and its click).
bool shell_menu_may_open();

// Sets the on-screen message (upper-cased) for the given emulated frames.
void shell_show_message(const char* text, int frames);

// Music or Sound FX volume changed: every channel's gain follows.
void shell_apply_volumes();

// An achievement was unlocked: its chime starts from the beginning.
void shell_play_achievement_sound();

// The CRT filter's display set-up from the current options.
void shell_apply_display_setup();
