// Helpers shared by the PPU's source files: the CPU-facing registers
// (ppu_registers.cpp), the background and pixel pipeline (ppu_render.cpp), the
// sprite unit (ppu_sprites.cpp) and the frame timing (ppu.cpp). Not an
// interface for the rest of the machine.
#pragma once

#include "cartridge/cartridge.h"
#include "machine/machine.h"

constexpr u16 kPpuLastDot = 340;
constexpr u16 kPpuPostRenderLine = 240;
constexpr u16 kPpuVblankLine = 241;
constexpr u16 kPpuPreRenderNtsc = 261;
constexpr u16 kPpuPreRenderPal = 311;
// The 2C07 refreshes OAM by running sprite evaluation on these lines.
constexpr u16 kPalRefreshFirst = 265;
constexpr u16 kPalRefreshLast = 310;
// Open-bus bits fade about a third of a second after their last refresh.
constexpr u64 kIoDecayDots = 1786830;

// render_count counts the dots since rendering was last switched on, up to
// this figure: from then on the fetch logic has settled and the fast paths
// may take the line.
constexpr u8 kRenderSettledDots = 5;

// The countdowns, in dots, that register writes start before their effect
// lands (ppu_registers.cpp). On NTSC some depend on the CPU/PPU alignment
// (0..3), on PAL none do. The saved countdowns are bounded by the largest
// (ppu_state.cpp).
constexpr u8 k2001Delay[4] = {2, 2, 3, 2};
constexpr u8 k2001OamDelay[4] = {2, 3, 3, 2};
constexpr u8 k2001DelayPal = 2;  // both countdowns
constexpr u8 k2001EmphDelay = 2;
constexpr u8 k2005Delay = 1;
constexpr u8 k2005DelayAlign2 = 2;
constexpr u8 k2006Delay = 4;
constexpr u8 k2006DelayAlign2 = 5;

// The dot path in use (MachineRuntime::ppu_path).
// The horizontal-blank path continues the visible one over dots 253..340 of
// the same line (last tile, sprite fetches, the next line's first tiles);
// at the end of lines 0..238 the visible path goes on into the next line.
// The blank path takes the visible lines while rendering is off, the
// pre-render path the middle of the pre-render line.
enum PpuPath : u8 {
    kPpuPathGeneral = 0,
    kPpuPathVisible = 1,
    kPpuPathIdle = 2,
    kPpuPathHblank = 3,
    kPpuPathBlank = 4,
    kPpuPathPreRender = 5
};
// Register accesses leave the fast paths.
inline void ppu_leave_fast_path() { g_machine.rt.ppu_path = kPpuPathGeneral; }

inline bool ppu_is_pal() { return g_machine.region.region == kRegionPal; }
inline u16 ppu_prerender_line() { return ppu_is_pal() ? kPpuPreRenderPal : kPpuPreRenderNtsc; }

// Rendering enabled as $2001 currently applies it.
inline bool ppu_rendering_enabled(const Ppu& p) { return (p.show_bg | p.show_spr) != 0; }
// The fetch and evaluation logic runs on lines 0..239 and the pre-render line.
inline bool ppu_on_render_line(const Ppu& p) {
    return p.scanline < kPpuPostRenderLine || p.scanline == ppu_prerender_line();
}
inline bool ppu_rendering_active(const Ppu& p) {
    return (p.eval_bg | p.eval_spr) && ppu_on_render_line(p);
}
inline bool ppu_pal_refresh_line(const Ppu& p) {
    return ppu_is_pal() && p.scanline >= kPalRefreshFirst && p.scanline <= kPalRefreshLast;
}

// Palette RAM slot of a $3F00-$3FFF address: $3F10/$3F14/$3F18/$3F1C are the
// backdrop entries $3F00/$3F04/$3F08/$3F0C.
inline u8 ppu_palette_slot(u16 addr) {
    const u8 i = addr & 0x1F;
    return (i & 3) ? i : static_cast<u8>(i & 0x0F);
}

// Nametable RAM byte of a $2000-$3EFF address ($3000 and up mirror $2000):
// the board says which 1 KiB page the address's quadrant uses.
[[gnu::always_inline]] inline u8* ppu_nametable_byte(u16 addr) {
    return g_machine.ppu.nametable + ((cart_nametable_page((addr >> 10) & 3u) << 10) | (addr & 0x3FFu));
}

// A read on the PPU's own address bus: the board's pattern tables below
// $2000, nametable RAM above. At $3F00 and above the palette is not on the
// bus: the nametable byte underneath it answers.
[[gnu::always_inline]] inline u8 ppu_bus_read(u16 addr) {
    addr &= 0x3FFF;
    if (addr < 0x2000) return cart_ppu_read(addr);
    return *ppu_nametable_byte(addr);
}

// The scroll counter steps of the 2C02's v register.
inline u16 ppu_coarse_x_incremented(u16 v) {
    if ((v & 0x001F) == 31) return static_cast<u16>((v & ~0x001F) ^ 0x0400);  // into the next nametable
    return static_cast<u16>(v + 1);
}
inline u16 ppu_y_incremented(u16 v) {
    if ((v & 0x7000) != 0x7000) return static_cast<u16>(v + 0x1000);
    v &= ~0x7000;
    u16 y = (v >> 5) & 31;
    if (y == 29) {
        y = 0;
        v ^= 0x0800;
    } else if (y == 31) {
        y = 0;  // rows 30 and 31 hold attributes: wraps without switching tables
    } else {
        ++y;
    }
    return static_cast<u16>((v & ~0x03E0) | (y << 5));
}
inline void ppu_increment_coarse_x(Ppu& p) { p.v = ppu_coarse_x_incremented(p.v); }
inline void ppu_increment_y(Ppu& p) { p.v = ppu_y_incremented(p.v); }

// ppu_registers.cpp: pending register effects counted down once per dot.
inline bool ppu_delays_pending(const Ppu& p) {
    return (p.w2001_delay | p.w2001_emph_delay | p.w2001_oam_delay | p.w2005_delay | p.w2006_delay) != 0;
}
void ppu_run_delays(Ppu& p);

// ppu_registers.cpp: the $2007 read and write latch chains. With no request
// in flight they sit in a fixed point (0, 1, 0, 1, 0) and need no stepping;
// MachineRuntime::ppu_vram_busy says whether they left it.
inline bool ppu_vram_chains_idle(const Ppu& p) {
    return (p.rd_sr | p.wr_sr | p.rl[0] | p.rl[2] | p.wl[0] | p.wl[2] | p.db_par | p.tstep_latch |
            p.pd_rb) == 0 &&
           (p.rl[1] & p.rl[3] & p.wl[1] & p.wl[3]) != 0;
}
// After the dot's fetch step; bus_before is the PPU bus address from before it.
void ppu_vram_chains_dot(Ppu& p, u16 bus_before);
void ppu_vram_chains_half_dot(Ppu& p);
// A store on the PPU bus: palette RAM or the board's CHR and nametables.
void ppu_bus_write(Ppu& p, u16 addr, u8 value);

// ppu_registers.cpp: open-bus decay, checked once per dot.
void ppu_io_decay(Ppu& p);
// The same check over `count` dots at once.
inline void ppu_io_decay_dots(Ppu& p, u32 count) {
    // While io_bus is non-zero its clock is always below the next deadline.
    while (count && p.io_bus) {
        const u64 left = p.io_next_deadline - p.io_decay_clock;
        if (count < left) {
            p.io_decay_clock += count;
            return;
        }
        p.io_decay_clock = p.io_next_deadline;
        count -= static_cast<u32>(left);
        ppu_io_decay(p);
    }
}

// The half dot's sprite-0 hit latches: the hit travels through two of them
// before $2002 can see it.
inline void ppu_s0hit_half_dot(Ppu& p) {
    p.s0hit_late = p.s0hit;
    if (p.s0hit_pending2 | p.s0hit_pending1) [[unlikely]] {
        if (p.s0hit_pending2) {
            p.s0hit = 1;
            p.s0hit_pending2 = 0;
        }
        if (p.s0hit_pending1) {
            p.s0hit_pending2 = 1;
            p.s0hit_pending1 = 0;
        }
    }
}
// `count` of those half dots.
inline void ppu_s0hit_half_dots(Ppu& p, u32 count) {
    for (; count && (p.s0hit_pending1 | p.s0hit_pending2); --count) ppu_s0hit_half_dot(p);
    if (count) p.s0hit_late = p.s0hit;
}

// ppu_render.cpp: one dot of a line on which the PPU renders (0..239 and the
// pre-render line): fetches, scroll steps, pixels, sprites.
void ppu_render_line_dot(Ppu& p);
// The same for dots 8..252 of a visible line with rendering on and nothing
// pending (the visible-rendering fast path).
void ppu_visible_fast_dot(Ppu& p, u16 dot);
// The same for dots 1..7 of visible lines 1..239 (the visible path, come
// from the line before).
void ppu_line_start_fast_dot(Ppu& p, u16 dot);
// The same for dots 253..340 of a visible line (the horizontal-blank path).
void ppu_hblank_fast_dot(Ppu& p, u16 dot);
// `count` dots of the visible path, each with its half dot, from p.dot + 1
// (dot 1 or later) to at most dot 256 (bulk replay; it may run on into the
// first dots of the horizontal blank). No light gun: it watches every
// pixel's time.
void ppu_visible_fast_run(Ppu& p, u32 count);
// `count` dots of the horizontal-blank path from p.dot + 1, within 257..340
// (bulk replay).
void ppu_hblank_fast_run(Ppu& p, u32 count);
// Dots 2..338 of the pre-render line with nothing pending (the pre-render
// path): after its first dot's flag clears, before the odd-frame decision.
void ppu_prerender_fast_dot(Ppu& p, u16 dot);
// Dots 1..340 of a visible line with rendering off and nothing pending (the
// blank path), one dot, or `count` dots with their half dots from p.dot + 1
// to at most dot 340 (bulk replay; no light gun).
void ppu_blank_fast_dot(Ppu& p, u16 dot);
void ppu_blank_fast_run(Ppu& p, u32 count);

// ppu_sprites.cpp.
void ppu_sprite_eval_dot(Ppu& p, u16 dot, bool any_sprite_line);  // dots 1..256
void ppu_sprite_eval_run(Ppu& p, u16 first, u16 last);           // the same, rendering lines
void ppu_sprite_fetch_dot(Ppu& p, u16 dot);                       // dots 257..320
void ppu_sprite_fetch_run(Ppu& p, u16 first, u16 last);           // the same, telling the board each address
// Dot 66 of the pre-render line with rendering on.
void ppu_prerender_sprite_zero(Ppu& p);
// Where secondary OAM is being addressed at this dot (OAM corruption row).
u8 ppu_secondary_oam_position(const Ppu& p);
// A rendering line starts with rendering on while an OAM corruption is
// pending.
void ppu_oam_corruption_at_line_start(Ppu& p);
