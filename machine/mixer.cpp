// The 2A03's two DAC groups are non-linear: pulse 1 + pulse 2 share one
// resistor ladder, triangle + noise + DMC the other, so the mix is a lookup on
// the summed levels rather than a sum of per-channel values. The console then
// runs the signal through two high-pass stages (about 90 Hz and 440 Hz) and a
// 14 kHz low-pass before it reaches the RF/AV output.
#include "machine/mixer.h"

#include <algorithm>
#include <array>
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

struct MixerState {
    bool on = false;
    u32 rate = 0;
    double step = 0.0;  // CPU cycles per output sample

    // Level cache: the mix of the last levels, valid until a register write
    // or a level change.
    bool dirty = true;
    u32 key = 0;
    double level = 0.0;

    // Averaging over the cycles of one sample.
    double sum = 0.0;
    u32 cycles = 0;
    double pos = 0.0;

    FirstOrder hp90, hp440, lp14k;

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

void reset_running_state() {
    S.dirty = true;
    S.sum = 0.0;
    S.cycles = 0;
    S.pos = 0.0;
    S.hp90.x = S.hp90.y = 0.0;
    S.hp440.x = S.hp440.y = 0.0;
    S.lp14k.x = S.lp14k.y = 0.0;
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

void emit() {
    const double avg = S.sum / S.cycles;
    S.sum = 0.0;
    S.cycles = 0;
    double v = high_pass(S.hp90, avg);
    v = high_pass(S.hp440, v);
    v = low_pass(S.lp14k, v);
    // Truncation toward zero, then the clamp to 16 bits.
    const double scaled = std::trunc(v * 30000.0);
    mixer_push(static_cast<i16>(std::clamp(scaled, -32768.0, 32767.0)));
}

}  // namespace

bool mixer_configure(bool enabled, u32 rate, double cpu_rate) {
    S.on = enabled && rate > 0;
    S.rate = S.on ? rate : 0;
    if (S.on) {
        const double dt = 1.0 / rate;
        S.step = cpu_rate / rate;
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
    if (S.on) S.step = cpu_rate / S.rate;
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

inline void use_levels(u8 p1, u8 p2, u8 t, u8 n, u8 d) {
    const u32 key = p1 | p2 << 4 | t << 8 | n << 12 | static_cast<u32>(d) << 16;
    if (S.dirty || key != S.key) {
        S.key = key;
        S.level = mixer_level(p1, p2, t, n, d);
        S.dirty = false;
    }
}

void mixer_cycle(u8 p1, u8 p2, u8 t, u8 n, u8 d) {
    use_levels(p1, p2, t, n, d);
    S.sum += S.level;
    ++S.cycles;
    S.pos += 1.0;
    if (S.pos >= S.step) {
        // The fraction past the step is carried into the next sample.
        S.pos -= S.step;
        emit();
    }
}

void mixer_cycles(u8 p1, u8 p2, u8 t, u8 n, u8 d, u32 count) {
    use_levels(p1, p2, t, n, d);
    // The same additions one cycle at a time: a product would round
    // differently and change the samples.
    const double level = S.level;
    const double step = S.step;
    double sum = S.sum;
    double pos = S.pos;
    u32 cycles = S.cycles;
    for (u32 i = 0; i < count; ++i) {
        sum += level;
        ++cycles;
        pos += 1.0;
        if (pos >= step) {
            pos -= step;
            S.sum = sum;
            S.cycles = cycles;
            emit();
            sum = 0.0;
            cycles = 0;
        }
    }
    S.sum = sum;
    S.pos = pos;
    S.cycles = cycles;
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
