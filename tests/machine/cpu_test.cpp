// The CPU core on small programs in a 32 KiB PRG cartridge: per-cycle access
// sequences (dummy reads, double writes, page-cross cycles), interrupt
// timing, JAM, the SHA/SHX/SHY/TAS address and value rules, the undocumented
// immediate operations and the power-on state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "tests/support/flat_cart.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/machine.h"

namespace {

constexpr u16 kResetEntry = 0x8000;
constexpr u16 kNmiEntry = 0x9000;
constexpr u16 kIrqEntry = 0x9100;

u8 s_prg[0x8000];
u8 s_chr[0x2000];

// One CPU cycle as the cycle watch sees it.
struct Access {
    CycleKind kind;
    u16 addr;
    int value;  // -1: not checked (reads of no interest, idle cycles)

    bool operator==(const Access& o) const {
        return kind == o.kind && addr == o.addr && (value < 0 || o.value < 0 || value == o.value);
    }
};

Access F(u16 addr) { return {CycleKind::OpcodeFetch, addr, -1}; }
Access R(u16 addr, int value = -1) { return {CycleKind::Read, addr, value}; }
Access W(u16 addr, int value = -1) { return {CycleKind::Write, addr, value}; }
Access I(u16 addr) { return {CycleKind::Idle, addr, -1}; }

std::string show(const std::vector<Access>& log) {
    std::string out;
    for (const Access& a : log) {
        const char k = a.kind == CycleKind::OpcodeFetch ? 'F'
                       : a.kind == CycleKind::Read      ? 'R'
                       : a.kind == CycleKind::Write     ? 'W'
                                                        : 'I';
        char buf[24];
        if (a.value >= 0)
            std::snprintf(buf, sizeof buf, "%c%04X=%02X ", k, a.addr, a.value);
        else
            std::snprintf(buf, sizeof buf, "%c%04X ", k, a.addr);
        out += buf;
    }
    return out;
}

// Cycle watch: records every CPU cycle of the current step and can run an
// action after a chosen cycle of it (1 = the opcode fetch).
std::vector<Access> s_log;
int s_act_after = 0;
void (*s_action)() = nullptr;

void record_cycle(CycleKind kind) {
    const BusState& b = g_machine.bus;
    int value = -1;
    if (kind == CycleKind::Write) value = b.data_bus;
    if (kind == CycleKind::Read || kind == CycleKind::OpcodeFetch) value = b.internal_bus;
    s_log.push_back({kind, b.cpu_addr, value});
    if (s_action && static_cast<int>(s_log.size()) == s_act_after) s_action();
}

// Interrupt sources, raised the way the hardware leaves them: a frame IRQ
// flag that has reached its output, and the PPU's vblank flag with NMI enabled.
void raise_irq() {
    Apu& a = g_machine.apu;
    a.irq_inhibit = 0;
    a.frame_irq = 1;
    a.frame_irq_out = 1;
}
void raise_nmi() {
    g_machine.ppu.nmi_enable = 1;
    g_machine.ppu.vblank = 1;
}
// An OAM DMA of page $02, as a $4014 write starts it.
void start_oam_dma() {
    Apu& a = g_machine.apu;
    a.oam_dma = 1;
    a.oam_dma_first = 1;
    a.oam_dma_page = 0x02;
    a.oam_dma_index = 0;
}

class Cpu : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(s_prg, 0xEA, sizeof s_prg);  // NOP everywhere
        set_word(0xFFFA, kNmiEntry);
        set_word(0xFFFC, kResetEntry);
        set_word(0xFFFE, kIrqEntry);
        install_flat_cart(s_prg, sizeof s_prg, s_chr, sizeof s_chr, FlatChr::Ram);
        machine_power_on();
        watch_off();
    }
    void TearDown() override {
        g_cpu_cycle_watch = nullptr;
        g_cpu_trace = nullptr;
    }

    static void set_word(u16 addr, u16 value) {
        s_prg[addr - 0x8000] = static_cast<u8>(value);
        s_prg[addr - 0x8000 + 1] = static_cast<u8>(value >> 8);
    }
    // Bytes into PRG ($8000-$FFFF) or RAM ($0000-$07FF).
    static void put(u16 addr, std::initializer_list<u8> bytes) {
        for (u8 b : bytes) {
            if (addr >= 0x8000)
                s_prg[addr - 0x8000] = b;
            else
                g_machine.bus.ram[addr & 0x7FF] = b;
            ++addr;
        }
    }
    static void watch_off() {
        g_cpu_cycle_watch = nullptr;
        s_action = nullptr;
    }
    // Runs the reset sequence, then places PC at pc.
    static void boot(u16 pc = kResetEntry) {
        cpu_step();
        g_machine.cpu.pc = pc;
    }
    // One cpu_step with its cycles recorded; action runs after cycle act_after.
    static std::vector<Access> step_logged(void (*action)() = nullptr, int act_after = 0) {
        s_log.clear();
        s_action = action;
        s_act_after = act_after;
        // The actions poke the machine between cycles, behind the clock's
        // back: no cycle of this step may be left for a later replay, so a
        // budget granted before the watch went on is given back first.
        clock_replay_deferred();
        g_cpu_cycle_watch = record_cycle;
        cpu_step();
        watch_off();
        return s_log;
    }
    // Steps until PC reaches target (an interrupt entry); false if it never does.
    static bool run_until(u16 target, int max_steps = 16) {
        for (int i = 0; i < max_steps; ++i) {
            if (g_machine.cpu.pc == target) return true;
            cpu_step();
        }
        return g_machine.cpu.pc == target;
    }
    // The return address and P of the last interrupt, from the stack.
    static u16 pushed_pc() {
        const u8 s = g_machine.cpu.s;
        return static_cast<u16>(g_machine.bus.ram[0x100 + u8(s + 3)] << 8 | g_machine.bus.ram[0x100 + u8(s + 2)]);
    }
    static u8 pushed_p() { return g_machine.bus.ram[0x100 + u8(g_machine.cpu.s + 1)]; }
};

// ---------------------------------------------------------------------------
// Power-on and reset.

TEST_F(Cpu, ResetSequenceReadsTheStackAndTheResetVector) {
    const std::vector<Access> log = step_logged();
    // The idle cycle, the discarded fetch at PC = 0, PC again, three stack
    // reads (no writes) while S counts down from 0, then the vector.
    const std::vector<Access> expect = {I(0x0000),  F(0x0000),  R(0x0000),  R(0x0100),
                                        R(0x01FF),  R(0x01FE),  R(0xFFFC),  R(0xFFFD)};
    EXPECT_EQ(log, expect) << show(log);
    const CpuRegs& c = g_machine.cpu;
    EXPECT_EQ(c.pc, kResetEntry);
    EXPECT_EQ(c.s, 0xFD);
    EXPECT_EQ(cpu_status(false), 0x24);  // only I and the always-set bit
    EXPECT_FALSE(c.reset_active);
    EXPECT_FALSE(c.reset_pending);
    EXPECT_EQ(g_machine.bus.cycles, 8u);
}

TEST_F(Cpu, PowerOnRamPatternSeenByTheProgram) {
    struct Case {
        u16 addr;
        u8 value;
    };
    const Case cases[] = {{0x0000, 0xF0}, {0x0001, 0xF0}, {0x0002, 0x0F}, {0x0010, 0x0F},
                          {0x0012, 0xF0}, {0x0020, 0xF0}, {0x07FF, 0xF0}, {0x1803, 0x0F}};
    boot();
    for (const Case& k : cases) {
        g_machine.cpu.pc = 0x8000;
        put(0x8000, {0xAD, static_cast<u8>(k.addr), static_cast<u8>(k.addr >> 8)});  // LDA abs
        cpu_step();
        EXPECT_EQ(g_machine.cpu.a, k.value) << std::hex << "$" << k.addr;
    }
}

// ---------------------------------------------------------------------------
// Access sequences: every cycle's address, with the values of writes.

struct SequenceCase {
    const char* name;
    std::vector<u8> code;  // at $8000 (or at pc)
    u8 x, y;
    std::vector<std::pair<u16, u8>> ram;
    std::vector<Access> expect;
    u16 pc = 0x8000;
    u16 pc_after = 0;  // 0: not checked
};

TEST_F(Cpu, AccessSequencesOfAddressingModesAndPatterns) {
    const SequenceCase cases[] = {
        {"LDA #imm", {0xA9, 0x12}, 0, 0, {}, {F(0x8000), R(0x8001, 0x12)}},
        {"LDA zp", {0xA5, 0x34}, 0, 0, {{0x34, 0x56}}, {F(0x8000), R(0x8001), R(0x0034, 0x56)}},
        {"LDA zp,X reads the base, then wraps in page 0", {0xB5, 0xF0}, 0x20, 0, {},
         {F(0x8000), R(0x8001), R(0x00F0), R(0x0010)}},
        {"LDX zp,Y wraps in page 0", {0xB6, 0xF0}, 0, 0x20, {}, {F(0x8000), R(0x8001), R(0x00F0), R(0x0010)}},
        {"LDA abs", {0xAD, 0x34, 0x02}, 0, 0, {}, {F(0x8000), R(0x8001), R(0x8002), R(0x0234)}},
        {"LDA abs,X same page: 4 cycles", {0xBD, 0xF0, 0x02}, 0x0F, 0, {},
         {F(0x8000), R(0x8001), R(0x8002), R(0x02FF)}},
        {"LDA abs,X page cross: unfixed address first", {0xBD, 0xF0, 0x02}, 0x20, 0, {},
         {F(0x8000), R(0x8001), R(0x8002), R(0x0210), R(0x0310)}},
        {"LDA abs,Y page cross", {0xB9, 0xFF, 0x02}, 0, 0x01, {},
         {F(0x8000), R(0x8001), R(0x8002), R(0x0200), R(0x0300)}},
        {"STA abs,X same page still reads first", {0x9D, 0xF0, 0x02}, 0x0F, 0, {},
         {F(0x8000), R(0x8001), R(0x8002), R(0x02FF), W(0x02FF)}},
        {"LDA (zp,X) with the pointer wrapping in page 0", {0xA1, 0xF0}, 0x0F, 0, {{0xFF, 0x34}, {0x00, 0x02}},
         {F(0x8000), R(0x8001), R(0x00F0), R(0x00FF), R(0x0000), R(0x0234)}},
        {"LDA (zp),Y same page: 5 cycles", {0xB1, 0x40}, 0, 0x0F, {{0x40, 0xF0}, {0x41, 0x02}},
         {F(0x8000), R(0x8001), R(0x0040), R(0x0041), R(0x02FF)}},
        {"LDA (zp),Y page cross", {0xB1, 0x40}, 0, 0x20, {{0x40, 0xF0}, {0x41, 0x02}},
         {F(0x8000), R(0x8001), R(0x0040), R(0x0041), R(0x0210), R(0x0310)}},
        {"LDA ($FF),Y takes the high byte from $00", {0xB1, 0xFF}, 0, 0, {{0xFF, 0x34}, {0x00, 0x02}},
         {F(0x8000), R(0x8001), R(0x00FF), R(0x0000), R(0x0234)}},
        {"STA (zp),Y same page still reads first", {0x91, 0x40}, 0, 0x0F, {{0x40, 0xF0}, {0x41, 0x02}},
         {F(0x8000), R(0x8001), R(0x0040), R(0x0041), R(0x02FF), W(0x02FF)}},
        {"INC abs writes the old value, then the new", {0xEE, 0x34, 0x02}, 0, 0, {{0x234, 0x7F}},
         {F(0x8000), R(0x8001), R(0x8002), R(0x0234, 0x7F), W(0x0234, 0x7F), W(0x0234, 0x80)}},
        {"ASL zp,X double write", {0x16, 0x10}, 0x01, 0, {{0x11, 0x41}},
         {F(0x8000), R(0x8001), R(0x0010), R(0x0011), W(0x0011, 0x41), W(0x0011, 0x82)}},
        {"DEC abs,X same page: 7 cycles", {0xDE, 0xF0, 0x02}, 0x01, 0, {{0x2F1, 0x00}},
         {F(0x8000), R(0x8001), R(0x8002), R(0x02F1), R(0x02F1), W(0x02F1, 0x00), W(0x02F1, 0xFF)}},
        {"SLO (zp),Y page cross: 8 cycles", {0x13, 0x40}, 0, 0x20, {{0x40, 0xF0}, {0x41, 0x02}, {0x310, 0x81}},
         {F(0x8000), R(0x8001), R(0x0040), R(0x0041), R(0x0210), R(0x0310), W(0x0310, 0x81),
          W(0x0310, 0x02)}},
        {"ASL A reads the next byte", {0x0A}, 0, 0, {}, {F(0x8000), R(0x8001)}},
        {"NOP implied reads the next byte", {0xEA}, 0, 0, {}, {F(0x8000), R(0x8001)}},
        {"NOP abs,X ($1C) page cross", {0x1C, 0xF0, 0x02}, 0x20, 0, {},
         {F(0x8000), R(0x8001), R(0x8002), R(0x0210), R(0x0310)}},
        {"NOP zp ($04) reads its operand", {0x04, 0x34}, 0, 0, {}, {F(0x8000), R(0x8001), R(0x0034)}},
        {"PHA", {0x48}, 0, 0, {}, {F(0x8000), R(0x8001), W(0x01FD)}},
        {"PLA reads the stack byte before the pull", {0x68}, 0, 0, {}, {F(0x8000), R(0x8001), R(0x01FD), R(0x01FE)}},
        {"PHP pushes B and bit 5", {0x08}, 0, 0, {}, {F(0x8000), R(0x8001), W(0x01FD, 0x36)}},
        {"JSR", {0x20, 0x34, 0x92}, 0, 0, {},
         {F(0x8000), R(0x8001), R(0x01FD), W(0x01FD, 0x80), W(0x01FC, 0x02), R(0x8002)}, 0x8000, 0x9234},
        {"RTS", {0x60}, 0, 0, {{0x1FE, 0x12}, {0x1FF, 0x90}},
         {F(0x8000), R(0x8001), R(0x01FD), R(0x01FE), R(0x01FF), R(0x9012)}, 0x8000, 0x9013},
        {"RTI", {0x40}, 0, 0, {{0x1FE, 0x00}, {0x1FF, 0x34}, {0x100, 0x92}},
         {F(0x8000), R(0x8001), R(0x01FD), R(0x01FE), R(0x01FF), R(0x0100)}, 0x8000, 0x9234},
        {"JMP ($02FF) takes the high byte from $0200", {0x6C, 0xFF, 0x02}, 0, 0, {{0x2FF, 0x34}, {0x200, 0x92}},
         {F(0x8000), R(0x8001), R(0x8002), R(0x02FF), R(0x0200)}, 0x8000, 0x9234},
        {"BNE not taken: 2 cycles", {0xD0, 0x10}, 0, 0, {}, {F(0x8000), R(0x8001)}, 0x8000, 0x8002},
        {"BEQ taken on its page: reads the next opcode", {0xF0, 0x10}, 0, 0, {},
         {F(0x8000), R(0x8001), R(0x8002)}, 0x8000, 0x8012},
        {"BEQ taken across a page: reads the unfixed target", {0xF0, 0x10}, 0, 0, {},
         {F(0x80F0), R(0x80F1), R(0x80F2), R(0x8002)}, 0x80F0, 0x8102},
        {"BEQ backwards across a page", {0xF0, 0xFB}, 0, 0, {},
         {F(0x8100), R(0x8101), R(0x8102), R(0x81FD)}, 0x8100, 0x80FD},
        {"BRK", {0x00, 0xFF}, 0, 0, {},
         {F(0x8000), R(0x8001), W(0x01FD, 0x80), W(0x01FC, 0x02), W(0x01FB, 0x36), R(0xFFFE), R(0xFFFF)}, 0x8000,
         kIrqEntry},
    };
    for (const SequenceCase& k : cases) {
        SetUp();
        boot(k.pc);
        CpuRegs& c = g_machine.cpu;
        c.x = k.x;
        c.y = k.y;
        c.z = 1;  // BEQ taken, BNE not
        for (const auto& [addr, value] : k.ram) g_machine.bus.ram[addr] = value;
        for (size_t i = 0; i < k.code.size(); ++i) s_prg[k.pc - 0x8000 + i] = k.code[i];
        const u64 before = g_machine.bus.cycles;
        const std::vector<Access> log = step_logged();
        EXPECT_EQ(log, k.expect) << k.name << "\n  got    " << show(log) << "\n  wanted " << show(k.expect);
        EXPECT_EQ(g_machine.bus.cycles - before, k.expect.size()) << k.name;
        if (k.pc_after) {
            EXPECT_EQ(c.pc, k.pc_after) << k.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Interrupt timing. The IRQ line goes high during a chosen cycle: the source
// is raised after cycle n of the first instruction, so the line is sampled
// high in cycle n + 1.

struct IrqCase {
    const char* name;
    u16 pc;
    std::vector<u8> code;
    bool i, z;
    std::vector<u8> stack;  // pulled by PLP / RTI, first byte on top
    int raise_after;        // cycle of the first instruction; 0 = before it
    u16 expect_return;      // where the IRQ returns to: the next instruction to run
    bool expect_pushed_i;
};

TEST_F(Cpu, IrqPollPoints) {
    const IrqCase cases[] = {
        {"IRQ during the last cycle of a 2-cycle instruction: taken after it", 0x8000, {0xEA, 0xEA}, false, false,
         {}, 1, 0x8001, false},
        {"IRQ during the operand fetch of a taken branch: taken after it", 0x8000, {0xF0, 0x02}, false, true, {}, 1,
         0x8004, false},
        {"IRQ during the last cycle of a taken branch on its page: one instruction later", 0x8000, {0xF0, 0x02},
         false, true, {}, 2, 0x8005, false},
        {"IRQ during the add cycle of a page-crossing branch: seen on the fix-up cycle", 0x80F0, {0xF0, 0x20},
         false, true, {}, 2, 0x8112, false},
        {"IRQ during the fix-up cycle of a page-crossing branch: taken after it", 0x80F0, {0xF0, 0x20}, false, true,
         {}, 3, 0x8112, false},
        {"IRQ during the operand fetch of an untaken branch: taken after it", 0x8000, {0xD0, 0x02}, false, true, {},
         1, 0x8002, false},
        {"CLI lets a waiting IRQ in only after the next instruction", 0x8000, {0x58, 0xEA, 0xEA}, true, false, {}, 0,
         0x8002, false},
        {"PLP clearing I acts one instruction late like CLI", 0x8000, {0x28, 0xEA, 0xEA}, true, false, {0x00}, 0,
         0x8002, false},
        {"SEI polls before setting I: the IRQ is taken with I set in the pushed P", 0x8000, {0x78, 0xEA}, false,
         false, {}, 1, 0x8001, true},
        {"RTI restores I before its poll: the IRQ comes before the next instruction", 0x8000, {0x40}, true, false,
         {0x00, 0x34, 0x82}, 0, 0x8234, false},
    };
    for (const IrqCase& k : cases) {
        SetUp();
        boot(k.pc);
        CpuRegs& c = g_machine.cpu;
        c.i = k.i;
        c.z = k.z;
        for (size_t n = 0; n < k.code.size(); ++n) s_prg[k.pc - 0x8000 + n] = k.code[n];
        for (size_t n = 0; n < k.stack.size(); ++n) g_machine.bus.ram[0x100 + u8(c.s + 1 + n)] = k.stack[n];
        if (k.raise_after == 0) raise_irq();
        step_logged(k.raise_after ? raise_irq : nullptr, k.raise_after);
        ASSERT_TRUE(run_until(kIrqEntry)) << k.name;
        EXPECT_EQ(pushed_pc(), k.expect_return) << k.name;
        EXPECT_EQ((pushed_p() >> 2) & 1, k.expect_pushed_i ? 1 : 0) << k.name;
        EXPECT_EQ(pushed_p() & 0x10, 0) << k.name << ": B is clear in an IRQ's pushed P";
    }
}

// An NMI edge seen by the P push of BRK or of an IRQ takes the NMI vector;
// B stays as the sequence pushes it. One edge later than that push runs the
// BRK or IRQ handler and the NMI follows after its first instruction.
TEST_F(Cpu, NmiHijacksBrkAndIrq) {
    struct Case {
        bool irq;  // an IRQ sequence instead of BRK
        int nmi_after;  // cycle of the sequence after which the NMI edge rises
        u16 entry;
    };
    const Case cases[] = {
        {false, 1, kNmiEntry}, {false, 3, kNmiEntry}, {false, 4, kNmiEntry}, {false, 5, kIrqEntry},
        {true, 1, kNmiEntry},  {true, 4, kNmiEntry},  {true, 5, kIrqEntry},
    };
    for (const Case& k : cases) {
        SetUp();
        boot();
        CpuRegs& c = g_machine.cpu;
        if (k.irq) {
            put(0x8000, {0xEA});
            c.i = 0;
            raise_irq();
            cpu_step();  // the NOP; its last cycle decides for the IRQ
            ASSERT_TRUE(c.irq_take);
        } else {
            put(0x8000, {0x00, 0x00});  // BRK
        }
        const std::vector<Access> log = step_logged(raise_nmi, k.nmi_after);
        ASSERT_EQ(log.size(), 7u);
        const char* what = k.irq ? "IRQ" : "BRK";
        EXPECT_EQ(c.pc, k.entry) << what << " with the NMI after cycle " << k.nmi_after;
        EXPECT_EQ(pushed_pc(), k.irq ? 0x8001 : 0x8002) << what;
        EXPECT_EQ((pushed_p() & 0x10) != 0, !k.irq) << what << ": B set only for BRK";
        if (k.entry == kIrqEntry) {
            cpu_step();  // the handler's first instruction polls the NMI
            cpu_step();
            EXPECT_EQ(c.pc, kNmiEntry) << what << ": the late NMI follows the handler's first instruction";
        }
    }
}

// ---------------------------------------------------------------------------
// JAM.

TEST_F(Cpu, JamLocksTheCpuUntilReset) {
    const u8 jams[] = {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xB2, 0xD2, 0xF2};
    for (u8 op : jams) {
        SetUp();
        boot();
        put(0x8000, {op});
        const std::vector<Access> log = step_logged();
        const std::vector<Access> expect = {F(0x8000), R(0x8001), R(0xFFFF), R(0xFFFE), R(0xFFFE)};
        EXPECT_EQ(log, expect) << std::hex << int(op) << ": " << show(log);
        EXPECT_TRUE(g_machine.cpu.jammed);
        const u16 pc = g_machine.cpu.pc;
        for (int n = 0; n < 3; ++n) {
            const std::vector<Access> stuck = step_logged();
            EXPECT_EQ(stuck, std::vector<Access>{R(0xFFFF)}) << show(stuck);
        }
        EXPECT_EQ(g_machine.cpu.pc, pc);
    }
    machine_reset();
    cpu_step();
    EXPECT_FALSE(g_machine.cpu.jammed);
    EXPECT_EQ(g_machine.cpu.pc, kResetEntry);
}

// ---------------------------------------------------------------------------
// SHA, SHX, SHY, TAS.

struct ShCase {
    const char* name;
    std::vector<u8> code;
    u8 a, x, y;
    bool dma;  // an OAM DMA halts the CPU on the dummy read
    u16 expect_addr;
    u8 expect_value;
};

TEST_F(Cpu, ShaShxShyTasAddressAndValue) {
    const ShCase cases[] = {
        {"SHX abs,Y: X AND (H+1)", {0x9E, 0xF0, 0x12}, 0, 0xFF, 0x05, false, 0x12F5, 0x13},
        {"SHX abs,Y across a page: high byte AND X", {0x9E, 0xF0, 0x12}, 0, 0x0E, 0x20, false, 0x0210, 0x02},
        {"SHY abs,X: Y AND (H+1)", {0x9C, 0xF0, 0x12}, 0, 0x05, 0xFF, false, 0x12F5, 0x13},
        {"SHY abs,X across a page: high byte AND Y", {0x9C, 0xF0, 0x12}, 0, 0x20, 0x0E, false, 0x0210, 0x02},
        {"SHA abs,Y: A AND (X OR $F5) AND (H+1)", {0x9F, 0xF0, 0xFE}, 0xFF, 0x00, 0x05, false, 0xFEF5, 0xF5},
        {"SHA abs,Y across a page", {0x9F, 0xF0, 0x12}, 0xFF, 0x0E, 0x20, false, 0x0210, 0x13},
        {"SHA (zp),Y", {0x93, 0x40}, 0x3C, 0x00, 0x05, false, 0x12F5, 0x10},
        {"SHA (zp),Y across a page", {0x93, 0x40}, 0xFF, 0x0E, 0x20, false, 0x0210, 0x13},
        {"TAS abs,Y: S = A AND X, stores like SHA", {0x9B, 0xF0, 0x12}, 0xF3, 0x3E, 0x05, false, 0x12F5, 0x13},
        {"SHX with a DMA on the dummy read: X unmasked", {0x9E, 0xF0, 0x12}, 0, 0xFF, 0x05, true, 0x12F5, 0xFF},
        {"SHY with a DMA on the dummy read, across a page", {0x9C, 0xF0, 0x12}, 0, 0x20, 0x0E, true, 0x0210, 0x0E},
        {"SHA (zp),Y with a DMA on the dummy read", {0x93, 0x40}, 0x3C, 0x00, 0x05, true, 0x12F5, 0x34},
    };
    for (const ShCase& k : cases) {
        SetUp();
        boot();
        CpuRegs& c = g_machine.cpu;
        c.a = k.a;
        c.x = k.x;
        c.y = k.y;
        put(0x0040, {0xF0, 0x12});  // the (zp),Y pointer
        for (size_t n = 0; n < k.code.size(); ++n) s_prg[n] = k.code[n];
        // The dummy read is the cycle after the last operand or pointer byte.
        const int dummy_cycle = k.code[0] == 0x93 ? 5 : 4;
        const u64 before = g_machine.bus.cycles;
        const std::vector<Access> log = step_logged(k.dma ? start_oam_dma : nullptr, dummy_cycle - 1);
        ASSERT_EQ(log.size(), static_cast<size_t>(dummy_cycle + 1)) << k.name << ": " << show(log);
        const Access& dummy = log[dummy_cycle - 1];
        const u16 base = k.code[0] == 0x93 ? 0x12F0 : static_cast<u16>(k.code[2] << 8 | k.code[1]);
        const u8 index = k.code[0] == 0x9C ? k.x : k.y;
        EXPECT_EQ(dummy, R(static_cast<u16>((base & 0xFF00) | ((base + index) & 0xFF)))) << k.name;
        EXPECT_EQ(log.back(), W(k.expect_addr, k.expect_value)) << k.name << ": " << show(log);
        const u64 halted = g_machine.bus.cycles - before - log.size();
        if (k.dma)
            EXPECT_GE(halted, 513u) << k.name;
        else
            EXPECT_EQ(halted, 0u) << k.name;
        if (k.code[0] == 0x9B) {
            EXPECT_EQ(c.s, 0x32) << k.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Undocumented immediate and LAS operations.

struct AluCase {
    const char* name;
    u8 opcode, operand;
    u8 a, x, c;
    u8 expect_a, expect_x, expect_p;  // P as cpu_status(false) shows it, I clear
};

TEST_F(Cpu, UndocumentedImmediateOperations) {
    // Flags: N $80, V $40, bit 5 $20, Z $02, C $01.
    const AluCase cases[] = {
        {"ANC copies N into C", 0x0B, 0x80, 0xF0, 0x00, 0, 0x80, 0x00, 0xA1},
        {"ANC ($2B) zero result", 0x2B, 0x80, 0x0F, 0x00, 1, 0x00, 0x00, 0x22},
        {"ALR: AND, then shift right", 0x4B, 0x03, 0xFF, 0x00, 0, 0x01, 0x00, 0x21},
        {"ARR: carry into bit 7, C = bit 6, V = bit 6 XOR bit 5", 0x6B, 0xFF, 0xFF, 0x00, 1, 0xFF, 0x00, 0xA1},
        {"ARR with bit 6 set and bit 5 clear", 0x6B, 0xFF, 0x80, 0x00, 0, 0x40, 0x00, 0x61},
        {"ANE: A = X AND imm", 0x8B, 0x3C, 0xFF, 0x0F, 0, 0x0C, 0x0F, 0x20},
        {"LXA: A = X = imm", 0xAB, 0x5A, 0x00, 0x00, 0, 0x5A, 0x5A, 0x20},
        {"SBX without borrow", 0xCB, 0x10, 0xF0, 0x3C, 0, 0xF0, 0x20, 0x21},
        {"SBX with borrow", 0xCB, 0x40, 0xF0, 0x3C, 1, 0xF0, 0xF0, 0xA0},
        {"SBC ($EB) like $E9", 0xEB, 0x01, 0x00, 0x00, 1, 0xFF, 0x00, 0xA0},
        {"ADC has no decimal mode", 0x69, 0x01, 0x09, 0x00, 0, 0x0A, 0x00, 0x28},
    };
    for (const AluCase& k : cases) {
        SetUp();
        boot();
        CpuRegs& c = g_machine.cpu;
        c.a = k.a;
        c.x = k.x;
        c.c = k.c;
        c.i = 0;
        c.d = k.opcode == 0x69;  // decimal flag set, and ignored
        put(0x8000, {k.opcode, k.operand});
        cpu_step();
        EXPECT_EQ(c.a, k.expect_a) << k.name;
        EXPECT_EQ(c.x, k.expect_x) << k.name;
        EXPECT_EQ(cpu_status(false), k.expect_p) << k.name;
    }
}

TEST_F(Cpu, LasAndsMemoryWithS) {
    boot();
    CpuRegs& c = g_machine.cpu;
    c.y = 0x01;
    g_machine.bus.ram[0x301] = 0xB7;
    put(0x8000, {0xBB, 0x00, 0x03});  // LAS $0300,Y
    cpu_step();
    EXPECT_EQ(c.s, 0xB5);  // $FD AND $B7
    EXPECT_EQ(c.a, 0xB5);
    EXPECT_EQ(c.x, 0xB5);
    EXPECT_TRUE(c.n);
}

// The trace callback runs before each instruction's fetch, not before
// interrupt sequences.
TEST_F(Cpu, TraceRunsBeforeInstructionsOnly) {
    static std::vector<u16> traced;
    traced.clear();
    g_cpu_trace = [] { traced.push_back(g_machine.cpu.pc); };
    boot();  // the reset sequence: no trace
    put(0x8000, {0xEA, 0xEA});
    g_machine.cpu.i = 0;
    raise_irq();
    cpu_step();  // NOP at $8000, IRQ decided
    cpu_step();  // the IRQ sequence
    cpu_step();  // first handler instruction
    g_cpu_trace = nullptr;
    EXPECT_EQ(traced, (std::vector<u16>{0x8000, kIrqEntry}));
}

}  // namespace
