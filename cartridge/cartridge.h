// The cartridge: image decoding (iNES / NES 2.0), the loaded Cartridge record
// with its bank slots and work RAM, and the board interface through which the
// CPU bus and the PPU reach it. The record is stored byte for byte in a save
// state, so its layout is checked at compile time.
#pragma once

#include <cstddef>

#include "machine/machine.h"
#include "base/types.h"

struct CartridgeInfo {
    u32 prg_rom_size;
    u32 chr_rom_size;
    u32 prg_ram_size;
    u32 prg_nvram_size;
    u32 chr_ram_size;
    u32 chr_nvram_size;
    u16 mapper;
    u8 submapper;
    u8 nes2;
    u8 four_screen;
    u8 vertical;
    u8 battery;
    u8 trainer;
    u8 timing;   // 0 NTSC, 1 PAL, 2 multi-region, 3 Dendy
    u8 console;
    u8 reserved[6];
    u64 data_offset;
};
static_assert(sizeof(CartridgeInfo) == 48);
static_assert(offsetof(CartridgeInfo, mapper) == 24 && offsetof(CartridgeInfo, submapper) == 26 &&
              offsetof(CartridgeInfo, console) == 33 && offsetof(CartridgeInfo, data_offset) == 40);

// Mirroring codes.
enum Mirroring : u8 {
    kMirrorHorizontal = 0,  // page = PPU A11
    kMirrorVertical = 1,    // page = PPU A10
    kMirrorSingleLower = 2,
    kMirrorSingleUpper = 3,
};

// The board register block (648 bytes), in MMC1's layout.
struct BoardRegs {
    u8 shift;
    u8 shift_count;
    u8 ctrl;
    u8 chr0;
    u8 chr1;
    u8 prg;
    u8 reserved6[2];
    u64 last_write_cycle;
    u8 reserved16[16];
    u8 a12;
    u8 reserved33[523];
    u32 reset_marker;  // set to 1 by every reset
    u8 reserved560[88];
};
static_assert(sizeof(BoardRegs) == 648);
static_assert(offsetof(BoardRegs, last_write_cycle) == 8 && offsetof(BoardRegs, a12) == 32 &&
              offsetof(BoardRegs, reset_marker) == 556);

constexpr u32 kPrgRamMax = 131072;

struct Cartridge {
    u8* prg_rom;  // PRG buffer (zero in a save state)
    u32 prg_size;
    u32 prg_banks;  // buffer size / 4096
    u8* chr;        // CHR buffer (zero in a save state)
    u32 chr_size;
    u32 chr_banks;  // buffer size / 1024
    u8 chr_is_ram;
    u8 reserved21[3];
    u32 chr_ram_offset;
    u32 chr_ram_size;
    u8 chr_writable[8];
    u8 reserved34[4];
    u32 prg_off[8];  // CPU slots $8000-$FFFF, 4 KiB each
    u32 chr_off[8];  // PPU slots $0000-$1FFF, 1 KiB each
    CartridgeInfo info;
    u8 reserved_blocks[2][288];
    u8 reserved2e8[208];
    u8 reserved3b8[1024];
    u32 wram_size;
    u32 wram_bank;
    u16 board;
    u8 mirroring;
    u8 watches_ppu_bus;
    u8 reserved7c4[2];
    u8 prg_ram[kPrgRamMax];  // volatile part first, battery part after it
    u8 wram_mapped;
    u8 wram_readable;
    u8 wram_writable;
    u8 reserved207c9[7];
    BoardRegs regs;
};
static_assert(sizeof(void*) == 8, "the cartridge record stores 8-byte buffer references");
static_assert(sizeof(Cartridge) == 133720);
static_assert(offsetof(Cartridge, prg_size) == 0x008 && offsetof(Cartridge, prg_banks) == 0x00C &&
              offsetof(Cartridge, chr) == 0x010 && offsetof(Cartridge, chr_size) == 0x018 &&
              offsetof(Cartridge, chr_banks) == 0x01C && offsetof(Cartridge, chr_is_ram) == 0x020 &&
              offsetof(Cartridge, chr_ram_offset) == 0x024 && offsetof(Cartridge, chr_ram_size) == 0x028 &&
              offsetof(Cartridge, chr_writable) == 0x02C && offsetof(Cartridge, reserved34) == 0x034 &&
              offsetof(Cartridge, prg_off) == 0x038 && offsetof(Cartridge, chr_off) == 0x058 &&
              offsetof(Cartridge, info) == 0x078 && offsetof(Cartridge, reserved_blocks) == 0x0A8 &&
              offsetof(Cartridge, reserved2e8) == 0x2E8 && offsetof(Cartridge, reserved3b8) == 0x3B8 &&
              offsetof(Cartridge, wram_size) == 0x7B8 && offsetof(Cartridge, wram_bank) == 0x7BC &&
              offsetof(Cartridge, board) == 0x7C0 && offsetof(Cartridge, mirroring) == 0x7C2 &&
              offsetof(Cartridge, watches_ppu_bus) == 0x7C3 && offsetof(Cartridge, prg_ram) == 0x7C6 &&
              offsetof(Cartridge, wram_mapped) == 0x207C6 && offsetof(Cartridge, wram_readable) == 0x207C7 &&
              offsetof(Cartridge, wram_writable) == 0x207C8 && offsetof(Cartridge, regs) == 0x207D0);

// The one cartridge of the process.
extern Cartridge g_cart;

// ---------------------------------------------------------------------------
// Loading and description.
bool cart_describe_image(const u8* bytes, size_t length, CartridgeInfo* out);
bool cart_load_image(const u8* bytes, size_t length);
u32 cart_prg_hash();
bool cart_is_nes2_pal();
void cart_reset();

// ---------------------------------------------------------------------------
// CPU side. $8000-$FFFF reads are resolved by the bus through prg_off.
struct CartRead {
    bool driven;
    u8 value;
};
CartRead cart_cpu_read(u16 addr);          // $4020-$7FFF
void cart_cpu_write(u16 addr, u8 value);  // $4020-$FFFF
bool cart_board_irq();

inline u8 cart_prg_read(u16 addr) {
    return g_cart.prg_rom[g_cart.prg_off[(addr >> 12) & 7] + (addr & 0xFFF)];
}

// ---------------------------------------------------------------------------
// PPU side. The PPU reaches these on every fetch, so they are inline.

// CHR buffer index of a pattern address: the slot offset plus the address
// within the 1 KiB slot. CHR RAM smaller than its power-of-two buffer (2 KiB,
// or 8 KiB + 2 KiB) repeats, hence the modulo; it is never taken when the RAM
// fills its buffer.
[[gnu::always_inline]] inline u32 cart_chr_index(u16 addr) {
    u32 i = g_cart.chr_off[(addr >> 10) & 7] | (addr & 0x3FFu);
    if (g_cart.chr_is_ram && i >= g_cart.chr_size && g_cart.chr_size != 0) [[unlikely]]
        i %= g_cart.chr_size;
    return i;
}

// Nametable RAM byte of a $2000-$3EFF address. The page of each of the four
// 1 KiB quadrants per mirroring code, one nibble per code:
// horizontal 0,0,1,1; vertical 0,1,0,1; one-screen lower 0,0,0,0; upper 1,1,1,1.
[[gnu::always_inline]] inline u8* cart_nametable_byte(u16 addr) {
    u8* nt = g_machine.ppu.nametable;
    if (g_cart.info.four_screen) return nt + (addr & 0xFFFu);
    const u32 quadrant = (addr >> 10) & 3;
    const u32 page = (0xF0ACu >> (((g_cart.mirroring & 3u) << 2) | quadrant)) & 1;
    return nt + ((page << 10) | (addr & 0x3FFu));
}

// $0000-$3EFF: pattern tables and nametables ($3F00 and up read the nametable
// byte under the palette).
[[gnu::always_inline]] inline u8 cart_ppu_read(u16 addr) {
    addr &= 0x3FFF;
    if (addr < 0x2000) return g_cart.chr[cart_chr_index(addr)];
    return *cart_nametable_byte(addr);
}

inline void cart_ppu_write(u16 addr, u8 value) {
    addr &= 0x3FFF;
    if (addr < 0x2000) {
        if (g_cart.chr_writable[(addr >> 10) & 7]) g_cart.chr[cart_chr_index(addr)] = value;
        return;
    }
    *cart_nametable_byte(addr) = value;
}

// The board's reaction to a change of PPU A12 (out of line).
void cart_board_ppu_bus(u16 addr);

// Told of every PPU address-bus value. The only boards that watch the bus
// (MMC1) react to nothing but a change of A12, which they keep in regs.a12, so
// the common case of an unchanged A12 costs one compare here.
inline void cart_ppu_bus(u16 addr) {
    if (g_cart.watches_ppu_bus && ((addr >> 12) & 1) != g_cart.regs.a12) [[unlikely]]
        cart_board_ppu_bus(addr);
}

// Whether the PPU's fetches can change what the CPU sees of the cartridge:
// MMC1 with 4 KiB CHR banks routes the CHR register in use (chosen by A12) to
// PRG and work-RAM lines, which matters only when the two registers differ.
inline bool cart_ppu_bus_reaches_cpu() {
    return g_cart.watches_ppu_bus && (g_cart.regs.ctrl & 0x10) && g_cart.regs.chr0 != g_cart.regs.chr1;
}

// ---------------------------------------------------------------------------
// Work RAM and tools.
struct WorkRam {
    u8* bytes;
    u32 size;
};
WorkRam cart_work_ram();
bool cart_peek(u16 addr, u8* out);

// Battery units.
u32 cart_battery_size(int unit);
bool cart_battery_get(int unit, u8* buffer, u32 size);
bool cart_battery_put(int unit, const u8* bytes, u32 size);

// Boards that accept extra post-render scanlines.
bool cart_accepts_extra_scanlines();
