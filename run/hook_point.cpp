/*
 * Runs plugin callbacks when the emulated CPU reaches declared addresses. Registration fills a
 * fixed table, cyc_mod_check_hook_sites attaches its entries to the sites they match and builds
 * the address bitmap, and hook_dispatch calls the attached callbacks when the frame loop stands on
 * such an address. g_hooks.active gates this: it needs a passed check and at least one enabled
 * hook. A hook registered after the check stays unattached until the check runs again.
 */
#include "run/hook_point.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/hash.h"
#include "machine/machine.h"

HookState g_hooks = {false, -1, {}, false, false, nullptr};

namespace {

// Filled by static initialisers of other files: plain zero-initialised data,
// so it exists before any of them runs.
HookRegistration g_registry[kMaxHookRegistrations];
u32 g_registry_count;
u32 g_enabled_count;

// A declared site and the registrations attached to it by the start-up check.
struct SiteAttachments {
    HookSite site;
    // Indexes into g_registry, in registration order; they are one byte each, so
    // kMaxHookRegistrations must not exceed 256.
    u8 attached[kMaxPluginsPerSite];
    u8 count;
};
std::vector<SiteAttachments> g_sites;

HookRegistration* find_registration(const char* name) {
    for (u32 i = 0; i < g_registry_count; ++i)
        if (std::strcmp(g_registry[i].name, name) == 0) return &g_registry[i];
    return nullptr;
}

void update_active() {
    g_hooks.active = g_hooks.sites_valid && g_enabled_count > 0;
    // -1 equals no 16-bit address, so no site is held back.
    if (!g_hooks.active) g_hooks.suppressed = -1;
}

void append_line(std::string* out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *out += line;
}

bool has_name(const char* name) { return name && name[0]; }

// The bytes at the site must be the ones its plugins were written for; a
// different release of the game, or code the game has moved, runs unhooked.
bool site_content_matches(const HookSite& site) {
    // The buffer below holds 16 bytes; a longer site never matches.
    if (site.length > 16) return false;
    u8 bytes[16];
    for (u32 i = 0; i < site.length; ++i)
        if (!bus_peek(static_cast<u16>(site.address + i), &bytes[i])) return false;
    return crc32_bytes(bytes, site.length) == site.crc;
}

// What RTS does to S and PC, without its six cycles: the routine was entered
// by JSR, which pushed the address of its own last byte.
void return_from_routine() {
    CpuRegs& c = g_machine.cpu;
    // A JSR at $8000 pushes $80 and then $02, leaving S two lower; reading them back gives $8002,
    // and adding one gives $8003. The u8 casts keep S within the stack page. A callback that
    // returns true must therefore leave S as it found it.
    c.s = static_cast<u8>(c.s + 2);
    const u8 high = g_machine.bus.ram[0x100 | c.s];
    const u8 low = g_machine.bus.ram[0x100 | static_cast<u8>(c.s - 1)];
    c.pc = static_cast<u16>(((high << 8) | low) + 1);
}

}  // namespace

bool cyc_mod_register_hook(const char* name, u16 address, HookCallback callback) {
    if (!has_name(name) || !callback) return false;
    // Registering a name again succeeds without a second entry if address and callback agree, and
    // fails otherwise.
    if (const HookRegistration* r = find_registration(name)) return r->address == address && r->callback == callback;
    if (g_registry_count >= kMaxHookRegistrations) return false;
    // The name's pointer is kept, not its text, so the string must live as long as the
    // registration. A new hook starts disabled.
    g_registry[g_registry_count++] = {name, address, false, callback, false};
    return true;
}

bool cyc_mod_enable_hook(const char* name, bool enabled) {
    if (!has_name(name)) return false;
    HookRegistration* r = find_registration(name);
    if (!r) return false;
    // Counting only real changes keeps g_enabled_count right when a hook is enabled twice.
    if (r->enabled != enabled) {
        r->enabled = enabled;
        if (enabled)
            ++g_enabled_count;
        else
            --g_enabled_count;
        update_active();
    }
    return true;
}

bool cyc_mod_mark_run_ahead_safe(const char* name) {
    if (!has_name(name)) return false;
    HookRegistration* r = find_registration(name);
    if (!r) return false;
    r->run_ahead_safe = true;
    return true;
}

bool cyc_mod_hook_info(u32 index, HookRegistration* out) {
    if (index >= g_registry_count) return false;
    *out = g_registry[index];
    return true;
}

u32 cyc_mod_hook_count() { return g_registry_count; }
u32 cyc_mod_enabled_hook_count() { return g_enabled_count; }

void cyc_mod_clear_hooks() {
    for (HookRegistration& r : g_registry) r = {};
    g_registry_count = 0;
    g_enabled_count = 0;
    g_sites.clear();
    g_hooks = {false, -1, {}, false, false, nullptr};
}

bool cyc_mod_check_hook_sites(const HookSite* sites, u32 count, std::string* report) {
    std::string scratch;
    if (!report) report = &scratch;
    report->clear();

    g_sites.clear();
    for (u32 i = 0; i < count; ++i) g_sites.push_back({sites[i], {}, 0});
    std::memset(g_hooks.site_map, 0, sizeof g_hooks.site_map);
    // One bit per address: $8005 sets bit 5 of byte $1000. Sites without plugins are marked too;
    // hook_dispatch passes over them.
    for (const SiteAttachments& s : g_sites) g_hooks.site_map[s.site.address >> 3] |= u8(1u << (s.site.address & 7));

    bool failed = false;
    for (u32 i = 0; i < g_registry_count; ++i) {
        const HookRegistration& r = g_registry[i];
        bool matched = false;
        for (SiteAttachments& s : g_sites) {
            bool match;
            // A named site takes only the plugin of that name, and the addresses must agree; a
            // nameless site takes any plugin registered at its address.
            if (has_name(s.site.name)) {
                if (std::strcmp(r.name, s.site.name) != 0) continue;
                match = r.address == s.site.address;
                if (!match) {
                    append_line(report, "[cyc hooks] plugin %s registered at $%04X, but game.toml declares that site at $%04X\n",
                                r.name, r.address, s.site.address);
                    failed = true;
                }
            } else {
                match = r.address == s.site.address;
            }
            if (!match) continue;
            // Set before the limit check, so that a full site is not also reported as undeclared.
            matched = true;
            if (s.count >= kMaxPluginsPerSite) {
                append_line(report, "[cyc hooks] more than %d plugins at site %s $%04X\n", int(kMaxPluginsPerSite),
                            has_name(s.site.name) ? s.site.name : "", s.site.address);
                failed = true;
                continue;
            }
            s.attached[s.count++] = static_cast<u8>(i);
        }
        if (!matched) {
            append_line(report,
                        "[cyc hooks] plugin %s registered at $%04X: this program declares no such "
                        "[[mod_function_hook]] site (game.toml)\n",
                        has_name(r.name) ? r.name : "?", r.address);
            failed = true;
        }
    }
    if (failed)
        *report +=
            "[cyc hooks] a mod plugin is registered for a hook site this program does not declare; fix game.toml "
            "[[mod_function_hook]] or the plugin\n";
    // One bad registration keeps all hooks off, not just its own.
    g_hooks.sites_valid = !failed;
    update_active();
    return !failed;
}

// Hooks run in site order, then in registration order, until one returns true and so replaces the
// routine. If PC is unchanged afterwards, the frame loop records it in suppressed, so that the
// instruction there can run.
void hook_dispatch(u16 pc) {
    for (const SiteAttachments& s : g_sites) {
        if (s.site.address != pc || s.count == 0) continue;
        // Checked on every arrival, because the bytes at an address can change while the game
        // runs.
        if (!site_content_matches(s.site)) continue;
        for (u32 i = 0; i < s.count; ++i) {
            const HookRegistration& r = g_registry[s.attached[i]];
            if (!r.enabled || !r.callback) continue;
            // The hook is skipped and its name left in unsafe_reached, where a later one
            // overwrites it.
            if (g_hooks.unseen && !r.run_ahead_safe) [[unlikely]] {
                g_hooks.unsafe_reached = r.name;
                continue;
            }
            if (r.callback(pc)) {
                return_from_routine();
                return;
            }
            // A callback that moved PC without returning true has left this site, so the remaining
            // hooks no longer apply.
            if (g_machine.cpu.pc != pc) return;
        }
    }
}
