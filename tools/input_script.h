// Scripted controller input for headless runs: a recorded input file (lines
// "FRAME PAD1 [PAD2]", each held until the next line) and button presses
// ("FRAME:A+START:COUNT"). Frame numbers count emulated frames from power-on,
// starting at 0; the pads of frame N are set before frame N runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "machine/ports.h"

// The button bits are the controller byte's (kPadA .. kPadRight, machine/ports.h).
struct PadChange {
    u32 frame;
    u8 pad1;
    u8 pad2;
};

struct PressEvent {
    u32 frame;
    u8 buttons;  // player 1
    u32 count;   // frames held
};

struct InputScript {
    std::vector<PadChange> changes;  // increasing frames
    std::vector<PressEvent> presses;
};

// Decimal frame count or number without sign or suffix.
bool parse_u32(std::string_view text, u32* out);

// "A+START", names A, B, SELECT, START, UP, DOWN, LEFT, RIGHT in any case.
bool parse_button_names(std::string_view text, u8* out, std::string* error);

// "FRAME:BUTTONS:COUNT", COUNT at least 1.
bool parse_press(std::string_view text, PressEvent* out, std::string* error);

// A comma-separated list of presses ("60:A:10,120:B:10").
bool parse_press_list(std::string_view text, std::vector<PressEvent>* out, std::string* error);

// The text of an input file. Blank lines and text after '#' are ignored;
// pads are hex bytes ("80", "0x80"); frames must increase. Errors name the line.
bool parse_input_text(std::string_view text, std::vector<PadChange>* out, std::string* error);

// An input file has one short line per pad change; beyond this it is not one.
constexpr size_t kMaxInputFileSize = size_t{64} << 20;

// Reads and parses an input file; errors start with the file name.
bool load_input_file(const std::string& path, std::vector<PadChange>* out, std::string* error);

// The two controller bytes for a frame: the input file's line in force,
// OR every press that covers the frame (player 1).
void input_pads_for_frame(const InputScript& script, u32 frame, u8* pad1, u8* pad2);
