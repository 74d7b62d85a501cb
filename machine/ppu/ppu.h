// The 2C02 / 2C07 picture processor, advanced dot by dot by the master clock.
#pragma once

#include "machine/machine.h"

// Clock edges from the master clock (machine/clock.cpp).
void ppu_dot();
void ppu_half_dot();

// CPU access to $2000-$3FFF (register = address & 7).
u8 ppu_read_register(u8 reg);
void ppu_write_register(u8 reg, u8 value);
// What a $2002 read would return now (its effects aside).
inline u8 ppu_status_value() {
    const Ppu& p = g_machine.ppu;
    return static_cast<u8>(p.vblank << 7 | p.s0hit_late << 6 | p.overflow_late << 5 | (p.io_bus & 0x1F));
}
// A $2002 read on a fast path with vertical blank clear, whose ticks the
// caller has run in bulk: there the read changes nothing but the address
// latch and the open bus, and needs no tick of its own.
u8 ppu_quiet_status_read();

// The NMI output sampled by the CPU: vblank AND nmi_enable.
inline bool ppu_nmi_output() { return g_machine.ppu.vblank && g_machine.ppu.nmi_enable; }

// NTSC: the PPU work of `cycles` whole CPU cycles (3 dots and 3 half dots
// each) in the order the master clock delivers it from BusState::tick on,
// without sampling interrupts or clocking the APU. For replaying CPU cycles
// that touched only internal RAM; identical to stepping the ticks.
void ppu_bulk_advance(u32 cycles);
// The same for `ticks` master-clock ticks from BusState::tick on (any count).
void ppu_bulk_advance_ticks(u32 ticks);

// NTSC, at a CPU cycle boundary (tick 1): how many whole CPU cycles the PPU
// will spend in its current fast path doing nothing the CPU can observe
// (no NMI change, no register effect), so that they may be replayed later
// with ppu_bulk_advance. Zero on the general path.
u32 ppu_deferrable_cycles();

// Work that may be taken back: ppu_keep_for_undo keeps what up to one line
// of dots (on visible lines 0..238, nothing pending, no light gun, a board
// that hears only the last address of a run) can change, and says whether
// it could; ppu_undo puts it back.
bool ppu_keep_for_undo();
void ppu_undo();

// Power-on state of the PPU record, OAM, palette RAM, nametable RAM and picture.
void ppu_power_on();

// Save states (ppu_state.cpp): whether a saved PPU record holds only what
// the PPU itself could have left there, and whether a saved frame position
// exists in the region's frame.
bool ppu_state_fits(const Ppu& saved);
bool ppu_position_fits(u16 scanline, u16 dot, u8 region);
// The picture, its line records and its background map as a state stores
// them (the "PICI", "PICL" and "PICB" sections' bytes).
bool ppu_picture_fits(const u8* entries, size_t bytes);
bool ppu_line_records_fit(const u8* records, size_t bytes);
bool ppu_bg_map_fits(const u8* map, size_t bytes);

// Forgets any remembered fast path (after a state load or register access).
void ppu_invalidate_fast_path();

// Tests and benchmarks: false keeps every dot on the general path, whose
// results the fast paths must reproduce exactly. On by default.
void ppu_set_fast_paths(bool enabled);

// The text printed at start-up to name the PPU model.
inline const char* ppu_implementation_name() { return "LLE"; }
