// Cartridge images (iNES and NES 2.0): what an image says, corrected by the
// game database, and whether the loader accepts it. Accepting is not
// implementing: the loader takes many board numbers whose behaviour this
// system does not have (cartridge.cpp installs the running board).
#pragma once

#include <cstddef>

#include "base/types.h"

// The decoded description of an image. It is kept inside the saved cartridge
// record, so its layout is a stored format.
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

// The most PRG RAM (volatile and battery-backed together) an accepted image has.
constexpr u32 kPrgRamMax = 131072;

// Header decoding, iNES defaults, size recovery and correction by the game
// database, and the size checks; no validation. False for a header or size
// error. `out` may be null.
bool cart_describe_image(const u8* bytes, size_t length, CartridgeInfo* out);

// Whether the loader accepts a described image: a supported board number,
// console and timing it can run, and the RAM and ROM sizes each board allows.
bool cart_image_accepted(const CartridgeInfo& info);
