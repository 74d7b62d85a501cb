// The game shell's per-frame work without a window, for `cyc-headless
// --shell DIR`: the session (achievements and the autosave after the game's
// own save) with the record file, slot and thumbnail files in DIR. No
// splash, no menu, no update check, and no desktop controls (the script's
// pads reach the game directly).
#pragma once

#include <string>
#include <vector>

#include "session/session.h"

struct HeadlessShell {
    Session session;
    struct Unlock {
        u32 frame;  // the emulated frame (counted from 0) after which it was earned
        int row;
    };
    std::vector<Unlock> earned;  // in the order of the announcements
    int unlocks = 0;    // rows earned during the run
    int autosaves = 0;  // slot files written during the run
};

// After the image is loaded: the files' folder (created when missing), the
// achievement table for the loaded release and its records, the save
// observer at the game's hook site. False with the reason in *error.
bool headless_shell_start(HeadlessShell& shell, const std::string& dir, std::string* error);

// After each emulated frame.
void headless_shell_frame(HeadlessShell& shell);

// At the end of the run: a failed achievement save is tried once more. True
// when every record earned is in the file.
bool headless_shell_finish(HeadlessShell& shell);
