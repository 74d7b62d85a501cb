// The 2A03's two DAC groups are non-linear: pulse 1 + pulse 2 share one
// resistor ladder, triangle + noise + DMC the other, so the mix is a lookup on
// the summed levels rather than a sum of per-channel values. The console then
// runs the signal through two high-pass stages (about 90 Hz and 440 Hz) and a
// 14 kHz low-pass before it reaches the RF/AV output.
#include "machine/apu/mixer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>

#include "machine/machine.h"

namespace {

struct Tables {
    std::array<double, 31> pulse{};
    std::array<double, 203> tnd{};
};

double pulse_mix(double sum) { return sum <= 0.0 ? 0.0 : 95.52 / (8128.0 / sum + 100.0); }
double tnd_mix(double sum) { return sum <= 0.0 ? 0.0 : 163.67 / (24329.0 / sum + 100.0); }

const Tables& tables() {
    static const Tables t = [] {
        Tables r;
        for (int i = 1; i < 31; ++i) r.pulse[i] = pulse_mix(i);
        for (int i = 1; i < 203; ++i) r.tnd[i] = tnd_mix(i);
        return r;
    }();
    return t;
}

struct FirstOrder {
    double k = 0.0;
    double y = 0.0;   // previous output
    double x = 0.0;   // previous input (high-pass only)
};

struct SumMemo {
    double level = -1.0;  // no level is negative
    u32 count = 0;
    double sum = 0.0;
};

struct MixerState {
    bool on = false;
    u32 rate = 0;
    double step = 0.0;  // CPU cycles per output sample

    // Level cache: the mix of the last levels, valid until a register write
    // or a level change.
    bool dirty = true;
    u32 key = 0;
    double level = 0.0;

    // Averaging over the cycles of one sample. The sample is emitted when a
    // position counting +1.0 per cycle reaches step; step is taken off it
    // and the fraction carried into the next sample. `pos` is that carried
    // fraction at the start of the current sample, `span` the sample's
    // length in cycles and `left` its cycles still to come.
    double sum = 0.0;
    double pos = 0.0;
    u32 span = 0;
    u32 left = 0;
    // The position's +1.0 additions never round (see schedule()).
    bool exact_count = false;

    FirstOrder hp90, hp440, lp14k;
    // The last sample left the filters as it found them (see emit()).
    bool at_rest = false;
    double rest_input = 0.0;
    i16 rest_output = 0;

    std::array<SumMemo, 2> memo;

    std::array<float, 5> volume{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    bool formula = false;  // a factor other than 1 is in use
};

MixerState S;
SampleStream stream;

double high_pass_k(double f, double dt) {
    const double rc = 1.0 / (2.0 * std::numbers::pi * f);
    return rc / (rc + dt);
}
double low_pass_k(double f, double dt) {
    const double rc = 1.0 / (2.0 * std::numbers::pi * f);
    return dt / (rc + dt);
}

// Works out the coming sample's length from the carried fraction.
//
// Counted one cycle at a time, the position p0 + j stays a multiple of
// ulp(step): p0 starts at 0 and every carried fraction is the difference of
// two such multiples. Below the power of two above step, every such multiple
// is a double, so when step + 1 stays below it too (exact_count) none of the
// additions rounds and the length is ceil(step - p0), itself exact. Other
// steps count the additions as they come.
inline void schedule() {
    u32 k = 0;
    double p = S.pos;
    if (S.exact_count) {
        const double room = S.step - p;
        k = static_cast<u32>(room);  // room > 0: truncation is the floor
        if (k < room) ++k;
        p += k;
    } else {
        do {
            p += 1.0;
            ++k;
        } while (p < S.step);
    }
    S.pos = p - S.step;
    S.span = S.left = k;
}

void set_step(double step) {
    S.step = step;
    int e_step = 0;
    int e_next = 0;
    std::frexp(step, &e_step);
    std::frexp(step + 1.0, &e_next);
    S.exact_count = e_step == e_next;
}

void reset_running_state() {
    S.dirty = true;
    S.sum = 0.0;
    S.pos = 0.0;
    schedule();
    S.hp90.x = S.hp90.y = 0.0;
    S.hp440.x = S.hp440.y = 0.0;
    S.lp14k.x = S.lp14k.y = 0.0;
    S.at_rest = false;
}

inline double high_pass(FirstOrder& f, double x) {
    const double y = f.k * (f.y + x - f.x);
    f.x = x;
    f.y = y;
    return y;
}

inline double low_pass(FirstOrder& f, double x) {
    f.y += (x - f.y) * f.k;
    return f.y;
}

inline u64 bits(double x) { return std::bit_cast<u64>(x); }

// Ends the current sample and starts the next.
void emit() {
    const double avg = S.sum / S.span;
    S.sum = 0.0;
    schedule();
    if (S.at_rest && bits(avg) == bits(S.rest_input)) {
        mixer_push(S.rest_output);
        return;
    }
    const double x90 = S.hp90.x, y90 = S.hp90.y, x440 = S.hp440.x, y440 = S.hp440.y, y14k = S.lp14k.y;
    double v = high_pass(S.hp90, avg);
    v = high_pass(S.hp440, v);
    v = low_pass(S.lp14k, v);
    // Truncation toward zero and the clamp to 16 bits (the clamp's bounds
    // are whole, so it may come first).
    const double scaled = v * 30000.0;
    const i16 out = scaled >= 32767.0    ? i16{32767}
                    : scaled <= -32768.0 ? i16{-32768}
                                         : static_cast<i16>(static_cast<int>(scaled));
    mixer_push(out);
    // The chain is a function of its memories and the input: when this
    // sample left every memory as it found it, the same input again gives
    // the same sample and again leaves them so. A steady input gets there
    // (a high-pass memory either reaches +0.0 or sticks at the smallest
    // denormal, which k * y rounds back to).
    S.at_rest = bits(x90) == bits(avg) && bits(y90) == bits(S.hp90.y) && bits(x440) == bits(S.hp440.x) &&
                bits(y440) == bits(S.hp440.y) && bits(y14k) == bits(S.lp14k.y);
    S.rest_input = avg;
    S.rest_output = out;
}

}  // namespace

bool mixer_configure(bool enabled, u32 rate, double cpu_rate) {
    S.on = enabled && rate > 0;
    S.rate = S.on ? rate : 0;
    if (S.on) {
        const double dt = 1.0 / rate;
        set_step(cpu_rate / rate);
        S.hp90.k = high_pass_k(90.0, dt);
        S.hp440.k = high_pass_k(440.0, dt);
        S.lp14k.k = low_pass_k(14000.0, dt);
    }
    reset_running_state();
    return S.on;
}

bool mixer_output_on() { return S.on; }
u32 mixer_rate() { return S.rate; }

void mixer_power_on(double cpu_rate) {
    if (S.on) set_step(cpu_rate / S.rate);
    reset_running_state();
}

void mixer_mark_dirty() { S.dirty = true; }

double mixer_level(u8 p1, u8 p2, u8 t, u8 n, u8 d) {
    if (!S.formula) {
        const Tables& tb = tables();
        return tb.pulse[p1 + p2] + tb.tnd[3 * t + 2 * n + d];
    }
    const auto& f = S.volume;
    return pulse_mix(f[0] * p1 + f[1] * p2) + tnd_mix(3.0 * f[2] * t + 2.0 * f[3] * n + f[4] * d);
}

namespace {

inline void use_levels(u8 p1, u8 p2, u8 t, u8 n, u8 d) {
    const u32 key = p1 | p2 << 4 | t << 8 | n << 12 | static_cast<u32>(d) << 16;
    if (S.dirty || key != S.key) {
        S.key = key;
        S.level = mixer_level(p1, p2, t, n, d);
        S.dirty = false;
    }
}

// count additions of level to sum, one after another as the per-cycle
// averaging made them: a product would round differently.
inline double add_repeatedly(double sum, double level, u32 count) {
    // sum is never -0.0 (it starts at +0.0 and levels are not negative), so
    // adding 0.0 leaves it as it is.
    if (level == 0.0) return sum;
    for (; count >= 4; count -= 4) {
        sum += level;
        sum += level;
        sum += level;
        sum += level;
    }
    for (; count; --count) sum += level;
    return sum;
}

// count additions of level to +0.0: a function of the two alone, so the
// last result for each parity of count (sample lengths alternate between
// two neighbours) is kept for the next whole sample at the same level.
inline double sum_from_zero(double level, u32 count) {
    SumMemo& m = S.memo[count & 1];
    if (bits(m.level) != bits(level) || m.count != count) {
        m.level = level;
        m.count = count;
        m.sum = add_repeatedly(0.0, level, count);
    }
    return m.sum;
}

}  // namespace

void mixer_cycle(u8 p1, u8 p2, u8 t, u8 n, u8 d) {
    use_levels(p1, p2, t, n, d);
    S.sum += S.level;
    if (--S.left == 0) emit();
}

void mixer_cycles(u8 p1, u8 p2, u8 t, u8 n, u8 d, u32 count) {
    use_levels(p1, p2, t, n, d);
    const double level = S.level;
    if (level == 0.0 && S.sum == 0.0 && S.at_rest && bits(S.rest_input) == 0) {
        // Silence into a chain at rest on silence (+0.0 in, as sum / span
        // is here): every sample is the same.
        while (count >= S.left) {
            count -= S.left;
            schedule();
            mixer_push(S.rest_output);
        }
        S.left -= count;
        return;
    }
    while (count >= S.left) {
        count -= S.left;
        S.sum = S.sum == 0.0 ? sum_from_zero(level, S.left) : add_repeatedly(S.sum, level, S.left);
        emit();
    }
    S.sum = add_repeatedly(S.sum, level, count);
    S.left -= count;
}

void mixer_set_volume(int channel, float factor) {
    if (channel < 0 || channel > 4) return;
    S.volume[channel] = factor < 0.0f ? 0.0f : factor;
    S.formula = false;
    for (float f : S.volume)
        if (f != 1.0f) S.formula = true;
    S.dirty = true;
}

u32 mixer_read(i16* out, u32 count) {
    const u32 n = std::min(count, stream.count);
    for (u32 i = 0; i < n; ++i) {
        out[i] = stream.ring[stream.read_pos];
        stream.read_pos = (stream.read_pos + 1) % kSampleRingSize;
    }
    stream.count -= n;
    return n;
}

u32 mixer_available() { return stream.count; }

void mixer_push(i16 sample) {
    if (stream.count == kSampleRingSize) {
        // Full: the oldest sample makes room.
        stream.read_pos = (stream.read_pos + 1) % kSampleRingSize;
        --stream.count;
    }
    stream.ring[(stream.read_pos + stream.count) % kSampleRingSize] = sample;
    ++stream.count;
}

void mixer_clear_ring() {
    stream.read_pos = 0;
    stream.count = 0;
}
