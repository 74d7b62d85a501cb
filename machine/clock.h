// Master clock and the CPU cycle primitives. These are the only place where
// machine time advances: every CPU access, every DMA access and every halted
// cycle goes through begin cycle -> (bus read | bus write) -> end cycle. The
// CPU core (machine/cpu.cpp) composes its cycles from them, once.
//
// A CPU cycle is 12 master-clock ticks on NTSC (16 on PAL). BusState::tick is
// the next tick to run. After clock_begin_cycle the ticks up to the last one
// of the cycle have run and tick is 0: the CPU's access falls between the last
// tick of one cycle and tick 0 of the next. clock_end_cycle counts the cycle
// and runs tick 0 of the next one (unless clock_advance_ticks already ran it).
// A deferred cycle (see clock_replay_deferred) leaves its ticks for later and
// tick at 1.
#pragma once

#include "cartridge/cartridge.h"
#include "machine/machine.h"

// Master-clock ticks per CPU cycle.
constexpr u8 kTicksPerCycleNtsc = 12;
constexpr u8 kTicksPerCyclePal = 16;
// PAL: the PPU takes 16 ticks per 5 dots, so a dot falls on one of five
// phases of the tick count (RegionState::phase).
constexpr u8 kPalClockPhases = 5;

// The out-of-line parts of the cycle primitives below.
void clock_run_cycle_ticks(u16 addr, CycleKind kind);
void clock_run_next_tick0();
u8 bus_read_device(u16 addr);
void bus_write_device(u16 addr, u8 value);

// An access that only internal RAM or PRG ROM answers: it changes nothing
// but RAM and the bus fields, whenever the PPU and APU catch up. (Work RAM
// and everything from $2000 to $7FFF go through devices or the board.)
inline bool clock_deferrable_access(u16 addr, CycleKind kind) {
    switch (kind) {
        case CycleKind::Read:
        case CycleKind::OpcodeFetch:
            return addr < 0x2000 || addr >= 0x8000;
        case CycleKind::Write:
            return addr < 0x2000;
        default:
            return false;  // the reset sequence's idle cycle
    }
}

// Sets cpu_addr and cpu_reading, runs the remaining ticks of the cycle, then
// lets the DMA units halt the CPU for as many cycles as they need. Inside a
// run of deferred RAM cycles (below) the ticks wait for the replay instead.
inline void clock_begin_cycle(u16 addr, CycleKind kind) {
    MachineRuntime& rt = g_machine.rt;
    if (rt.defer_budget && clock_deferrable_access(addr, kind)) {
        BusState& b = g_machine.bus;
        b.cpu_addr = addr;
        b.cpu_reading = kind != CycleKind::Write;
        rt.halt_count = 0;
        // tick stays 1: clock_end_cycle only counts this cycle.
        --rt.defer_budget;
        ++rt.deferred_cycles;
        return;
    }
    clock_run_cycle_ticks(addr, kind);
}

// Counts the cycle and runs tick 0 of the next one.
inline void clock_end_cycle() {
    ++g_machine.bus.cycles;
    if (g_machine.bus.tick == 0) clock_run_next_tick0();
}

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
// deferred. The replay also brings up the APU cycles it left for later
// (apu_clock_cycle), which are on and off with this setting too.
void clock_replay_deferred();

// A loop of one read of the PPU status register at `addr` (an absolute
// load, compare or BIT: four cycles) and a taken branch back to it (three
// cycles), whose pass just ended inside a deferral budget with the branch's
// last cycle. Runs further passes as long as their reads return the value
// the last one did (M.rt.ppu_status_read): the PPU and the APU step in bulk,
// and the reads leave behind what the CPU's would. Stops at a pass's start
// when the budget runs out (false), or right after a read that returned
// something else (true, the value in *value). Adds the passes run to
// *passes.
bool clock_run_status_polls(u16 addr, u32* passes, u8* value);

// Tests and benchmarks: false steps the PPU and APU in every cycle, whose
// results the deferred replay must reproduce exactly. On by default.
void clock_set_deferred_ram_cycles(bool enabled);

// The bus access of the current cycle (memory map, open bus, internal
// registers of $4000-$401F). Internal RAM and PRG ROM are answered here.
inline u8 bus_read(u16 addr) {
    BusState& b = g_machine.bus;
    // The 2A03's internal registers join in while the CPU's own address is
    // in $4000-$401F (a DMA read made while the CPU is halted there).
    if ((addr < 0x2000 || addr >= 0x8000) && (b.cpu_addr & 0xFFE0) != 0x4000) {
        const u8 value = addr < 0x2000 ? b.ram[addr & 0x7FF] : cart_prg_read(addr);
        b.data_bus = value;
        b.internal_bus = value;
        b.data_driven = 1;
        return value;
    }
    return bus_read_device(addr);
}
inline void bus_write(u16 addr, u8 value) {
    BusState& b = g_machine.bus;
    if (addr < 0x2000)
        b.ram[addr & 0x7FF] = value;
    else
        bus_write_device(addr, value);
    b.data_bus = value;
    b.internal_bus = value;
}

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
