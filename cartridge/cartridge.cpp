// Installation of an accepted image and the generic cartridge: bank slots,
// the $6000-$7FFF work-RAM window, mirroring and battery memory. A board's
// own behaviour comes from its table (cart_board_for), chosen at load.
#include "cartridge/cartridge.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/hash.h"
#include "cartridge/mmc1.h"

namespace {

// Before the first load the bus and the PPU still read through the slots;
// they see zeros here instead of following null references.
u8 s_empty_prg[4096];
u8 s_empty_chr[4096];

// The buffers of the loaded cartridge; g_cart_buffers holds raw references to them.
std::unique_ptr<u8[]> s_prg;
std::unique_ptr<u8[]> s_chr;

// Every board number without behaviour of its own runs as this one.
constexpr Board kGenericBoard = {
    .power_on = nullptr, .cpu_write = nullptr, .ppu_bus = nullptr, .irq = nullptr,
    .ppu_bus_reaches_cpu = nullptr, .flags = 0};
// MMC3 is accepted by the loader but not implemented: it runs as the generic
// board, and only the extra-scanline rule knows it.
constexpr Board kMmc3Board = {
    .power_on = nullptr, .cpu_write = nullptr, .ppu_bus = nullptr, .irq = nullptr,
    .ppu_bus_reaches_cpu = nullptr, .flags = kBoardExtraScanlines};

u64 pow2_at_least(u64 n) {
    u64 p = 1;
    while (p < n) p <<= 1;
    return p;
}

// A PRG size that is not a power of two is a board with several power-of-two
// chips, largest first (80 KiB = 64 + 16). The address lines above a smaller
// chip's own are not decoded, so that chip repeats through the rest of its
// part of the space. `len` bytes at `d` are in place; this fills up to `cap`.
void mirror_prg_padding(u8* d, u64 cap, u64 len) {
    if (len == 0 || len >= cap) return;
    const u64 p = pow2_at_least(len);
    if (p < cap) {
        mirror_prg_padding(d, p, len);
        for (u64 o = p; o < cap; o += p) std::memcpy(d + o, d, p);
        return;
    }
    const u64 half = cap / 2;  // the first chip fills the lower half
    mirror_prg_padding(d + half, half, len - half);
}

// The two 288-byte blocks of the record: 256 bytes of $FF, a u16 0, then 1, 1.
void fill_reserved_blocks(Cartridge& c) {
    for (auto& block : c.reserved_blocks) {
        std::memset(block, 0, sizeof block);
        std::memset(block, 0xFF, 256);
        block[258] = 1;
        block[259] = 1;
    }
}

void generic_banking(Cartridge& c) {
    for (u32 i = 0; i < 8; ++i) {
        c.prg_off[i] = (i & (c.prg_banks - 1)) * 4096;
        c.chr_off[i] = (i & (c.chr_banks - 1)) * 1024;
    }
}

// Unit 0's CHR part: the battery-backed CHR RAM after the volatile part.
u8* chr_battery_bytes() {
    return g_cart_buffers.chr + g_cart.chr_ram_offset + g_cart.info.chr_ram_size;
}

}  // namespace

Cartridge g_cart;
// Constant-initialised so that reads before the first load are harmless.
CartridgeBuffers g_cart_buffers = {.prg_rom = s_empty_prg, .chr = s_empty_chr, .board = &kGenericBoard};

const Board* cart_board_for(u16 board) {
    if (const Board* mmc1 = mmc1_board(board)) return mmc1;
    if (board == 4) return &kMmc3Board;
    return &kGenericBoard;
}

bool cart_state_fits(const Cartridge& saved) {
    const Cartridge& live = g_cart;
    if (saved.prg_size != live.prg_size || saved.prg_banks != live.prg_banks ||
        saved.chr_size != live.chr_size || saved.chr_banks != live.chr_banks ||
        saved.chr_is_ram != live.chr_is_ram || saved.chr_ram_offset != live.chr_ram_offset ||
        saved.chr_ram_size != live.chr_ram_size || saved.board != live.board ||
        saved.wram_size != live.wram_size || saved.watches_ppu_bus != live.watches_ppu_bus ||
        std::memcmp(&saved.info, &live.info, sizeof saved.info) != 0)
        return false;
    const u64 prg_bytes = static_cast<u64>(live.prg_banks) * 4096;
    const u64 chr_bytes = static_cast<u64>(live.chr_banks) * 1024;
    for (int i = 0; i < 8; ++i) {
        // Slots hold whole banks.
        if (saved.prg_off[i] % 4096 != 0 || saved.chr_off[i] % 1024 != 0) return false;
        if (static_cast<u64>(saved.prg_off[i]) + 4096 > prg_bytes) return false;
        if (!live.chr_is_ram && static_cast<u64>(saved.chr_off[i]) + 1024 > chr_bytes) return false;
    }
    if (saved.mirroring > 3) return false;
    if (saved.wram_mapped > 1 || saved.wram_readable > 1 || saved.wram_writable > 1) return false;
    // Work-RAM addresses are taken modulo its size.
    if ((saved.wram_mapped || saved.wram_readable || saved.wram_writable) && saved.wram_size == 0) return false;
    if (saved.wram_bank % 0x2000 != 0 || saved.wram_bank > 0x6000) return false;
    for (u8 w : saved.chr_writable)
        if (w > 1) return false;
    // The register block in MMC1's layout: five-bit registers filled by a
    // five-write shift, the count back at 0 after the fifth; A12's level; the
    // marker every reset sets.
    const BoardRegs& r = saved.regs;
    if (r.shift > 0x1F || r.shift_count > 4 || r.ctrl > 0x1F || r.chr0 > 0x1F || r.chr1 > 0x1F || r.prg > 0x1F ||
        r.a12 > 1 || r.reset_marker != 1)
        return false;
    return true;
}

bool cart_load_image(const u8* bytes, size_t length) {
    CartridgeInfo info;
    if (!cart_describe_image(bytes, length, &info) || !cart_image_accepted(info)) return false;

    const u64 chr_ram = u64(info.chr_ram_size) + info.chr_nvram_size;
    const u64 prg_buf = pow2_at_least(info.prg_rom_size < 2 ? 2 : info.prg_rom_size);
    const u64 chr_bytes = info.chr_rom_size ? info.chr_rom_size : chr_ram;
    const u64 chr_pow2 = pow2_at_least(chr_bytes < 4096 ? 4096 : chr_bytes);
    const bool coexist = info.chr_rom_size != 0 && chr_ram != 0;
    const u64 chr_buf = chr_pow2 + (coexist ? chr_ram : 0);

    std::unique_ptr<u8[]> prg(new (std::nothrow) u8[prg_buf]());
    std::unique_ptr<u8[]> chr(new (std::nothrow) u8[chr_buf]());
    if (!prg || !chr) return false;
    const u8* data = bytes + info.data_offset;
    std::memcpy(prg.get(), data, info.prg_rom_size);
    mirror_prg_padding(prg.get(), prg_buf, info.prg_rom_size);
    std::memcpy(chr.get(), data + info.prg_rom_size, info.chr_rom_size);

    s_prg = std::move(prg);
    s_chr = std::move(chr);
    g_cart_buffers = {.prg_rom = s_prg.get(), .chr = s_chr.get(), .board = cart_board_for(info.mapper)};
    Cartridge& c = g_cart;
    std::memset(&c, 0, sizeof c);
    c.prg_size = info.prg_rom_size;
    c.prg_banks = static_cast<u32>(prg_buf / 4096);
    c.chr_size = static_cast<u32>(chr_bytes);
    c.chr_banks = static_cast<u32>(chr_pow2 / 1024);
    c.chr_is_ram = info.chr_rom_size == 0;
    c.chr_ram_offset = coexist ? static_cast<u32>(chr_pow2) : 0;
    c.chr_ram_size = static_cast<u32>(chr_ram);
    c.info = info;
    c.board = info.mapper;
    c.wram_size = info.prg_ram_size + info.prg_nvram_size;
    c.mirroring = info.vertical ? kMirrorVertical : kMirrorHorizontal;
    fill_reserved_blocks(c);
    cart_reset();
    return true;
}

void cart_reset() {
    Cartridge& c = g_cart;
    CartridgeBuffers& buffers = g_cart_buffers;
    if (c.prg_banks == 0 || c.chr_banks == 0 || !buffers.prg_rom || !buffers.chr) {
        // Nothing loaded: every slot reads the zero buffers.
        if (!buffers.prg_rom) buffers.prg_rom = s_empty_prg;
        if (!buffers.chr) buffers.chr = s_empty_chr;
        std::memset(c.prg_off, 0, sizeof c.prg_off);
        std::memset(c.chr_off, 0, sizeof c.chr_off);
        return;
    }
    std::memset(&c.regs, 0, sizeof c.regs);
    c.regs.reset_marker = 1;
    std::memset(c.prg_off, 0, sizeof c.prg_off);
    std::memset(c.chr_off, 0, sizeof c.chr_off);
    std::memset(c.chr_writable, c.chr_is_ram, sizeof c.chr_writable);
    const Board& board = *buffers.board;
    c.watches_ppu_bus = board.ppu_bus != nullptr;
    c.wram_bank = 0;
    c.mirroring = c.info.vertical ? kMirrorVertical : kMirrorHorizontal;
    const u8 wram = c.wram_size != 0;
    c.wram_mapped = c.wram_readable = c.wram_writable = wram;
    // Battery-backed RAM keeps its contents across power cycles.
    if (c.info.prg_nvram_size != 0)
        std::memset(c.prg_ram, 0, c.info.prg_ram_size);
    else
        std::memset(c.prg_ram, 0, sizeof c.prg_ram);
    generic_banking(c);
    if (board.power_on) board.power_on();
}

u32 cart_prg_hash() { return fnv1a_bytes(g_cart_buffers.prg_rom, g_cart.prg_size); }

bool cart_is_nes2_pal() { return g_cart.info.nes2 && g_cart.info.timing == 1; }

// ---------------------------------------------------------------------------
// CPU side.

namespace {

// Index into prg_ram of a $6000-$7FFF address, or -1 when the window has no RAM.
inline long wram_index(u16 addr) {
    const Cartridge& c = g_cart;
    if (!c.wram_mapped || c.wram_size == 0) return -1;
    return static_cast<long>(((addr & 0x1FFFu) + c.wram_bank) % c.wram_size);
}

}  // namespace

CartRead cart_cpu_read(u16 addr) {
    if (addr >= 0x6000 && addr < 0x8000 && g_cart.wram_readable) {
        const long i = wram_index(addr);
        if (i >= 0) return {true, g_cart.prg_ram[i]};
    }
    return {false, 0};
}

void cart_cpu_write(u16 addr, u8 value, u64 cycle) {
    if (addr >= 0x8000) {
        const Board& board = *g_cart_buffers.board;
        if (board.cpu_write) board.cpu_write(addr, value, cycle);
        return;
    }
    if (addr >= 0x6000 && g_cart.wram_writable) {
        const long i = wram_index(addr);
        if (i >= 0) g_cart.prg_ram[i] = value;
    }
}

void cart_board_ppu_bus(u16 addr) {
    const Board& board = *g_cart_buffers.board;
    if (board.ppu_bus) board.ppu_bus(addr);
}

bool cart_cpu_peek(u16 addr, u8* out) {
    if (addr >= 0x8000) {
        *out = cart_prg_read(addr);
        return true;
    }
    if (addr >= 0x6000) {
        const long i = wram_index(addr);
        if (i < 0) return false;
        *out = g_cart.prg_ram[i];
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Work RAM and battery units.

WorkRam cart_work_ram() {
    if (!g_cart.wram_mapped) return {nullptr, 0};
    return {g_cart.prg_ram, g_cart.wram_size};
}

u32 cart_battery_size(int unit) {
    if (unit != 0) return 0;
    return g_cart.info.prg_nvram_size + g_cart.info.chr_nvram_size;
}

bool cart_battery_get(int unit, u8* buffer, u32 size) {
    if (size != cart_battery_size(unit)) return false;
    if (size == 0) return true;
    if (!buffer) return false;
    const u32 prg_part = g_cart.info.prg_nvram_size;
    std::memcpy(buffer, g_cart.prg_ram + g_cart.info.prg_ram_size, prg_part);
    std::memcpy(buffer + prg_part, chr_battery_bytes(), g_cart.info.chr_nvram_size);
    return true;
}

bool cart_battery_put(int unit, const u8* bytes, u32 size) {
    if (size != cart_battery_size(unit)) return false;
    if (size == 0) return true;
    if (!bytes) return false;
    const u32 prg_part = g_cart.info.prg_nvram_size;
    std::memcpy(g_cart.prg_ram + g_cart.info.prg_ram_size, bytes, prg_part);
    std::memcpy(chr_battery_bytes(), bytes + prg_part, g_cart.info.chr_nvram_size);
    return true;
}

bool cart_accepts_extra_scanlines() { return (g_cart_buffers.board->flags & kBoardExtraScanlines) != 0; }
