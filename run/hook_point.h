// Hook sites: addresses in the game's program, declared by the game module,
// where plugins compiled into the program run before (or instead of) the
// game's routine. Plugins register during static initialisation; the start-up
// check matches them to the declared sites once per run; the frame loop then
// tests every instruction's address against a bit map of the sites.
#pragma once

#include <string>

#include "machine/machine.h"
#include "base/types.h"

struct HookState {
    bool active;         // the start-up check passed and some registration is enabled
    i32 suppressed;      // address whose hook just declined (runs the game's code once), or -1
    u8 site_map[8192];   // bit (pc & 7) of byte pc >> 3
    bool sites_valid;    // the start-up check passed
    // Frames run ahead unseen (run/run_ahead.h): a registration not marked
    // safe for them is not called, and its name is kept here, so that the
    // run-ahead gives up rather than show a picture made without it.
    bool unseen;
    const char* unsafe_reached;
};

extern HookState g_hooks;

// A hook point: a declared site, not the address whose hook just declined,
// and no interrupt or reset sequence due (the CPU would not run the routine's
// first instruction next, but the sequence, so the plugin must wait for it).
inline bool hook_is_point(u16 pc) {
    if (!((g_hooks.site_map[pc >> 3] >> (pc & 7)) & 1) || pc == g_hooks.suppressed) return false;
    const CpuRegs& c = g_machine.cpu;
    return !(c.nmi_take | c.irq_take | c.reset_active);
}

// Runs the plugins attached to the sites at pc.
void hook_dispatch(u16 pc);

// ---------------------------------------------------------------------------
// Registration, for plugins during static initialisation.

// Returns nonzero when the callback handled the routine: the CPU then returns
// from it as if it had executed RTS, without spending cycles.
using HookCallback = int (*)(u16 address);

constexpr u32 kMaxHookRegistrations = 128;
constexpr u32 kMaxPluginsPerSite = 8;

struct HookRegistration {
    const char* name;  // kept by reference: plugins pass literals
    u16 address;
    bool enabled;      // off when registered
    HookCallback callback;
    // The callback may run in frames that run ahead unseen and are then
    // taken back: it changes nothing outside the machine that its owner does
    // not put back, and writes no files (off when registered).
    bool run_ahead_safe;
};

// Refuses an empty name, a missing callback, and a 129th registration. The
// same name again succeeds only with the same address and callback, and adds
// nothing.
bool cyc_mod_register_hook(const char* name, u16 address, HookCallback callback);
// False for a name that is not registered.
bool cyc_mod_enable_hook(const char* name, bool enabled);
// Marks a registration safe for frames run ahead unseen; false for a name
// that is not registered.
bool cyc_mod_mark_run_ahead_safe(const char* name);
// Registration index (in registration order), when index < the count.
bool cyc_mod_hook_info(u32 index, HookRegistration* out);
u32 cyc_mod_hook_count();
u32 cyc_mod_enabled_hook_count();
// Empties the registry and the hook state (tests and tools that register their
// own plugins).
void cyc_mod_clear_hooks();

// ---------------------------------------------------------------------------
// Declared sites (game module data).

struct HookSite {
    const char* name;  // may be null: the site then matches registrations by address
    u16 address;       // CPU address of the routine's first instruction
    u8 length;         // code bytes covered by crc (at most 16 are usable)
    u8 reserved;
    u32 crc;           // CRC-32 (as in zlib) of those bytes as the CPU sees them
};

// The start-up check: builds the site map from the declared sites and attaches
// every registration to its site. On failure returns false with every problem
// line, ending with the "[cyc hooks] a mod plugin is registered ..." line, in
// report; the caller prints it on standard error and ends the run with exit
// code 2. On success hooks are active when some registration is enabled.
bool cyc_mod_check_hook_sites(const HookSite* sites, u32 count, std::string* report);
