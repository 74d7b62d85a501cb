// The 2A03 CPU core: a 6502 without decimal mode, run as an interpreter whose
// every bus access is its own timed cycle (machine/clock.h).
#pragma once

#include "machine/machine.h"
#include "machine/observers.h"

// Executes one instruction: a pending reset or interrupt sequence, or the
// next opcode. While jammed, performs one read cycle of $FFFF instead.
void cpu_step();

// Forgets which instructions ran last (power-on, state load): the idle-loop
// shortcut relies on them.
void cpu_forget_history();

// P as pushed or shown: N V 1 B D I Z C.
u8 cpu_status(bool brk_flag);
void cpu_set_status(u8 p);

// The instruction-level observers (traces, cycle watch) are in
// machine/observers.h.

// Optional map of instruction addresses before which the run loop must get
// control (hook points): bit (pc & 7) of byte pc >> 3. An idle loop with an
// instruction on the map is never run faster than one instruction at a time.
extern const u8* g_cpu_stop_map;
