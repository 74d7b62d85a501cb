// Run-ahead: each host frame runs the real frame, keeps its state, runs a few
// more frames with the same controller bytes unseen and unheard, keeps their
// last picture, and puts the real frame's state back. The player then sees
// the result of an input as many frames earlier as were run ahead.
//
// Only the real frame counts: its calls (the shell's after_frame and the
// like) run around it alone, the sound of the frames run ahead is never
// produced, and hook registrations not marked safe for them
// (cyc_mod_mark_run_ahead_safe) are not called in them. Reaching one, or a
// state that will not save or load, makes the run fall back to running
// without run-ahead, with one message on standard error; the picture of
// that host frame is then the real frame's.
//
// Both programs call run_ahead_frame for every emulated frame they show.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"
#include "machine/machine.h"
#include "run/frame_loop.h"

// The RunAhead setting: frames run ahead of the real one.
constexpr int kRunAheadMin = 0;
constexpr int kRunAheadMax = 2;

// What the layer above keeps outside the machine that the hooks may change
// in frames run ahead (the shell's plugin state): `begin` keeps it before
// those frames, `end` puts it back after them. Either may be null.
struct RunAheadCalls {
    void* user;
    void (*begin)(void* user);
    void (*end)(void* user);
};

struct RunAhead {
    int frames = 0;            // the setting, clamped to 0..2
    bool fell_back = false;    // this run cannot run ahead: the frames stay 0
    std::string reason;        // why (the text of the one message)
    u32 prg_hash = 0;          // the program's hash, worked out once
    bool prg_hash_known = false;
    RunAheadCalls side{};      // the layer above's state around the frames run ahead
    PixelFrame picture;        // the last picture run ahead, kept across the restore
};

// The window program's run-ahead: the shell sets its frames and side calls,
// the window loop runs every emulated frame through it.
extern RunAhead g_run_ahead;

// The frames run ahead on the next call (0 once the run fell back).
int run_ahead_effective(const RunAhead& ra);

// Sets the frames (clamped); a run that fell back stays at 0.
void run_ahead_configure(RunAhead& ra, int frames);

// True while frames run ahead unseen: observers outside the hook table (the
// APU write observer, for one) act on real frames only.
bool run_ahead_unseen();

// One host frame's emulation: exactly cyc_run_frame_with_pads(pad1, pad2,
// calls), then the frames run ahead. Afterwards the machine is in the real
// frame's state, except that its PixelFrame holds the picture of the last
// frame run ahead (the one to show). False when the run fell back during
// this call (the message has been printed; the picture is the real one).
bool run_ahead_frame(RunAhead& ra, u8 pad1, u8 pad2, const FrameCalls* calls = nullptr);
