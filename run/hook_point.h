// The hook-point test of the frame loop: one bit per CPU address marks the
// addresses where registered plugins want to run before the game's code.
#pragma once

#include "machine/types.h"

struct HookState {
    bool active;         // any hook registered and enabled
    i32 suppressed;      // address whose hook just declined (runs the game's code once), or -1
    u8 site_map[8192];   // bit (pc & 7) of byte pc >> 3
};

extern HookState g_hooks;

inline bool hook_is_point(u16 pc) {
    return ((g_hooks.site_map[pc >> 3] >> (pc & 7)) & 1) && pc != g_hooks.suppressed;
}

// Runs the plugins registered at pc.
void hook_dispatch(u16 pc);
