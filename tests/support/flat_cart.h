// A flat test cartridge without a loader: PRG and CHR buffers owned by the
// test, installed as a plain NROM-like board (the generic board, no work RAM,
// horizontal mirroring). PRG shows linearly over $8000-$FFFF and CHR over the
// pattern tables; a buffer of fewer than eight units repeats. The generic
// reset of machine_power_on computes the same slots, so the mapping survives
// power-on.
#pragma once

#include <cstring>

#include "cartridge/cartridge.h"

enum class FlatChr : u8 { Rom, Ram };

// prg_size: a power of two from 4 KiB; chr_size: a power of two from 1 KiB.
// CHR RAM is writable from the PPU and is stored in a save state's CHR RAM
// section; the record describes the buffers as a loaded image would.
inline void install_flat_cart(u8* prg, u32 prg_size, u8* chr, u32 chr_size, FlatChr chr_kind) {
    const bool ram = chr_kind == FlatChr::Ram;
    g_cart_buffers = {.prg_rom = prg, .chr = chr, .board = cart_board_for(0)};
    Cartridge& c = g_cart;
    std::memset(&c, 0, sizeof c);
    c.prg_size = prg_size;
    c.prg_banks = prg_size / 4096;
    c.chr_size = chr_size;
    c.chr_banks = chr_size / 1024;
    c.chr_is_ram = ram;
    c.chr_ram_size = ram ? chr_size : 0;
    c.info.prg_rom_size = prg_size;
    (ram ? c.info.chr_ram_size : c.info.chr_rom_size) = chr_size;
    c.info.data_offset = 16;
    for (u32 i = 0; i < 8; ++i) {
        c.prg_off[i] = (i % c.prg_banks) * 4096;
        c.chr_off[i] = (i % c.chr_banks) * 1024;
        c.chr_writable[i] = ram;
    }
}
