// The shell's after-load step: whatever restored a state (a slot load, the
// menu's snapshot, a rewind, the end of the splash) calls it directly so
// that the game's own save data is never rolled back and the plugins follow
// the restored work RAM.
#pragma once

void shell_after_load();
