// Who is watching the machine: the optional observers that traces, debuggers
// and hook points install, and the one fact about the running instruction
// they ask for. The CPU core sets and calls them; the clock and the APU only
// look at them (a watched run takes no shortcut that would skip a cycle, and
// a register write is reported with the instruction that made it), so they
// include this header rather than the CPU core's.
#pragma once

#include "machine/machine.h"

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
