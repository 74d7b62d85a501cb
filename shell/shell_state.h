// The state the shell's feature folders share: the options, the on-screen
// message, the flags that say who takes the picture and the input (the menu,
// the splash) and whether the game holds unsaved progress, and the session
// with the save slots, the autosave and the achievements. It sits at the
// bottom of shell/: every feature folder may include it and it includes none
// of them, so a feature reads and sets these here rather than through the
// top (shell.h).
#pragma once

#include <vector>

#include "base/types.h"
#include "session/session.h"
#include "shell/options.h"

// --- The on-screen message --------------------------------------------------
// (drawn into the picture by shell/draw/messages.h)

struct OnScreenMessage {
    char text[192];  // upper-cased when set
    int timer;       // frames left; counted down once per emulated frame
};

// Sets the message (upper-cased, cut to 191 characters) for the given frames.
void message_set(OnScreenMessage& m, const char* text, int frames);
// One emulated frame passed.
void message_tick(OnScreenMessage& m);
bool message_showing(const OnScreenMessage& m);

// --- The shell's state ------------------------------------------------------

struct Shell {
    ShellOptions options;
    OnScreenMessage message;
    bool screenshot_message;  // the message showing is a screenshot's confirmation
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
    Session session;  // slots, autosave, achievements (loaded at the first after_frame)
    std::vector<u32> picture;  // the source picture of this host frame (256 x 240)
};

extern Shell g_shell;

// Sets the on-screen message (upper-cased) for the given emulated frames.
void shell_show_message(const char* text, int frames);
