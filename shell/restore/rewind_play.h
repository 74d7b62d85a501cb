// Rewind in play. While the rewind shortcut is held (menu closed, splash
// over) the game runs backwards through the ring's states; each one stays up
// for `interval` host frames, so the past plays back at the pace it was
// played. No emulated frame runs meanwhile, so the game makes no sound. On
// release the game goes on from the state shown, after the shell's
// after-load steps, with the game's own save data as it was when rewinding
// began (a save is never undone) and unsaved progress set.
#pragma once

#include <vector>

#include "base/types.h"
#include "run/rewind.h"

struct RewindPlay {
    RewindRing ring;
    bool enabled = true;
    bool active = false;  // the shortcut is held and the game goes back
    int shown_for = 0;    // host frames the shown state has been up
    std::vector<u8> save_data;  // the game's own save data when rewinding began
    bool save_data_kept = false;
};

extern RewindPlay g_rewind;

// The [Rewind] settings; a disabled rewind takes no states and drops those
// it held.
void rewind_play_settings(RewindPlay& p, bool enabled, int depth, int interval);

// One emulated frame in play has run (menu closed, splash over): a state is
// taken every `interval` of them.
void rewind_play_after_frame(RewindPlay& p);

// One host frame with the shortcut held or not; `allowed` when the game is
// in play. True when this host frame shows a state from the ring instead of
// running the game. With an empty ring nothing happens.
bool rewind_play_host_frame(RewindPlay& p, bool held, bool allowed);
