// The PPU's CPU side: register writes and reads with their delays, the
// open-bus latch with per-bit decay, and the two latch chains through which
// $2007 reads and writes reach the PPU's own address bus.
//
// Register side effects do not land at the CPU's access point. A write is
// latched, then applied a few dots later, and the delay depends on the
// CPU/PPU alignment; reads advance the master clock by a fixed number of
// ticks before the result is final. The dot counts here are what the
// ppu_vbl_nmi, vbl_nmi_timing and ppu_open_bus programs measure.
#include <algorithm>

#include "machine/clock.h"
#include "machine/ppu/ppu.h"
#include "machine/ppu/ppu_internal.h"

namespace {

Machine& M = g_machine;

inline bool ntsc_align2() { return !ppu_is_pal() && (M.bus.align & 3) == 2; }

void recompute_decay_deadline(Ppu& p) {
    u64 next = ~u64{0};
    for (int b = 0; b < 8; ++b)
        if ((p.io_bus >> b) & 1) next = std::min(next, p.io_decay_deadline[b]);
    p.io_next_deadline = next;
}

// The latch takes value; the bits in mask are refreshed (their decay starts
// over), the others keep their deadline.
void io_refresh(Ppu& p, u8 value, u8 mask) {
    p.io_bus = value;
    const u64 deadline = p.io_decay_clock + kIoDecayDots;
    for (int b = 0; b < 8; ++b)
        if ((mask >> b) & 1) p.io_decay_deadline[b] = deadline;
    if (mask == 0xFF)  // every bit refreshed together (writes and most reads)
        p.io_next_deadline = value ? deadline : ~u64{0};
    else
        recompute_decay_deadline(p);
}

// $2005 as written with w's current value (w is toggled by the caller).
void apply_2005(Ppu& p, u8 value) {
    if (!p.addr_latch) {
        p.fine_x = value & 7;
        p.t = static_cast<u16>((p.t & 0x7FE0) | (value >> 3));
    } else {
        p.t = static_cast<u16>((p.t & 0x0C1F) | ((value & 7) << 12) | ((value >> 3) << 5));
    }
}

void write_2001(Ppu& p, u8 value, u8 bus_before) {
    const u8 align = M.bus.align & 3;
    const bool pal = ppu_is_pal();
    p.w2001_delay = pal ? k2001DelayPal : k2001Delay[align];
    p.w2001_oam_delay = pal ? k2001DelayPal : k2001OamDelay[align];
    const bool was_on = ppu_rendering_enabled(p);
    p.w2001_was_rendering = was_on;
    p.instant_bg = p.show_bg;
    p.instant_spr = p.show_spr;

    // Switching rendering off or on in the middle of the picture is what
    // corrupts OAM and palette RAM (ppu_sprites.cpp, ppu_render.cpp).
    const bool turns_on = (value & 0x18) != 0;
    const bool frame_line = p.scanline <= kPpuPostRenderLine || p.scanline == ppu_prerender_line();
    if (frame_line) {
        if (!turns_on && was_on) {
            p.oamc_disabled_now = 1;
            if ((p.dot & 6) == 0 && p.dot <= 250 && (p.v & 0x3FFF) > 0x3BFF) p.palc_disabled = 1;
        } else if (turns_on && !was_on && p.oamc_pending && (align == 1 || align == 2)) {
            p.oamc_reenabled = 1;
        }
    }

    // Red and green emphasis switch at once; blue emphasis and greyscale
    // briefly take the stale data-bus value at two of the alignments.
    p.emphasis = static_cast<u8>((p.emphasis & 4) | ((value >> 5) & 3));
    if (align == 0 || align == 3) {
        p.emphasis = static_cast<u8>((p.emphasis & 3) | ((bus_before >> 5) & 4));
        p.greyscale = bus_before & 1;
    }
    p.w2001_emph_delay = k2001EmphDelay;
    p.w2001_value = value;
}

void write_2004(Ppu& p, u8 value) {
    const bool busy = (ppu_rendering_enabled(p) && ppu_on_render_line(p)) || ppu_pal_refresh_line(p);
    if (busy) {
        // OAM belongs to sprite evaluation: the write is lost and only the
        // address moves on to the next sprite.
        p.oam_addr = static_cast<u8>((p.oam_addr + 4) & 0xFC);
        return;
    }
    // Byte 2 of each sprite has no storage for bits 2-4.
    if ((p.oam_addr & 3) == 2) value &= 0xE3;
    p.oam[p.oam_addr++] = value;
}

// The value of a $2002 read once its ticks have run (vertical blank as it
// stood at the read), and what the read leaves behind.
u8 status_result(Ppu& p, u8 vblank) {
    const u8 result = static_cast<u8>(vblank << 7 | p.s0hit_late << 6 | p.overflow_late << 5 | (p.io_bus & 0x1F));
    p.addr_latch = 0;
    io_refresh(p, result, 0xE0);
    M.rt.ppu_status_read = result;
    return result;
}

}  // namespace

u8 ppu_quiet_status_read() { return status_result(M.ppu, 0); }

void ppu_write_register(u8 reg, u8 value) {
    Ppu& p = M.ppu;
    // The CPU data bus before this write: several registers latch it for a
    // moment before the written value arrives.
    const u8 bus_before = M.bus.data_bus;
    ppu_leave_fast_path();
    io_refresh(p, value, 0xFF);
    switch (reg & 7) {
        case 0:
            p.t = static_cast<u16>((p.t & 0x73FF) | ((bus_before & 3) << 10));
            clock_advance_ticks(2);
            p.nmi_enable = value >> 7;
            p.inc32 = (value >> 2) & 1;
            p.sprite_table = (value >> 3) & 1;
            p.bg_table = (value >> 4) & 1;
            p.sprite16 = (value >> 5) & 1;
            p.t = static_cast<u16>((p.t & 0x73FF) | ((value & 3) << 10));
            break;
        case 1:
            write_2001(p, value, bus_before);
            break;
        case 2:
            break;
        case 3:
            p.oam_addr = value;
            break;
        case 4:
            write_2004(p, value);
            break;
        case 5:
            p.w2005_value = value;
            p.w2005_delay = ntsc_align2() ? k2005DelayAlign2 : k2005Delay;
            apply_2005(p, bus_before);
            break;
        case 6:
            if (!p.addr_latch) {
                p.t = static_cast<u16>((p.t & 0x00FF) | ((value & 0x3F) << 8));
                p.addr_latch = 1;
            } else {
                p.t = static_cast<u16>((p.t & 0x7F00) | value);
                p.w2006_value = p.t;
                p.w2006_old_v = p.v;
                p.w2006_delay = ntsc_align2() ? k2006DelayAlign2 : k2006Delay;
                p.addr_latch = 0;
            }
            break;
        case 7:
            p.write_data = value;
            clock_advance_ticks(ppu_is_pal() ? 8 : 7);
            p.wr_sr = 1;
            M.rt.ppu_vram_busy = true;
            // The dots of the advance may have chosen a fast path, which
            // does not run the latch chains.
            ppu_leave_fast_path();
            break;
    }
}

u8 ppu_read_register(u8 reg) {
    Ppu& p = M.ppu;
    switch (reg & 7) {
        case 2: {
            const u8 vblank = p.vblank;
            // The read clears vertical blank on the next dot. On a fast path
            // no set is on its way (those start after the line's first
            // dots), so with the flag clear the read changes nothing there
            // and the path may go on.
            if (vblank || M.rt.ppu_path == kPpuPathGeneral) {
                ppu_leave_fast_path();
                p.read2002 = 1;
            }
            clock_advance_ticks(7);
            return status_result(p, vblank);
        }
        case 4: {
            ppu_leave_fast_path();
            clock_advance_ticks(7);
            const bool busy =
                (ppu_rendering_enabled(p) && p.scanline < kPpuPostRenderLine) || ppu_pal_refresh_line(p);
            const u8 result = busy ? p.oam_latch : p.oam[p.oam_addr];
            io_refresh(p, result, 0xFF);
            return result;
        }
        case 7: {
            ppu_leave_fast_path();
            u8 result;
            if ((p.vbus & 0x3FFF) >= 0x3F00) {
                // Palette reads are not buffered; the top two bits are open bus.
                const u8 mask = p.greyscale ? 0x30 : 0x3F;
                result = static_cast<u8>((p.io_bus & 0xC0) | (p.palette[ppu_palette_slot(p.v)] & mask));
            } else {
                result = p.read_buffer;
            }
            io_refresh(p, result, 0xFF);
            clock_advance_ticks(7);
            p.rd_sr = 1;
            M.rt.ppu_vram_busy = true;
            ppu_leave_fast_path();  // as for the $2007 write
            return result;
        }
        default:
            ppu_leave_fast_path();
            return p.io_bus;
    }
}

void ppu_run_delays(Ppu& p) {
    p.copy_v = 0;
    if (p.w2005_delay && --p.w2005_delay == 0) {
        apply_2005(p, p.w2005_value);
        p.addr_latch ^= 1;
    }
    if (p.w2006_delay && --p.w2006_delay == 0) {
        const u16 old_v = p.w2006_old_v & 0x3FFF;
        p.copy_v = 1;
        p.v = p.w2006_value & 0x7FFF;
        p.vbus = p.v & 0x3FFF;
        // Leaving the palette this way during the picture is one trigger of
        // palette corruption (ppu_render.cpp).
        if (old_v >= 0x3F00 && (p.v & 0x3FFF) < 0x3F00 && p.dot <= 256 && p.scanline < kPpuPostRenderLine &&
            (old_v & 0x0F) != 0)
            p.palc_v_left = 1;
    }
    if (p.w2001_delay && --p.w2001_delay == 0) {
        const u8 v = p.w2001_value;
        const bool was_on = ppu_rendering_enabled(p);
        p.show_bg8 = (v >> 1) & 1;
        p.show_spr8 = (v >> 2) & 1;
        p.show_bg = (v >> 3) & 1;
        p.show_spr = (v >> 4) & 1;
        p.eval_bg = p.show_bg;
        p.eval_spr = p.show_spr;
        p.instant_bg = p.show_bg;
        p.instant_spr = p.show_spr;
        const bool now_on = ppu_rendering_enabled(p);
        if (now_on != was_on) p.render_count = 0;
    }
    if (p.w2001_emph_delay && --p.w2001_emph_delay == 0) {
        p.emphasis = p.w2001_value >> 5;
        p.greyscale = p.w2001_value & 1;
    }
    if (p.w2001_oam_delay && --p.w2001_oam_delay == 0) {
        if (p.oamc_disabled_now) {
            p.oamc_disabled_now = 0;
            const bool disabled = p.w2001_was_rendering && (p.w2001_value & 0x18) == 0;
            if (disabled && ppu_on_render_line(p)) {
                // The row secondary OAM was addressing when rendering stopped
                // is overwritten once rendering starts again.
                const u8 pos = ppu_secondary_oam_position(p);
                p.oamc_pending = 1;
                p.oamc_disabled = 1;
                p.oamc_index = static_cast<u8>(((pos + 3) & ~3) & 0x1F);
            }
        }
    }
}

void ppu_io_decay(Ppu& p) {
    for (int b = 0; b < 8; ++b)
        if (p.io_decay_deadline[b] <= p.io_decay_clock) p.io_bus &= static_cast<u8>(~(1u << b));
    recompute_decay_deadline(p);
}

void ppu_bus_write(Ppu& p, u16 addr, u8 value) {
    addr &= 0x3FFF;
    if (addr >= 0x3F00)
        p.palette[ppu_palette_slot(addr)] = value & 0x3F;
    else if (addr >= 0x2000)
        *ppu_nametable_byte(addr) = value;
    else
        cart_ppu_write(addr, value);
}

// The background fetches put an address out (ALE) on every odd dot of a
// rendering line and read on the even dot after it; the data state machine's
// ALE and read can fall on either parity. Two facts of the shared
// address/data pins and the board's octal latch decide what a collision
// does (checked on consoles; read_ale_collision shows it):
//   - ALE from both on one dot: the background's address wins.
//   - ALE and Read on one dot: the latch does not take the new low address
//     byte but keeps what the pins hold, which after a fetch is the data
//     byte just read. The read and the fetch that follows both see the new
//     high address bits with that byte.
namespace {
bool background_ale_dot(const Ppu& p) { return ppu_rendering_active(p) && (p.dot & 1) && p.dot < kPpuLastDot; }
}  // namespace

// The read chain rl and the write chain wl are clocked by both PPU edges:
// even stages on the dot, odd stages on the half dot. An idle chain holds
// 0, 1, 0, 1, 0. A request raised by the CPU gets its address phase (v on
// the bus) on the second dot after it was raised; a write is stored on the
// third half dot and v steps on the fourth; a read strobe falls on the fourth
// dot and fills the buffer, and v steps, on the fourth half dot.
void ppu_vram_chains_dot(Ppu& p, u16 bus_before) {
    const u8 rl1 = p.rl[1], rl3 = p.rl[3], wl1 = p.wl[1], wl3 = p.wl[3];
    p.rd_ale = !rl1 && rl3;
    p.wr_ale = wl3 && !wl1;
    p.rl[0] = p.rd_sr;
    p.rl[2] = !rl1;
    p.rl[4] = !rl3;
    p.pd_rb = rl1 && !rl3;
    p.wl[0] = p.wr_sr;
    p.wl[2] = !wl1;
    p.wl[4] = !wl3;
    p.tstep_latch = p.db_par;
    p.db_par = 0;
    p.rd = p.pd_rb;
    p.ale = p.rd_ale | p.wr_ale;
    if (p.pd_rb) {
        // The address the previous dot's fetch read: its byte is on the pins.
        if (background_ale_dot(p))
            p.vbus = static_cast<u16>((p.vbus & 0x3F00) | ppu_bus_read(bus_before));
    } else if (p.ale && !background_ale_dot(p)) {
        p.vbus = p.v & 0x3FFF;
    }
}

void ppu_vram_chains_half_dot(Ppu& p) {
    if (p.pd_rb || p.tstep_latch) {
        // On a background ALE dot vbus already holds the latch's byte
        // (ppu_vram_chains_dot).
        if (p.pd_rb) p.read_buffer = ppu_bus_read(p.vbus);
        if (ppu_rendering_active(p)) {
            // During rendering the access steps v through the scroll
            // counters: a coarse X and a Y increment at once.
            ppu_increment_coarse_x(p);
            ppu_increment_y(p);
        } else {
            p.v = static_cast<u16>((p.v + (p.inc32 ? 32 : 1)) & 0x7FFF);
            p.vbus = p.v & 0x3FFF;
        }
    }
    p.rl[1] = !p.rl[0];
    p.rl[3] = !p.rl[2];
    if (p.rl[2]) p.rd_sr = 0;
    p.wl[1] = !p.wl[0];
    p.wl[3] = !p.wl[2];
    p.wr = 0;
    if (p.wl[2]) {
        p.wr_sr = 0;
        if (!p.wl[0]) {
            p.db_par = 1;
            p.wr = 1;
            ppu_bus_write(p, p.vbus, p.write_data);
        }
    }
    if (ppu_vram_chains_idle(p)) M.rt.ppu_vram_busy = false;
}
