// MMC1: the serial port and its write filter, banking for every variant, the
// A12-driven outer bank and work-RAM controls, MMC1A and submappers 5 and 7.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cartridge/cartridge.h"
#include "cartridge/mmc1.h"
#include "machine/cpu.h"
#include "machine/machine.h"

namespace {

using Bytes = std::vector<u8>;

void append_payload(Bytes& b, size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<u8>(i * 7 + (i >> 8) * 13 + 1));
}

Bytes ines(u16 mapper, u8 prg16, u8 chr8, u8 flags6 = 0, u8 b8 = 0) {
    Bytes b = {'N', 'E', 'S', 0x1A, prg16, chr8, static_cast<u8>(flags6 | (mapper & 0x0F) << 4),
               static_cast<u8>(mapper & 0xF0), b8, 0, 0, 0, 0, 0, 0, 0};
    append_payload(b, prg16 * 16384u + chr8 * 8192u);
    return b;
}

// NES 2.0; b10 = PRG RAM nibbles (volatile low, battery high), b11 = CHR RAM.
Bytes nes2(u16 mapper, u8 sub, u8 prg16, u8 chr8, u8 b10, u8 b11, u8 flags6 = 0) {
    Bytes b = {'N', 'E', 'S', 0x1A, prg16, chr8, static_cast<u8>(flags6 | (mapper & 0x0F) << 4),
               static_cast<u8>(0x08 | (mapper & 0xF0)), static_cast<u8>(sub << 4 | (mapper >> 8)), 0, b10, b11,
               0, 0, 0, 0};
    append_payload(b, prg16 * 16384u + chr8 * 8192u);
    return b;
}

void load(const Bytes& b) { ASSERT_TRUE(cart_load_image(b.data(), b.size())); }

// Register writes at well-separated CPU cycles, so the write filter never
// drops one.
u64 g_cycle = 1000;

void write_at(u64 cycle, u16 addr, u8 value) { cart_cpu_write(addr, value, cycle); }

void poke(u16 addr, u8 value) {
    g_cycle += 3;
    write_at(g_cycle, addr, value);
}

// Five serial writes, least significant bit first.
void load_reg(u16 addr, u8 value) {
    for (int i = 0; i < 5; ++i) poke(addr, static_cast<u8>((value >> i) & 1));
}

void set_regs(u8 ctrl, u8 chr0, u8 chr1, u8 prg) {
    load_reg(0x8000, ctrl);
    load_reg(0xA000, chr0);
    load_reg(0xC000, chr1);
    load_reg(0xE000, prg);
}

// 16 KiB bank shown at $8000 and at $C000, checking that each half is four
// consecutive 4 KiB slots.
struct Halves {
    u32 lo, hi;
};
Halves prg_halves() {
    const u32* off = g_cart.prg_off;
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(off[i], off[0] + i * 4096u) << i;
        EXPECT_EQ(off[4 + i], off[4] + i * 4096u) << i;
    }
    return {off[0] / 16384, off[4] / 16384};
}

bool wram_enabled() {
    EXPECT_EQ(g_cart.wram_readable, g_cart.wram_writable);
    return g_cart.wram_readable && cart_cpu_read(0x6000).driven;
}

// ---------------------------------------------------------------------------

TEST(Mmc1, PowerOnState) {
    load(ines(1, 8, 0, 0x02));  // 128 KiB PRG, 8 KiB CHR RAM, 32 KiB battery RAM
    const BoardRegs& r = g_cart.regs;
    EXPECT_EQ(r.ctrl, 0x0C);
    EXPECT_EQ(r.shift_count, 0);
    EXPECT_EQ(r.last_write_cycle, 0u);
    EXPECT_EQ(r.reset_marker, 1u);
    EXPECT_EQ(g_cart.watches_ppu_bus, 1);
    EXPECT_EQ(g_cart.mirroring, kMirrorSingleLower);
    const Halves h = prg_halves();
    EXPECT_EQ(h.lo, 0u);
    EXPECT_EQ(h.hi, 7u);  // last bank fixed at $C000
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(g_cart.chr_off[i], i * 1024);

    // A later reset returns to the same state.
    set_regs(0x10, 3, 5, 2);
    cart_reset();
    EXPECT_EQ(g_cart.regs.ctrl, 0x0C);
    EXPECT_EQ(g_cart.regs.prg, 0);
    EXPECT_EQ(prg_halves().hi, 7u);
}

TEST(Mmc1, SerialPortLoadsRegisterByAddress) {
    load(ines(1, 8, 16));
    const struct {
        u16 addr;
        u8 BoardRegs::*field;
    } cases[] = {
        {0x8000, &BoardRegs::ctrl}, {0x9FFF, &BoardRegs::ctrl}, {0xA000, &BoardRegs::chr0},
        {0xBFFF, &BoardRegs::chr0}, {0xC000, &BoardRegs::chr1}, {0xDFFF, &BoardRegs::chr1},
        {0xE000, &BoardRegs::prg},  {0xFFFF, &BoardRegs::prg},
    };
    u8 value = 0x16;
    for (const auto& c : cases) {
        value = static_cast<u8>((value * 5 + 3) & 0x1F);
        // Only bit 0 of each write is shifted in.
        for (int i = 0; i < 5; ++i) poke(c.addr, static_cast<u8>(0x7E | ((value >> i) & 1)));
        EXPECT_EQ(g_cart.regs.*c.field, value) << std::hex << c.addr;
        EXPECT_EQ(g_cart.regs.shift_count, 0);
        EXPECT_EQ(g_cart.regs.shift, 0);
    }
    // The fifth write's address decides, not the first's.
    for (int i = 0; i < 4; ++i) poke(0x8000, 1);
    poke(0xE000, 0);
    EXPECT_EQ(g_cart.regs.prg, 0x0F);
}

TEST(Mmc1, PrgModes) {
    load(ines(1, 16, 0));  // 256 KiB: sixteen 16 KiB banks
    const struct {
        u8 ctrl, prg;
        u32 lo, hi;
    } cases[] = {
        {0x0C, 5, 5, 15},  // switch $8000, last fixed
        {0x08, 5, 0, 5},   // first fixed, switch $C000
        {0x00, 5, 4, 5},   // 32 KiB: low bit ignored
        {0x04, 6, 6, 7},
        {0x0C, 0x1F, 15, 15},  // bit 4 is the RAM disable, not a bank bit
    };
    for (const auto& c : cases) {
        set_regs(c.ctrl, 0, 0, c.prg);
        const Halves h = prg_halves();
        EXPECT_EQ(h.lo, c.lo) << int(c.ctrl) << " " << int(c.prg);
        EXPECT_EQ(h.hi, c.hi) << int(c.ctrl) << " " << int(c.prg);
    }

    // 32 KiB of PRG: bank numbers wrap inside the buffer.
    load(ines(1, 2, 0));
    set_regs(0x0C, 0, 0, 5);
    const Halves h = prg_halves();
    EXPECT_EQ(h.lo, 1u);
    EXPECT_EQ(h.hi, 1u);
    for (u32 off : g_cart.prg_off) EXPECT_LT(off, 32768u);
}

TEST(Mmc1, ChrModesAndPatternReads) {
    load(ines(1, 2, 16));  // 128 KiB CHR ROM
    const u8* chr_rom = nullptr;
    set_regs(0x1C, 5, 9, 0);  // 4 KiB CHR
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(g_cart.chr_off[i], 5 * 4096 + i * 1024);
        EXPECT_EQ(g_cart.chr_off[4 + i], 9 * 4096 + i * 1024);
    }
    chr_rom = g_cart_buffers.chr;
    EXPECT_EQ(cart_ppu_read(0x0010), chr_rom[5 * 4096 + 0x10]);
    EXPECT_EQ(cart_ppu_read(0x1010), chr_rom[9 * 4096 + 0x10]);

    set_regs(0x0C, 5, 9, 0);  // 8 KiB CHR: chr0 >> 1, chr1 unused
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(g_cart.chr_off[i], 2 * 8192 + i * 1024);

    // 32 KiB of CHR: 4 KiB bank 31 wraps to 7.
    load(ines(1, 2, 4));
    set_regs(0x1C, 0x1F, 0x1F, 0);
    EXPECT_EQ(g_cart.chr_off[0], 7 * 4096u);
    EXPECT_EQ(g_cart.chr_off[7], 7 * 4096u + 3 * 1024);
}

TEST(Mmc1, MirroringFromControl) {
    load(ines(1, 8, 0));
    const u8 expect[4] = {kMirrorSingleLower, kMirrorSingleUpper, kMirrorVertical, kMirrorHorizontal};
    for (u8 m = 0; m < 4; ++m) {
        load_reg(0x8000, static_cast<u8>(0x0C | m));
        EXPECT_EQ(g_cart.mirroring, expect[m]) << int(m);
    }
}

// ---------------------------------------------------------------------------
// Write filter.

TEST(Mmc1, WriteOnNextCycleIsIgnored) {
    load(ines(1, 16, 0));
    // An RMW instruction writes the old value, then the new one a cycle later:
    // only the first counts. Bits in: 1 (101 dropped) 1 1 0 0 -> prg = 7.
    const struct {
        u64 cycle;
        u8 value;
    } rmw[] = {{100, 1}, {101, 0}, {200, 1}, {300, 1}, {400, 0}, {500, 0}};
    for (const auto& w : rmw) write_at(w.cycle, 0xE000, w.value);
    EXPECT_EQ(g_cart.regs.prg, 7);
    EXPECT_EQ(g_cart.regs.shift_count, 0);
    EXPECT_EQ(g_cart.regs.last_write_cycle, 500u);

    // A dropped write does not move the reference cycle: writes on every
    // cycle from 1000 to 1008 are taken on the even cycles only.
    for (u64 c = 1000; c <= 1008; ++c) write_at(c, 0xE000, static_cast<u8>(c & 1 ? 0 : 1));
    EXPECT_EQ(g_cart.regs.prg, 0x1F);
    EXPECT_EQ(g_cart.regs.shift_count, 0);

    // Two cycles apart both count.
    write_at(2000, 0xE000, 1);
    write_at(2002, 0xE000, 1);
    EXPECT_EQ(g_cart.regs.shift_count, 2);

    // The reset bit is filtered the same way.
    write_at(2003, 0xE000, 0x80);
    EXPECT_EQ(g_cart.regs.shift_count, 2);
    write_at(2005, 0xE000, 0x80);
    EXPECT_EQ(g_cart.regs.shift_count, 0);
}

// The same through the CPU: INC $8000 reads $01 and writes $01 then $02 on
// consecutive cycles; the board takes one bit.
TEST(Mmc1, IncInstructionShiftsOneBit) {
    Bytes b = ines(1, 2, 0);  // 32 KiB: $C000-$FFFF is PRG $4000-$7FFF at power-on
    u8* prg = b.data() + 16;
    prg[0x0000] = 0x01;  // the byte INC reads at $8000
    const u8 code[] = {0xEE, 0x00, 0x80, 0x4C, 0x03, 0xC0};  // INC $8000; JMP $C003
    std::memcpy(prg + 0x4000, code, sizeof code);
    prg[0x7FFC] = 0x00;
    prg[0x7FFD] = 0xC0;
    load(b);
    machine_power_on();
    for (int i = 0; i < 6; ++i) cpu_step();
    EXPECT_EQ(g_cart.regs.shift_count, 1);
    EXPECT_EQ(g_cart.regs.shift, 0x10);
}

TEST(Mmc1, ResetBitDiscardsPartialValue) {
    load(ines(1, 16, 0));
    load_reg(0x8000, 0x13);  // 4 KiB CHR, 32 KiB PRG, horizontal
    ASSERT_EQ(g_cart.mirroring, kMirrorHorizontal);
    poke(0xE000, 1);
    poke(0xE000, 1);
    poke(0xE000, 1);
    poke(0xA000, 0x80);
    EXPECT_EQ(g_cart.regs.shift_count, 0);
    EXPECT_EQ(g_cart.regs.shift, 0);
    // 16 KiB mode with the last bank fixed; mirroring and CHR mode kept.
    EXPECT_EQ(g_cart.regs.ctrl, 0x1F);
    EXPECT_EQ(g_cart.mirroring, kMirrorHorizontal);
    EXPECT_EQ(prg_halves().hi, 15u);
    // The next five writes form a clean value.
    load_reg(0xE000, 0x03);
    EXPECT_EQ(g_cart.regs.prg, 0x03);
    EXPECT_EQ(prg_halves().lo, 3u);
}

// ---------------------------------------------------------------------------
// 512 KiB PRG: the CHR register in use supplies the 256 KiB half.

TEST(Mmc1, OuterBankFollowsA12In4KChrMode) {
    load(ines(1, 32, 0, 0x02, 1));  // 512 KiB PRG, 8 KiB CHR RAM, 8 KiB battery RAM
    set_regs(0x1C, 0x00, 0x10, 2);
    cart_ppu_bus(0x0000);
    Halves h = prg_halves();
    EXPECT_EQ(h.lo, 2u);
    EXPECT_EQ(h.hi, 15u);
    cart_ppu_bus(0x1000);  // the PPU fetches from the second pattern table
    EXPECT_EQ(g_cart.regs.a12, 1);
    h = prg_halves();
    EXPECT_EQ(h.lo, 18u);
    EXPECT_EQ(h.hi, 31u);
    cart_ppu_bus(0x2FFF);  // nametable fetch: A12 low again
    EXPECT_EQ(prg_halves().lo, 2u);

    // Mode 2 (first bank fixed) keeps the fixed bank in the selected half.
    load_reg(0x8000, 0x18);
    cart_ppu_bus(0x1000);
    h = prg_halves();
    EXPECT_EQ(h.lo, 16u);
    EXPECT_EQ(h.hi, 18u);

    // 32 KiB mode: the 32 KiB bank of 18 is 9.
    load_reg(0x8000, 0x10);
    EXPECT_EQ(g_cart.prg_off[0], 9u * 32768);

    // 8 KiB CHR mode: chr0 decides whatever A12 does.
    set_regs(0x0C, 0x10, 0x00, 2);
    cart_ppu_bus(0x0000);
    EXPECT_EQ(prg_halves().lo, 18u);
    cart_ppu_bus(0x1000);
    EXPECT_EQ(prg_halves().lo, 18u);

    // With 256 KiB no outer bank exists.
    load(ines(1, 16, 0));
    set_regs(0x1C, 0x00, 0x10, 2);
    cart_ppu_bus(0x1000);
    EXPECT_EQ(prg_halves().lo, 2u);
}

// ---------------------------------------------------------------------------
// Work RAM.

TEST(Mmc1, ChrBit4DisablesWorkRamWith8KChrAnd8KRam) {
    load(nes2(1, 0, 16, 0, 0x07, 0x07));  // 256 KiB PRG, 8 KiB CHR RAM, 8 KiB work RAM
    ASSERT_TRUE(wram_enabled());
    cart_cpu_write(0x6123, 0x5C, 0);
    set_regs(0x0C, 0x10, 0, 0);
    EXPECT_FALSE(wram_enabled());
    cart_cpu_write(0x6123, 0x11, 0);  // dropped
    set_regs(0x0C, 0x00, 0, 0);
    EXPECT_TRUE(wram_enabled());
    EXPECT_EQ(cart_cpu_read(0x6123).value, 0x5C);
    // The PRG register's bit 4 disables it too.
    set_regs(0x0C, 0x00, 0, 0x10);
    EXPECT_FALSE(wram_enabled());

    // In 4 KiB CHR mode the enable follows the pattern table being fetched.
    set_regs(0x1C, 0x10, 0x00, 0);
    cart_ppu_bus(0x0000);
    EXPECT_FALSE(wram_enabled());
    cart_ppu_bus(0x1000);
    EXPECT_TRUE(wram_enabled());
    cart_ppu_bus(0x0000);
    EXPECT_FALSE(wram_enabled());
}

TEST(Mmc1, ChrBit4LeavesOtherRamSizesEnabled) {
    const struct {
        const char* name;
        Bytes image;
    } cases[] = {
        {"32 KiB work RAM", ines(1, 16, 0)},
        {"512 KiB PRG", ines(1, 32, 0, 0, 1)},
        {"16 KiB CHR", nes2(1, 0, 16, 2, 0x07, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.image);
        set_regs(0x0C, 0x10, 0, 0);
        EXPECT_TRUE(wram_enabled());
        set_regs(0x0C, 0x10, 0, 0x10);
        EXPECT_FALSE(wram_enabled());
    }
}

TEST(Mmc1, WorkRamBanks) {
    const struct {
        const char* name;
        Bytes image;
        u8 chr0;
        u32 bank;
    } cases[] = {
        // 8 KiB CHR, 32 KiB RAM: CHR bits 2-3.
        {"32k bits 2-3", ines(1, 16, 0), 0x0C, 0x6000},
        {"32k bit 2", ines(1, 16, 0), 0x04, 0x2000},
        {"32k bit 4 ignored", ines(1, 16, 0), 0x10, 0},
        // 8 KiB CHR, 16 KiB RAM: CHR bit 3.
        {"16k bit 3", nes2(1, 0, 16, 0, 0x08, 0x07), 0x08, 0x2000},
        {"16k bit 2 ignored", nes2(1, 0, 16, 0, 0x08, 0x07), 0x04, 0},
        // More CHR and 16 KiB RAM: CHR bit 4.
        {"big chr bit 4", nes2(1, 0, 16, 8, 0x08, 0), 0x10, 0x2000},
        {"big chr bit 3 ignored", nes2(1, 0, 16, 8, 0x08, 0), 0x08, 0},
        {"big chr 8k ram", nes2(1, 0, 16, 8, 0x07, 0), 0x1C, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.image);
        set_regs(0x0C, c.chr0, 0, 0);
        EXPECT_EQ(g_cart.wram_bank, c.bank);
        cart_cpu_write(0x6007, 0xD2, 0);
        EXPECT_EQ(g_cart.prg_ram[c.bank + 7], 0xD2);
        EXPECT_EQ(cart_cpu_read(0x6007).value, 0xD2);
    }
}

TEST(Mmc1, BigChrWith16KRamObeysPrgDisable) {
    load(nes2(1, 0, 16, 8, 0x08, 0));
    set_regs(0x0C, 0x10, 0, 0x10);
    EXPECT_FALSE(wram_enabled());
    EXPECT_EQ(g_cart.wram_bank, 0x2000u);
}

// ---------------------------------------------------------------------------
// MMC1A and submappers.

TEST(Mmc1, Mmc1aFixesBank7AndKeepsRamEnabled) {
    const struct {
        const char* name;
        Bytes image;
        u8 ctrl, prg;
        u32 lo, hi;
        bool ram;
    } cases[] = {
        {"mmc1a e set, half 0", ines(155, 16, 0), 0x0C, 0x10, 0, 7, true},
        {"mmc1a e set, half 1", ines(155, 16, 0), 0x0C, 0x1A, 10, 15, true},
        {"mmc1a e set, first fixed", ines(155, 16, 0), 0x08, 0x1A, 8, 10, true},
        {"mmc1a e clear", ines(155, 16, 0), 0x0C, 0x02, 2, 15, true},
        {"submapper 3 acts as mmc1a", nes2(1, 3, 16, 0, 0x09, 0x07), 0x0C, 0x10, 0, 7, true},
        {"mmc1", ines(1, 16, 0), 0x0C, 0x10, 0, 15, false},
        {"mmc1 first fixed", ines(1, 16, 0), 0x08, 0x1A, 0, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.image);
        set_regs(c.ctrl, 0, 0, c.prg);
        const Halves h = prg_halves();
        EXPECT_EQ(h.lo, c.lo);
        EXPECT_EQ(h.hi, c.hi);
        EXPECT_EQ(wram_enabled(), c.ram);
    }
}

TEST(Mmc1, Submapper5IgnoresPrgRegister) {
    load(nes2(1, 5, 2, 0, 0x07, 0x07));
    for (u8 ctrl : {0x0C, 0x08, 0x00}) {
        set_regs(ctrl, 0, 0, 1);
        for (u32 i = 0; i < 8; ++i) EXPECT_EQ(g_cart.prg_off[i], i * 4096) << int(ctrl);
    }
    // The same image without the submapper does switch.
    load(nes2(1, 0, 2, 0, 0x07, 0x07));
    set_regs(0x0C, 0, 0, 1);
    EXPECT_EQ(g_cart.prg_off[0], 4u * 4096);
}

TEST(Mmc1, Submapper7FixesMirroring) {
    const struct {
        const char* name;
        u8 sub, flags6, expect;
    } cases[] = {
        {"sub 7 vertical", 7, 0x01, kMirrorVertical},
        {"sub 7 horizontal", 7, 0x00, kMirrorHorizontal},
        {"sub 0", 0, 0x01, kMirrorSingleUpper},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(nes2(1, c.sub, 8, 0, 0x07, 0x07, c.flags6));
        load_reg(0x8000, 0x0D);  // asks for one-screen upper
        EXPECT_EQ(g_cart.mirroring, c.expect);
    }
}

TEST(Mmc1, NeverRaisesIrq) {
    load(ines(1, 8, 0));
    set_regs(0x1F, 0x1F, 0x1F, 0x1F);
    EXPECT_FALSE(cart_board_irq());
}

}  // namespace

namespace {

// A saved record is accepted only as the loaded board could have left it:
// any register past its five bits, a shift count past 4, A12 past its level,
// a missing reset marker, a bank slot outside the buffers or a record of
// another cartridge is refused.
TEST(Mmc1State, SavedRecordOnlyAsTheBoardCouldHaveLeftIt) {
    load(ines(1, 8, 2));
    set_regs(0x1F, 0x03, 0x1F, 0x0F);
    poke(0x8000, 1);
    poke(0x8000, 0);  // two bits into the next load
    const Cartridge live = g_cart;
    EXPECT_TRUE(cart_state_fits(live));

    struct Case {
        const char* what;
        void (*spoil)(Cartridge&);
    };
    const Case cases[] = {
        {"shift", [](Cartridge& c) { c.regs.shift = 0x20; }},
        {"shift count", [](Cartridge& c) { c.regs.shift_count = 5; }},
        {"ctrl", [](Cartridge& c) { c.regs.ctrl = 0x20; }},
        {"chr0", [](Cartridge& c) { c.regs.chr0 = 0x20; }},
        {"chr1", [](Cartridge& c) { c.regs.chr1 = 0x80; }},
        {"prg", [](Cartridge& c) { c.regs.prg = 0xFF; }},
        {"a12", [](Cartridge& c) { c.regs.a12 = 2; }},
        {"reset marker", [](Cartridge& c) { c.regs.reset_marker = 0; }},
        {"prg slot past the ROM", [](Cartridge& c) { c.prg_off[7] = c.prg_banks * 4096; }},
        {"chr slot inside a bank", [](Cartridge& c) { c.chr_off[0] += 1; }},
        {"another board", [](Cartridge& c) { c.board = 155; }},
        {"mirroring", [](Cartridge& c) { c.mirroring = 4; }},
    };
    for (const Case& k : cases) {
        Cartridge saved = live;
        k.spoil(saved);
        EXPECT_FALSE(cart_state_fits(saved)) << k.what;
    }
}

}  // namespace
