// What a saved APU record may hold: table values, the frame counter's
// sequence, the DMC's address pattern and the DMA units' phases, from the
// same figures the APU steps with (apu_internal.h, apu.h).
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "machine/apu/apu.h"
#include "machine/apu/apu_internal.h"
#include "machine/state_ranges.h"

namespace {

using namespace field_rules;

// The largest countdown a $4017 write starts.
constexpr u8 kResetDelayMax = std::max(kResetDelayPut, kResetDelayGet);
// $4013 sets a sample of value * 16 + 1 bytes.
constexpr u16 kDmcSampleLenMax = 255 * 16 + 1;

// Rules name a start offset, a limit and, for repeated fields, a count and stride. The flag rows
// with a count cover neighbouring bytes, so they depend on the member order in Apu: moving or
// inserting a member there makes a row test the wrong bytes. Word rows here take one offset each,
// which is why period and timer are written out for both pulse channels.
constexpr FieldRule kApuFields[] = {
    flag(offsetof(Apu, put), 3),  // put, five_step, irq_inhibit
    flag(offsetof(Apu, quarter), 5),  // quarter .. frame_irq_out
    flag(offsetof(Apu, len) + offsetof(LengthUnit, halt), 4, sizeof(LengthUnit)),
    flag(offsetof(Apu, len) + offsetof(LengthUnit, reload_request), 4, sizeof(LengthUnit)),
    flag(offsetof(Apu, len) + offsetof(LengthUnit, enabled), 4, sizeof(LengthUnit)),
    byte_max(offsetof(Apu, len) + offsetof(LengthUnit, counter), 254, 4, sizeof(LengthUnit)),
    flag(offsetof(Apu, dmc_irq_enable), 3),  // and dmc_loop, dmc_irq
    word_max(offsetof(Apu, dmc_timer), kDmcTimerPowerOn),
    byte_max(offsetof(Apu, dmc_level), 127),
    zero(offsetof(Apu, reserved55)),
    word_max(offsetof(Apu, dmc_sample_len), kDmcSampleLenMax),
    word_max(offsetof(Apu, dmc_bytes), kDmcSampleLenMax),
    byte_max(offsetof(Apu, dmc_bits), 8),
    flag(offsetof(Apu, dmc_silent), 2),  // and dmc_have_buffer
    flag(offsetof(Apu, dmc_out_silent), 3),  // and dmc_playing, dmc_enable
    byte_max(offsetof(Apu, dmc_enable_delay), 6),
    byte_max(offsetof(Apu, dmc_start_delay), 2),
    byte_max(offsetof(Apu, dmc_dma_cooldown), 2),
    flag(offsetof(Apu, implicit_abort), 8),  // .. oam_dma_aligned
    flag(offsetof(Apu, strobe), 2),  // and strobed
    byte_max(offsetof(Apu, shift_delay), 2, 2),
    word_max(offsetof(Apu, pulse) + offsetof(PulseChannel, period), 0x7FF),
    word_max(offsetof(Apu, pulse) + offsetof(PulseChannel, timer), 0x7FF),
    word_max(offsetof(Apu, pulse) + sizeof(PulseChannel) + offsetof(PulseChannel, period), 0x7FF),
    word_max(offsetof(Apu, pulse) + sizeof(PulseChannel) + offsetof(PulseChannel, timer), 0x7FF),
    byte_max(offsetof(Apu, pulse) + offsetof(PulseChannel, duty_pos), 7, 2, sizeof(PulseChannel)),
    flag(offsetof(Apu, pulse) + offsetof(PulseChannel, env_start), 2, sizeof(PulseChannel)),
    byte_max(offsetof(Apu, pulse) + offsetof(PulseChannel, env_divider), 15, 2, sizeof(PulseChannel)),
    byte_max(offsetof(Apu, pulse) + offsetof(PulseChannel, env_decay), 15, 2, sizeof(PulseChannel)),
    byte_max(offsetof(Apu, pulse) + offsetof(PulseChannel, sweep_divider), 7, 2, sizeof(PulseChannel)),
    flag(offsetof(Apu, pulse) + offsetof(PulseChannel, sweep_reload), 2, sizeof(PulseChannel)),
    word_max(offsetof(Apu, triangle) + offsetof(TriangleChannel, period), 0x7FF),
    word_max(offsetof(Apu, triangle) + offsetof(TriangleChannel, timer), 0x7FF),
    byte_max(offsetof(Apu, triangle) + offsetof(TriangleChannel, seq_pos), 31),
    byte_max(offsetof(Apu, triangle) + offsetof(TriangleChannel, linear), 127),
    flag(offsetof(Apu, triangle) + offsetof(TriangleChannel, linear_reload)),
    byte_max(offsetof(Apu, triangle) + offsetof(TriangleChannel, output), 15),
    word_max(offsetof(Apu, noise) + offsetof(NoiseChannel, lfsr), 0x7FFF),
    flag(offsetof(Apu, noise) + offsetof(NoiseChannel, env_start)),
    byte_max(offsetof(Apu, noise) + offsetof(NoiseChannel, env_divider), 15),
    byte_max(offsetof(Apu, noise) + offsetof(NoiseChannel, env_decay), 15),
    zero(offsetof(Apu, noise) + offsetof(NoiseChannel, reserved)),
};

// Taking the array by reference lets N be deduced, so one row of a two-region table can be passed
// and the search stays inside that row.
template <size_t N>
bool one_of(const u16 (&table)[N], u16 value) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

}  // namespace

// Beyond the field ranges, what ties APU fields together.
bool apu_state_fits(const Apu& a, u8 saved_region) {
    // Any region other than PAL selects row 0 of the tables.
    const int region = saved_region == kRegionPal ? 1 : 0;
    if (!fields_fit(kApuFields, &a)) return false;
    // Accepts 0 to 4 and the idle $FF. The gap from 5 to 254 is why this is not a plain byte_max
    // row above.
    if (a.reset_delay > kResetDelayMax && a.reset_delay != kResetDelayIdle) return false;
    // A pending restart lets a sequence run a few cycles past its end.
    const FrameEvents& ev = kFrameEvents[region];
    // With a restart pending the limit is the five-step end whatever five_step says: 37281 + 4 + 1
    // = 37286 in row 0. Idle, it is 37281 in five-step mode and 29829 in four-step mode, both
    // inclusive.
    const u16 last = a.reset_delay != kResetDelayIdle ? ev.five_last + kResetDelayMax + 1
                     : a.five_step                    ? ev.five_last
                                                      : ev.irq_last;
    if (a.counter > last) return false;
    for (const LengthUnit& l : a.len) {
        // reload_value holds a table entry, not its index: 254 passes and 3 does not. Zero is not
        // in the table, so it is let through separately.
        if (l.reload_value != 0 && !std::count(std::begin(kApuLengthTable), std::end(kApuLengthTable), l.reload_value))
            return false;
        // reload_value is not tested here, so a disabled unit may still hold a nonzero one.
        if (!l.enabled && (l.counter || l.reload_request)) return false;  // a $4015 disable clears both
    }
    // The two rate rows share no value, so a record carrying the other region's rate is refused
    // here.
    if (!one_of(kApuDmcRate[region], a.dmc_rate)) return false;
    // The field rule sets the upper bound of 8; together they leave 1 to 8.
    if (!a.dmc_bits) return false;
    // The mask demands the top two bits set and the low six clear, so starts run from $C000 in
    // steps of 64: $C040 passes, $C020 fails. Lengths are 1, 17, 33 and so on up to 4081, which
    // also rules out 0.
    if ((a.dmc_sample_addr & 0xC03F) != 0xC000 || a.dmc_sample_len % 16 != 1) return false;
    // The bound is lower than the $C000 of sample starts because the running address wraps from
    // $FFFF to $8000.
    if (a.dmc_addr < 0x8000) return false;
    // The implication runs one way: dmc_dma may be set without its halt flag.
    if (a.dmc_dma_halt && !a.dmc_dma) return false;
    if (!a.oam_dma && (a.oam_dma_first || a.oam_dma_halt || a.oam_dma_aligned)) return false;
    const NoiseChannel& n = a.noise;
    // An all-zero shift register would feed back only zeros and never leave that state. The timer
    // is held below the row's last and largest period, so up to 4067 in row 0, and not below the
    // current period, which may be shorter than the count still running.
    if (!one_of(kApuNoisePeriod[region], n.period) || n.lfsr == 0 ||
        n.timer >= kApuNoisePeriod[region][std::size(kApuNoisePeriod[region]) - 1])
        return false;
    return true;
}

