// The 2A03 CPU core.
//
// Every instruction is composed from three parts: an access pattern (read,
// store, read-modify-write, implied, stack, branch), an addressing mode that
// performs the address cycles with their dummy reads, and the operation on
// the registers. Each bus access is one call of the cycle primitives, so the
// PPU and APU see the CPU's accesses at their true times. The cycles that poll
// for interrupts are the *_poll helpers: the last cycle of every instruction,
// with the exceptions the 6502 is known for (branches, CLI/SEI/PLP, RTI).
#include "machine/cpu.h"

#include <algorithm>

#include "machine/clock.h"

const u8* g_cpu_stop_map = nullptr;

u8 cpu_status(bool brk_flag) {
    const CpuRegs& c = g_machine.cpu;
    return static_cast<u8>(c.n << 7 | c.v << 6 | 1 << 5 | (brk_flag ? 1 : 0) << 4 | c.d << 3 | c.i << 2 |
                           c.z << 1 | c.c);
}

void cpu_set_status(u8 p) {
    CpuRegs& c = g_machine.cpu;
    c.c = p & 1;
    c.z = (p >> 1) & 1;
    c.i = (p >> 2) & 1;
    c.d = (p >> 3) & 1;
    c.v = (p >> 6) & 1;
    c.n = p >> 7;
}

namespace {

CpuRegs& r = g_machine.cpu;

// --- Cycles ------------------------------------------------------------------

inline void watch(CycleKind kind) {
    if (g_cpu_cycle_watch) [[unlikely]]
        g_cpu_cycle_watch(kind);
}

inline u8 fetch_opcode(u16 addr) {
    clock_begin_cycle(addr, CycleKind::OpcodeFetch);
    const u8 v = bus_read(addr);
    watch(CycleKind::OpcodeFetch);
    clock_end_cycle();
    return v;
}

inline u8 read(u16 addr) {
    clock_begin_cycle(addr, CycleKind::Read);
    const u8 v = bus_read(addr);
    watch(CycleKind::Read);
    clock_end_cycle();
    return v;
}

inline u8 read_poll(u16 addr) {
    clock_begin_cycle(addr, CycleKind::Read);
    cpu_poll_interrupts();
    const u8 v = bus_read(addr);
    watch(CycleKind::Read);
    clock_end_cycle();
    return v;
}

inline void write(u16 addr, u8 value) {
    clock_begin_cycle(addr, CycleKind::Write);
    bus_write(addr, value);
    watch(CycleKind::Write);
    clock_end_cycle();
}

inline void write_poll(u16 addr, u8 value) {
    clock_begin_cycle(addr, CycleKind::Write);
    cpu_poll_interrupts();
    bus_write(addr, value);
    watch(CycleKind::Write);
    clock_end_cycle();
}

inline void idle(u16 addr) {
    clock_begin_cycle(addr, CycleKind::Idle);
    watch(CycleKind::Idle);
    clock_end_cycle();
}

inline u16 stack_addr() { return static_cast<u16>(0x100 | r.s); }
inline void push(u8 value) { write(stack_addr(), value); --r.s; }

inline u16 fetch_word() {
    const u8 lo = read(r.pc++);
    const u8 hi = read(r.pc++);
    return static_cast<u16>(hi << 8 | lo);
}

// --- Addressing modes ----------------------------------------------------------
//
// effective_address performs the address cycles of a mode and returns the
// address of the final access. Indexed modes read the unfixed address (base
// high byte, indexed low byte) first: reads only when the index crosses a
// page, stores and read-modify-writes always.

enum Mode { IMM, ZP, ZPX, ZPY, ABS, ABX, ABY, IZX, IZY };

inline u16 indexed(u16 base, u8 index, bool dummy_always) {
    const u16 addr = static_cast<u16>(base + index);
    if (dummy_always || ((addr ^ base) & 0xFF00)) read(static_cast<u16>((base & 0xFF00) | (addr & 0xFF)));
    return addr;
}

template <Mode m, bool dummy_always>
inline u16 effective_address() {
    if constexpr (m == IMM) {
        return r.pc++;
    } else if constexpr (m == ZP) {
        return read(r.pc++);
    } else if constexpr (m == ZPX || m == ZPY) {
        const u8 base = read(r.pc++);
        read(base);
        return static_cast<u8>(base + (m == ZPX ? r.x : r.y));  // stays in page 0
    } else if constexpr (m == ABS) {
        return fetch_word();
    } else if constexpr (m == ABX || m == ABY) {
        return indexed(fetch_word(), m == ABX ? r.x : r.y, dummy_always);
    } else if constexpr (m == IZX) {
        u8 ptr = read(r.pc++);
        read(ptr);
        ptr = static_cast<u8>(ptr + r.x);
        const u8 lo = read(ptr);
        const u8 hi = read(static_cast<u8>(ptr + 1));  // the pointer wraps in page 0
        return static_cast<u16>(hi << 8 | lo);
    } else {
        static_assert(m == IZY);
        const u8 ptr = read(r.pc++);
        const u8 lo = read(ptr);
        const u8 hi = read(static_cast<u8>(ptr + 1));
        return indexed(static_cast<u16>(hi << 8 | lo), r.y, dummy_always);
    }
}

// --- Idle loops ------------------------------------------------------------------
//
// Programs wait for the NMI in loops that only read: "JMP *", or a branch
// back over one load, compare or BIT of a fixed address. Inside a deferral
// budget nothing can change what such a loop reads (no interrupt, DMA or
// device access can arise), so every pass repeats the one before it
// exactly: the same accesses, registers, flags and bus fields. Passes that
// fit the budget are then counted instead of run, as the deferred cycles
// they would have been. Delay loops that count X or Y down (or up) to zero
// are counted the same way: their passes differ only in that register.

inline bool deferrable_read(u16 addr) { return addr < 0x2000 || addr >= 0x8000; }

// A deferrable address's byte, without side effects.
inline u8 peek(u16 addr) { return addr < 0x2000 ? g_machine.bus.ram[addr & 0x7FF] : cart_prg_read(addr); }

inline bool stop_at(u16 pc) { return g_cpu_stop_map && ((g_cpu_stop_map[pc >> 3] >> (pc & 7)) & 1); }

// The opcode addresses of the current instruction and the one before it;
// kNoPc after an interrupt or reset sequence, which is no pass of a loop.
constexpr u32 kNoPc = 0x10000;
u32 s_current_pc = kNoPc;
u32 s_previous_pc = kNoPc;

// The pass that just ended (head = its first instruction, pass = its cycles
// and instructions) is repeated for as long as the budget lasts, at most
// `limit` times; returns how many passes were counted. The accesses of the
// pass are all deferrable reads: the caller checked its code and data
// addresses.
// Passes of a loop from `head` to `last` may run without the CPU stepping
// through them: no hook point on them, no interrupt about to be taken,
// nobody watching instruction by instruction.
inline bool passes_may_be_counted(u16 head, u16 last) {
    if (stop_at(head) || stop_at(last)) return false;
    if (r.nmi_take | r.irq_take | r.reset_active) return false;
    return !g_cpu_trace && !g_cpu_cycle_watch;
}

u32 skip_repeated_passes(u16 head, u16 last, u32 pass, u32 instructions, u32 limit = ~0u) {
    MachineRuntime& rt = g_machine.rt;
    if (rt.defer_budget < pass || !passes_may_be_counted(head, last)) return 0;
    const u32 passes = std::min(rt.defer_budget / pass, limit);
    const u32 cycles = passes * pass;
    rt.defer_budget -= cycles;
    rt.deferred_cycles += cycles;
    g_machine.bus.cycles += cycles;
    rt.cpu_skipped_instructions += passes * instructions;
    return passes;
}

// "JMP *" at pc.
inline void jump_to_self(u16 pc) {
    if (deferrable_read(pc) && deferrable_read(static_cast<u16>(pc + 2))) skip_repeated_passes(pc, pc, 3, 1);
}

// A taken BNE at `branch` back to a DEX, DEY, INX or INY at `head`, so the
// register that instruction moved is not zero. Every pass makes the same
// five reads of the same four bytes (the opcode and dummy read of the
// register instruction, the BNE's opcode and offset, the dummy read of the
// next opcode) and leaves the same bus fields; it only moves the register
// by one and sets N from it. The branch is taken until the register
// reaches zero, so the passes before that last one can be counted, with the
// register and N set to where they would have been (Z stays clear: every
// counted pass branched).
void count_down(u16 head, u16 branch, u8 opcode) {
    const bool uses_x = opcode == 0xCA || opcode == 0xE8;
    const bool down = opcode == 0xCA || opcode == 0x88;
    u8& reg = uses_x ? r.x : r.y;
    const u32 taken_left = static_cast<u8>(down ? reg - 1 : 255 - reg);
    const u32 passes = skip_repeated_passes(head, branch, 2 + 3, 2, taken_left);
    if (!passes) return;
    reg = static_cast<u8>(down ? reg - passes : reg + passes);
    r.n = reg >> 7;
    g_machine.rt.cpu_countdown_instructions += passes * 2;
}

bool status_poll(u16 head, u16 branch, u8 opcode, u16 addr);

// A taken branch at `branch` (no page crossed) back to `head`: one read-only
// instruction of a fixed address and the branch, or a count down to zero.
// The pass repeats only if it began with that instruction: its result
// decided the branch. True if passes ran and the CPU stands somewhere else
// than at the head (r.pc is set).
bool branch_back(u16 head, u16 branch) {
    const u16 size = static_cast<u16>(branch - head);
    if (s_previous_pc != head || !deferrable_read(head) || !deferrable_read(static_cast<u16>(branch + 2)))
        return false;
    u16 addr;
    u32 cycles;
    switch (const u8 opcode = peek(head)) {
        // LDY, LDA, LDX, BIT, CMP, CPY, CPX of a zero-page address
        case 0xA4: case 0xA5: case 0xA6: case 0x24: case 0xC5: case 0xC4: case 0xE4:
            if (size != 2) return false;
            addr = peek(static_cast<u16>(head + 1));
            cycles = 3;
            break;
        // the same of an absolute address
        case 0xAC: case 0xAD: case 0xAE: case 0x2C: case 0xCD: case 0xCC: case 0xEC:
            if (size != 3) return false;
            addr = static_cast<u16>(peek(static_cast<u16>(head + 2)) << 8 | peek(static_cast<u16>(head + 1)));
            // The PPU's status register (or a mirror of it).
            if (addr >= 0x2000 && addr < 0x4000 && (addr & 7) == 2) return status_poll(head, branch, opcode, addr);
            cycles = 4;
            break;
        // DEX, DEY, INX, INY before a BNE
        case 0xCA: case 0x88: case 0xE8: case 0xC8:
            if (size == 1 && peek(branch) == 0xD0) count_down(head, branch, opcode);
            return false;
        default:
            return false;
    }
    if (deferrable_read(addr)) skip_repeated_passes(head, branch, cycles + 3, 2);
    return false;
}

// --- Operations ----------------------------------------------------------------

inline void set_nz(u8 v) {
    r.z = v == 0;
    r.n = v >> 7;
}

// Operations on a value read from memory.
inline void lda(u8 m) { set_nz(r.a = m); }
inline void ldx(u8 m) { set_nz(r.x = m); }
inline void ldy(u8 m) { set_nz(r.y = m); }
inline void lax(u8 m) { set_nz(r.a = r.x = m); }
inline void ora(u8 m) { set_nz(r.a |= m); }
inline void and_(u8 m) { set_nz(r.a &= m); }  // "and" is a C++ keyword
inline void eor(u8 m) { set_nz(r.a ^= m); }
inline void adc(u8 m) {
    // The 2A03 has no decimal mode: D is kept but never applied.
    const unsigned sum = r.a + m + r.c;
    r.v = ((~(r.a ^ m) & (r.a ^ sum)) >> 7) & 1;
    r.c = sum > 0xFF;
    set_nz(r.a = static_cast<u8>(sum));
}
inline void sbc(u8 m) { adc(static_cast<u8>(~m)); }
inline void compare(u8 reg, u8 m) {
    r.c = reg >= m;
    set_nz(static_cast<u8>(reg - m));
}
inline void cmp(u8 m) { compare(r.a, m); }
inline void cpx(u8 m) { compare(r.x, m); }
inline void cpy(u8 m) { compare(r.y, m); }
inline void bit(u8 m) {
    r.z = (r.a & m) == 0;
    r.n = m >> 7;
    r.v = (m >> 6) & 1;
}
inline void ign(u8) {}  // the undocumented NOPs with an operand read

// A loop that waits on the PPU's status register: its read cannot be
// deferred, but until the register shows something new every pass repeats
// the one before it (the same reads, flags and bus fields, the same effect
// on the register's open-bus bits), so the clock runs the passes with only
// the reads themselves made at their cycles. The pass whose read differs
// stops after that read, with the load's result taken; its branch runs as
// usual.
bool status_poll(u16 head, u16 branch, u8 opcode, u16 addr) {
    if (!passes_may_be_counted(head, branch)) return false;
    MachineRuntime& rt = g_machine.rt;
    u32 passes = 0;
    u8 value = 0;
    const bool changed = clock_run_status_polls(addr, &passes, &value);
    rt.cpu_skipped_instructions += 2 * passes;
    rt.cpu_status_poll_passes += passes;
    if (!changed) return false;
    ++rt.cpu_skipped_instructions;
    switch (opcode) {
        case 0xAC: ldy(value); break;
        case 0xAD: lda(value); break;
        case 0xAE: ldx(value); break;
        case 0x2C: bit(value); break;
        case 0xCD: cmp(value); break;
        case 0xCC: cpy(value); break;
        default: cpx(value); break;
    }
    r.pc = branch;
    return true;
}
inline void anc(u8 m) {
    and_(m);
    r.c = r.n;
}
inline void alr(u8 m) {
    r.a &= m;
    r.c = r.a & 1;
    set_nz(r.a >>= 1);
}
inline void arr(u8 m) {
    set_nz(r.a = static_cast<u8>(r.c << 7 | (r.a & m) >> 1));
    r.c = (r.a >> 6) & 1;
    r.v = ((r.a >> 6) ^ (r.a >> 5)) & 1;
}
inline void ane(u8 m) { set_nz(r.a = r.x & m); }
inline void lxa(u8 m) { set_nz(r.a = r.x = m); }
inline void sbx(u8 m) {
    const u8 ax = r.a & r.x;
    r.c = ax >= m;
    set_nz(r.x = static_cast<u8>(ax - m));
}
inline void las(u8 m) { set_nz(r.a = r.x = r.s = m & r.s); }

// Values stored.
inline u8 sta() { return r.a; }
inline u8 stx() { return r.x; }
inline u8 sty() { return r.y; }
inline u8 sax() { return r.a & r.x; }

// Read-modify-write: the new memory value from the old one.
inline u8 asl(u8 m) {
    r.c = m >> 7;
    set_nz(m = static_cast<u8>(m << 1));
    return m;
}
inline u8 lsr(u8 m) {
    r.c = m & 1;
    set_nz(m >>= 1);
    return m;
}
inline u8 rol(u8 m) {
    const u8 out = static_cast<u8>(m << 1 | r.c);
    r.c = m >> 7;
    set_nz(out);
    return out;
}
inline u8 ror(u8 m) {
    const u8 out = static_cast<u8>(r.c << 7 | m >> 1);
    r.c = m & 1;
    set_nz(out);
    return out;
}
inline u8 inc(u8 m) {
    set_nz(++m);
    return m;
}
inline u8 dec(u8 m) {
    set_nz(--m);
    return m;
}
inline u8 slo(u8 m) { m = asl(m); ora(m); return m; }
inline u8 rla(u8 m) { m = rol(m); and_(m); return m; }
inline u8 sre(u8 m) { m = lsr(m); eor(m); return m; }
inline u8 rra(u8 m) { m = ror(m); adc(m); return m; }
inline u8 dcp(u8 m) { --m; cmp(m); return m; }
inline u8 isc(u8 m) { ++m; sbc(m); return m; }

// Implied operations.
inline void clc() { r.c = 0; }
inline void sec() { r.c = 1; }
inline void cli() { r.i = 0; }
inline void sei() { r.i = 1; }
inline void clv() { r.v = 0; }
inline void cld() { r.d = 0; }
inline void sed() { r.d = 1; }
inline void tax() { set_nz(r.x = r.a); }
inline void tay() { set_nz(r.y = r.a); }
inline void txa() { set_nz(r.a = r.x); }
inline void tya() { set_nz(r.a = r.y); }
inline void tsx() { set_nz(r.x = r.s); }
inline void txs() { r.s = r.x; }
inline void inx() { set_nz(++r.x); }
inline void iny() { set_nz(++r.y); }
inline void dex() { set_nz(--r.x); }
inline void dey() { set_nz(--r.y); }
inline void nop() {}

// --- Access patterns -----------------------------------------------------------

// Reads the operand on the last cycle, which polls.
template <Mode m, void (*op)(u8)>
void rd() {
    op(read_poll(effective_address<m, false>()));
}

template <Mode m, u8 (*op)()>
void st() {
    const u16 addr = effective_address<m, true>();
    write_poll(addr, op());
}

// The unmodified value is written back while the ALU works, then the result.
template <Mode m, u8 (*op)(u8)>
void rmw() {
    const u16 addr = effective_address<m, true>();
    const u8 old = read(addr);
    write(addr, old);
    write_poll(addr, op(old));
}

// Implied and accumulator instructions read the byte after the opcode and
// discard it. The poll comes before the operation, so CLI and SEI change I
// only after the interrupt decision of their own last cycle.
template <void (*op)()>
void imp() {
    read_poll(r.pc);
    op();
}

template <u8 (*op)(u8)>
void acc() {
    read_poll(r.pc);
    r.a = op(r.a);
}

// Stack instructions.
void php() {
    read(r.pc);
    write_poll(stack_addr(), cpu_status(true));
    --r.s;
}

void pha() {
    read(r.pc);
    write_poll(stack_addr(), r.a);
    --r.s;
}

// Pulls read the stack byte under S once before incrementing it.
void plp() {
    read(r.pc);
    read(stack_addr());
    ++r.s;
    cpu_set_status(read_poll(stack_addr()));  // polled with the old I
}

void pla() {
    read(r.pc);
    read(stack_addr());
    ++r.s;
    set_nz(r.a = read_poll(stack_addr()));
}

void jsr() {
    const u8 lo = read(r.pc++);
    read(stack_addr());
    push(static_cast<u8>(r.pc >> 8));
    push(static_cast<u8>(r.pc));
    const u8 hi = read_poll(r.pc);
    r.pc = static_cast<u16>(hi << 8 | lo);
}

void rts() {
    read(r.pc);
    read(stack_addr());
    ++r.s;
    const u8 lo = read(stack_addr());
    ++r.s;
    const u8 hi = read(stack_addr());
    r.pc = static_cast<u16>(hi << 8 | lo);
    read_poll(r.pc++);
}

// P is restored before the last cycle's poll: an RTI into code with I clear
// takes a waiting IRQ before the next instruction.
void rti() {
    read(r.pc);
    read(stack_addr());
    ++r.s;
    cpu_set_status(read(stack_addr()));
    ++r.s;
    const u8 lo = read(stack_addr());
    ++r.s;
    const u8 hi = read_poll(stack_addr());
    r.pc = static_cast<u16>(hi << 8 | lo);
}

void jmp_abs() {
    const u8 lo = read(r.pc++);
    const u8 hi = read_poll(r.pc);
    r.pc = static_cast<u16>(hi << 8 | lo);
    if (r.pc == g_cpu_instruction_pc) [[unlikely]]
        jump_to_self(r.pc);
}

// JMP ($xxFF) takes its high byte from $xx00: the pointer's carry is lost.
void jmp_ind() {
    const u16 ptr = fetch_word();
    const u8 lo = read(ptr);
    const u8 hi = read_poll(static_cast<u16>((ptr & 0xFF00) | ((ptr + 1) & 0xFF)));
    r.pc = static_cast<u16>(hi << 8 | lo);
}

// Branches poll on the operand fetch. A taken branch reads the next opcode
// while adding the offset, without polling, so an IRQ that arrives then waits
// one more instruction; crossing a page adds a fix-up cycle that may raise the
// decision but never cancel it (cpu_interrupts_v2, branch_delays_irq).
template <u8 CpuRegs::*flag, bool when>
void branch() {
    const u8 offset = read_poll(r.pc++);
    if ((r.*flag != 0) != when) return;
    read(r.pc);
    const u16 target = static_cast<u16>(r.pc + static_cast<i8>(offset));
    if ((target ^ r.pc) & 0xFF00) {
        const u16 unfixed = static_cast<u16>((r.pc & 0xFF00) | (target & 0xFF));
        clock_begin_cycle(unfixed, CycleKind::Read);
        cpu_poll_interrupts_raise_only();
        bus_read(unfixed);
        watch(CycleKind::Read);
        clock_end_cycle();
    } else if (offset >= 0xFB && offset <= 0xFD && g_machine.rt.defer_budget) [[unlikely]] {
        if (branch_back(target, g_cpu_instruction_pc)) return;  // passes are counted only inside a budget
    }
    r.pc = target;
}

constexpr auto bpl = branch<&CpuRegs::n, false>;
constexpr auto bmi = branch<&CpuRegs::n, true>;
constexpr auto bvc = branch<&CpuRegs::v, false>;
constexpr auto bvs = branch<&CpuRegs::v, true>;
constexpr auto bcc = branch<&CpuRegs::c, false>;
constexpr auto bcs = branch<&CpuRegs::c, true>;
constexpr auto bne = branch<&CpuRegs::z, false>;
constexpr auto beq = branch<&CpuRegs::z, true>;

// Reset, NMI, IRQ and BRK share one sequence. Reset reads the stack instead
// of writing it. The P push polls, so an NMI edge seen by then turns an IRQ
// or a BRK into an NMI (the vector is chosen after the pushes).
void interrupt_sequence(bool brk) {
    if (brk)
        read(r.pc++);  // the padding byte after BRK
    else
        read(r.pc);
    if (r.reset_active) {
        for (int k = 0; k < 3; ++k) {
            read(stack_addr());
            --r.s;
        }
    } else {
        push(static_cast<u8>(r.pc >> 8));
        push(static_cast<u8>(r.pc));
        write_poll(stack_addr(), cpu_status(brk));
        --r.s;
    }
    u16 vector = 0xFFFE;
    if (r.nmi_take) {
        vector = 0xFFFA;
        r.nmi_pending = 0;
    } else if (r.reset_active) {
        vector = 0xFFFC;
    }
    const u8 lo = read(vector);
    const u8 hi = read(static_cast<u16>(vector + 1));
    r.reset_active = 0;
    r.nmi_take = 0;
    r.irq_take = 0;
    r.pc = static_cast<u16>(hi << 8 | lo);
    r.i = 1;
}

void brk() { interrupt_sequence(true); }

// The JAM opcodes lock the CPU: after these reads it only reads $FFFF until
// the next reset.
void jam() {
    read(r.pc);
    read(0xFFFF);
    read(0xFFFE);
    read(0xFFFE);
    r.jammed = 1;
}

// SHA, SHX, SHY and TAS store a register ANDed with (H + 1), H being the high
// byte of the base address. The unfixed address is read first; if a DMA
// halted the CPU on that read the AND term drops out. When the index crosses
// a page, the written address keeps its low byte and its high byte (H + 1) is
// ANDed with X (with Y for SHY).
inline u8 sha_value() { return r.a & (r.x | 0xF5); }
inline u8 tas_value() {
    r.s = r.a & r.x;
    return r.a & (r.x | 0xF5);
}
inline u8 shx_value() { return r.x; }
inline u8 shy_value() { return r.y; }

template <Mode m, u8 (*value)(), u8 CpuRegs::*high_mask>
void sh() {
    u16 base;
    if constexpr (m == IZY) {
        const u8 ptr = read(r.pc++);
        const u8 lo = read(ptr);
        const u8 hi = read(static_cast<u8>(ptr + 1));
        base = static_cast<u16>(hi << 8 | lo);
    } else {
        base = fetch_word();
    }
    const u8 index = m == ABX ? r.x : r.y;
    u16 addr = static_cast<u16>(base + index);
    read(static_cast<u16>((base & 0xFF00) | (addr & 0xFF)));
    const u8 h1 = static_cast<u8>((base >> 8) + 1);
    const u8 term = g_machine.rt.halt_count ? 0xFF : h1;
    const u8 v = value() & term;
    if ((addr ^ base) & 0xFF00) {
        addr = static_cast<u16>((h1 & r.*high_mask) << 8 | (addr & 0xFF));
    }
    write_poll(addr, v);
}

constexpr auto sha_izy = sh<IZY, sha_value, &CpuRegs::x>;
constexpr auto sha_aby = sh<ABY, sha_value, &CpuRegs::x>;
constexpr auto tas_aby = sh<ABY, tas_value, &CpuRegs::x>;
constexpr auto shy_abx = sh<ABX, shy_value, &CpuRegs::y>;
constexpr auto shx_aby = sh<ABY, shx_value, &CpuRegs::x>;

// --- Dispatch ------------------------------------------------------------------
//
// Row = high nibble, column = low nibble. rd/st/rmw<mode, op>: read, store,
// read-modify-write; imp/acc<op>: implied and accumulator forms.

using Handler = void (*)();

// clang-format off
constexpr Handler kOpcodes[256] = {
//     _0           _1            _2           _3            _4           _5            _6            _7            _8        _9            _A        _B            _C           _D            _E            _F
/*0_*/ brk,         rd<IZX,ora>,  jam,         rmw<IZX,slo>, rd<ZP,ign>,  rd<ZP,ora>,   rmw<ZP,asl>,  rmw<ZP,slo>,  php,      rd<IMM,ora>,  acc<asl>, rd<IMM,anc>,  rd<ABS,ign>, rd<ABS,ora>,  rmw<ABS,asl>, rmw<ABS,slo>,
/*1_*/ bpl,         rd<IZY,ora>,  jam,         rmw<IZY,slo>, rd<ZPX,ign>, rd<ZPX,ora>,  rmw<ZPX,asl>, rmw<ZPX,slo>, imp<clc>, rd<ABY,ora>,  imp<nop>, rmw<ABY,slo>, rd<ABX,ign>, rd<ABX,ora>,  rmw<ABX,asl>, rmw<ABX,slo>,
/*2_*/ jsr,         rd<IZX,and_>, jam,         rmw<IZX,rla>, rd<ZP,bit>,  rd<ZP,and_>,  rmw<ZP,rol>,  rmw<ZP,rla>,  plp,      rd<IMM,and_>, acc<rol>, rd<IMM,anc>,  rd<ABS,bit>, rd<ABS,and_>, rmw<ABS,rol>, rmw<ABS,rla>,
/*3_*/ bmi,         rd<IZY,and_>, jam,         rmw<IZY,rla>, rd<ZPX,ign>, rd<ZPX,and_>, rmw<ZPX,rol>, rmw<ZPX,rla>, imp<sec>, rd<ABY,and_>, imp<nop>, rmw<ABY,rla>, rd<ABX,ign>, rd<ABX,and_>, rmw<ABX,rol>, rmw<ABX,rla>,
/*4_*/ rti,         rd<IZX,eor>,  jam,         rmw<IZX,sre>, rd<ZP,ign>,  rd<ZP,eor>,   rmw<ZP,lsr>,  rmw<ZP,sre>,  pha,      rd<IMM,eor>,  acc<lsr>, rd<IMM,alr>,  jmp_abs,     rd<ABS,eor>,  rmw<ABS,lsr>, rmw<ABS,sre>,
/*5_*/ bvc,         rd<IZY,eor>,  jam,         rmw<IZY,sre>, rd<ZPX,ign>, rd<ZPX,eor>,  rmw<ZPX,lsr>, rmw<ZPX,sre>, imp<cli>, rd<ABY,eor>,  imp<nop>, rmw<ABY,sre>, rd<ABX,ign>, rd<ABX,eor>,  rmw<ABX,lsr>, rmw<ABX,sre>,
/*6_*/ rts,         rd<IZX,adc>,  jam,         rmw<IZX,rra>, rd<ZP,ign>,  rd<ZP,adc>,   rmw<ZP,ror>,  rmw<ZP,rra>,  pla,      rd<IMM,adc>,  acc<ror>, rd<IMM,arr>,  jmp_ind,     rd<ABS,adc>,  rmw<ABS,ror>, rmw<ABS,rra>,
/*7_*/ bvs,         rd<IZY,adc>,  jam,         rmw<IZY,rra>, rd<ZPX,ign>, rd<ZPX,adc>,  rmw<ZPX,ror>, rmw<ZPX,rra>, imp<sei>, rd<ABY,adc>,  imp<nop>, rmw<ABY,rra>, rd<ABX,ign>, rd<ABX,adc>,  rmw<ABX,ror>, rmw<ABX,rra>,
/*8_*/ rd<IMM,ign>, st<IZX,sta>,  rd<IMM,ign>, st<IZX,sax>,  st<ZP,sty>,  st<ZP,sta>,   st<ZP,stx>,   st<ZP,sax>,   imp<dey>, rd<IMM,ign>,  imp<txa>, rd<IMM,ane>,  st<ABS,sty>, st<ABS,sta>,  st<ABS,stx>,  st<ABS,sax>,
/*9_*/ bcc,         st<IZY,sta>,  jam,         sha_izy,      st<ZPX,sty>, st<ZPX,sta>,  st<ZPY,stx>,  st<ZPY,sax>,  imp<tya>, st<ABY,sta>,  imp<txs>, tas_aby,      shy_abx,     st<ABX,sta>,  shx_aby,      sha_aby,
/*A_*/ rd<IMM,ldy>, rd<IZX,lda>,  rd<IMM,ldx>, rd<IZX,lax>,  rd<ZP,ldy>,  rd<ZP,lda>,   rd<ZP,ldx>,   rd<ZP,lax>,   imp<tay>, rd<IMM,lda>,  imp<tax>, rd<IMM,lxa>,  rd<ABS,ldy>, rd<ABS,lda>,  rd<ABS,ldx>,  rd<ABS,lax>,
/*B_*/ bcs,         rd<IZY,lda>,  jam,         rd<IZY,lax>,  rd<ZPX,ldy>, rd<ZPX,lda>,  rd<ZPY,ldx>,  rd<ZPY,lax>,  imp<clv>, rd<ABY,lda>,  imp<tsx>, rd<ABY,las>,  rd<ABX,ldy>, rd<ABX,lda>,  rd<ABY,ldx>,  rd<ABY,lax>,
/*C_*/ rd<IMM,cpy>, rd<IZX,cmp>,  rd<IMM,ign>, rmw<IZX,dcp>, rd<ZP,cpy>,  rd<ZP,cmp>,   rmw<ZP,dec>,  rmw<ZP,dcp>,  imp<iny>, rd<IMM,cmp>,  imp<dex>, rd<IMM,sbx>,  rd<ABS,cpy>, rd<ABS,cmp>,  rmw<ABS,dec>, rmw<ABS,dcp>,
/*D_*/ bne,         rd<IZY,cmp>,  jam,         rmw<IZY,dcp>, rd<ZPX,ign>, rd<ZPX,cmp>,  rmw<ZPX,dec>, rmw<ZPX,dcp>, imp<cld>, rd<ABY,cmp>,  imp<nop>, rmw<ABY,dcp>, rd<ABX,ign>, rd<ABX,cmp>,  rmw<ABX,dec>, rmw<ABX,dcp>,
/*E_*/ rd<IMM,cpx>, rd<IZX,sbc>,  rd<IMM,ign>, rmw<IZX,isc>, rd<ZP,cpx>,  rd<ZP,sbc>,   rmw<ZP,inc>,  rmw<ZP,isc>,  imp<inx>, rd<IMM,sbc>,  imp<nop>, rd<IMM,sbc>,  rd<ABS,cpx>, rd<ABS,sbc>,  rmw<ABS,inc>, rmw<ABS,isc>,
/*F_*/ beq,         rd<IZY,sbc>,  jam,         rmw<IZY,isc>, rd<ZPX,ign>, rd<ZPX,sbc>,  rmw<ZPX,inc>, rmw<ZPX,isc>, imp<sed>, rd<ABY,sbc>,  imp<nop>, rmw<ABY,isc>, rd<ABX,ign>, rd<ABX,sbc>,  rmw<ABX,inc>, rmw<ABX,isc>,
};
// clang-format on

}  // namespace

void cpu_forget_history() { s_current_pc = s_previous_pc = kNoPc; }

void cpu_step() {
    // One test for the rare states on the way to an opcode fetch.
    if (r.nmi_take | r.irq_take | r.reset_active | r.jammed | r.reset_pending) [[unlikely]] {
        if (r.jammed) {
            read(0xFFFF);
            return;
        }
        if (r.reset_pending) {
            r.reset_pending = 0;
            idle(0x0000);
        }
        if (r.nmi_take | r.irq_take | r.reset_active) {
            fetch_opcode(r.pc);  // fetched, then discarded
            interrupt_sequence(false);
            s_current_pc = kNoPc;
            return;
        }
    }
    if (g_cpu_trace) [[unlikely]] {
        clock_replay_deferred();  // the trace shows the PPU's position
        g_cpu_trace();
    }
    s_previous_pc = s_current_pc;
    s_current_pc = r.pc;
    g_cpu_instruction_pc = r.pc;
    const u8 opcode = fetch_opcode(r.pc++);
    kOpcodes[opcode]();
}
