// The 2C02 / 2C07 frame: line and dot counters, vertical blank, the odd-frame
// dot skip, the extra post-render lines, the per-dot and per-half-dot order of
// work, and power-on. Registers live in ppu_registers.cpp, the background and
// pixel pipeline in ppu_render.cpp, sprites in ppu_sprites.cpp.
//
// The master clock calls ppu_dot on the PPU's first clock edge and
// ppu_half_dot on the second. Work that hardware does in latches clocked by
// the second edge (the vertical-blank set, the sprite-0 hit flag, the $2007
// latch chains) happens in the half dot.
#include "machine/ppu/ppu.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "machine/palette.h"
#include "machine/ports.h"
#include "machine/ppu/ppu_internal.h"

namespace {

Machine& M = g_machine;

// Fast-path dot ranges: visible lines while rendering (with the horizontal
// blank after them), and the post-render and vertical-blank lines (NTSC
// 240..260).
constexpr u16 kVisibleFastFirst = 8;
constexpr u16 kVisibleFastLast = 252;
constexpr u16 kHblankFastLast = kPpuLastDot;
// The last dot that chooses a pixel: the bulk visible run goes this far.
constexpr u16 kVisibleRunLast = 256;
constexpr u16 kIdleFastFirst = 8;
constexpr u16 kIdleFastLast = 336;
constexpr u16 kIdleFastLastLine = 260;
constexpr u16 kPreRenderFastLast = 338;

// A setting of the process, not machine state: tests compare both ways.
bool s_fast_paths = true;

// Palette RAM contents at power-on.
constexpr u8 kPowerOnPalette[32] = {
    0x00, 0x00, 0x28, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x01, 0x20, 0x00, 0x08, 0x00, 0x02,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
};

// Moves the counters from the last dot of a line to dot 0 of the next.
inline void start_next_line(Ppu& p) {
    p.dot = 0;
    const u16 pre = ppu_prerender_line();
    if (p.scanline == kPpuPostRenderLine) {
        // Extra post-render lines are inserted before vertical blank, so the
        // CPU gets more time per frame while the picture timing stays.
        ExtraLines& x = M.extra;
        if (x.line < x.scanlines) {
            ++x.line;
            x.active = 1;
            return;
        }
        x.line = 0;
        x.active = 0;
        p.scanline = kPpuVblankLine;
        return;
    }
    if (p.scanline != pre) {
        ++p.scanline;
        return;
    }
    p.scanline = 0;
    // The odd-frame skip decided at the end of the pre-render line.
    if (p.skipped_dot) p.dot = 1;
}

// Lines without rendering work: post-render, vertical blank, PAL refresh.
inline void blank_line_dot(Ppu& p) {
    const u16 line = p.scanline;
    if (line == kPpuVblankLine) {
        if (p.dot == 0) {
            p.vblank_pending = 1;
        } else if (p.dot == 1) {
            // The picture is complete; the run loop stops here.
            M.rt.frame_done = true;
            M.rt.frame_end = true;
        }
    }
    if (p.dot == kPpuLastDot && line == ppu_prerender_line() - 1) p.odd_frame ^= 1;
    if (ppu_pal_refresh_line(p)) [[unlikely]] {
        // The 2C07 keeps its OAM alive through the long vertical blank by
        // running sprite evaluation whatever the enables.
        if (p.dot >= 1 && p.dot <= 256)
            ppu_sprite_eval_dot(p, p.dot, false);
        else if (p.dot >= 257 && p.dot <= 320)
            p.oam_addr = 0;
    }
}

// The line's own work of a general dot, and the count of dots with
// rendering on.
[[gnu::always_inline]] inline void line_work_dot(Ppu& p, u16 line, u16 pre) {
    if (line < kPpuPostRenderLine || line == pre)
        ppu_render_line_dot(p);
    else
        blank_line_dot(p);

    if (p.render_count < kRenderSettledDots) {
        if (ppu_rendering_enabled(p))
            ++p.render_count;
        else
            p.render_count = 0;
    }
}

// The general path: every dot of the frame, with every check.
void general_dot(Ppu& p, u16 next) {
    const u16 pre = ppu_prerender_line();
    if (next <= kPpuLastDot) {
        p.dot = next;
        // NTSC: with rendering on, the odd frame drops the idle dot 0 of
        // line 0. The decision falls as the counters leave dot 339 of the
        // pre-render line, before a $2001 write due on dot 340 lands
        // (ppu_vbl_nmi 10-even_odd_timing). The 2C07 never shortens a frame.
        if (next == kPpuLastDot && p.scanline == kPpuPreRenderNtsc && p.odd_frame && !ppu_is_pal() &&
            ppu_rendering_enabled(p))
            p.skipped_dot = 1;
    } else {
        start_next_line(p);
    }
    if (p.dot == 2) p.skipped_dot = 0;

    // $2002 reports the overflow flag one dot late.
    p.overflow_late = p.overflow;
    if (ppu_delays_pending(p)) [[unlikely]]
        ppu_run_delays(p);
    else
        p.copy_v = 0;

    // Vertical blank: set by the pipeline of the half dot before; a $2002
    // read in the previous dot clears it again, so a read one dot before the
    // set loses both the flag and the NMI.
    if (p.vset) {
        p.vblank = 1;
        p.vset = 0;
    }
    if (p.read2002) {
        p.vblank = 0;
        p.read2002 = 0;
    }

    const u16 line = p.scanline;
    // OAM corruption left by switching rendering off mid-line lands as a
    // rendering line starts with rendering on, however often rendering was
    // switched on and off in between.
    if (p.oamc_pending && ppu_rendering_enabled(p) && (line < kPpuPostRenderLine || line == pre) &&
        (p.dot == 0 || (p.dot == 1 && p.skipped_dot))) [[unlikely]]
        ppu_oam_corruption_at_line_start(p);
    if (line == pre && p.dot == 1) {
        p.vblank = 0;
        p.s0hit = 0;
        p.s0hit_late = 0;
        // Both sprite flags clear on this dot: the overflow copy $2002
        // reads goes with them rather than a dot later.
        p.overflow = 0;
        p.overflow_late = 0;
        p.can_s0hit = 1;
    }

    if (M.rt.ppu_vram_busy) [[unlikely]] {
        // The latch chains' step after the fetch step needs the bus address
        // from before it (a read meeting the fetch's ALE).
        const u16 bus_before = p.vbus;
        line_work_dot(p, line, pre);
        ppu_vram_chains_dot(p, bus_before);
    } else {
        line_work_dot(p, line, pre);
    }
}

// Work every dot does, on every path.
inline void finish_dot(Ppu& p) {
    if (p.io_bus) [[unlikely]] {
        if (++p.io_decay_clock >= p.io_next_deadline) ppu_io_decay(p);
    }
    cart_ppu_bus(p.vbus);
    zapper_dot();
}

// After a general dot: may the next dots take a fast path? Both paths do
// exactly what the general path would on their dots, given that nothing is
// pending: no register effect waiting, no $2007 access in flight, no
// corruption trigger, enables stable. Any register access returns to the
// general path.
inline void select_path(const Ppu& p) {
    if (!s_fast_paths) [[unlikely]]
        return;
    const u16 dot = p.dot;
    u8 path;
    if (p.scanline < kPpuPostRenderLine) {
        if (!(p.eval_bg | p.eval_spr)) {
            if (ppu_rendering_enabled(p)) return;
            path = kPpuPathBlank;
        } else {
            if (dot + 1 < kVisibleFastFirst || dot >= kHblankFastLast || p.render_count < kRenderSettledDots) return;
            path = dot < kVisibleFastLast ? kPpuPathVisible : kPpuPathHblank;
        }
    } else if (p.scanline == kPpuPreRenderNtsc && !ppu_is_pal()) {
        // After dot 1 clears the flags, up to the odd-frame decision.
        if (dot < 1 || dot >= kPreRenderFastLast || (p.render_count < kRenderSettledDots && ppu_rendering_enabled(p))) return;
        path = kPpuPathPreRender;
    } else if (p.scanline <= kIdleFastLastLine && !ppu_is_pal()) {
        if (dot + 1 < kIdleFastFirst || dot >= kIdleFastLast ||
            (p.render_count < kRenderSettledDots && ppu_rendering_enabled(p)))
            return;
        path = kPpuPathIdle;
    } else {
        return;
    }
    const bool quiet = !ppu_delays_pending(p) && !M.rt.ppu_vram_busy && !p.read2002 && !p.copy_v &&
                       !(p.palc_disabled | p.palc_v_left);
    if (quiet) M.rt.ppu_path = path;
}

// From the last dot of visible line 0..238 to dot 0 of the next, on a fast
// path. Dot 0 of a visible line only moves the counters when nothing is
// pending; the general path's line-start work concerns the pre-render line,
// line 0's odd-frame skip and OAM corruption that waits for rendering.
// Dot 0 of the next line on a fast path, where it only moves the counters.
inline void enter_next_line(Ppu& p) {
    ++p.scanline;
    p.dot = 0;
    p.overflow_late = p.overflow;
}

inline bool enter_next_visible_line(Ppu& p) {
    if (p.scanline + 1u >= kPpuPostRenderLine || (p.oamc_pending && ppu_rendering_enabled(p))) return false;
    enter_next_line(p);
    return true;
}

// The idle path's last dot on `line`: vertical-blank lines 241..259 end with
// nothing to do and go on into the next line; the post-render line stops
// short of the line that sets vertical blank, line 260 short of its last dot
// (the odd/even frame toggle) and of the pre-render line.
inline u16 idle_last_dot(u16 line) {
    return line >= kPpuVblankLine && line < kIdleFastLastLine ? kPpuLastDot : kIdleFastLast;
}

// From the last dot of line 239 (NTSC) onto the post-render line, whose
// first dots do nothing, on the idle path.
inline bool enter_post_render_line(Ppu& p) {
    if (p.scanline != kPpuPostRenderLine - 1 || ppu_is_pal()) return false;
    enter_next_line(p);
    M.rt.ppu_path = kPpuPathIdle;
    return true;
}

}  // namespace

void ppu_dot() {
    Ppu& p = M.ppu;
    u8& path = M.rt.ppu_path;
    const u16 next = static_cast<u16>(p.dot + 1);
    if (path == kPpuPathVisible) {
        if (next <= kVisibleFastLast) {
            p.dot = next;
            if (next < kVisibleFastFirst)
                ppu_line_start_fast_dot(p, next);
            else
                ppu_visible_fast_dot(p, next);
            finish_dot(p);
            return;
        }
        // Nothing pending yet: the horizontal blank follows on its own path.
        path = kPpuPathHblank;
    }
    if (path == kPpuPathHblank) {
        if (next <= kHblankFastLast) {
            p.dot = next;
            ppu_hblank_fast_dot(p, next);
            finish_dot(p);
            return;
        }
        if (enter_next_visible_line(p)) {
            path = kPpuPathVisible;
            finish_dot(p);
            return;
        }
        if (enter_post_render_line(p)) {
            finish_dot(p);
            return;
        }
        path = kPpuPathGeneral;
    } else if (path == kPpuPathBlank) {
        if (next <= kPpuLastDot) {
            p.dot = next;
            ppu_blank_fast_dot(p, next);
            finish_dot(p);
            return;
        }
        if (enter_next_visible_line(p) || enter_post_render_line(p)) {
            finish_dot(p);
            return;
        }
        path = kPpuPathGeneral;
    } else if (path == kPpuPathPreRender) {
        if (next <= kPreRenderFastLast) {
            p.dot = next;
            ppu_prerender_fast_dot(p, next);
            finish_dot(p);
            return;
        }
        path = kPpuPathGeneral;
    } else if (path == kPpuPathIdle) {
        // Vertical blank and the post-render line: only counters move.
        if (next <= idle_last_dot(p.scanline)) {
            p.dot = next;
            p.overflow_late = p.overflow;
            finish_dot(p);
            return;
        }
        if (next > kPpuLastDot && p.scanline >= kPpuVblankLine && p.scanline < kIdleFastLastLine) {
            enter_next_line(p);
            finish_dot(p);
            return;
        }
        path = kPpuPathGeneral;
    }
    general_dot(p, next);
    finish_dot(p);
    select_path(p);
}

void ppu_half_dot() {
    Ppu& p = M.ppu;
    const bool general = M.rt.ppu_path == kPpuPathGeneral;
    if (general && p.vblank_pending) {
        p.vset = 1;
        p.vblank_pending = 0;
    }
    ppu_s0hit_half_dot(p);
    if (general && M.rt.ppu_vram_busy) [[unlikely]]
        ppu_vram_chains_half_dot(p);
    cart_ppu_bus(p.vbus);
}

namespace {

// The idle path over `count` dots with their half dots: counters, the
// open-bus decay and the light clock move; the address bus stays put.
void idle_run(Ppu& p, u32 count) {
    p.dot = static_cast<u16>(p.dot + count);
    p.overflow_late = p.overflow;
    ppu_io_decay_dots(p, count);
    cart_ppu_bus(p.vbus);
    if (M.zapper.port) M.zapper.light_clock += count;
    ppu_s0hit_half_dots(p, count);
}

// `pairs` times a dot followed by its half dot, taking whole stretches of a
// fast path at once.
void run_dot_pairs(u32 pairs) {
    Ppu& p = M.ppu;
    const u8& path = M.rt.ppu_path;
    while (pairs) {
        const bool rendering_path = path == kPpuPathVisible || path == kPpuPathHblank;
        if (rendering_path && p.dot < kVisibleRunLast && !M.zapper.port) {
            // The visible path's pixels, on into the first dots of the
            // horizontal blank, which draw the line's last tile.
            const u32 n = std::min<u32>(pairs, kVisibleRunLast - p.dot);
            ppu_visible_fast_run(p, n);
            if (p.dot >= kVisibleFastLast) M.rt.ppu_path = kPpuPathHblank;
            pairs -= n;
        } else if (path == kPpuPathHblank && p.dot < kHblankFastLast && !M.zapper.port) {
            const u32 n = std::min<u32>(pairs, kHblankFastLast - p.dot);
            ppu_hblank_fast_run(p, n);
            pairs -= n;
        } else if (path == kPpuPathBlank && p.dot < kPpuLastDot && !M.zapper.port) {
            const u32 n = std::min<u32>(pairs, kPpuLastDot - p.dot);
            ppu_blank_fast_run(p, n);
            pairs -= n;
        } else if (path == kPpuPathIdle && p.dot < idle_last_dot(p.scanline)) {
            const u32 n = std::min<u32>(pairs, idle_last_dot(p.scanline) - p.dot);
            idle_run(p, n);
            pairs -= n;
        } else {
            ppu_dot();
            ppu_half_dot();
            --pairs;
        }
    }
}

}  // namespace

namespace {

// What a stretch of at most one line's dots from a visible line before 239
// can change: the PPU record up to its nametable RAM (registers, OAM,
// palette RAM), this line's and the next line's picture, background map and
// line record, the sprite pixels made for a line, the path, and the board's
// registers (the A12 level it keeps).
struct Undo {
    u16 line;
    u8 ppu[offsetof(Ppu, nametable)];
    u16 pixels[2 * kScreenWidth];
    u8 bg_map[2 * kScreenWidth];
    LineRecord lines[2];
    u8 path;
    bool sprite_line_valid;
    u8 sprite_line[kScreenWidth];
    BoardRegs board;
};
Undo s_undo;

}  // namespace

bool ppu_keep_for_undo() {
    Machine& m = M;
    const u16 line = m.ppu.scanline;
    if (line + 1u >= kPpuPostRenderLine || m.zapper.port || cart_ppu_bus_every_fetch() || m.rt.ppu_vram_busy)
        return false;
    Undo& u = s_undo;
    u.line = line;
    std::memcpy(u.ppu, &m.ppu, sizeof u.ppu);
    std::memcpy(u.pixels, &m.pixels[line * kScreenWidth], sizeof u.pixels);
    std::memcpy(u.bg_map, &m.bg_map[line * kScreenWidth], sizeof u.bg_map);
    std::memcpy(u.lines, &m.lines[line], sizeof u.lines);
    u.path = m.rt.ppu_path;
    u.sprite_line_valid = m.rt.ppu_sprite_line_valid;
    std::memcpy(u.sprite_line, m.rt.ppu_sprite_line, sizeof u.sprite_line);
    u.board = g_cart.regs;
    return true;
}

void ppu_undo() {
    Machine& m = M;
    const Undo& u = s_undo;
    std::memcpy(&m.ppu, u.ppu, sizeof u.ppu);
    std::memcpy(&m.pixels[u.line * kScreenWidth], u.pixels, sizeof u.pixels);
    std::memcpy(&m.bg_map[u.line * kScreenWidth], u.bg_map, sizeof u.bg_map);
    std::memcpy(&m.lines[u.line], u.lines, sizeof u.lines);
    m.rt.ppu_path = u.path;
    m.rt.ppu_sprite_line_valid = u.sprite_line_valid;
    std::memcpy(m.rt.ppu_sprite_line, u.sprite_line, sizeof u.sprite_line);
    g_cart.regs = u.board;
}

void ppu_bulk_advance_ticks(u32 ticks) {
    // Tick t carries a dot when (t + align) mod 4 is 0 and a half dot when it
    // is 2: events fall on every other tick, dots and half dots alternating,
    // and the first is on this tick or the next.
    const u32 phase = (M.bus.tick + M.bus.align) & 3;
    const u32 first = phase & 1;
    if (first >= ticks) return;
    u32 events = (ticks - first + 1) / 2;
    if (((phase + first) & 3) != 0) {
        ppu_half_dot();
        --events;
    }
    run_dot_pairs(events / 2);
    if (events & 1) ppu_dot();
}

void ppu_bulk_advance(u32 cycles) { ppu_bulk_advance_ticks(12 * cycles); }

u32 ppu_deferrable_cycles() {
    // On a fast path nothing is pending, so the coming dots change the NMI
    // output only where vertical blank starts or ends. The visible lines may
    // run up to dot 7 of the post-render line (the paths go on from line to
    // line while nothing is pending); the post-render line stops before its
    // dot 337, short of the line that starts vertical blank, and the
    // vertical-blank lines before dot 337 of line 260, short of the
    // pre-render line that ends it. The replay then meets the general path
    // only at a line's first dots, where it has nothing to report.
    const u16 dot = M.ppu.dot;
    switch (M.rt.ppu_path) {
        case kPpuPathVisible:
        case kPpuPathHblank:
        case kPpuPathBlank:
            return ((kPpuPostRenderLine - 1u - M.ppu.scanline) * (kPpuLastDot + 1u) + kPpuLastDot + 1u +
                    kVisibleFastFirst - 1u - dot) /
                   3;
        case kPpuPathPreRender:
            // Nothing after dot 1 of the pre-render line changes the NMI
            // output: on to dot 7 of line 0.
            return (kPpuLastDot + 1u + kVisibleFastFirst - 1u - dot) / 3;
        case kPpuPathIdle: {
            // To dot 337 of this line, or of line 260 from the lines the
            // idle path goes on from.
            const u16 line = M.ppu.scanline;
            const u32 later = line >= kPpuVblankLine && line < kIdleFastLastLine
                                  ? (kIdleFastLastLine - line) * (kPpuLastDot + 1u)
                                  : 0u;
            const u32 left = later + 337u - dot;
            return left >= 4 ? left / 3 : 0;
        }
        default:
            return 0;
    }
}

void ppu_power_on() {
    Machine& m = M;
    Ppu& p = m.ppu;
    p = {};
    p.odd_frame = 1;
    p.io_next_deadline = ~u64{0};
    // The $2007 latch chains start in their idle state; all zeros would
    // fire a stray read and write strobe on the first dots.
    for (int i = 0; i < 5; ++i) {
        p.rl[i] = static_cast<u8>(i & 1);
        p.wl[i] = static_cast<u8>(i & 1);
    }
    std::copy(std::begin(kPowerOnPalette), std::end(kPowerOnPalette), p.palette);
    for (u32 i = 0; i < sizeof p.nametable; ++i) p.nametable[i] = power_on_ram_byte(i);
    m.pixels.fill(0);
    std::fill(std::begin(m.lines), std::end(m.lines), LineRecord{});
    std::fill(std::begin(m.bg_map), std::end(m.bg_map), u8{0});
    system_palette();  // generated once, at the first power-on
    ppu_invalidate_fast_path();
}

void ppu_set_fast_paths(bool enabled) {
    s_fast_paths = enabled;
    M.rt.ppu_path = kPpuPathGeneral;
}

void ppu_invalidate_fast_path() {
    M.rt.ppu_path = kPpuPathGeneral;
    M.rt.ppu_sprite_line_valid = false;
    M.rt.ppu_vram_busy = !ppu_vram_chains_idle(M.ppu);
}
