// Frames out of instructions: the per-instruction dispatcher and the frame
// function that runs until the PPU ends the frame.
#pragma once

#include "base/types.h"

// Runs the next instruction.
void cyc_step();
// Runs one emulated frame (until line 241, dot 1).
void cyc_run_frame();
// ShellHooks before_frame / after_frame, when present.
void cyc_before_frame();
void cyc_after_frame();

// Emulated frames since power-on.
extern u32 g_frame_counter;

// Resets the dispatcher tables (at power-on).
void cyc_reset_dispatch();
