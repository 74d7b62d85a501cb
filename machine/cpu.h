// The 2A03 CPU core: a 6502 without decimal mode, run as an interpreter whose
// every bus access is its own timed cycle (machine/clock.h).
#pragma once

#include "machine/machine.h"

// Executes one instruction: a pending reset or interrupt sequence, or the
// next opcode. While jammed, performs one read cycle of $FFFF instead.
void cpu_step();

// P as pushed or shown: N V 1 B D I Z C.
u8 cpu_status(bool brk_flag);
void cpu_set_status(u8 p);

// Optional callback run before each instruction's opcode fetch (traces).
using CpuTraceFn = void (*)();
extern CpuTraceFn g_cpu_trace;
