// CPU read and write cycles through the master clock for tests, composed as
// the CPU core composes them (DMA halts included).
#pragma once

#include "base/types.h"
#include "machine/clock.h"

inline u8 cycle_read(u16 addr) {
    clock_begin_cycle(addr, CycleKind::Read);
    const u8 v = bus_read(addr);
    clock_end_cycle();
    return v;
}

inline void cycle_write(u16 addr, u8 value) {
    clock_begin_cycle(addr, CycleKind::Write);
    bus_write(addr, value);
    clock_end_cycle();
}
