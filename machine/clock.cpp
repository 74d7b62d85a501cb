// Master clock, bus and DMA units.
//
// Every tick of the master clock carries at most one PPU event (dot or half
// dot) and, at tick 0, the APU cycle; the NMI and IRQ inputs are sampled at
// fixed ticks of the CPU cycle. The CPU's own access falls between the last
// tick of a cycle and tick 0 of the next, so "one access is one cycle" lives
// here and nowhere else.
#include "machine/clock.h"

#include <algorithm>
#include <utility>

#include "cartridge/cartridge.h"
#include "machine/apu/apu.h"
#include "machine/observers.h"
#include "machine/ports.h"
#include "machine/ppu/ppu.h"

namespace {

Machine& M = g_machine;

// A setting of the process, not machine state: tests compare both ways.
bool s_defer_ram_cycles = true;

inline bool is_pal() { return M.region.region == kRegionPal; }
inline int ticks_per_cycle() { return is_pal() ? kTicksPerCyclePal : kTicksPerCycleNtsc; }

// NTSC: dot when (t + align) mod 4 = 0, half dot when it is 2.
// PAL: dot when (t + phase) mod 5 = 0, half dot when it is 2.
inline int ppu_phase_of(int t) {
    return is_pal() ? (t + M.region.phase) % kPalClockPhases : (t + M.bus.align) & 3;
}

inline void ppu_event(int t) {
    const int p = ppu_phase_of(t);
    if (p == 0)
        ppu_dot();
    else if (p == 2)
        ppu_half_dot();
}

inline void sample_nmi() {
    const bool level = ppu_nmi_output();
    if (level && !M.cpu.nmi_line) M.cpu.nmi_pending = 1;
    M.cpu.nmi_line = level;
}

inline void sample_irq() {
    Apu& a = M.apu;
    M.bus.irq_line = a.frame_irq_out || a.dmc_irq || cart_board_irq();
    // A frame IRQ reaches the line one sample later.
    if (a.frame_irq && !a.irq_inhibit) a.frame_irq_out = 1;
}

// The APU may leave quiet cycles for later, like the deferred RAM cycles
// and under the same setting, but never past the end of a frame.
inline void apu_tick() { apu_clock_cycle(s_defer_ram_cycles && !M.rt.frame_done); }

void run_tick(int t) {
    if (t == 0) {
        if (is_pal() && ppu_phase_of(0) == 2) {
            // On PAL a half dot at tick 0 comes after the APU cycle.
            if (!M.extra.active) apu_tick();
            ppu_half_dot();
        } else {
            ppu_event(0);
            if (!M.extra.active) apu_tick();
        }
        return;
    }
    const int nmi_tick = is_pal() ? 6 : 4;
    const int irq_tick = is_pal() ? 9 : 7;
    if (t == nmi_tick)
        sample_nmi();
    else if (t == irq_tick)
        sample_irq();
    ppu_event(t);
}

// NTSC ticks with the alignment known at compile time: the straight-line
// form of run_tick for the common case of a cycle resumed at tick 1, and
// for the ticks a PPU register access runs early (and the rest of its cycle).
template <int A, int T>
[[gnu::always_inline]] inline void ntsc_tick() {
    static_assert(T > 0 && T < 12);
    if constexpr (T == 4) sample_nmi();
    if constexpr (T == 7) sample_irq();
    constexpr int p = (T + A) & 3;
    if constexpr (p == 0)
        ppu_dot();
    else if constexpr (p == 2)
        ppu_half_dot();
}

template <int A, int... T>
[[gnu::always_inline]] inline void ntsc_ticks(std::integer_sequence<int, T...>) {
    (ntsc_tick<A, T + 1>(), ...);
}

template <int A>
void ntsc_ticks_1_to_11() {
    ntsc_ticks<A>(std::make_integer_sequence<int, 11>{});
}

template <int A, int... T>
[[gnu::always_inline]] inline void ntsc_ticks_in(int first, int end, std::integer_sequence<int, T...>) {
    ((T + 1 >= first && T + 1 < end ? ntsc_tick<A, T + 1>() : void()), ...);
}

// Ticks first to end - 1 of the cycle, 1 <= first < end <= 12.
template <int A>
void ntsc_ticks_between(int first, int end) {
    ntsc_ticks_in<A>(first, end, std::make_integer_sequence<int, 11>{});
}

inline void ntsc_ticks_between(int first, int end) {
    switch (M.bus.align & 3) {
        case 0: ntsc_ticks_between<0>(first, end); break;
        case 1: ntsc_ticks_between<1>(first, end); break;
        case 2: ntsc_ticks_between<2>(first, end); break;
        default: ntsc_ticks_between<3>(first, end); break;
    }
}

// Runs ticks from the current one to the last of the cycle; tick becomes 0.
inline void finish_cycle_ticks() {
    if (!is_pal() && M.bus.tick == 1) [[likely]] {
        switch (M.bus.align & 3) {
            case 0: ntsc_ticks_1_to_11<0>(); break;
            case 1: ntsc_ticks_1_to_11<1>(); break;
            case 2: ntsc_ticks_1_to_11<2>(); break;
            default: ntsc_ticks_1_to_11<3>(); break;
        }
        M.bus.tick = 0;
        return;
    }
    if (!is_pal() && M.bus.tick != 0) {
        ntsc_ticks_between(M.bus.tick, 12);
        M.bus.tick = 0;
        return;
    }
    const int last = ticks_per_cycle();
    for (int t = M.bus.tick; t < last; ++t) run_tick(t);
    M.bus.tick = 0;
    if (is_pal()) M.region.phase = (M.region.phase + 1) % kPalClockPhases;
}

// --- DMA units --------------------------------------------------------------

inline bool dma_halt_requested() {
    const Apu& a = M.apu;
    return M.bus.cpu_reading && ((a.dmc_dma && (a.dmc_playing || a.implicit_abort)) || a.oam_dma);
}

inline bool dma_put_phase() {
    return M.extra.active ? (M.bus.cycles & 1) != 0 : M.apu.put != 0;
}

// The one bus access of a halted cycle.
void dma_access() {
    Apu& a = M.apu;
    const bool put = dma_put_phase();
    if (a.oam_dma && a.oam_dma_first) {
        a.oam_dma_first = 0;
        if (!put) a.oam_dma_halt = 1;
    }
    if (!put) {
        if (a.dmc_dma && !a.dmc_dma_halt) {
            apu_dmc_fetch_complete(bus_read(a.dmc_addr));
        } else if (a.oam_dma_halt || !a.oam_dma) {
            bus_read(M.bus.cpu_addr);
        } else {
            a.oam_dma_value = bus_read(static_cast<u16>(a.oam_dma_page * 256 + a.oam_dma_index));
            a.oam_dma_aligned = 1;
        }
        a.dmc_dma_halt = 0;
        a.oam_dma_halt = 0;
    } else if (a.oam_dma && !a.oam_dma_halt && a.oam_dma_aligned) {
        bus_write(0x2004, a.oam_dma_value);
        if (++a.oam_dma_index == 0) {
            a.oam_dma = 0;
            a.oam_dma_aligned = 0;
        }
    } else {
        bus_read(M.bus.cpu_addr);
    }
}

void run_halted_cycles() {
    while (dma_halt_requested()) {
        dma_access();
        // A full cycle of ticks for the halted cycle. A DMA read of $2002,
        // $2004 or $2007 may already have run some of them early
        // (dmc_dma_during_read4/dma_2007_read.nes).
        ++M.bus.cycles;
        if (M.bus.tick == 0) {
            run_tick(0);
            M.bus.tick = 1;
        }
        finish_cycle_ticks();
        ++M.rt.halt_count;
        // An implicit abort halts the CPU for exactly one cycle, and its
        // request is gone.
        if (M.apu.implicit_abort && M.apu.dmc_dma) {
            M.apu.implicit_abort = 0;
            M.apu.dmc_dma = 0;
            M.apu.dmc_dma_halt = 0;
        }
    }
}

// --- Deferred RAM cycles -----------------------------------------------------

// How many of the coming cycles nothing the CPU samples or reads can change
// in, whatever the PPU and APU do in them (0: none, ~0: no limit from here):
// no interrupt is pending or being taken, the NMI line already follows the
// PPU's output (which the PPU's fast paths never change), every IRQ sample
// would find the line as it is, no DMA can halt the CPU, and PPU fetches
// cannot remap the CPU's view of the cartridge. Not after the end of a frame
// (the frame must end with nothing deferred) and not while a debugger
// watches the machine cycle by cycle.
inline u32 machine_quiet_cycles() {
    const CpuRegs& c = M.cpu;
    if (c.nmi_pending | c.nmi_take | c.irq_take | c.reset_active | c.reset_pending) return 0;
    if (c.nmi_line != ppu_nmi_output()) return 0;
    const Apu& a = M.apu;
    // The DMC fetches nothing, so it neither halts the CPU nor raises its IRQ.
    if (a.dmc_bytes | a.dmc_enable_delay | a.dmc_start_delay | a.implicit_abort_armed | a.implicit_abort |
        a.dmc_irq | a.dmc_dma | a.oam_dma | a.frame_irq_clear)
        return 0;
    if (cart_board_irq() || M.bus.irq_line != a.frame_irq_out) return 0;
    if (cart_ppu_bus_reaches_cpu()) return 0;
    if (M.rt.frame_done || g_cpu_trace || g_cpu_cycle_watch) return 0;
    // The frame counter either cannot bring its flag onto the line (inhibited,
    // or five-step mode, which never sets it, with no flag left) or has
    // brought it there already: a program that never acknowledges the frame
    // IRQ and runs with I set keeps the line high for good, and its samples
    // change nothing either. Then the line equals its sources' OR. Otherwise
    // the cycles before the counter sets the flag are quiet: a program that
    // acknowledges the frame IRQ once a frame by reading $4015 (a sound
    // driver's habit) spends most of the frame there.
    const bool frame_silent = a.irq_inhibit || (a.five_step && !a.frame_irq);
    const bool frame_raised = a.frame_irq && a.frame_irq_out;
    if (frame_silent || frame_raised) return ~0u;
    return apu_cycles_before_frame_irq();
}

// At a cycle boundary (tick 1): how many of the coming cycles may be
// deferred. The PPU gives the cycles before its next dot that matters; the
// rest of the machine must be quiet for as long.
inline void grant_deferral() {
    if (!s_defer_ram_cycles || is_pal() || M.extra.scanlines) return;
    const u32 budget = ppu_deferrable_cycles();
    if (budget) M.rt.defer_budget = std::min(budget, machine_quiet_cycles());
}

// The APU's share of `n` cycles run without it joins the cycles it has left
// for later while they stay short of its next event; otherwise it catches
// up at once.
void apu_replay(u32 n) {
    MachineRuntime& rt = M.rt;
    if (n < rt.apu_quiet_budget && !rt.frame_done) {
        rt.apu_quiet_budget -= n;
        rt.apu_owed_cycles += n;
    } else {
        apu_catch_up();
        apu_cycles(n);
        rt.apu_quiet_budget = 0;
    }
}

void replay_deferred() {
    MachineRuntime& rt = M.rt;
    const u32 n = rt.deferred_cycles;
    rt.deferred_cycles = 0;
    rt.defer_budget = 0;
    // The PPU and the APU do not meet inside these cycles, so each catches
    // up on its own. The skipped NMI and IRQ samples would have found the
    // lines as they are.
    ppu_bulk_advance(n);
    apu_replay(n);
}

// `n` ticks from BusState::tick on for the PPU and the APU (its cycles at
// each tick 0), inside a deferral budget: the interrupt samples they pass
// over would find the lines as they are.
void quiet_ticks(u32 n) {
    const u32 t = M.bus.tick;
    ppu_bulk_advance_ticks(n);
    apu_replay((t + n + 11) / 12 - (t + 11) / 12);
    M.bus.tick = static_cast<u8>((t + n) % 12);
}

}  // namespace

void clock_run_cycle_ticks(u16 addr, CycleKind kind) {
    BusState& b = M.bus;
    MachineRuntime& rt = M.rt;
    b.cpu_addr = addr;
    b.cpu_reading = (kind == CycleKind::Read || kind == CycleKind::OpcodeFetch);
    rt.halt_count = 0;
    // Any other access ends a run of deferred cycles: the PPU and APU catch
    // up to this cycle first.
    if (rt.deferred_cycles | rt.defer_budget) replay_deferred();
    finish_cycle_ticks();
    // An implicit abort's request holds RDY for this one cycle only: a write
    // ignores RDY, so the request is gone before the next read.
    if (M.apu.implicit_abort && !b.cpu_reading) [[unlikely]] {
        M.apu.implicit_abort = 0;
        M.apu.dmc_dma = 0;
        M.apu.dmc_dma_halt = 0;
    }
    // PAL asks the halt question only at opcode fetches.
    if (!is_pal() || kind == CycleKind::OpcodeFetch) run_halted_cycles();
}

void clock_run_next_tick0() {
    if (!is_pal()) {
        ppu_event(0);
        if (!M.extra.active) apu_tick();
    } else {
        run_tick(0);
    }
    M.bus.tick = 1;
    grant_deferral();
}

// Passes of a status poll tried in one step: 16 of them come to 336 dots,
// inside the line after the one they start on.
constexpr u32 kPollPassesAtOnce = 16;

bool clock_run_status_polls(u16 addr, u32* passes, u8* value) {
    MachineRuntime& rt = M.rt;
    BusState& b = M.bus;
    // The budget counts the cycles after the deferred ones; the PPU stays on
    // its fast paths, the NMI output and the IRQ line as they are, through
    // all of them, and no vertical blank is set inside it.
    u32 budget = rt.defer_budget;
    const u8 reference = rt.ppu_status_read;
    replay_deferred();
    // The pass that ended: the branch's last cycle, then tick 0 of the next.
    // With vertical blank clear a read changes nothing but the address
    // latch and the open bus, so its own ticks can join the others.
    if (b.tick != 1 || is_pal() || M.ppu.vblank || budget < 7) {
        rt.defer_budget = b.tick == 1 ? budget : 0;
        return false;
    }
    // Every pass ends with the branch's accesses: the bus as it is now.
    const u16 end_addr = b.cpu_addr;
    const u8 end_reading = b.cpu_reading, end_data = b.data_bus, end_internal = b.internal_bus,
             end_driven = b.data_driven;
    // A pass's read: the load's last cycle, as the CPU makes it.
    const auto read = [&] {
        b.cpu_addr = addr;
        b.cpu_reading = 1;
        rt.halt_count = 0;
        cpu_poll_interrupts();
        const u8 v = ppu_quiet_status_read();
        b.data_bus = v;
        b.internal_bus = v;
        b.data_driven = 1;
        b.cycles += 4;
        budget -= 7;  // the whole pass is taken from the budget here
        return v;
    };
    // The load's opcode and address cycles, its read cycle's ticks and the
    // register's own seven.
    quiet_ticks(3 * 12 + 11 + 7);
    u8 v = read();
    while (v == reference) {
        // The pass ends with its branch, whose ticks come with the next step.
        b.cycles += 3;
        b.cpu_addr = end_addr;
        b.cpu_reading = end_reading;
        b.data_bus = end_data;
        b.internal_bus = end_internal;
        b.data_driven = end_driven;
        ++*passes;
        const u32 room = budget / 7;  // further passes that fit
        if (room == 0) {
            // The rest of this cycle, two more, tick 0 of the next pass,
            // which starts with the budget left.
            quiet_ticks(12 - b.tick + 2 * 12 + 1);
            rt.defer_budget = budget;
            return false;
        }
        // Several passes in one step, to the read of the last of them. The
        // flags a read shows only ever set inside a budget, and the
        // open-bus bits under them only fade: if that read still sees the
        // reference, so did every read before it, and those reads left
        // nothing the last one does not leave again. Otherwise the step is
        // taken back and the passes go one at a time.
        const u32 k = std::min<u32>(room, kPollPassesAtOnce);
        if (k >= 2 && ppu_keep_for_undo()) {
            ppu_bulk_advance_ticks(7 * 12 * k);
            if (ppu_status_value() == reference) {
                apu_replay(7 * k);
                b.cycles += 7 * (k - 1);
                *passes += k - 1;
                rt.cpu_status_poll_passes_at_once += k - 1;
                budget -= 7 * (k - 1);
                v = read();
                continue;
            }
            ppu_undo();
            ++rt.cpu_status_poll_steps_undone;
        }
        quiet_ticks(7 * 12);  // the branch, and the next pass up to its read
        v = read();
    }
    *value = v;
    return true;
}

void clock_replay_deferred() {
    if (M.rt.deferred_cycles | M.rt.defer_budget) replay_deferred();
    apu_catch_up();
}

void clock_set_deferred_ram_cycles(bool enabled) {
    clock_replay_deferred();
    s_defer_ram_cycles = enabled;
}

void clock_advance_ticks(int n) {
    if (!is_pal()) {
        while (n > 0) {
            if (M.bus.tick == 0) {
                run_tick(0);
                M.bus.tick = 1;
                --n;
                continue;
            }
            const int end = std::min(12, M.bus.tick + n);
            ntsc_ticks_between(M.bus.tick, end);
            n -= end - M.bus.tick;
            M.bus.tick = static_cast<u8>(end == 12 ? 0 : end);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            run_tick(M.bus.tick);
            if (++M.bus.tick == ticks_per_cycle()) {
                M.bus.tick = 0;
                M.region.phase = (M.region.phase + 1) % kPalClockPhases;
            }
        }
    }
    // The frame may have ended in these ticks with no tick 0 to come before
    // the instruction ends, and frames end with the APU caught up.
    if (M.rt.frame_done) apu_catch_up();
}

u8 bus_read_device(u16 addr) {
    BusState& b = M.bus;
    b.data_driven = 0;
    if (addr < 0x2000) {
        b.data_bus = b.ram[addr & 0x7FF];
        b.data_driven = 1;
    } else if (addr < 0x4000) {
        b.data_bus = ppu_read_register(addr & 7);
        b.data_driven = 1;
    } else if (addr < 0x4020) {
        // Nothing drives the bus by address alone; see the internal registers below.
    } else if (addr < 0x8000) {
        const CartRead r = cart_cpu_read(addr);
        if (r.driven) {
            b.data_bus = r.value;
            b.data_driven = 1;
        }
    } else {
        b.data_bus = cart_prg_read(addr);
        b.data_driven = 1;
    }
    u8 value = b.data_bus;
    // The 2A03's internal registers answer while the CPU's own address is in
    // $4000-$401F, also during DMA reads made while the CPU is halted there.
    if ((b.cpu_addr & 0xFFE0) == 0x4000) [[unlikely]] {
        switch (addr & 0x1F) {
            case 0x15:
                value = apu_read_status();  // data_bus is left alone
                break;
            case 0x16:
            case 0x17: {
                // The ports shift with the APU's cycles.
                apu_catch_up();
                M.rt.apu_quiet_budget = 0;
                const u8 bits = ports_read(addr & 1);
                if (!(M.apu.oam_dma && b.data_driven)) {
                    b.data_bus = static_cast<u8>((b.data_bus & 0xE0) | bits);
                    value = b.data_bus;
                }
                break;
            }
            default:
                break;
        }
    }
    b.internal_bus = value;
    return value;
}

void bus_write_device(u16 addr, u8 value) {
    if (addr < 0x4000) {
        ppu_write_register(addr & 7, value);
    } else if (addr < 0x4018) {
        apu_write_register(addr, value);
    } else if (addr >= 0x4020) {
        cart_cpu_write(addr, value, M.bus.cycles);
    }
}
