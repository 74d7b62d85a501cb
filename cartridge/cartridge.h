// The running cartridge: the Cartridge record with its bank slots, work RAM
// and board registers, the buffers and board table beside it, and the
// interface through which the CPU bus and the PPU reach it. What the loader
// accepts is image.h's; how a board behaves is its own table of callbacks.
//
// The Cartridge record is stored byte for byte in a save state, so it holds
// plain data only and its layout is checked at compile time. Everything a
// state must not hold (buffer addresses, the board table) lives in
// g_cart_buffers.
#pragma once

#include <cstddef>

#include "base/types.h"
#include "cartridge/image.h"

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

struct Cartridge {
    u64 reserved000;  // always 0: the PRG buffer is g_cart_buffers.prg_rom
    u32 prg_size;
    u32 prg_banks;    // buffer size / 4096
    u64 reserved010;  // always 0: the CHR buffer is g_cart_buffers.chr
    u32 chr_size;
    u32 chr_banks;    // buffer size / 1024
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
static_assert(sizeof(Cartridge) == 133720);
static_assert(offsetof(Cartridge, reserved000) == 0x000 && offsetof(Cartridge, prg_size) == 0x008 &&
              offsetof(Cartridge, prg_banks) == 0x00C && offsetof(Cartridge, reserved010) == 0x010 &&
              offsetof(Cartridge, chr_size) == 0x018 && offsetof(Cartridge, chr_banks) == 0x01C &&
              offsetof(Cartridge, chr_is_ram) == 0x020 && offsetof(Cartridge, chr_ram_offset) == 0x024 &&
              offsetof(Cartridge, chr_ram_size) == 0x028 && offsetof(Cartridge, chr_writable) == 0x02C &&
              offsetof(Cartridge, reserved34) == 0x034 && offsetof(Cartridge, prg_off) == 0x038 &&
              offsetof(Cartridge, chr_off) == 0x058 && offsetof(Cartridge, info) == 0x078 &&
              offsetof(Cartridge, reserved_blocks) == 0x0A8 && offsetof(Cartridge, reserved2e8) == 0x2E8 &&
              offsetof(Cartridge, reserved3b8) == 0x3B8 && offsetof(Cartridge, wram_size) == 0x7B8 &&
              offsetof(Cartridge, wram_bank) == 0x7BC && offsetof(Cartridge, board) == 0x7C0 &&
              offsetof(Cartridge, mirroring) == 0x7C2 && offsetof(Cartridge, watches_ppu_bus) == 0x7C3 &&
              offsetof(Cartridge, prg_ram) == 0x7C6 && offsetof(Cartridge, wram_mapped) == 0x207C6 &&
              offsetof(Cartridge, wram_readable) == 0x207C7 && offsetof(Cartridge, wram_writable) == 0x207C8 &&
              offsetof(Cartridge, regs) == 0x207D0);

// What a board does beyond the generic cartridge, as optional callbacks
// chosen once at load. A null slot is the generic behaviour: the banking
// cart_reset leaves in place, $8000-$FFFF writes ignored, no IRQ, no
// interest in the PPU's address bus.
struct Board {
    // Power-on state of the board's registers and slots, after the generic reset.
    void (*power_on)();
    // A CPU write to $8000-$FFFF in CPU cycle `cycle` (counted from power-on).
    void (*cpu_write)(u16 addr, u8 value, u64 cycle);
    // A PPU address-bus value whose A12 differs from regs.a12. A board with
    // this slot watches the bus (Cartridge::watches_ppu_bus).
    void (*ppu_bus)(u16 addr);
    // The cartridge's IRQ output.
    bool (*irq)();
    // Whether PPU fetches can change what the CPU sees of the cartridge now
    // (asked only of boards that watch the bus).
    bool (*ppu_bus_reaches_cpu)();
    u32 flags;  // BoardFlag
};

enum BoardFlag : u32 {
    // The CPU-budget enhancement (extra idle lines after line 240) is allowed.
    kBoardExtraScanlines = 1u << 0,
    // The board's reaction to the PPU bus depends only on the level A12 came
    // to last, not on how often it changed on the way: a run of fetches with
    // no CPU access in between may tell it only the run's last address.
    kBoardBusLevelOnly = 1u << 1,
};

// The loaded cartridge's parts that a save state never holds.
struct CartridgeBuffers {
    u8* prg_rom;         // prg_banks * 4096 bytes
    u8* chr;             // chr_banks * 1024 bytes, then any CHR RAM beside a CHR ROM
    const Board* board;  // never null
};

// The one cartridge of the process.
extern Cartridge g_cart;
extern CartridgeBuffers g_cart_buffers;

// ---------------------------------------------------------------------------
// Loading.

// Describes, checks (cart_image_accepted) and installs an image, then resets
// the board. On failure the loaded cartridge stays as it was.
bool cart_load_image(const u8* bytes, size_t length);
// The board table for a board number (the generic board when the number has
// no behaviour of its own here).
const Board* cart_board_for(u16 board);
// Whether a saved cartridge record describes the loaded cartridge and holds
// only what its board could have produced: every bank slot inside the
// buffers (the slots are used as offsets without further checks while the
// machine runs), flags 0 or 1, the register block within its widths.
bool cart_state_fits(const Cartridge& saved);
u32 cart_prg_hash();
bool cart_is_nes2_pal();
void cart_reset();

// ---------------------------------------------------------------------------
// CPU side. $8000-$FFFF reads are resolved by the bus through prg_off.
struct CartRead {
    bool driven;
    u8 value;
};
CartRead cart_cpu_read(u16 addr);                     // $4020-$7FFF
void cart_cpu_write(u16 addr, u8 value, u64 cycle);  // $4020-$FFFF, in CPU cycle `cycle`

inline u8 cart_prg_read(u16 addr) {
    return g_cart_buffers.prg_rom[g_cart.prg_off[(addr >> 12) & 7] + (addr & 0xFFF)];
}

// Sampled once per CPU cycle.
inline bool cart_board_irq() {
    const Board& b = *g_cart_buffers.board;
    return b.irq && b.irq();
}

// Side-effect-free read of the cartridge's part of CPU space: $8000-$FFFF
// through prg_off, $6000-$7FFF through the work-RAM window whenever it has
// RAM (whatever wram_readable says); false elsewhere.
bool cart_cpu_peek(u16 addr, u8* out);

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

// Pattern tables, $0000-$1FFF.
[[gnu::always_inline]] inline u8 cart_ppu_read(u16 addr) { return g_cart_buffers.chr[cart_chr_index(addr)]; }

inline void cart_ppu_write(u16 addr, u8 value) {
    if (g_cart.chr_writable[(addr >> 10) & 7]) g_cart_buffers.chr[cart_chr_index(addr)] = value;
}

// Which 1 KiB page of the console's nametable RAM a nametable quadrant
// ($2000/$2400/$2800/$2C00 = 0..3) uses. Four-screen memory gives each
// quadrant its own page; otherwise the mirroring code picks one of two, one
// nibble per code: horizontal 0,0,1,1; vertical 0,1,0,1; one-screen lower
// 0,0,0,0; upper 1,1,1,1.
[[gnu::always_inline]] inline u32 cart_nametable_page(u32 quadrant) {
    if (g_cart.info.four_screen) return quadrant;
    return (0xF0ACu >> (((g_cart.mirroring & 3u) << 2) | quadrant)) & 1;
}

// The board's reaction to a change of PPU A12 (out of line).
void cart_board_ppu_bus(u16 addr);

// Told of every PPU address-bus value. The boards that watch the bus react
// to nothing but a change of A12, which they keep in regs.a12, so the common
// case of an unchanged A12 costs one compare here.
inline void cart_ppu_bus(u16 addr) {
    if (g_cart.watches_ppu_bus && ((addr >> 12) & 1) != g_cart.regs.a12) [[unlikely]]
        cart_board_ppu_bus(addr);
}

// Whether a run of PPU fetches must tell the board of every address (see
// kBoardBusLevelOnly); otherwise telling it the last one is the same.
inline bool cart_ppu_bus_every_fetch() {
    return g_cart.watches_ppu_bus && !(g_cart_buffers.board->flags & kBoardBusLevelOnly);
}

// Whether the PPU's fetches can change what the CPU sees of the cartridge.
inline bool cart_ppu_bus_reaches_cpu() {
    if (!g_cart.watches_ppu_bus) return false;
    const Board& b = *g_cart_buffers.board;
    return b.ppu_bus_reaches_cpu && b.ppu_bus_reaches_cpu();
}

// ---------------------------------------------------------------------------
// Work RAM and battery units.
struct WorkRam {
    u8* bytes;
    u32 size;
};
WorkRam cart_work_ram();

u32 cart_battery_size(int unit);
bool cart_battery_get(int unit, u8* buffer, u32 size);
bool cart_battery_put(int unit, const u8* bytes, u32 size);

// Whether the board allows extra post-render scanlines.
bool cart_accepts_extra_scanlines();
