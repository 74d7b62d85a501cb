// Frames out of instructions: the per-instruction dispatcher, the frame
// function that runs until the PPU ends the frame, and the one way both
// programs run a frame with the controllers set.
#pragma once

#include "base/types.h"

// Runs the next instruction.
void cyc_step();
// Runs one emulated frame (until line 241, dot 1).
void cyc_run_frame();

// Calls made around one frame by a layer above (the window loop passes the
// game shell's before_frame and after_frame); each may be null.
struct FrameCalls {
    void* user;
    void (*before)(void* user);
    void (*after)(void* user);
};

// Sets controller ports 1 and 2, then runs one frame between the calls.
// The ports are set first so that a before call sees, and may change, the
// bytes the frame will read.
void cyc_run_frame_with_pads(u8 pad1, u8 pad2, const FrameCalls* calls = nullptr);

// Emulated frames since power-on.
extern u32 g_frame_counter;

// Resets the dispatcher tables (at power-on).
void cyc_reset_dispatch();
