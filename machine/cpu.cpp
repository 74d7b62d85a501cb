// PLACEHOLDER: replaced by the interpreter.
#include "machine/cpu.h"
#include "machine/clock.h"
void cpu_step() { cycle_read(0xFFFF); }
u8 cpu_status(bool) { return 0x20; }
void cpu_set_status(u8) {}
CpuTraceFn g_cpu_trace = nullptr;
