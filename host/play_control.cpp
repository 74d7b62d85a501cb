/*
 * Keeps sound and picture in step with the machine. rate_control_step turns the audio queue's fill
 * and the measured consumption into a resampling ratio, and stretch_samples resamples by such a
 * factor while carrying its position between chunks. The remaining functions are stateless
 * arithmetic for frame length, deadlines and the spin margin.
 */
#include "host/play_control.h"

#include <algorithm>
#include <cmath>

#include "host/window.h"

namespace {

// The fill's nudge reaches its +-0.5% bound when the fill is half the target
// away from it.
constexpr double kNudgeGain = 2.0 * kRateNudgeMax;
// The fill is smoothed over about a quarter second: the device takes whole
// buffers, so the fill seen by one host frame swings by a buffer.
constexpr double kFillSeconds = 0.25;

}  // namespace

// The -1 values mean "nothing seen yet": the first step then takes the fill as it is and a time
// difference of 0.
void rate_control_reset(RateControl* rc, double target, double base, double ratio) {
    *rc = {};
    rc->target = target;
    rc->fill = -1.0;
    rc->base = base;
    rc->ratio = ratio > 0 ? std::clamp(ratio, base * (1.0 - kRateMeasuredMax), base * (1.0 + kRateMeasuredMax)) : base;
    rc->last_time = -1.0;
}

double rate_control_step(RateControl* rc, double now, double fill, double produced) {
    const double dt = rc->last_time < 0 ? 0.0 : std::max(0.0, now - rc->last_time);
    rc->last_time = now;
    // A frame of 1/60 s moves the smoothed fill by 1/15 of the gap.
    rc->fill = rc->fill < 0 ? fill : rc->fill + (fill - rc->fill) * std::min(1.0, dt / kFillSeconds);

    // What the device consumed against what the machine made, over the
    // window of snapshots.
    const RateSnapshot here{now, rc->queued - fill, rc->produced};
    if (rc->snap_count == 0 ||
        now - rc->snaps[(rc->snap_next + kRateSnapshots - 1) % kRateSnapshots].time >= kRateSnapshotSeconds) {
        rc->snaps[rc->snap_next] = here;
        rc->snap_next = (rc->snap_next + 1) % kRateSnapshots;
        rc->snap_count = std::min(rc->snap_count + 1, kRateSnapshots);
    }
    // In a full ring this is the slot to be overwritten next; before that it is the first one
    // written.
    const RateSnapshot& oldest =
        rc->snaps[(rc->snap_next + kRateSnapshots - rc->snap_count) % kRateSnapshots];
    const double made = here.produced - oldest.produced;
    if (now - oldest.time >= kRateMinWindowSeconds && made > 0) {
        const double measured = (here.consumed - oldest.consumed) / made;
        rc->ratio = std::clamp(measured, rc->base * (1.0 - kRateMeasuredMax), rc->base * (1.0 + kRateMeasuredMax));
    }

    const double error = rc->target > 0 ? (rc->target - rc->fill) / rc->target : 0.0;
    rc->nudge = std::clamp(error * kNudgeGain, -kRateNudgeMax, kRateNudgeMax);
    // Added after the snapshot because this frame's samples are not yet in rc->queued; counting
    // them earlier would skew the measured ratio.
    rc->produced += produced;
    return rc->ratio * (1.0 + rc->nudge);
}

void rate_control_queued(RateControl* rc, double samples) { rc->queued += samples; }

// Pads up to the target only at the start or when the queue has run dry.
int rate_control_padding(const RateControl& rc, double fill, bool starting) {
    if (!(starting || fill <= 0.0) || fill >= rc.target) return 0;
    return static_cast<int>(rc.target - fill);
}

// Linear interpolation; factor is output samples per input sample. With factor 2, last 0 and input
// 100, 200, the output is 0, 50, 100, 150, and 200 is kept as the next chunk's last.
size_t stretch_samples(Stretcher* s, const i16* in, size_t count, double factor, i16* out, size_t capacity) {
    if (count == 0) return 0;
    const double step = factor > 0 ? 1.0 / factor : 1.0;
    size_t n = 0;
    double pos = s->pos;
    // x[0] is the previous chunk's last sample, x[k] = in[k - 1].
    while (pos < static_cast<double>(count) && n < capacity) {
        const size_t i = static_cast<size_t>(pos);
        const double f = pos - static_cast<double>(i);
        const double a = i == 0 ? s->last : in[i - 1];
        const double b = in[i];
        out[n++] = static_cast<i16>(std::lround(a + (b - a) * f));
        pos += step;
    }
    s->pos = std::max(0.0, pos - static_cast<double>(count));
    s->last = in[count - 1];
    return n;
}

int display_follow_multiple(double display_hz, double console_hz) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative rates.
    if (!(display_hz > 0) || !(console_hz > 0)) return 0;
    for (int m = 1; m <= kFollowMaxMultiple; ++m) {
        if (std::fabs(display_hz / (console_hz * m) - 1.0) <= kFollowTolerance) return m;
    }
    return 0;
}

double host_frame_seconds(double console_hz, double display_hz, int multiple) {
    if (multiple > 0 && display_hz > 0) return multiple / display_hz * (1.0 - kFollowLead);
    return 1.0 / console_hz;
}

// With multiple 2, refresh 8, period 16, deadline 100 and present_end 110, the choices are 116 and
// 118, so the later, 118, is taken.
u64 follow_deadline(u64 deadline, u64 present_end, u64 period, u64 refresh, int multiple) {
    return std::max(deadline + period, present_end + static_cast<u64>(std::max(multiple - 1, 0)) * refresh);
}

bool present_this_frame(bool vsync_active, bool following, u64 now, u64 deadline, u64 period, u64 last_present) {
    if (!vsync_active || following) return true;
    return !skip_late_present(now, deadline, period, last_present);
}

// Grows at once but shrinks by 1/64 per call: before the clamp, a margin of 640000 falls to
// 630000, while a lateness of 700000 raises it to 750000.
u64 spin_margin_next(u64 margin_ns, u64 late_ns) {
    const u64 decayed = margin_ns - margin_ns / 64;
    const u64 wanted = std::max(decayed, late_ns + 50000);
    return std::clamp(wanted, kSpinMarginMinNs, kSpinMarginMaxNs);
}
