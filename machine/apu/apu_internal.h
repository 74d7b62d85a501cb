// Figures shared by the APU's source files: the frame counter's sequence and
// the countdowns the register writes start, used by the step functions and
// the stretch planner (apu.cpp) and bounding the saved record
// (apu_state.cpp), so that each is written once. Not an interface for the
// rest of the machine.
#pragma once

#include "base/types.h"

// Frame-counter positions (CPU cycles) of its events.
struct FrameEvents {
    u16 quarter1, half1, quarter2;
    u16 irq_first, irq_clock, irq_last;  // four-step mode; irq_last wraps the counter
    u16 five_half, five_last;            // five-step mode; five_last wraps the counter
};
inline constexpr FrameEvents kFrameEvents[2] = {
    {7456, 14912, 22370, 29827, 29828, 29829, 37280, 37281},
    {8312, 16626, 24938, 33251, 33252, 33253, 41564, 41565},
};

// A $4017 write restarts the sequence after this many cycles, by the half
// the write falls in (4-jitter, 5-len_timing); idle, the countdown reads $FF.
inline constexpr u8 kResetDelayPut = 3;
inline constexpr u8 kResetDelayGet = 4;
inline constexpr u8 kResetDelayIdle = 0xFF;

// The DMC timer's power-on value, above every rate of either region: the
// largest value it ever holds.
inline constexpr u16 kDmcTimerPowerOn = 1022;
