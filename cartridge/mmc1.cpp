// MMC1 (boards 1 and 155): a five-bit serial port at $8000-$FFFF loads four
// registers, from which mmc1_update_banking recomputes every slot. The large
// variants (512 KiB PRG, 16/32 KiB work RAM) route CHR register bits to a PRG
// address line and the work-RAM bank, so with 4 KiB CHR banking the result
// depends on which pattern table the PPU is fetching; the board therefore
// watches PPU A12.
#include "cartridge/mmc1.h"

namespace {

void mmc1_update_banking();

void mmc1_power_on() {
    BoardRegs& r = g_cart.regs;
    r.shift = 0;
    r.shift_count = 0;
    r.ctrl = 0x0C;  // 16 KiB PRG banking, last bank fixed at $C000
    r.chr0 = 0;
    r.chr1 = 0;
    r.prg = 0;
    r.a12 = 0;
    r.last_write_cycle = 0;
    mmc1_update_banking();
}

void mmc1_write(u16 addr, u8 value, u64 now) {
    BoardRegs& r = g_cart.regs;
    // The serial port ignores a write on the cycle right after the previous
    // one: a read-modify-write instruction's dummy write and its real write
    // shift in one bit, not two (games rely on INC $8000-style resets).
    if (now == r.last_write_cycle + 1) return;
    r.last_write_cycle = now;

    if (value & 0x80) {
        r.ctrl |= 0x0C;
        r.shift = 0;
        r.shift_count = 0;
        mmc1_update_banking();
        return;
    }
    r.shift = static_cast<u8>((r.shift >> 1) | ((value & 1) << 4));
    if (++r.shift_count < 5) return;
    const u8 loaded = r.shift & 0x1F;
    switch ((addr >> 13) & 3) {
        case 0: r.ctrl = loaded; break;
        case 1: r.chr0 = loaded; break;
        case 2: r.chr1 = loaded; break;
        default: r.prg = loaded; break;
    }
    r.shift = 0;
    r.shift_count = 0;
    mmc1_update_banking();
}

// Keeps only the level of A12, and the banking follows from the level, so
// the board is level-only (kBoardBusLevelOnly).
void mmc1_ppu_bus(u16 addr) {
    BoardRegs& r = g_cart.regs;
    const u8 a12 = (addr >> 12) & 1;
    if (a12 == r.a12) return;
    r.a12 = a12;
    // Only bits 2-4 of the CHR register in use reach PRG A18 and the work-RAM
    // bank and enable; when both registers agree there, nothing changes.
    if ((r.ctrl & 0x10) && ((r.chr0 ^ r.chr1) & 0x1C)) mmc1_update_banking();
}

// With 4 KiB CHR banks the CHR register in use (chosen by A12) reaches PRG
// and work-RAM lines; that matters only when the two registers differ.
bool mmc1_ppu_bus_reaches_cpu() {
    const BoardRegs& r = g_cart.regs;
    return (r.ctrl & 0x10) && r.chr0 != r.chr1;
}

// MMC1 has no IRQ. Board 1 allows the extra scanlines; MMC1A (155) does not.
constexpr Board kMmc1 = {.power_on = mmc1_power_on,
                         .cpu_write = mmc1_write,
                         .ppu_bus = mmc1_ppu_bus,
                         .irq = nullptr,
                         .ppu_bus_reaches_cpu = mmc1_ppu_bus_reaches_cpu,
                         .flags = kBoardExtraScanlines | kBoardBusLevelOnly};
constexpr Board kMmc1a = {.power_on = mmc1_power_on,
                          .cpu_write = mmc1_write,
                          .ppu_bus = mmc1_ppu_bus,
                          .irq = nullptr,
                          .ppu_bus_reaches_cpu = mmc1_ppu_bus_reaches_cpu,
                          .flags = kBoardBusLevelOnly};

// Recomputes prg_off, chr_off, mirroring and the work-RAM window from the
// registers and the A12 state.
void mmc1_update_banking() {
    Cartridge& c = g_cart;
    const BoardRegs& r = c.regs;
    const u8 sub = c.info.submapper;
    const u32 pm = c.prg_banks - 1;  // 4 KiB units
    const u32 cm = c.chr_banks - 1;  // 1 KiB units
    const u32 a = ((r.ctrl & 0x10) && r.a12) ? r.chr1 : r.chr0;  // the CHR register in use
    const bool mmc1a = c.board == 155 || sub == 3;
    const bool e = r.prg & 0x10;

    // Mirroring.
    if (sub == 7) {
        c.mirroring = c.info.vertical ? kMirrorVertical : kMirrorHorizontal;
    } else {
        static constexpr u8 kMirror[4] = {kMirrorSingleLower, kMirrorSingleUpper, kMirrorVertical,
                                          kMirrorHorizontal};
        c.mirroring = kMirror[r.ctrl & 3];
    }

    // PRG. Above 256 KiB the CHR register's bit 4 selects the 256 KiB half.
    const u32 h = c.prg_banks > 64 ? (a & 0x10) : 0;
    const u32 b = (r.prg & 0x0F) | h;
    // MMC1A with the PRG register's bit 4 set keeps the fixed bank inside the
    // 128 KiB half chosen by bit 3.
    u32 f = 0;
    u32 l = 15;
    if (mmc1a && e) {
        f = r.prg & 8;
        l = f | 7;
    }
    const auto map16 = [&](u32 first_slot, u32 bank) {
        for (u32 i = 0; i < 4; ++i) c.prg_off[first_slot + i] = ((4 * bank + i) & pm) * 4096;
    };
    if (r.ctrl & 0x08) {
        if ((r.ctrl & 0x0C) == 0x08) {  // first bank fixed at $8000
            map16(0, h | f);
            map16(4, b);
        } else {  // last bank fixed at $C000
            map16(0, b);
            map16(4, h | l);
        }
    } else {
        for (u32 i = 0; i < 8; ++i) c.prg_off[i] = ((8 * (b >> 1) + i) & pm) * 4096;
    }
    if (sub == 5) {  // fixed 32 KiB program: the PRG register is not connected
        for (u32 i = 0; i < 8; ++i) c.prg_off[i] = (i & pm) * 4096;
    }

    // CHR.
    if (r.ctrl & 0x10) {
        for (u32 i = 0; i < 4; ++i) {
            c.chr_off[i] = ((4u * r.chr0 + i) & cm) * 1024;
            c.chr_off[4 + i] = ((4u * r.chr1 + i) & cm) * 1024;
        }
    } else {
        for (u32 i = 0; i < 8; ++i) c.chr_off[i] = ((8u * (r.chr0 >> 1) + i) & cm) * 1024;
    }

    // Work RAM. MMC1A has no disable bit in the PRG register.
    const u32 w = c.wram_size;
    const bool disable = mmc1a ? false : e;
    bool enabled;
    if (c.chr_banks <= 8) {
        // With 8 KiB of CHR the upper CHR register bits are free to bank the
        // work RAM (32 KiB: bits 2-3, 16 KiB: bit 3).
        if (w == 32 * 1024)
            c.wram_bank = (a << 11) & 0x6000;
        else if (w == 16 * 1024)
            c.wram_bank = (a << 10) & 0x2000;
        else
            c.wram_bank = 0;
        if (c.prg_banks > 64 || w != 8 * 1024)
            enabled = !disable;
        else
            enabled = !(disable || (a & 0x10));  // CHR bit 4 is a second enable
    } else if (w < 16 * 1024) {
        c.wram_bank = 0;
        enabled = !disable;
    } else {
        c.wram_bank = (a & 0x10) ? 8192 : 0;
        enabled = mmc1a || !disable;
    }
    c.wram_readable = enabled;
    c.wram_writable = enabled;
}

}  // namespace

const Board* mmc1_board(u16 board) {
    if (board == 1) return &kMmc1;
    if (board == 155) return &kMmc1a;
    return nullptr;
}
