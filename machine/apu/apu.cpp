// The 2A03 sound generator, advanced one CPU cycle at a time.
//
// The whole state machine lives in g_machine.apu (a save-state section); the
// output stage (level cache, averaging, filters, ring) is in mixer.cpp.
//
// `put` names the half that the next APU cycle runs: apu_cycle() runs the half
// it finds and then flips it. So the CPU's access (and a DMA unit's access)
// that follows the APU cycle at tick 0 sees the half of the coming cycle; the
// $4017 and $4015 write rules and the DMA's get/put choice are stated in
// those terms (with the flip at the start instead, 6-irq_flag_timing,
// sprdma_and_dmc_dma and dmc_dma_during_read4 fail).
//
// One APU cycle, in this order:
//   1. a pending $4015-read clear of the frame IRQ lands on a put cycle,
//      before the frame counter, so a flag set again in the same cycle
//      survives (irq_flag_timing: set three times in a row, and a read in
//      the first two of them does not clear it);
//   2. the frame counter: restart countdown after a $4017 write, the event of
//      the current counter value, advance;
//   3. quarter and half clocks, then the length-counter reloads and the halt
//      flags (reload/halt ordering: len_reload_timing, len_halt_timing);
//   4. channel timers (only while sample output is on);
//   5. DMC: timer and output unit, DMA cooldown, enable and start delays;
//   6. controller ports;
//   7. the mixer (only while sample output is on);
//   8. put flips.
#include "machine/apu/apu.h"

#include <algorithm>

#include "machine/observers.h"
#include "machine/apu/apu_internal.h"
#include "machine/apu/mixer.h"
#include "machine/ports.h"

namespace {

Machine& M = g_machine;

// Read from bit 7 downwards.
constexpr u8 kDutyTable[4] = {0x40, 0x60, 0x78, 0x9F};

constexpr u8 kTriangleSequence[32] = {15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,
                                      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15};

ApuWriteObserver write_observer = nullptr;

// Host-side shortcuts (not saved): whether sample output is on, and whether a
// length reload or a control-register write is waiting for the end of the
// next APU cycle. apu_mark_dirty() sets both pending flags after a state load.
bool output_on = false;
bool reload_pending = true;
bool halt_pending = true;

// An OAM DMA reads `put` in each of its halted cycles, so there the APU
// leaves its quiet cycles for later only with `put` kept current:
// dma_quiet of the coming cycles may go that way, and the last owed_flips
// of MachineRuntime::apu_owed_cycles have flipped `put` already (the clock
// adds owed cycles of its own without flipping it).
u32 dma_quiet = 0;
u32 owed_flips = 0;

inline int region() { return M.region.region == kRegionPal ? 1 : 0; }

// --- envelopes, sweeps, linear counter ---------------------------------------

inline void clock_envelope(u8 control, u8& start, u8& divider, u8& decay) {
    const u8 v = control & 0x0F;
    if (start) {
        start = 0;
        decay = 15;
        divider = v;
    } else if (divider == 0) {
        divider = v;
        if (decay)
            --decay;
        else if (control & 0x20)  // loop
            decay = 15;
    } else {
        --divider;
    }
}

inline u8 envelope_volume(u8 control, u8 decay) { return (control & 0x10) ? (control & 0x0F) : decay; }

// Pulse 1 subtracts the change plus one (ones' complement adder), pulse 2
// subtracts the change.
inline int sweep_target(int ch, const PulseChannel& p, u8 sweep) {
    const int change = p.period >> (sweep & 7);
    if (sweep & 0x08) return p.period - change - (ch == 0 ? 1 : 0);
    return p.period + change;
}

inline bool sweep_muted(int ch, const PulseChannel& p, u8 sweep) {
    return p.period < 8 || sweep_target(ch, p, sweep) > 0x7FF;
}

void clock_sweep(int ch) {
    PulseChannel& p = M.apu.pulse[ch];
    const u8 sweep = M.apu.reg[1 + 4 * ch];
    if (p.sweep_divider == 0 && (sweep & 0x80) && (sweep & 7) && !sweep_muted(ch, p, sweep))
        p.period = static_cast<u16>(sweep_target(ch, p, sweep));
    if (p.sweep_divider == 0 || p.sweep_reload) {
        p.sweep_divider = (sweep >> 4) & 7;
        p.sweep_reload = 0;
    } else {
        --p.sweep_divider;
    }
}

void quarter_clock() {
    Apu& a = M.apu;
    for (int ch = 0; ch < 2; ++ch) {
        PulseChannel& p = a.pulse[ch];
        clock_envelope(a.reg[4 * ch], p.env_start, p.env_divider, p.env_decay);
    }
    NoiseChannel& n = a.noise;
    clock_envelope(a.reg[12], n.env_start, n.env_divider, n.env_decay);

    TriangleChannel& t = a.triangle;
    if (t.linear_reload)
        t.linear = a.reg[8] & 0x7F;
    else if (t.linear)
        --t.linear;
    if (!(a.reg[8] & 0x80)) t.linear_reload = 0;
}

// --- length counters ---------------------------------------------------------

// Half-frame clock: a reload requested in this cycle lands only on a counter
// that is 0, and a counter just reloaded is not decremented.
inline void clock_length(LengthUnit& l) {
    bool reloaded = false;
    if (l.reload_request) {
        if (l.counter == 0) {
            l.counter = l.reload_value;
            reloaded = true;
        }
        l.reload_request = 0;
    }
    if (l.enabled && l.counter && !l.halt && !reloaded) --l.counter;
}

inline void apply_reload(LengthUnit& l) {
    if (l.reload_request) {
        l.counter = l.reload_value;
        l.reload_request = 0;
    }
}

inline void load_length(int ch, u8 value) {
    LengthUnit& l = M.apu.len[ch];
    if (!l.enabled) return;
    l.reload_request = 1;
    reload_pending = true;
    l.reload_value = kApuLengthTable[value >> 3];
}

// --- frame counter -----------------------------------------------------------

inline void frame_counter() {
    Apu& a = M.apu;
    if (a.reset_delay != kResetDelayIdle) [[unlikely]] {
        // The restart lands in the cycle where the countdown would pass 0:
        // that cycle is position 0 of the new sequence, the next one 1
        // (4-jitter, 5-len_timing: 3 or 4 cycles after the write, always
        // on the same half).
        if (a.reset_delay == 0) {
            a.reset_delay = kResetDelayIdle;
            a.counter = 0;
        } else {
            --a.reset_delay;
        }
    }
    const FrameEvents& ev = kFrameEvents[region()];
    const u16 c = a.counter;
    bool wrap = false;
    if (c < ev.quarter1) [[likely]] {
        // Nothing before the first quarter clock.
    } else if (c == ev.quarter1 || c == ev.quarter2) {
        a.quarter = 1;
    } else if (c == ev.half1) {
        a.quarter = a.half = 1;
    } else if (!a.five_step) {
        if (c == ev.irq_first) {
            a.frame_irq = 1;  // even when inhibited
        } else if (c == ev.irq_clock) {
            a.quarter = a.half = 1;
            a.frame_irq = 1;
            if (!a.irq_inhibit) a.frame_irq_out = 1;
        } else if (c == ev.irq_last) {
            a.frame_irq = !a.irq_inhibit;
            if (!a.irq_inhibit) a.frame_irq_out = 1;
            wrap = true;
        }
    } else {
        if (c == ev.five_half)
            a.quarter = a.half = 1;
        else if (c == ev.five_last)
            wrap = true;
    }
    a.counter = wrap ? 0 : static_cast<u16>(c + 1);
}

// --- channel timers ----------------------------------------------------------

inline void pulse_timers() {
    for (PulseChannel& p : M.apu.pulse) {
        if (p.timer == 0) {
            p.timer = p.period;
            p.duty_pos = (p.duty_pos + 1) & 7;
        } else {
            --p.timer;
        }
    }
}

inline void triangle_timer() {
    Apu& a = M.apu;
    TriangleChannel& t = a.triangle;
    if (t.timer == 0) {
        t.timer = t.period;
        if (t.linear && a.len[2].counter) {
            t.seq_pos = (t.seq_pos + 1) & 31;
            // Periods 0 and 1 are ultrasonic: the output holds its level.
            if (t.period >= 2) t.output = kTriangleSequence[t.seq_pos];
        }
    } else {
        --t.timer;
    }
}

inline void noise_timer() {
    NoiseChannel& n = M.apu.noise;
    if (n.timer == 0) {
        // The periods are in CPU cycles and the timer runs every cycle.
        n.timer = static_cast<u16>(n.period - 1);
        const int tap = (M.apu.reg[14] & 0x80) ? 6 : 1;
        const u16 feedback = (n.lfsr ^ (n.lfsr >> tap)) & 1;
        n.lfsr = static_cast<u16>((n.lfsr >> 1) | (feedback << 14));
    } else {
        --n.timer;
    }
}

// --- DMC ---------------------------------------------------------------------

inline void dmc_request_fetch() {
    M.apu.dmc_dma = 1;
    M.apu.dmc_dma_halt = 1;
}

// No DMC DMA begins within 2 CPU cycles of the end of the previous one (the
// later 2A03 revision, checked on consoles): a byte boundary's reload that
// falls due right after the enable's first fetch completed is dropped, for a
// looping sample's real reload as for the implicit abort of a finished one.
// dmc_dma_cooldown is 2 from that completion up to the next get cycle.
inline bool dmc_dma_may_begin(const Apu& a) { return a.dmc_dma_cooldown != 2; }

// The output unit's step at the end of a timer period; at a byte boundary the
// buffer moves into the shifter and the memory reader may ask for a byte.
void dmc_output_step() {
    Apu& a = M.apu;
    if (!a.dmc_out_silent) {
        if (a.dmc_shifter & 1) {
            if (a.dmc_level <= 125) a.dmc_level += 2;
        } else {
            if (a.dmc_level >= 2) a.dmc_level -= 2;
        }
    }
    a.dmc_shifter >>= 1;
    if (--a.dmc_bits == 0) {
        a.dmc_bits = 8;
        a.dmc_out_silent = !a.dmc_have_buffer;
        if (a.dmc_have_buffer) {
            a.dmc_shifter = a.dmc_buffer;
            a.dmc_have_buffer = 0;
        }
        if (a.dmc_bytes) {
            if (!a.dmc_dma && dmc_dma_may_begin(a)) dmc_request_fetch();
        } else {
            // The reader goes idle with an empty buffer: a later enable must
            // start it by itself.
            a.dmc_silent = 1;
            if (a.implicit_abort_armed && dmc_dma_may_begin(a)) {
                // The enable's first fetch and this boundary's reload collide:
                // the reload DMA halts the CPU for one cycle and is dropped.
                dmc_request_fetch();
                a.implicit_abort = 1;
            }
        }
    }
    // The collision window is this one step.
    a.implicit_abort_armed = 0;
}

inline void dmc_cycle(bool get) {
    Apu& a = M.apu;
    if (get) {
        a.dmc_timer = a.dmc_timer >= 2 ? static_cast<u16>(a.dmc_timer - 2) : 0;
        if (a.dmc_timer == 0) {
            a.dmc_timer = a.dmc_rate;
            dmc_output_step();
        }
        if (a.dmc_dma_cooldown) a.dmc_dma_cooldown = a.dmc_dma_cooldown >= 2 ? static_cast<u8>(a.dmc_dma_cooldown - 2) : 0;
    }
    if (a.dmc_enable_delay) [[unlikely]] {
        if (--a.dmc_enable_delay == 0) {
            a.dmc_playing = a.dmc_enable;
            if (!a.dmc_playing) a.dmc_bytes = 0;
        }
    }
    if (!get && a.dmc_start_delay) [[unlikely]] {
        if (--a.dmc_start_delay == 0 && !a.dmc_dma) {
            a.dmc_silent = 0;
            dmc_request_fetch();
        }
    }
}

// --- levels ------------------------------------------------------------------

inline u8 pulse_level(int ch) {
    const Apu& a = M.apu;
    const PulseChannel& p = a.pulse[ch];
    const u8 control = a.reg[4 * ch];
    if (!a.len[ch].counter) return 0;
    if (!((kDutyTable[control >> 6] << p.duty_pos) & 0x80)) return 0;
    if (sweep_muted(ch, p, a.reg[1 + 4 * ch])) return 0;
    return envelope_volume(control, p.env_decay);
}

inline u8 noise_level() {
    const Apu& a = M.apu;
    if (!a.len[3].counter || (a.noise.lfsr & 1)) return 0;
    return envelope_volume(a.reg[12], a.noise.env_decay);
}

// --- the cycle ---------------------------------------------------------------

inline void step(bool output) {
    Apu& a = M.apu;
    const bool get = !a.put;

    if (a.frame_irq_clear && a.put) [[unlikely]] {
        a.frame_irq = 0;
        a.frame_irq_clear = 0;
        a.frame_irq_out = 0;
    }

    frame_counter();

    if (a.quarter) [[unlikely]] {
        if (output) quarter_clock();
        a.quarter = 0;
    }
    if (a.half) [[unlikely]] {
        for (LengthUnit& l : a.len) clock_length(l);  // consumes the reload requests
        if (output) {
            clock_sweep(0);
            clock_sweep(1);
        }
        a.half = 0;
        reload_pending = false;
    } else if (reload_pending) [[unlikely]] {
        for (LengthUnit& l : a.len) apply_reload(l);
        reload_pending = false;
    }
    // Halt flags follow the control registers after this cycle's clocks, so
    // a halt written in the cycle of a clock takes effect after it.
    if (halt_pending) [[unlikely]] {
        a.len[0].halt = (a.reg[0] >> 5) & 1;
        a.len[1].halt = (a.reg[4] >> 5) & 1;
        a.len[2].halt = (a.reg[8] >> 7) & 1;
        a.len[3].halt = (a.reg[12] >> 5) & 1;
        halt_pending = false;
    }

    if (output) {
        if (get) pulse_timers();
        triangle_timer();
        noise_timer();
    }

    dmc_cycle(get);

    if (a.strobe | a.strobed | a.shift_delay[0] | a.shift_delay[1]) ports_cycle();

    if (output) mixer_cycle(pulse_level(0), pulse_level(1), a.triangle.output, noise_level(), a.dmc_level);

    a.put ^= 1;
}

// --- register writes ---------------------------------------------------------

void write_4015(u8 value) {
    Apu& a = M.apu;
    for (int ch = 0; ch < 4; ++ch) {
        LengthUnit& l = a.len[ch];
        l.enabled = (value >> ch) & 1;
        if (!l.enabled) {
            l.counter = 0;
            l.reload_request = 0;
        }
    }
    const bool enable = (value & 0x10) != 0;
    a.dmc_enable = enable;
    a.dmc_enable_delay = a.put ? 3 : 4;
    a.dmc_irq = 0;
    if (enable) {
        if (a.dmc_bytes == 0) {
            a.dmc_addr = a.dmc_sample_addr;
            a.dmc_bytes = a.dmc_sample_len;
            if (a.dmc_silent) a.dmc_start_delay = 2;
        }
        // The first fetch would meet the reload of the byte boundary due at
        // the next output step.
        if ((!a.put && a.dmc_timer == 10) || (a.put && a.dmc_timer == 8)) a.implicit_abort_armed = 1;
    } else {
        // Disabling just around a reload fetch lets that fetch finish.
        if (a.dmc_timer == 2 && !a.put)
            a.dmc_enable_delay = 6;
        else if (a.put && a.dmc_timer == a.dmc_rate)
            a.dmc_enable_delay = 5;
    }
}

void write_4017(u8 value) {
    Apu& a = M.apu;
    a.five_step = (value >> 7) & 1;
    a.irq_inhibit = (value >> 6) & 1;
    if (a.five_step) a.quarter = a.half = 1;
    if (a.irq_inhibit) {
        a.frame_irq = 0;
        a.frame_irq_out = 0;
    }
    a.reset_delay = a.put ? kResetDelayPut : kResetDelayGet;
}

// --- stretches of plain cycles ------------------------------------------------
//
// A plain cycle is one in which step() would only count and, with sample
// output on, run the channel timers: the frame counter moves on between its
// events and the DMC timer runs down without expiring. Plain cycles come in
// long stretches (thousands of cycles between frame-counter events, hundreds
// between DMC timer expiries), and a stretch can be advanced in one go, the
// channels from one timer expiry to the next (run_channels). Every other
// cycle runs through step().

// Nothing is waiting for the next cycle: no $4015-read clear, $4017 restart,
// clocks, reloads, halt flags, DMC enable or start, or controller shifts or
// reloads (a strobe held high after its reload changes nothing more).
inline bool nothing_pending() {
    const Apu& a = M.apu;
    return !(a.frame_irq_clear | a.quarter | a.half | a.dmc_enable_delay | a.dmc_start_delay | a.shift_delay[0] |
             a.shift_delay[1]) &&
           a.strobe == a.strobed && a.reset_delay == kResetDelayIdle && !reload_pending && !halt_pending;
}

// Cycles from now to the frame counter's next event (0: the coming cycle has one).
inline u32 cycles_to_frame_event() {
    const Apu& a = M.apu;
    const FrameEvents& ev = kFrameEvents[region()];
    const u16 c = a.counter;
    const u16 four[] = {ev.quarter1, ev.half1, ev.quarter2, ev.irq_first, ev.irq_clock, ev.irq_last};
    const u16 five[] = {ev.quarter1, ev.half1, ev.quarter2, ev.five_half, ev.five_last, ev.five_last};
    for (u16 e : a.five_step ? five : four)
        if (c <= e) return static_cast<u32>(e - c);
    // Past the last event (only a loaded state can put it there): the
    // counter runs on to its wrap.
    return 0x10000u - c;
}

// Cycles before the coming cycle of the get half numbered j (1 = the first).
inline u32 cycles_to_get(u32 j) { return 2 * (j - 1) + M.apu.put; }

// Get cycles among the next n cycles.
inline u32 gets_in(u32 n) { return M.apu.put ? n / 2 : (n + 1) / 2; }

// Get cycles until a DMC timer holding t expires: it does at the get cycle
// where it is 2 or less.
inline u32 gets_to_dmc_expiry(u16 t) { return t <= 2 ? 1 : (t - 1) / 2 + 1; }

// The DMC with no sample bytes left, nothing in its buffer and a silent
// output unit: a timer expiry then only shifts the shifter and counts its
// bits (at a byte boundary the unit stays silent and the reader idle). The
// level holds and no DMA is asked for, so expiries need not end a stretch.
inline bool dmc_idle() {
    const Apu& a = M.apu;
    return a.dmc_out_silent && !a.dmc_have_buffer && !a.dmc_bytes && !a.implicit_abort_armed;
}

// Cycles to the next DMC timer expiry that does more than count.
inline u32 cycles_to_dmc_event() {
    return dmc_idle() ? 0xFFFFFFFFu : cycles_to_get(gets_to_dmc_expiry(M.apu.dmc_timer));
}

// The DMC timer through `gets` get cycles in which it does not expire, or
// expires only to count (dmc_idle): those output steps in closed form.
inline void run_dmc_timer(u32 gets) {
    Apu& a = M.apu;
    const u32 first = gets_to_dmc_expiry(a.dmc_timer);
    if (gets < first) {
        a.dmc_timer = static_cast<u16>(a.dmc_timer - 2 * gets);
        return;
    }
    const u32 per = gets_to_dmc_expiry(a.dmc_rate);
    const u32 after = gets - first;
    const u32 steps = 1 + after / per;
    M.rt.apu_idle_dmc_steps += steps;
    a.dmc_timer = static_cast<u16>(a.dmc_rate - 2 * (after % per));
    a.dmc_shifter = steps >= 8 ? 0 : static_cast<u8>(a.dmc_shifter >> steps);
    if (steps >= a.dmc_bits) a.dmc_silent = 1;
    a.dmc_bits = static_cast<u8>(8 - (8 - a.dmc_bits + steps) % 8);
}

// A timer counting down to 0 and reloading with `reload` on the following
// clock, run for `clocks` clocks: returns how many times it reloaded.
inline u32 run_timer(u16& timer, u16 reload, u32 clocks) {
    if (clocks <= timer) {
        timer = static_cast<u16>(timer - clocks);
        return 0;
    }
    const u32 after = clocks - timer - 1;
    const u32 span = reload + 1u;
    timer = static_cast<u16>(reload - after % span);
    return 1 + after / span;
}

// Channels whose level cannot change whatever their timers do: their timers
// are advanced in closed form over a stretch. The others are followed from
// one timer expiry to the next.
inline bool pulse_constant(int ch) {
    const Apu& a = M.apu;
    const u8 control = a.reg[4 * ch];
    return !a.len[ch].counter || sweep_muted(ch, a.pulse[ch], a.reg[1 + 4 * ch]) ||
           envelope_volume(control, a.pulse[ch].env_decay) == 0;
}

inline bool triangle_constant() {
    const Apu& a = M.apu;
    return !(a.triangle.linear && a.len[2].counter) || a.triangle.period < 2;
}

inline bool noise_constant() {
    const Apu& a = M.apu;
    return !a.len[3].counter || envelope_volume(a.reg[12], a.noise.env_decay) == 0;
}

// How many plain cycles lie ahead (at most limit).
inline u32 plain_cycles_ahead(u32 limit) {
    return std::min({limit, cycles_to_frame_event(), cycles_to_dmc_event()});
}

// The next 15 - tap shifts take their feedback bits from the register as
// it is now (bit j and bit j + tap, both below bit 15), so they go in one
// step.
inline void noise_shift(NoiseChannel& n, u32 times) {
    const u32 tap = (M.apu.reg[14] & 0x80) ? 6 : 1;
    const u32 chunk = 15 - tap;
    u32 lfsr = n.lfsr;
    while (times) {
        const u32 k = std::min(times, chunk);
        const u32 feedback = (lfsr ^ (lfsr >> tap)) & ((1u << k) - 1);
        lfsr = (lfsr >> k) | (feedback << (15 - k));
        times -= k;
    }
    n.lfsr = static_cast<u16>(lfsr);
}

// The channel timers and the mixer through n plain cycles. Envelopes,
// sweeps, length and linear counters, the DMC's level and the registers all
// hold through them, so a channel's level changes only where its timer
// expires, and a constant channel's (above) not even there: its timer is
// advanced once at the end. The others are followed from expiry to expiry
// as counts of cycles before their next one, and the mixer is given each
// run of unchanged levels in one call.
void run_channels(u32 n) {
    Apu& a = M.apu;
    PulseChannel& p0 = a.pulse[0];
    PulseChannel& p1 = a.pulse[1];
    TriangleChannel& t = a.triangle;
    NoiseChannel& nz = a.noise;
    const bool p0_on = !pulse_constant(0);
    const bool p1_on = !pulse_constant(1);
    const bool t_on = !triangle_constant();
    const bool n_on = !noise_constant();
    const u8 duty0 = kDutyTable[a.reg[0] >> 6];
    const u8 duty1 = kDutyTable[a.reg[4] >> 6];
    const u8 vol0 = p0_on ? envelope_volume(a.reg[0], p0.env_decay) : 0;
    const u8 vol1 = p1_on ? envelope_volume(a.reg[4], p1.env_decay) : 0;
    const u8 noise_vol = n_on ? envelope_volume(a.reg[12], nz.env_decay) : 0;
    const int tap = (a.reg[14] & 0x80) ? 6 : 1;
    const auto pulse_out = [](u8 duty, u8 pos, u8 vol) { return ((duty << pos) & 0x80) ? vol : u8{0}; };

    // A pulse timer runs on get cycles only: 2 * timer + put cycles pass
    // before the one where it expires. A channel left alone counts from a
    // value the stretch cannot bring down to an expiry.
    constexpr u32 kNever = 0xFFFFFFFFu;
    u32 c0 = p0_on ? 2u * p0.timer + a.put : kNever;
    u32 c1 = p1_on ? 2u * p1.timer + a.put : kNever;
    u32 ct = t_on ? t.timer : kNever;
    u32 cn = n_on ? nz.timer : kNever;
    u8 l0 = pulse_out(duty0, p0.duty_pos, vol0);
    u8 l1 = pulse_out(duty1, p1.duty_pos, vol1);
    u8 ln = (nz.lfsr & 1) ? 0 : noise_vol;
    u8 lt = t.output;

    u32 run = 0;  // cycles at the levels l0 .. ln not yet mixed
    u32 left = n;
    for (;;) {
        const u32 d = std::min({c0, c1, ct, cn});
        if (d >= left) {
            c0 -= left;
            c1 -= left;
            ct -= left;
            cn -= left;
            run += left;
            break;
        }
        // d cycles without an expiry, then the cycle with one (or more).
        const u32 e = d + 1;
        left -= e;
        run += d;
        const u8 was0 = l0, was1 = l1, wast = lt, wasn = ln;
        if (c0 == d) {
            c0 = 2u * p0.period + 1;
            p0.duty_pos = (p0.duty_pos + 1) & 7;
            l0 = pulse_out(duty0, p0.duty_pos, vol0);
        } else {
            c0 -= e;
        }
        if (c1 == d) {
            c1 = 2u * p1.period + 1;
            p1.duty_pos = (p1.duty_pos + 1) & 7;
            l1 = pulse_out(duty1, p1.duty_pos, vol1);
        } else {
            c1 -= e;
        }
        if (ct == d) {
            ct = t.period;
            t.seq_pos = (t.seq_pos + 1) & 31;
            lt = t.output = kTriangleSequence[t.seq_pos];
        } else {
            ct -= e;
        }
        if (cn == d) {
            cn = nz.period - 1u;
            const u16 feedback = (nz.lfsr ^ (nz.lfsr >> tap)) & 1;
            nz.lfsr = static_cast<u16>((nz.lfsr >> 1) | (feedback << 14));
            ln = (nz.lfsr & 1) ? 0 : noise_vol;
        } else {
            cn -= e;
        }
        // The expiry cycle is mixed at the new levels.
        if ((was0 ^ l0) | (was1 ^ l1) | (wast ^ lt) | (wasn ^ ln)) {
            if (run) mixer_cycles(was0, was1, wast, wasn, a.dmc_level, run);
            run = 0;
        }
        ++run;
    }
    if (run) mixer_cycles(l0, l1, lt, ln, a.dmc_level, run);

    const u32 gets = gets_in(n);
    if (p0_on)
        p0.timer = static_cast<u16>(c0 >> 1);
    else
        p0.duty_pos = static_cast<u8>((p0.duty_pos + run_timer(p0.timer, p0.period, gets)) & 7);
    if (p1_on)
        p1.timer = static_cast<u16>(c1 >> 1);
    else
        p1.duty_pos = static_cast<u8>((p1.duty_pos + run_timer(p1.timer, p1.period, gets)) & 7);
    if (t_on) {
        t.timer = static_cast<u16>(ct);
    } else {
        const u32 steps = run_timer(t.timer, t.period, n);
        if (t.linear && a.len[2].counter) t.seq_pos = static_cast<u8>((t.seq_pos + steps) & 31);
    }
    if (n_on)
        nz.timer = static_cast<u16>(cn);
    else
        noise_shift(nz, run_timer(nz.timer, static_cast<u16>(nz.period - 1), n));
}

// n plain cycles (plain_cycles_ahead said so).
void advance_plain(u32 n) {
    Apu& a = M.apu;
    if (output_on) run_channels(n);
    const u32 gets = gets_in(n);
    a.counter = static_cast<u16>(a.counter + n);
    run_dmc_timer(gets);
    if (gets) a.dmc_dma_cooldown = a.dmc_dma_cooldown > 2 * gets ? static_cast<u8>(a.dmc_dma_cooldown - 2 * gets) : 0;
    a.put = static_cast<u8>(a.put ^ (n & 1));
    M.rt.apu_stretch_cycles += n;
}

}  // namespace

void apu_cycle() { step(output_on); }

void apu_catch_up() {
    MachineRuntime& rt = M.rt;
    dma_quiet = 0;
    if (const u32 n = rt.apu_owed_cycles) {
        rt.apu_owed_cycles = 0;
        M.apu.put ^= owed_flips & 1;  // back to the half of the first owed cycle
        owed_flips = 0;
        apu_cycles(n);
    }
}

u32 apu_cycles_before_frame_irq() {
    const Apu& a = M.apu;
    if (a.five_step || a.frame_irq || a.reset_delay != kResetDelayIdle) return 0;
    const u32 c = a.counter + M.rt.apu_owed_cycles;
    const u16 first = kFrameEvents[region()].irq_first;
    return c < first ? first - c : 0;
}

void apu_cycle_and_plan(bool lazy) {
    if (dma_quiet && lazy) {
        --dma_quiet;
        M.apu.put ^= 1;
        ++M.rt.apu_owed_cycles;
        ++owed_flips;
        ++M.rt.apu_dma_owed_cycles;
        return;
    }
    apu_catch_up();
    step(output_on);
    const Apu& a = M.apu;
    // A DMC DMA in progress takes part in the APU's cycles (its fetch lands
    // through apu_dmc_fetch_complete, an implicit abort within one cycle).
    const u32 quiet = lazy && nothing_pending() && !(a.dmc_dma | a.implicit_abort)
                          ? std::min(cycles_to_frame_event(), cycles_to_dmc_event())
                          : 0;
    // An OAM DMA reads `put` in every halted cycle.
    M.rt.apu_quiet_budget = a.oam_dma ? 0 : quiet;
    dma_quiet = a.oam_dma ? quiet : 0;
}

void apu_cycles(u32 n) {
    while (n) {
        if (nothing_pending()) {
            if (const u32 plain = plain_cycles_ahead(n)) {
                advance_plain(plain);
                n -= plain;
                continue;
            }
        }
        step(output_on);
        --n;
    }
}

void apu_write_register(u16 addr, u8 value) {
    if (write_observer) [[unlikely]]
        write_observer(addr, value, g_cpu_instruction_pc);
    apu_catch_up();
    M.rt.apu_quiet_budget = 0;
    Apu& a = M.apu;
    mixer_mark_dirty();
    const int r = addr & 0x1F;
    if (r < 0x10) a.reg[r] = value;
    switch (r) {
        case 0x00:
        case 0x04:
        case 0x08:
        case 0x0C:
            // Duty, envelope and linear-counter bits are read from reg; the
            // halt flag follows at the end of the next APU cycle.
            halt_pending = true;
            break;
        case 0x01:
        case 0x05:
            a.pulse[r >> 2].sweep_reload = 1;
            break;
        case 0x02:
        case 0x06: {
            PulseChannel& p = a.pulse[r >> 2];
            p.period = static_cast<u16>((p.period & 0x700) | value);
            break;
        }
        case 0x03:
        case 0x07: {
            const int ch = r >> 2;
            PulseChannel& p = a.pulse[ch];
            p.period = static_cast<u16>((p.period & 0xFF) | (value & 7) << 8);
            load_length(ch, value);
            p.env_start = 1;
            p.duty_pos = 0;
            break;
        }
        case 0x0A:
            a.triangle.period = static_cast<u16>((a.triangle.period & 0x700) | value);
            break;
        case 0x0B:
            a.triangle.period = static_cast<u16>((a.triangle.period & 0xFF) | (value & 7) << 8);
            load_length(2, value);
            a.triangle.linear_reload = 1;
            break;
        case 0x0E:
            a.noise.period = kApuNoisePeriod[region()][value & 0x0F];
            break;
        case 0x0F:
            load_length(3, value);
            a.noise.env_start = 1;
            break;
        case 0x10:
            a.dmc_irq_enable = (value >> 7) & 1;
            a.dmc_loop = (value >> 6) & 1;
            a.dmc_rate = kApuDmcRate[region()][value & 0x0F];
            if (!a.dmc_irq_enable) a.dmc_irq = 0;
            break;
        case 0x11:
            a.dmc_level = value & 0x7F;
            break;
        case 0x12:
            a.dmc_sample_addr = static_cast<u16>(0xC000 | value << 6);
            break;
        case 0x13:
            a.dmc_sample_len = static_cast<u16>(value * 16 + 1);
            break;
        case 0x14:
            a.oam_dma = 1;
            a.oam_dma_first = 1;
            a.oam_dma_page = value;
            a.oam_dma_index = 0;
            break;
        case 0x15:
            write_4015(value);
            break;
        case 0x16:
            ports_write_strobe(value);
            break;
        case 0x17:
            write_4017(value);
            break;
        default:
            break;
    }
}

u8 apu_read_status() {
    apu_catch_up();
    M.rt.apu_quiet_budget = 0;
    Apu& a = M.apu;
    u8 r = static_cast<u8>(a.dmc_irq << 7 | a.frame_irq << 6 | (M.bus.internal_bus & 0x20));
    if (a.dmc_bytes && a.dmc_enable) r |= 0x10;
    for (int ch = 0; ch < 4; ++ch)
        if (a.len[ch].counter) r |= static_cast<u8>(1 << ch);
    // The read clears the frame IRQ at the next put cycle.
    a.frame_irq_clear = 1;
    return r;
}

void apu_dmc_fetch_complete(u8 value) {
    apu_catch_up();
    M.rt.apu_quiet_budget = 0;
    Apu& a = M.apu;
    a.dmc_buffer = value;
    a.dmc_have_buffer = 1;
    a.dmc_silent = 0;
    a.dmc_addr = a.dmc_addr == 0xFFFF ? 0x8000 : static_cast<u16>(a.dmc_addr + 1);
    if (a.dmc_bytes) --a.dmc_bytes;
    if (a.dmc_bytes == 0) {
        if (a.dmc_loop) {
            a.dmc_addr = a.dmc_sample_addr;
            a.dmc_bytes = a.dmc_sample_len;
        } else {
            a.dmc_playing = 0;
            if (a.dmc_irq_enable) a.dmc_irq = 1;
        }
    }
    a.dmc_dma = 0;
    a.oam_dma_aligned = 0;
    a.dmc_dma_cooldown = 2;
}

void apu_power_on() {
    Apu& a = M.apu;
    a = {};
    a.put = 1;
    a.reset_delay = kResetDelayIdle;
    a.dmc_rate = kApuDmcRate[region()][0];
    a.dmc_timer = kDmcTimerPowerOn;
    a.dmc_addr = a.dmc_sample_addr = 0xC000;
    a.dmc_sample_len = 1;
    a.dmc_bits = 8;
    a.dmc_silent = 1;
    a.dmc_out_silent = 1;
    a.noise.lfsr = 1;
    a.noise.period = 4;
    reload_pending = true;
    halt_pending = true;
    dma_quiet = 0;
    owed_flips = 0;
    mixer_power_on(cpu_clock_rate(M.region.region));
}

void apu_reset() {
    apu_catch_up();
    M.rt.apu_quiet_budget = 0;
    Apu& a = M.apu;
    // The RESET line silences every channel as a $4015 write of 0 would.
    write_4015(0);
    a.dmc_irq = 0;
    a.frame_irq = 0;
    a.frame_irq_clear = 0;
    a.frame_irq_out = 0;
    // The triangle restarts its sequence and the DMC keeps only bit 0 of its
    // output level.
    a.triangle.seq_pos = 0;
    a.dmc_level &= 1;
    // The frame counter is restarted as if the last $4017 value were written
    // again (apu_reset/4017_written, 4017_timing).
    write_4017(static_cast<u8>(a.five_step << 7 | a.irq_inhibit << 6));
    mixer_mark_dirty();
}

bool apu_set_output(bool enabled, u32 rate) {
    apu_catch_up();  // the cycles left behind are heard as they were
    output_on = mixer_configure(enabled, rate, cpu_clock_rate(M.region.region));
    return output_on;
}

void apu_hold_output(bool held) {
    apu_catch_up();  // the cycles already run are heard
    output_on = !held && mixer_output_on();
}

u32 apu_read_samples(i16* out, u32 count) {
    apu_catch_up();
    return mixer_read(out, count);
}

void apu_set_channel_volume(int channel, float factor) {
    apu_catch_up();
    mixer_set_volume(channel, factor);
}

void apu_set_write_observer(ApuWriteObserver observer) { write_observer = observer; }

void apu_mark_dirty() {
    // A loaded state replaces whatever was left for later.
    M.rt.apu_owed_cycles = 0;
    M.rt.apu_quiet_budget = 0;
    dma_quiet = 0;
    owed_flips = 0;
    reload_pending = true;
    halt_pending = true;
    mixer_mark_dirty();
}
