// Database records. No compatibility data for released games is included;
// the records below describe the synthetic dumps that the cartridge tests
// build. Their PRG+CHR bytes are: byte i = (i * 7 + (i >> 8) * 13 + seed) mod 256.
#include "cartridge/game_db_data.h"

#define DB_U16(v) static_cast<u8>((v) & 0xFF), static_cast<u8>(((v) >> 8) & 0xFF)
#define DB_U32(v) DB_U16((v) & 0xFFFF), DB_U16(((v) >> 16) & 0xFFFF)

// clang-format off
// crc32, mapper, header_mapper, submapper, mirroring, has_ram_sizes, 0,
// prg_ram_size, prg_nvram_size, four_screen, 0, 0, 0, prg_rom_size, chr_rom_size
extern const u8 kGameDatabaseImage[] = {
    // Seed $11, 16 KiB PRG + 8 KiB CHR: an iNES board 0 header that is really
    // board 1 with vertical mirroring and 8 KiB of battery RAM.
    DB_U32(0xE4FD40D8u), DB_U16(1), DB_U16(0), 0, 2, 1, 0, DB_U16(0), DB_U16(8192), 0, 0, 0, 0,
    DB_U32(16384), DB_U32(8192),
    // Seed $22, 16 KiB PRG + 8 KiB CHR: a dump whose header claims 16 KiB of CHR.
    DB_U32(0x21A54B29u), DB_U16(0), DB_U16(0), 0, 0, 0, 0, DB_U16(0), DB_U16(0), 0, 0, 0, 0,
    DB_U32(16384), DB_U32(8192),
    // Seed $33, 32 KiB PRG + 8 KiB CHR: board 210, submapper 1, horizontal
    // mirroring, 8 KiB of battery RAM.
    DB_U32(0xEE383C85u), DB_U16(210), DB_U16(210), 1, 1, 1, 0, DB_U16(0), DB_U16(8192), 0, 0, 0, 0,
    DB_U32(32768), DB_U32(8192),
    // End of table.
    0, 0, 0, 0,
};
// clang-format on

static_assert(sizeof kGameDatabaseImage >= 4 && (sizeof kGameDatabaseImage - 4) % 28 == 0,
              "records are 28 bytes, then four zero bytes");

const size_t kGameDatabaseImageSize = sizeof kGameDatabaseImage;
