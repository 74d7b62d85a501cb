// The built-in game database: per-dump corrections of board, submapper,
// mirroring and RAM sizes, keyed by the CRC-32 of PRG + CHR ROM.
#pragma once

#include <cstddef>

#include "base/types.h"

#pragma pack(push, 1)
struct GameDatabaseEntry {
    u32 crc32;
    u16 mapper;
    u16 header_mapper;
    u8 submapper;
    u8 mirroring;  // 0 keep the header's, 1 horizontal, 2 vertical
    u8 has_ram_sizes;
    u8 reserved11;
    u16 prg_ram_size;
    u16 prg_nvram_size;
    u8 four_screen;
    u8 reserved17[3];
    u32 prg_rom_size;
    u32 chr_rom_size;
};
#pragma pack(pop)
static_assert(sizeof(GameDatabaseEntry) == 28);

// The records in table order (the terminating zero word is not counted).
const GameDatabaseEntry* game_db_entries(size_t* count);
