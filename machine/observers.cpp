/*
 * Holds the observer hooks; both callbacks start null, meaning nobody watches.
 */
#include "machine/observers.h"

u16 g_cpu_instruction_pc = 0;
CpuTraceFn g_cpu_trace = nullptr;
CpuCycleFn g_cpu_cycle_watch = nullptr;
