// Master clock and the CPU cycle primitives. These are the only place where
// machine time advances: every CPU access, every DMA access and every halted
// cycle goes through begin cycle -> (bus read | bus write) -> end cycle.
//
// A CPU cycle is 12 master-clock ticks on NTSC (16 on PAL). BusState::tick is
// the next tick to run. After clock_begin_cycle the ticks up to the last one
// of the cycle have run and tick is 0: the CPU's access falls between the last
// tick of one cycle and tick 0 of the next. clock_end_cycle counts the cycle
// and runs tick 0 of the next one (unless clock_advance_ticks already ran it).
#pragma once

#include "machine/machine.h"

// Sets cpu_addr and cpu_reading, runs the remaining ticks of the cycle, then
// lets the DMA units halt the CPU for as many cycles as they need.
void clock_begin_cycle(u16 addr, CycleKind kind);

// Counts the cycle and runs tick 0 of the next one.
void clock_end_cycle();

// Runs the next n ticks early, from BusState::tick on (used by PPU register
// accesses so that their effect lands n ticks after the CPU's access point).
void clock_advance_ticks(int n);

// Deferred RAM cycles (NTSC without extra scanlines). While the PPU runs a
// fast path and neither it nor the APU can do anything the CPU would notice
// (no interrupt, DMA or board reaction can arise), CPU cycles that touch only
// internal RAM or read PRG ROM run without stepping either; their count is
// replayed in bulk (ppu_bulk_advance, apu_cycles) before any other access.
// The result is identical to stepping every tick, but between instructions
// the PPU and APU may lag behind the CPU: whoever inspects them mid-frame
// (save states, traces) replays first. Frames always end with nothing
// deferred.
void clock_replay_deferred();

// Tests and benchmarks: false steps the PPU and APU in every cycle, whose
// results the deferred replay must reproduce exactly. On by default.
void clock_set_deferred_ram_cycles(bool enabled);

// The bus access of the current cycle (memory map, open bus, internal
// registers of $4000-$401F).
u8 bus_read(u16 addr);
void bus_write(u16 addr, u8 value);

// Interrupt polling of the current cycle: a normal poll overwrites irq_take,
// a raise-only poll may only set it. Called after begin cycle, before access.
inline void cpu_poll_interrupts() {
    CpuRegs& c = g_machine.cpu;
    if (c.nmi_pending) c.nmi_take = 1;
    c.irq_take = g_machine.bus.irq_line && !c.i;
}
inline void cpu_poll_interrupts_raise_only() {
    CpuRegs& c = g_machine.cpu;
    if (c.nmi_pending) c.nmi_take = 1;
    if (g_machine.bus.irq_line && !c.i) c.irq_take = 1;
}

// Whole cycles, as the interpreter uses them.
inline u8 cycle_read(u16 addr, CycleKind kind = CycleKind::Read) {
    clock_begin_cycle(addr, kind);
    u8 v = bus_read(addr);
    clock_end_cycle();
    return v;
}
inline u8 cycle_read_poll(u16 addr) {
    clock_begin_cycle(addr, CycleKind::Read);
    cpu_poll_interrupts();
    u8 v = bus_read(addr);
    clock_end_cycle();
    return v;
}
inline void cycle_write(u16 addr, u8 value) {
    clock_begin_cycle(addr, CycleKind::Write);
    bus_write(addr, value);
    clock_end_cycle();
}
inline void cycle_write_poll(u16 addr, u8 value) {
    clock_begin_cycle(addr, CycleKind::Write);
    cpu_poll_interrupts();
    bus_write(addr, value);
    clock_end_cycle();
}
inline void cycle_idle(u16 addr) {
    clock_begin_cycle(addr, CycleKind::Idle);
    clock_end_cycle();
}
