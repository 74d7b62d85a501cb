/*
 * Tests saved records without changing them. CPU and bus records go through rule tables keyed by
 * byte offset; the clock position, region and extra lines depend on outside values or on one
 * another, so they are compared directly.
 */
#include "machine/machine_state.h"

#include <cstddef>

#include "machine/clock.h"
#include "machine/state_ranges.h"

namespace {

using namespace field_rules;

// Counts run over consecutive bytes: 6 from c ends at n, 7 from nmi_line ends at reset_pending.
constexpr FieldRule kCpuFields[] = {
    flag(offsetof(CpuRegs, c), 6),
    flag(offsetof(CpuRegs, nmi_line), 7),
    zero(offsetof(CpuRegs, reserved)),
};

// Tick and align are the clock position's (their limit is the region's).
constexpr FieldRule kBusFields[] = {
    zero(offsetof(BusState, reserved0), 6),
    flag(offsetof(BusState, cpu_reading)),
    flag(offsetof(BusState, data_driven), 2),  // and irq_line
    zero(offsetof(BusState, reserved1)),
};

}  // namespace

bool cpu_state_fits(const CpuRegs& saved) { return fields_fit(kCpuFields, &saved); }

bool bus_state_fits(const BusState& saved) { return fields_fit(kBusFields, &saved); }

bool clock_position_fits(u8 tick, u8 align, u8 region) {
    // The limit is inclusive: a tick equal to the region's ticks per cycle passes.
    return tick <= (region == kRegionPal ? kTicksPerCyclePal : kTicksPerCycleNtsc) && align <= 3;
}

bool region_state_fits(const RegionState& saved, u8 running_region) {
    if (saved.region != running_region || saved.phase >= kPalClockPhases) return false;
    for (u8 r : saved.reserved)
        if (r) return false;
    return true;
}

bool extra_lines_fit(const ExtraLines& t, bool board_accepts_extra_lines) {
    return t.scanlines <= kExtraScanlinesMax && t.line <= kExtraScanlinesMax && t.active <= 1 &&
           (!t.scanlines || board_accepts_extra_lines) && (t.active != 0) == (t.line != 0) && !t.reserved[0] &&
           !t.reserved[1] && !t.reserved[2];
}
