// A scripted game controller for the desktop tests: SDL's virtual controller
// (in-process), attached, pressed, moved and pulled out by a small script of
// timed steps, so that a test drives the window's real controller paths
// (hot-plug, the bindings and shortcuts, the joypad plugin, the menu) with
// no hardware. Test-only: the window loop starts it when the environment
// variable DUSK_ABBEY_VIRTUAL_PAD names a script file.
//
// The script has one step per line; '#' starts a comment:
//   FRAMES attach | detach
//   FRAMES press BUTTON | release BUTTON   SDL controller button names (a, b, back, leftstick, ...)
//   FRAMES axis AXIS VALUE                 SDL controller axis names (leftx, lefty, ...), -32768..32767
//   FRAMES say TEXT                        prints "[cyc virtual pad] TEXT" on standard output
//   FRAMES wait FILE                       holds the script until FILE exists (beside the script
//                                          unless absolute): the test's go-ahead
// FRAMES is the number of host frames after the previous step (0..36000).
// A script that does not read in full is refused with its file and line and
// the game runs without it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/types.h"

enum class PadStepKind : u8 { Attach, Detach, Press, Release, Axis, Say, Wait };

struct PadStep {
    int delay;  // host frames after the previous step
    PadStepKind kind;
    int index;  // button or axis
    int value;  // axis value
    std::string text;  // Say: the text; Wait: the file
};

constexpr size_t kPadScriptMaxBytes = 64 * 1024;
constexpr size_t kPadScriptMaxSteps = 4096;
constexpr int kPadStepMaxDelay = 36000;  // ten minutes at 60 frames a second

// Reads a script; false with "line N: what" in *error when any line is wrong.
bool parse_pad_script(const char* text, size_t size, std::vector<PadStep>* steps, std::string* error);

struct VirtualPad {
    bool active;
    std::vector<PadStep> steps;
    std::string dir;  // the script's folder, for Wait
    size_t next;
    u64 frame;        // host frames seen, the first one 0
    u64 due;          // the frame steps[next] runs on
    i32 instance;     // joystick instance id while attached
    void* joystick;   // SDL_Joystick* while attached
};

extern VirtualPad g_virtual_pad;

// Reads the script named by DUSK_ABBEY_VIRTUAL_PAD, if any (SDL's joystick
// subsystem must be up). Problems are reported on standard error.
void virtual_pad_start();
// Starts the script in this file; false (and nothing runs) when it cannot.
bool virtual_pad_start_file(const char* path);
// Runs the steps that are due, once per host frame before its events are
// read, so that SDL reports what they did in that frame's events.
void virtual_pad_frame();
// Pulls the controller out and forgets the script.
void virtual_pad_stop();
