// The smooth-play decisions (sound rate control, display following, present
// decisions, the frame wait's spin margin) against a simulated clock, display
// and sound card: ten simulated minutes per case, as the real loop would run
// them, with host frames that jitter by a few milliseconds and a sound card
// whose clock is off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "host/play_control.h"
#include "host/window.h"
#include "machine/machine.h"

namespace {

constexpr double kNtscPeriod = 0.016639267339780495;  // one NTSC frame, seconds
constexpr double kConsoleHz = 1.0 / kNtscPeriod;
constexpr double kRate = 48000.0;
constexpr u64 kNs = 1000000000ull;
constexpr int kCapSamples = 4800;  // a tenth of a second: the queue's safety net

u64 ns(double seconds) { return static_cast<u64>(std::llround(seconds * 1e9)); }

struct SimCase {
    double display_hz;
    double card_offset;  // the sound card's clock against its nominal rate
    bool vsync;
    // Seconds of fast-forward (or pause: nothing is queued), from..to.
    double pause_from = -1, pause_to = -1;
};

struct SimResult {
    int dry = 0;             // device buffers taken from a queue holding less than one
    int dropped = 0;         // chunks refused by the tenth-of-a-second cap
    int skipped = 0;         // presents the loop decided to skip
    int uneven = 0;          // following: presents not `multiple` refreshes apart
    int following = 0;       // the refresh multiple followed (0: none)
    double pitch_lo = 1.0;   // heard pitch against the game's own, per second of play
    double pitch_hi = 1.0;
    double nudge_max = 0.0;  // largest fill nudge seen
    double frames_per_second = 0;
};

// The loop of host/window.cpp in simulated time: jittered work, the sound
// queued through the rate control, the present (blocking to the next
// refresh with VSync), then the pacing wait, which wakes up to 0.3 ms late.
SimResult simulate(const SimCase& c, double seconds, u32 seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(0.0, 1.0);
    SimResult r;

    // SDL reports whole hertz.
    const double reported_hz = std::round(c.display_hz);
    const int multiple = c.vsync ? display_follow_multiple(reported_hz, kConsoleHz) : 0;
    r.following = multiple;
    FramePacing pacing{ns(host_frame_seconds(kConsoleHz, reported_hz, multiple)), kNs / 4, 0};
    const double refresh = 1.0 / c.display_hz;

    RateControl rc;
    const double base = multiple > 0 ? kConsoleHz * multiple / reported_hz : 1.0;
    rate_control_reset(&rc, kAudioDeviceBuffer * kAudioTargetBuffers, base);
    Stretcher stretcher;
    std::vector<i16> in(4096, 1000), out(8192);

    // The card takes one device buffer per its own buffer time.
    const double card_period = kAudioDeviceBuffer / (kRate * (1.0 + c.card_offset));
    double card_next = card_period;
    double queue = 0;
    bool playing = false;  // the first sound has been queued

    const double samples_per_frame = kRate * kNtscPeriod;
    double machine_owed = 0;
    u64 t = 0;
    u64 last_present = 0;
    long long last_refresh = -1;
    int presents = 0;
    double pitch_sum = 0;
    int pitch_count = 0;
    double second_end = 1.0;
    long long frames = 0;
    const double settle = 20.0;  // seconds before pitch and evenness are judged

    auto run_card_until = [&](double time) {
        while (card_next <= time) {
            if (playing) {
                if (queue < kAudioDeviceBuffer) ++r.dry;
                queue = std::max(0.0, queue - kAudioDeviceBuffer);
            }
            card_next += card_period;
        }
    };

    while (static_cast<double>(t) / 1e9 < seconds) {
        ++frames;
        // Input, the emulated frame and the shell: 2 to 6 ms.
        const double start = static_cast<double>(t) / 1e9;
        const double work = 0.002 + 0.004 * jitter(rng);
        const double audio_time = start + work * 0.8;
        run_card_until(audio_time);

        machine_owed += samples_per_frame;
        const int produced = static_cast<int>(machine_owed);
        machine_owed -= produced;
        const double fill = queue;
        const bool paused = audio_time >= c.pause_from && audio_time < c.pause_to;
        if (paused) {
            // Nothing queued: the device plays silence once the queue is out,
            // which is no fault. Afterwards the control starts over, keeping
            // its measured ratio, and the queue is refilled.
            playing = false;
        } else if (fill >= kCapSamples) {
            ++r.dropped;
        } else {
            if (!playing && frames > 1) rate_control_reset(&rc, rc.target, base, rc.ratio);
            const int pad = rate_control_padding(rc, fill, !playing);
            queue += pad;
            rate_control_queued(&rc, pad);
            const double factor = rate_control_step(&rc, audio_time, fill + pad, produced);
            const size_t n = stretch_samples(&stretcher, in.data(), static_cast<size_t>(produced), factor,
                                             out.data(), out.size());
            queue += static_cast<double>(n);
            rate_control_queued(&rc, static_cast<double>(n));
            playing = true;
            r.nudge_max = std::max(r.nudge_max, std::fabs(rc.nudge));
            if (audio_time > settle) {
                pitch_sum += (1.0 + c.card_offset) / factor;
                ++pitch_count;
            }
        }

        // The present.
        double now = start + work;
        const u64 now_ticks = ns(now);
        if (present_this_frame(c.vsync, multiple > 0, now_ticks, pacing.deadline, pacing.period, last_present)) {
            if (c.vsync) {
                const long long k = static_cast<long long>(std::floor(now / refresh)) + 1;
                now = k * refresh;
                if (multiple > 0 && last_refresh >= 0 && now > settle && k - last_refresh != multiple) ++r.uneven;
                last_refresh = k;
            }
            last_present = ns(now);
            ++presents;
        } else {
            ++r.skipped;
        }
        run_card_until(now);

        // The frame wait.
        u64 until = 0;
        if (multiple > 0) {
            pacing.deadline = follow_deadline(pacing.deadline, ns(now), pacing.period, ns(1.0 / reported_hz), multiple);
            if (ns(now) < pacing.deadline) until = pacing.deadline;
        } else {
            until = pacing_advance(&pacing, ns(now), false);
        }
        t = until == 0 ? ns(now) : until + ns(0.0003 * jitter(rng));
        const double end = static_cast<double>(t) / 1e9;
        run_card_until(end);
        if (end >= second_end) {
            if (pitch_count > 0) {
                const double pitch = pitch_sum / pitch_count;
                r.pitch_lo = std::min(r.pitch_lo, pitch);
                r.pitch_hi = std::max(r.pitch_hi, pitch);
            }
            pitch_sum = 0;
            pitch_count = 0;
            second_end += 1.0;
        }
    }
    r.frames_per_second = static_cast<double>(frames) / seconds;
    return r;
}

TEST(PlayControl, TenMinutesAtEveryDisplayAndCardClockKeepSoundAndPicturesWhole) {
    const double displays[] = {59.94, 60.00, 75.0, 120.0, 144.0};
    const double cards[] = {-0.003, 0.0, 0.003};
    u32 seed = 1;
    for (const bool vsync : {true, false}) {
        for (const double hz : displays) {
            for (const double card : cards) {
                SCOPED_TRACE(testing::Message() << hz << " Hz, card " << card * 100 << "%, vsync " << vsync);
                const SimResult r = simulate({hz, card, vsync}, 600.0, seed++);
                EXPECT_EQ(r.dry, 0);
                EXPECT_EQ(r.dropped, 0);
                EXPECT_LE(r.nudge_max, kRateNudgeMax + 1e-12);
                EXPECT_GE(r.pitch_lo, 0.995);
                EXPECT_LE(r.pitch_hi, 1.005);
                if (vsync && hz == 60.0) {
                    EXPECT_EQ(r.following, 1);
                    EXPECT_EQ(r.skipped, 0);
                    EXPECT_EQ(r.uneven, 0);
                }
                if (vsync && hz == 120.0) {
                    EXPECT_EQ(r.following, 2);
                    EXPECT_EQ(r.uneven, 0);
                }
                if (!vsync || hz == 75.0 || hz == 144.0) {
                    EXPECT_EQ(r.following, 0);
                    EXPECT_NEAR(r.frames_per_second, kConsoleHz, 0.05);
                }
            }
        }
    }
}

TEST(PlayControl, ADeviceThatTakesSoundFarFasterThanItsRateStillNeverRunsDry) {
    // SDL's disk writer sleeps a whole-millisecond buffer time (21 ms for
    // 1024 samples at 48000 Hz) and so takes sound about 1.5% fast.
    const SimResult r = simulate({60.0, 0.015, false}, 600.0, 99);
    EXPECT_EQ(r.dry, 0);
    EXPECT_EQ(r.dropped, 0);
}

TEST(PlayControl, SoundGoesOnWithoutRunningDryAfterFastForwardOrPause) {
    // Five seconds of fast-forward two minutes in, and again a second, on a
    // card 0.3% fast: the queue runs out meanwhile, and never after.
    for (const double length : {5.0, 1.0, 0.05}) {
        SCOPED_TRACE(length);
        SimCase c{60.0, 0.003, false};
        c.pause_from = 120.0;
        c.pause_to = 120.0 + length;
        const SimResult r = simulate(c, 300.0, 7);
        EXPECT_EQ(r.dry, 0);
        EXPECT_EQ(r.dropped, 0);
    }
}

TEST(PlayControl, DisplayFollowingTakesRatesWithinOnePercentOfAWholeMultiple) {
    struct Case {
        double hz;
        int multiple;
    };
    const Case cases[] = {{60.0, 1},  {59.94, 1}, {59.0, 0}, {61.0, 0}, {60.5, 1}, {50.0, 0},  {75.0, 0},
                          {120.0, 2}, {119.88, 2}, {144.0, 0}, {180.0, 3}, {240.0, 4}, {300.0, 0}, {0.0, 0}};
    for (const Case& c : cases) EXPECT_EQ(display_follow_multiple(c.hz, kConsoleHz), c.multiple) << c.hz;
    // Following, the counter never holds the loop past the refresh it waits for.
    EXPECT_LT(host_frame_seconds(kConsoleHz, 60.0, 1), 1.0 / 60.0);
    EXPECT_LT(host_frame_seconds(kConsoleHz, 120.0, 2), 2.0 / 120.0);
    EXPECT_DOUBLE_EQ(host_frame_seconds(kConsoleHz, 75.0, 0), kNtscPeriod);
}

TEST(PlayControl, PresentsAreSkippedOnlyWhenLateWithoutFollowing) {
    // A whole period late, last present recent: skipped unless following.
    EXPECT_FALSE(present_this_frame(true, false, 3000, 1000, 1000, 2500));
    EXPECT_TRUE(present_this_frame(true, true, 3000, 1000, 1000, 2500));
    EXPECT_TRUE(present_this_frame(false, false, 3000, 1000, 1000, 2500));
    // Six periods without a picture: presented however late.
    EXPECT_TRUE(present_this_frame(true, false, 9000, 1000, 1000, 2000));
}

TEST(PlayControl, TheRateControlNudgesTowardTheTargetAndNoFurther) {
    RateControl rc;
    rate_control_reset(&rc, 3072, 1.0);
    // An empty queue asks for more sound, a full one for less, each by at
    // most half a percent while nothing has been measured.
    EXPECT_DOUBLE_EQ(rate_control_step(&rc, 0.0, 0.0, 800), 1.0 + kRateNudgeMax);
    rate_control_reset(&rc, 3072, 1.0);
    EXPECT_DOUBLE_EQ(rate_control_step(&rc, 0.0, 9000.0, 800), 1.0 - kRateNudgeMax);
    rate_control_reset(&rc, 3072, 1.0);
    EXPECT_DOUBLE_EQ(rate_control_step(&rc, 0.0, 3072.0, 800), 1.0);
    // Padding: only when starting or dry, up to the target.
    EXPECT_EQ(rate_control_padding(rc, 0.0, false), 3072);
    EXPECT_EQ(rate_control_padding(rc, 1000.0, true), 2072);
    EXPECT_EQ(rate_control_padding(rc, 1000.0, false), 0);
    EXPECT_EQ(rate_control_padding(rc, 4000.0, true), 0);
}

TEST(PlayControl, StretchedChunksJoinWithoutASeam) {
    // A ramp cut into chunks of different lengths comes out as one ramp:
    // every step between neighbours the same, across the joins too.
    for (const double factor : {1.0, 1.005, 0.995, 1.02}) {
        Stretcher s;
        std::vector<i16> ramp(4000);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<i16>(i * 8);
        std::vector<i16> all;
        size_t at = 0;
        for (const size_t len : {801u, 799u, 5u, 1200u, 1195u}) {
            i16 out[4096];
            const size_t n = stretch_samples(&s, ramp.data() + at, len, factor, out, 4096);
            all.insert(all.end(), out, out + n);
            at += len;
        }
        ASSERT_EQ(at, ramp.size());
        EXPECT_NEAR(static_cast<double>(all.size()), 4000 * factor, 2.0) << factor;
        for (size_t i = 2; i < all.size(); ++i)
            ASSERT_NEAR(all[i] - all[i - 1], 8.0 / factor, 1.01) << factor << " at " << i;
    }
}

TEST(PlayControl, TheSpinMarginFollowsLateWakeUpsWithinItsBounds) {
    u64 m = kSpinMarginMinNs;
    m = spin_margin_next(m, 20000);
    EXPECT_EQ(m, kSpinMarginMinNs);  // a quiet machine
    m = spin_margin_next(m, 300000);
    EXPECT_EQ(m, 350000u);           // a late wake-up raises it at once
    m = spin_margin_next(m, 5000000);
    EXPECT_EQ(m, kSpinMarginMaxNs);  // never more than half a millisecond
    for (int i = 0; i < 1000; ++i) m = spin_margin_next(m, 0);
    EXPECT_EQ(m, kSpinMarginMinNs);  // and it decays back
}

}  // namespace
