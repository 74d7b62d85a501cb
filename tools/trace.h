// CPU trace in the nestest log format, one line per instruction:
//   C000  4C F5 C5  JMP $C5F5                       A:00 X:00 Y:00 P:24 SP:FD PPU:  0, 21 CYC:7
// Memory is read without side effects: CPU RAM directly, the rest through
// bus_peek; addresses nothing can peek (registers) show the data bus.
#pragma once

#include <string>

#include "base/types.h"

// Bytes of the instruction at pc (1 to 3).
int disasm_length(u8 opcode);

// The disassembly column ("LDA ($80,X) @ 80 = 0200 = 5A", unofficial opcodes
// prefixed with '*') of the instruction at pc, with the machine's current X and Y.
std::string disasm_text(u16 pc);

// The whole trace line for the instruction about to run at the CPU's PC
// (without a newline).
std::string trace_line();

// Writes one line per instruction until trace_stop, through the durable file
// service's streaming form: path is replaced only by a complete trace.
// Replaces the CPU's trace hook while it runs.
bool trace_start(const std::string& path, std::string* error);
// Finishes the file and puts it in place; false when writing failed (any old
// file at the path is then left as it was).
bool trace_stop(std::string* error);
