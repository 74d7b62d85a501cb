// The 2A03 CPU core: a 6502 without decimal mode, run as an interpreter whose
// every bus access is its own timed cycle (machine/clock.h).
#pragma once

#include "machine/machine.h"

// Executes one instruction: a pending reset or interrupt sequence, or the
// next opcode. While jammed, performs one read cycle of $FFFF instead.
void cpu_step();

// Forgets which instructions ran last (power-on, state load): the idle-loop
// shortcut relies on them.
void cpu_forget_history();

// P as pushed or shown: N V 1 B D I Z C.
u8 cpu_status(bool brk_flag);
void cpu_set_status(u8 p);

// The address of the instruction being executed (its opcode's address), for
// observers that must know which code made an access: by then pc has already
// moved past the operands. Host-side, not part of a save state.
extern u16 g_cpu_instruction_pc;

// Optional callback run before each instruction's opcode fetch (traces).
using CpuTraceFn = void (*)();
extern CpuTraceFn g_cpu_trace;

// Optional callback run inside every CPU cycle, after its bus access and
// before the cycle is counted: g_machine.bus then holds the cycle's address
// (cpu_addr), the value read (internal_bus) or written (data_bus), and
// bus.cycles is the cycle's own number. Debuggers and tests watch dummy
// reads and double writes with it; DMA-halted cycles are not reported.
using CpuCycleFn = void (*)(CycleKind kind);
extern CpuCycleFn g_cpu_cycle_watch;

// Optional map of instruction addresses before which the run loop must get
// control (hook points): bit (pc & 7) of byte pc >> 3. An idle loop with an
// instruction on the map is never run faster than one instruction at a time.
extern const u8* g_cpu_stop_map;
