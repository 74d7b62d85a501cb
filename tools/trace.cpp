// CPU trace lines and the small disassembler behind them.
#include "tools/trace.h"

#include <cstdio>
#include <cstring>

#include "base/file_io.h"
#include "machine/cpu.h"
#include "machine/machine.h"

namespace {

// Writes one text line of CPU state per call of the trace hook. trace_start opens the output and
// installs trace_hook in g_cpu_trace; the hook has trace_line format the registers and the
// instruction at the current pc, and trace_stop removes the hook and commits the file. disasm_text
// and disasm_length both draw on the kOps table, so the bytes shown and the operand text agree on
// the instruction's length. The open descriptor in g_trace tells whether a trace is active.
enum Mode : u8 { IMP, ACC, IMM, ZP, ZPX, ZPY, ABS, ABX, ABY, IZX, IZY, IND, REL };

// The name has room for three letters and the terminating zero, so a longer mnemonic does not fit.
struct OpInfo {
    char name[4];
    Mode mode;
    bool official;
};

// The opcode grid, row = high nibble. Unofficial names follow the nestest log
// where it has them (LAX, SAX, DCP, ISB, SLO, RLA, SRE, RRA, NOP, SBC).
#define O(n, m) {n, m, true}
// Short helpers for the table alone; they are undefined right after it so that such brief names do
// not leak into the code below.
#define U(n, m) {n, m, false}
// Indexed directly by opcode, so the order of entries matters and all 256 must be there. Each
// commented row holds 16 entries on two lines: $B5 is entry 5 of row 0xB0, LDA with mode ZPX.
constexpr OpInfo kOps[256] = {
    // 0x00
    O("BRK", IMP), O("ORA", IZX), U("JAM", IMP), U("SLO", IZX), U("NOP", ZP),  O("ORA", ZP),  O("ASL", ZP),  U("SLO", ZP),
    O("PHP", IMP), O("ORA", IMM), O("ASL", ACC), U("ANC", IMM), U("NOP", ABS), O("ORA", ABS), O("ASL", ABS), U("SLO", ABS),
    // 0x10
    O("BPL", REL), O("ORA", IZY), U("JAM", IMP), U("SLO", IZY), U("NOP", ZPX), O("ORA", ZPX), O("ASL", ZPX), U("SLO", ZPX),
    O("CLC", IMP), O("ORA", ABY), U("NOP", IMP), U("SLO", ABY), U("NOP", ABX), O("ORA", ABX), O("ASL", ABX), U("SLO", ABX),
    // 0x20
    O("JSR", ABS), O("AND", IZX), U("JAM", IMP), U("RLA", IZX), O("BIT", ZP),  O("AND", ZP),  O("ROL", ZP),  U("RLA", ZP),
    O("PLP", IMP), O("AND", IMM), O("ROL", ACC), U("ANC", IMM), O("BIT", ABS), O("AND", ABS), O("ROL", ABS), U("RLA", ABS),
    // 0x30
    O("BMI", REL), O("AND", IZY), U("JAM", IMP), U("RLA", IZY), U("NOP", ZPX), O("AND", ZPX), O("ROL", ZPX), U("RLA", ZPX),
    O("SEC", IMP), O("AND", ABY), U("NOP", IMP), U("RLA", ABY), U("NOP", ABX), O("AND", ABX), O("ROL", ABX), U("RLA", ABX),
    // 0x40
    O("RTI", IMP), O("EOR", IZX), U("JAM", IMP), U("SRE", IZX), U("NOP", ZP),  O("EOR", ZP),  O("LSR", ZP),  U("SRE", ZP),
    O("PHA", IMP), O("EOR", IMM), O("LSR", ACC), U("ALR", IMM), O("JMP", ABS), O("EOR", ABS), O("LSR", ABS), U("SRE", ABS),
    // 0x50
    O("BVC", REL), O("EOR", IZY), U("JAM", IMP), U("SRE", IZY), U("NOP", ZPX), O("EOR", ZPX), O("LSR", ZPX), U("SRE", ZPX),
    O("CLI", IMP), O("EOR", ABY), U("NOP", IMP), U("SRE", ABY), U("NOP", ABX), O("EOR", ABX), O("LSR", ABX), U("SRE", ABX),
    // 0x60
    O("RTS", IMP), O("ADC", IZX), U("JAM", IMP), U("RRA", IZX), U("NOP", ZP),  O("ADC", ZP),  O("ROR", ZP),  U("RRA", ZP),
    O("PLA", IMP), O("ADC", IMM), O("ROR", ACC), U("ARR", IMM), O("JMP", IND), O("ADC", ABS), O("ROR", ABS), U("RRA", ABS),
    // 0x70
    O("BVS", REL), O("ADC", IZY), U("JAM", IMP), U("RRA", IZY), U("NOP", ZPX), O("ADC", ZPX), O("ROR", ZPX), U("RRA", ZPX),
    O("SEI", IMP), O("ADC", ABY), U("NOP", IMP), U("RRA", ABY), U("NOP", ABX), O("ADC", ABX), O("ROR", ABX), U("RRA", ABX),
    // 0x80
    U("NOP", IMM), O("STA", IZX), U("NOP", IMM), U("SAX", IZX), O("STY", ZP),  O("STA", ZP),  O("STX", ZP),  U("SAX", ZP),
    O("DEY", IMP), U("NOP", IMM), O("TXA", IMP), U("ANE", IMM), O("STY", ABS), O("STA", ABS), O("STX", ABS), U("SAX", ABS),
    // 0x90
    O("BCC", REL), O("STA", IZY), U("JAM", IMP), U("SHA", IZY), O("STY", ZPX), O("STA", ZPX), O("STX", ZPY), U("SAX", ZPY),
    O("TYA", IMP), O("STA", ABY), O("TXS", IMP), U("TAS", ABY), U("SHY", ABX), O("STA", ABX), U("SHX", ABY), U("SHA", ABY),
    // 0xA0
    O("LDY", IMM), O("LDA", IZX), O("LDX", IMM), U("LAX", IZX), O("LDY", ZP),  O("LDA", ZP),  O("LDX", ZP),  U("LAX", ZP),
    O("TAY", IMP), O("LDA", IMM), O("TAX", IMP), U("LXA", IMM), O("LDY", ABS), O("LDA", ABS), O("LDX", ABS), U("LAX", ABS),
    // 0xB0
    O("BCS", REL), O("LDA", IZY), U("JAM", IMP), U("LAX", IZY), O("LDY", ZPX), O("LDA", ZPX), O("LDX", ZPY), U("LAX", ZPY),
    O("CLV", IMP), O("LDA", ABY), O("TSX", IMP), U("LAS", ABY), O("LDY", ABX), O("LDA", ABX), O("LDX", ABY), U("LAX", ABY),
    // 0xC0
    O("CPY", IMM), O("CMP", IZX), U("NOP", IMM), U("DCP", IZX), O("CPY", ZP),  O("CMP", ZP),  O("DEC", ZP),  U("DCP", ZP),
    O("INY", IMP), O("CMP", IMM), O("DEX", IMP), U("SBX", IMM), O("CPY", ABS), O("CMP", ABS), O("DEC", ABS), U("DCP", ABS),
    // 0xD0
    O("BNE", REL), O("CMP", IZY), U("JAM", IMP), U("DCP", IZY), U("NOP", ZPX), O("CMP", ZPX), O("DEC", ZPX), U("DCP", ZPX),
    O("CLD", IMP), O("CMP", ABY), U("NOP", IMP), U("DCP", ABY), U("NOP", ABX), O("CMP", ABX), O("DEC", ABX), U("DCP", ABX),
    // 0xE0
    O("CPX", IMM), O("SBC", IZX), U("NOP", IMM), U("ISB", IZX), O("CPX", ZP),  O("SBC", ZP),  O("INC", ZP),  U("ISB", ZP),
    O("INX", IMP), O("SBC", IMM), O("NOP", IMP), U("SBC", IMM), O("CPX", ABS), O("SBC", ABS), O("INC", ABS), U("ISB", ABS),
    // 0xF0
    O("BEQ", REL), O("SBC", IZY), U("JAM", IMP), U("ISB", IZY), U("NOP", ZPX), O("SBC", ZPX), O("INC", ZPX), U("ISB", ZPX),
    O("SED", IMP), O("SBC", ABY), U("NOP", IMP), U("ISB", ABY), U("NOP", ABX), O("SBC", ABX), O("INC", ABX), U("ISB", ABX),
};
#undef O
#undef U

// Serves RAM and its mirrors directly and asks bus_peek for the rest. Where bus_peek has no
// answer, the value last kept in data_bus stands in, so a trace line can always be formed.
u8 peek(u16 addr) {
    if (addr < 0x2000) return g_machine.bus.ram[addr & 0x7FF];
    u8 v;
    return bus_peek(addr, &v) ? v : g_machine.bus.data_bus;
}

int mode_length(Mode m) {
    switch (m) {
        case IMP:
        case ACC:
            return 1;
        case ABS:
        case ABX:
        case ABY:
        case IND:
            return 3;
        // The immediate, zero-page, indirect indexed and relative modes all have one operand byte.
        // A new mode of another length needs its own case, or it silently lands here.
        default:
            return 2;
    }
}

// The trace replaces its file only when it is complete; until then the
// lines go to the replacement's temporary.
FileReplacement g_trace;

void trace_hook() {
    std::string line = trace_line();
    line.push_back('\n');
    replacement_write(&g_trace, reinterpret_cast<const u8*>(line.data()), line.size());
}

}  // namespace

int disasm_length(u8 opcode) { return mode_length(kOps[opcode].mode); }

// Resolves operands with the X, Y and memory of this moment, so the addresses and values shown fit
// an instruction at the CPU's current state; for some other pc they are just what it would touch
// now.
std::string disasm_text(u16 pc) {
    const OpInfo& op = kOps[peek(pc)];
    // Both following bytes are fetched whatever the length; shorter modes leave the surplus
    // unused. The casts let the address wrap from $FFFF to $0000.
    const u8 b1 = peek(static_cast<u16>(pc + 1));
    const u8 b2 = peek(static_cast<u16>(pc + 2));
    const u16 abs = static_cast<u16>(b1 | b2 << 8);
    const u8 x = g_machine.cpu.x, y = g_machine.cpu.y;
    char buf[64];
    switch (op.mode) {
        case IMP:
            std::snprintf(buf, sizeof buf, "%s", op.name);
            break;
        case ACC:
            std::snprintf(buf, sizeof buf, "%s A", op.name);
            break;
        case IMM:
            std::snprintf(buf, sizeof buf, "%s #$%02X", op.name, b1);
            break;
        case ZP:
            std::snprintf(buf, sizeof buf, "%s $%02X = %02X", op.name, b1, peek(b1));
            break;
        case ZPX:
        case ZPY: {
            // The sum stays in the zero page: $F0 with X = $20 gives $10, not $0110.
            const u8 ea = static_cast<u8>(b1 + (op.mode == ZPX ? x : y));
            std::snprintf(buf, sizeof buf, "%s $%02X,%c @ %02X = %02X", op.name, b1, op.mode == ZPX ? 'X' : 'Y', ea,
                          peek(ea));
            break;
        }
        case ABS:
            // Jumps show only their target; everything else the byte there.
            if (std::strcmp(op.name, "JMP") == 0 || std::strcmp(op.name, "JSR") == 0)
                std::snprintf(buf, sizeof buf, "%s $%04X", op.name, abs);
            else
                std::snprintf(buf, sizeof buf, "%s $%04X = %02X", op.name, abs, peek(abs));
            break;
        case ABX:
        case ABY: {
            // Here the index may carry into the next page: $02F0 with X = $20 gives $0310. Past
            // $FFFF the address wraps to the start of memory.
            const u16 ea = static_cast<u16>(abs + (op.mode == ABX ? x : y));
            std::snprintf(buf, sizeof buf, "%s $%04X,%c @ %04X = %02X", op.name, abs, op.mode == ABX ? 'X' : 'Y', ea,
                          peek(ea));
            break;
        }
        case IZX: {
            const u8 ptr = static_cast<u8>(b1 + x);
            // The pointer itself also wraps in the zero page: with ptr at $FF the low byte comes
            // from $FF and the high byte from $00.
            const u16 ea = static_cast<u16>(peek(ptr) | peek(static_cast<u8>(ptr + 1)) << 8);
            std::snprintf(buf, sizeof buf, "%s ($%02X,X) @ %02X = %04X = %02X", op.name, b1, ptr, ea, peek(ea));
            break;
        }
        case IZY: {
            // Y is added after the pointer has been read, unlike X in the case above. An operand
            // of $FF takes its high byte from $00.
            const u16 base = static_cast<u16>(peek(b1) | peek(static_cast<u8>(b1 + 1)) << 8);
            const u16 ea = static_cast<u16>(base + y);
            std::snprintf(buf, sizeof buf, "%s ($%02X),Y = %04X @ %04X = %02X", op.name, b1, base, ea, peek(ea));
            break;
        }
        case IND: {
            // The pointer's high byte comes from the same page ($02FF -> $0200).
            const u16 hi_addr = static_cast<u16>((abs & 0xFF00) | ((abs + 1) & 0x00FF));
            // The shift binds tighter than the |, so this joins the low byte and the high byte
            // without further brackets.
            const u16 target = static_cast<u16>(peek(abs) | peek(hi_addr) << 8);
            std::snprintf(buf, sizeof buf, "%s ($%04X) = %04X", op.name, abs, target);
            break;
        }
        case REL: {
            // The offset is signed and counts from the next instruction. At pc $C000 the byte $FE
            // is -2, so the target is $C000 + 2 - 2 = $C000, a branch to itself.
            const u16 target = static_cast<u16>(pc + 2 + static_cast<i8>(b1));
            std::snprintf(buf, sizeof buf, "%s $%04X", op.name, target);
            break;
        }
    }
    return std::string(op.official ? "" : "*") + buf;
}

std::string trace_line() {
    const CpuRegs& c = g_machine.cpu;
    const u16 pc = c.pc;
    const u8 opcode = peek(pc);
    const int len = disasm_length(opcode);

    // Nine spaces, three columns for each of up to three bytes. Shorter instructions leave the
    // rest blank, which keeps the mnemonics aligned.
    char bytes[10] = "         ";
    for (int i = 0; i < len; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", peek(static_cast<u16>(pc + i)));
        // Copies the two digits without their terminating zero, which would otherwise cut the line
        // off after the first byte.
        std::memcpy(bytes + 3 * i, hex, 2);
    }
    // The '*' of an unofficial opcode takes the space before the mnemonic.
    const std::string text = disasm_text(pc);
    char head[64];
    // Both forms put one character between bytes and mnemonic, a space or the '*', so the register
    // columns start at the same place. The + 1 drops the '*' that disasm_text has put in front.
    if (text[0] == '*')
        std::snprintf(head, sizeof head, "%04X  %s*%-32s", pc, bytes, text.c_str() + 1);
    else
        std::snprintf(head, sizeof head, "%04X  %s %-32s", pc, bytes, text.c_str());
    char regs[96];
    std::snprintf(regs, sizeof regs, "A:%02X X:%02X Y:%02X P:%02X SP:%02X PPU:%3u,%3u CYC:%llu", c.a, c.x, c.y,
                  cpu_status(false), c.s, static_cast<unsigned>(g_machine.ppu.scanline),
                  static_cast<unsigned>(g_machine.ppu.dot), static_cast<unsigned long long>(g_machine.bus.cycles));
    return std::string(head) + regs;
}

bool trace_start(const std::string& path, std::string* error) {
    // A trace still running is finished and committed first, since g_trace holds one file at a
    // time. Its outcome is not passed on.
    if (g_trace.fd >= 0) trace_stop(nullptr);
    FileError e;
    if (!replacement_begin(&g_trace, path, &e)) {
        *error = path + ": cannot write trace (" + e.text + ")";
        return false;
    }
    // Installed after the file is open, so the hook has somewhere to write from its first call. On
    // failure above, no hook is set.
    g_cpu_trace = trace_hook;
    return true;
}

bool trace_stop(std::string* error) {
    // Stopping with no trace active counts as success, so callers need not keep track of it.
    if (g_trace.fd < 0) return true;
    // The hook goes before the commit, so no line can be written to a file that is being finished.
    g_cpu_trace = nullptr;
    if (replacement_commit(&g_trace)) return true;
    // The error pointer may be null, as in the call from trace_start.
    if (error) *error = g_trace.target + ": writing the trace failed";
    return false;
}
