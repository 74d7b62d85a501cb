// How test programs report their results, and reading those reports from the
// machine: the $6000 status protocol, a zero-page result byte that is final
// once the program has stopped, and text printed into the nametables.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"

// --- $6000 protocol --------------------------------------------------------
// $6001-$6003 hold DE B0 61 once the program is running; $6000 is $80 while
// running, $81 when it wants the RESET button pressed (at least 100 ms later),
// and any other value is the final result code (0 = passed). Text at $6004.
enum class Status6000 { Absent, Running, ResetRequest, Result };

Status6000 decode_status6000(u8 status, const u8 signature[3]);

struct Status6000Watch {
    bool seen_running;      // $80 seen: a later result is the program's own
    bool reset_pending;     // a RESET press is scheduled
    bool reset_answered;    // the current $81 request was answered
    u32 reset_frame;        // frame at whose end RESET is pressed
    u32 resets;             // RESET presses made
};

enum class Watch6000Action { None, PressReset, Finished };

// Frames between a reset request and the press (100 ms is 6 frames).
constexpr u32 kResetDelayFrames = 6;

// Called after every frame (frame = frames run so far) with the four bytes at
// $6000. A result is taken only after the running state has been seen, so
// stale bytes from before the program started never count.
Watch6000Action watch_status6000(Status6000Watch* w, u32 frame, u8 status, const u8 signature[3]);

// Reads $6000-$6003 and the text at $6004 through bus_peek; false when the
// work RAM is not visible.
bool peek_status6000(u8* status, u8 signature[3]);
std::string peek_text6000();

// --- Programs that end in a loop --------------------------------------------
// True when the CPU sits on "JMP *" with interrupts masked and NMI disabled:
// nothing can take it out of the loop, so results left in memory are final.
bool is_final_loop(u16 pc, u8 opcode, u8 lo, u8 hi, bool i_flag, bool nmi_enabled);
bool machine_in_final_loop();

// --- Screen text --------------------------------------------------------------
// The nametables as text: 30 rows of 32 tiles per 1 KiB page, tiles $20-$7E
// shown as ASCII (the test programs' fonts put each character at its code),
// others as spaces; trailing spaces removed.
std::vector<std::string> nametable_text(const u8* nametable, size_t size);
std::vector<std::string> machine_screen_text();

// The rows contain text (within one row).
bool screen_has(const std::vector<std::string>& rows, const std::string& text);

// Every run of exactly 8 hex digits, as a number (CRCs printed by a program).
std::vector<u32> screen_hex8(const std::vector<std::string>& rows);

// The rows that are not empty, joined with " | " (for messages).
std::string screen_summary(const std::vector<std::string>& rows);
