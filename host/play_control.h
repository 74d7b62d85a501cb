// The decisions that keep play smooth, as plain functions of numbers so that
// they can be run against a simulated clock, display and sound card:
//
// - Sound rate control. The device queue is held near a target fill by
//   stretching the sound by a factor close to 1 before it is queued: the
//   factor is the measured ratio of samples the device consumed to samples
//   the machine made over the last few seconds (the drift between the
//   emulated clock, the host's frame clock and the sound card's clock,
//   which can be a percent or more with some drivers), nudged by at most
//   +-0.5% from the queue's fill toward the target. The tenth-of-a-second
//   cap on the queue stays as the last safety net (whole chunks dropped).
// - Display following. With VSync active and a display whose refresh is
//   within 1% of the console's rate or of a whole multiple of it, the loop
//   paces itself by the display (one emulated frame per that many refreshes)
//   and never skips a present; the rate control takes up the small speed
//   difference. Elsewhere the loop paces itself by the console's period.
// - The frame wait's spin margin: the wait sleeps to shortly before the
//   deadline and spins only the rest, the margin following how late the
//   sleeps have woken.
#pragma once

#include "base/types.h"

// --- Sound rate control -------------------------------------------------------

// The device buffer asked for (samples) and the target fill, three of them:
// 64 ms at 48000 Hz, deep enough to ride out a late host frame and the
// device taking whole buffers at once, well inside the tenth-of-a-second cap.
constexpr int kAudioDeviceBuffer = 1024;
constexpr int kAudioTargetBuffers = 3;
constexpr double kRateNudgeMax = 0.005;       // the fill's share of the factor: +-0.5%
constexpr double kRateMeasuredMax = 0.02;     // the measured ratio is trusted within +-2%
constexpr int kRateSnapshots = 17;            // one every half second: an 8 s window
constexpr double kRateSnapshotSeconds = 0.5;
constexpr double kRateMinWindowSeconds = 2.0;  // the ratio is measured over at least this

struct RateSnapshot {
    double time;      // seconds
    double consumed;  // device samples consumed so far
    double produced;  // machine samples taken so far
};

struct RateControl {
    double target;       // fill aimed at, samples
    double fill;         // smoothed fill, samples (negative: none seen yet)
    double base;         // ratio assumed until one is measured
    double ratio;        // measured device samples per machine sample
    double nudge;        // the fill's last nudge
    double queued;       // output samples queued since the reset
    double produced;     // machine samples taken since the reset
    double last_time;
    RateSnapshot snaps[kRateSnapshots];
    int snap_count, snap_next;
};

// Starts over (at start, and after fast-forward, pause or mute left the
// queue to run out): the measurement window is emptied. base is the ratio
// the emulation's speed alone asks for (1 at the console's own rate); the
// measured ratio is held within 2% of it. ratio (0: base) is used until the
// window has two seconds again, so a restart may keep what was measured.
void rate_control_reset(RateControl* rc, double target, double base, double ratio = 0.0);

// One host frame with sound: now in seconds, fill the samples in the device
// queue before this frame's sound (any padding included, and counted by
// rate_control_queued before this call), produced the machine samples this frame
// takes. Returns the stretch factor for them: output samples per machine
// sample.
double rate_control_step(RateControl* rc, double now, double fill, double produced);

// Output samples actually queued (sound and any padding).
void rate_control_queued(RateControl* rc, double samples);

// The padding to queue before the sound when the queue has run dry (fill 0)
// or is starting: silence up to the target, so the device does not take the
// frame's sound the moment it arrives and run dry again.
int rate_control_padding(const RateControl& rc, double fill, bool starting);

// Linear-interpolating stretcher: carries its fraction and last sample from
// one chunk to the next, so consecutive chunks join without a seam.
struct Stretcher {
    double pos = 1.0;  // the next output sample's position; 0 is the previous chunk's last sample
    i16 last = 0;      // the last input sample of the previous chunk
};

// Stretches count input samples by factor (output per input) into out
// (room for capacity samples); returns the samples written.
size_t stretch_samples(Stretcher* s, const i16* in, size_t count, double factor, i16* out, size_t capacity);

// --- Display following and presents ------------------------------------------

constexpr double kFollowTolerance = 0.01;
constexpr int kFollowMaxMultiple = 4;
// Following, the counter's period is kept this much shorter than the
// refreshes it stands for, so that it never holds the loop past a refresh
// (SDL reports whole hertz: 59.94 Hz comes as 60); the VSync wait sets the
// pace. Should the VSync wait not block at all, the loop runs this much
// fast and the rate control takes it up.
constexpr double kFollowLead = 0.005;

// The number of refreshes per emulated frame when display_hz is within 1% of
// 1..4 times console_hz; 0 when it is not (or display_hz is unknown, 0).
int display_follow_multiple(double display_hz, double console_hz);

// The host frame's period in seconds: multiple refreshes of the display
// (shortened by kFollowLead) when following, else the console's own period.
double host_frame_seconds(double console_hz, double display_hz, int multiple);

// The next host frame's start while following: one shortened period after
// this frame's own deadline (the pace should the VSync wait not block), but
// not before multiple - 1 refreshes after this frame's present returned, so
// that the next present waits for exactly `multiple` refreshes. Anchored to
// the present, it leaves no backlog to catch up after a stall.
u64 follow_deadline(u64 deadline, u64 present_end, u64 period, u64 refresh, int multiple);

// Whether this host frame presents (not fast-forwarding). Following the
// display a present is never skipped: the VSync wait itself is the pacing.
// Otherwise, with VSync active, a loop a whole period late skips, but not
// when the last present is 6 periods old.
bool present_this_frame(bool vsync_active, bool following, u64 now, u64 deadline, u64 period, u64 last_present);

// --- Frame wait ---------------------------------------------------------------

// The spin margin after a sleep that woke `late` nanoseconds past its wake-up
// time: a slowly decaying high-water mark of the lateness, plus 50 us,
// between 100 us and 500 us, so a quiet machine spins a tenth of a
// millisecond and a busy one at most half a millisecond.
constexpr u64 kSpinMarginMinNs = 100000;
constexpr u64 kSpinMarginMaxNs = 500000;
u64 spin_margin_next(u64 margin_ns, u64 late_ns);
