// The 2A03 sound generator: pulse, triangle, noise, DMC with its sample DMA,
// the frame counter and the mixer feeding the SampleStream.
#pragma once

#include "machine/machine.h"

// The APU's fixed tables, per region where the two consoles differ; the
// save-state loader bounds saved timers and counters with them too.
inline constexpr u8 kApuLengthTable[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                           12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
inline constexpr u16 kApuNoisePeriod[2][16] = {
    {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068},
    {4, 8, 14, 30, 60, 88, 118, 148, 188, 236, 354, 472, 708, 944, 1890, 3778},
};
inline constexpr u16 kApuDmcRate[2][16] = {
    {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54},
    {398, 354, 316, 298, 276, 236, 210, 198, 176, 148, 132, 118, 98, 78, 66, 50},
};

// One APU cycle, at tick 0 of every CPU cycle (not during extra scanlines).
// It runs the half that `put` names and then flips `put`, so between cycles
// `put` names the half of the coming APU cycle.
void apu_cycle();
// n APU cycles in one call, with the same result as n calls of apu_cycle()
// (the bulk replay of deferred RAM cycles).
void apu_cycles(u32 n);

// The clock's APU cycle. With lazy set, the APU may leave cycles in which it
// has nothing to show for later (MachineRuntime::apu_owed_cycles): until
// its next frame-counter event or DMC timer expiry (an idle DMC's expiries
// only count), while no register access, DMC DMA or delayed effect is
// waiting. Through an OAM DMA it keeps `put`, which the DMA reads, current.
inline void apu_clock_cycle(bool lazy);
// Runs the cycles left for later.
void apu_catch_up();

// APU cycles from now (the cycles left for later counted as run) before the
// one in which the four-step frame counter sets its interrupt flag: that
// many cycles may pass without the flag or the IRQ line changing. 0 when the
// flag is set already, in five-step mode or while a $4017 restart is on its
// way.
u32 apu_cycles_before_frame_irq();

// $4000-$4017 writes from the bus ($4014 starts OAM DMA, $4016 goes to the ports).
void apu_write_register(u16 addr, u8 value);

// $4015 read: returns the status; internal_bus takes it, data_bus does not.
u8 apu_read_status();

void apu_power_on();
// The console's RESET button as the 2A03 sees it: all channels disabled as by
// a $4015 write of 0, frame and DMC IRQ flags cleared, the frame counter
// restarted with the mode last written to $4017, the triangle's sequence back
// to its first step and the DMC output level cut to bit 0.
void apu_reset();

// Sample output: rate > 0 enables it and configures the filters.
bool apu_set_output(bool enabled, u32 rate);
// Drains up to count of the oldest samples; returns how many.
u32 apu_read_samples(i16* out, u32 count);
// While held, the output stage is left alone: frames that are run and then
// taken back (run-ahead) are not heard, and the mixer's filters stay where
// the last heard frame left them. Releasing restores the configured output.
void apu_hold_output(bool held);
// Channel 0..4 = pulse 1, pulse 2, triangle, noise, DMC.
void apu_set_channel_volume(int channel, float factor);

// Optional observer told of every $4000-$4017 write before it takes effect,
// with the address of the instruction that writes.
using ApuWriteObserver = void (*)(u16 addr, u8 value, u16 pc);
void apu_set_write_observer(ApuWriteObserver observer);

// Save states (apu_state.cpp): whether a saved APU record holds only what
// the APU itself could have left there in the given region (Region).
bool apu_state_fits(const Apu& saved, u8 region);

// Marks the mixer's level cache dirty (after a state load).
void apu_mark_dirty();

// The DMC's DMA read completed with this byte (called by the DMA unit):
// fills the buffer, advances address and length, clears dmc_dma and
// oam_dma_aligned, sets dmc_dma_cooldown = 2.
void apu_dmc_fetch_complete(u8 value);

// The out-of-line part of apu_clock_cycle: catches up, runs this cycle and,
// with lazy set, works out how many of the next cycles may be left.
void apu_cycle_and_plan(bool lazy);

inline void apu_clock_cycle(bool lazy) {
    MachineRuntime& rt = g_machine.rt;
    if (rt.apu_quiet_budget && lazy) {
        --rt.apu_quiet_budget;
        ++rt.apu_owed_cycles;
        return;
    }
    apu_cycle_and_plan(lazy);
}
