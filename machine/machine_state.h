// What the console's own saved records may hold: the CPU registers, the bus
// and master-clock position, the region with its PAL phase and the extra
// scanlines. The chips answer for theirs beside their code (ppu_state_fits,
// apu_state_fits, zapper_state_fits); the save-state loader (run/state.cpp)
// asks each before it copies anything.
#pragma once

#include "machine/machine.h"

// "CPU ": flags one per byte, the interrupt latches plain booleans.
bool cpu_state_fits(const CpuRegs& saved);

// "HW  ", apart from the clock position: the bus flags and reserved bytes.
bool bus_state_fits(const BusState& saved);

// The clock position a state resumes at (BusState tick and align) in the
// running region: a tick within the CPU cycle, an NTSC alignment 0..3.
bool clock_position_fits(u8 tick, u8 align, u8 region);

// "REGN": the running region and a PAL phase the clock can take.
bool region_state_fits(const RegionState& saved, u8 running_region);

// "TIME": counts the machine can index, the active flag set exactly while an
// extra line runs, and extra lines only on a board that accepts them.
bool extra_lines_fit(const ExtraLines& saved, bool board_accepts_extra_lines);
