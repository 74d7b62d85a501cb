// The APU's output stage: channel levels -> non-linear mix -> averaged down to
// the host's sample rate -> the console's analogue filters -> SampleStream.
//
// Everything here is host-side state and is not part of a save state: the
// level cache, the averaging accumulator, the filter memories, the channel
// volume factors and the sample ring.
#pragma once

#include "base/types.h"

// Output on when enabled and rate > 0; configures the averaging step from the
// CPU clock rate and the three filters from the rate. Resets accumulators and
// filters (the ring keeps its samples). Returns whether output is on.
bool mixer_configure(bool enabled, u32 rate, double cpu_rate);
bool mixer_output_on();
u32 mixer_rate();

// Power-on: averaging and filter memories cleared, level cache dirty; the
// output setting, volume factors and ring are kept.
void mixer_power_on(double cpu_rate);

// A register write or a state load may change what a level means.
void mixer_mark_dirty();

// One CPU cycle worth of output: p1, p2, t, n are 4-bit levels, d the DMC's
// 7-bit level. Only called while output is on.
void mixer_cycle(u8 p1, u8 p2, u8 t, u8 n, u8 d);
// count CPU cycles at the same levels: the same result as count calls of
// mixer_cycle, sample for sample.
void mixer_cycles(u8 p1, u8 p2, u8 t, u8 n, u8 d, u32 count);

// Channel 0..4 = pulse 1, pulse 2, triangle, noise, DMC; negative factors
// become 0, other channels are ignored.
void mixer_set_volume(int channel, float factor);

// The mix of one set of levels (the value that is averaged), exposed so that
// tests can compare the table path with the formula path.
double mixer_level(u8 p1, u8 p2, u8 t, u8 n, u8 d);

// The ring: drains up to count of the oldest samples; returns how many.
u32 mixer_read(i16* out, u32 count);
u32 mixer_available();
// Appends one sample, dropping the oldest when the ring is full.
void mixer_push(i16 sample);
void mixer_clear_ring();
