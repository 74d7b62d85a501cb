// Run-ahead through an in-memory save state of the real frame.
#include "run/run_ahead.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cartridge/cartridge.h"
#include "machine/apu/apu.h"
#include "run/hook_point.h"
#include "run/state.h"

RunAhead g_run_ahead;

namespace {

void fall_back(RunAhead& ra, const std::string& reason) {
    ra.fell_back = true;
    ra.reason = reason;
    std::fprintf(stderr, "[cyc run-ahead] cannot run ahead (%s): running without it\n", reason.c_str());
}

// Runs the frames ahead unseen; false with the reason when one of them
// reached a hook that is not safe to run unseen.
bool run_unseen(int frames, u8 pad1, u8 pad2, std::string* reason) {
    g_hooks.unseen = true;
    g_hooks.unsafe_reached = nullptr;
    apu_hold_output(true);
    for (int i = 0; i < frames && !g_hooks.unsafe_reached; ++i) cyc_run_frame_with_pads(pad1, pad2);
    apu_hold_output(false);
    g_hooks.unseen = false;
    if (!g_hooks.unsafe_reached) return true;
    *reason = std::string("the hook ") + g_hooks.unsafe_reached + " may not run in frames nobody sees";
    g_hooks.unsafe_reached = nullptr;
    return false;
}

}  // namespace

int run_ahead_effective(const RunAhead& ra) { return ra.fell_back ? 0 : ra.frames; }

void run_ahead_configure(RunAhead& ra, int frames) {
    ra.frames = frames < kRunAheadMin ? kRunAheadMin : frames > kRunAheadMax ? kRunAheadMax : frames;
}

bool run_ahead_unseen() { return g_hooks.unseen; }

bool run_ahead_frame(RunAhead& ra, u8 pad1, u8 pad2, const FrameCalls* calls) {
    const RunAheadCalls& side = ra.side;
    cyc_run_frame_with_pads(pad1, pad2, calls);
    const int frames = run_ahead_effective(ra);
    if (frames == 0) return true;

    if (!ra.prg_hash_known) {
        ra.prg_hash = cart_prg_hash();
        ra.prg_hash_known = true;
    }
    u8* state = nullptr;
    size_t length = 0;
    char message[160] = {};
    if (!cyc_state_save_as(ra.prg_hash, &state, &length, message, sizeof message)) {
        fall_back(ra, std::string("the state will not save: ") + message);
        return false;
    }
    // Loading clears the hook that just declined; the real run keeps it.
    const i32 suppressed = g_hooks.suppressed;
    if (side.begin) side.begin(side.user);
    std::string reason;
    const bool seen_safe = run_unseen(frames, pad1, pad2, &reason);
    if (seen_safe) ra.picture = g_machine.pixels;
    const bool loaded = cyc_state_load_as(ra.prg_hash, state, length, message, sizeof message);
    std::free(state);
    g_hooks.suppressed = suppressed;
    if (side.end) side.end(side.user);
    if (!loaded) {
        // Not expected of a state this build just wrote; the run cannot go
        // on from the real frame, but it stops running ahead.
        fall_back(ra, std::string("the state will not load back: ") + message);
        return false;
    }
    if (!seen_safe) {
        fall_back(ra, reason);
        return false;
    }
    g_machine.pixels = ra.picture;
    return true;
}
