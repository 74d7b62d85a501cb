// The game database, decoded once from its stored form (28-byte little-endian
// records ending in four zero bytes) into GameDatabaseEntry rows.
#include "cartridge/game_db.h"

#include <vector>

#include "cartridge/game_db_data.h"

namespace {

u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
u32 le32(const u8* p) { return static_cast<u32>(le16(p) | u32(le16(p + 2)) << 16); }

std::vector<GameDatabaseEntry> decode_table(const u8* image, size_t size) {
    std::vector<GameDatabaseEntry> rows;
    // A table that does not end in its zero word is treated as empty.
    if (size < 4 || (size - 4) % 28 != 0 || le32(image + size - 4) != 0) return rows;
    rows.reserve((size - 4) / 28);
    for (size_t at = 0; at + 4 < size; at += 28) {
        const u8* p = image + at;
        GameDatabaseEntry e{};
        e.crc32 = le32(p);
        e.mapper = le16(p + 4);
        e.header_mapper = le16(p + 6);
        e.submapper = p[8];
        e.mirroring = p[9];
        e.has_ram_sizes = p[10];
        e.reserved11 = p[11];
        e.prg_ram_size = le16(p + 12);
        e.prg_nvram_size = le16(p + 14);
        e.four_screen = p[16];
        e.reserved17[0] = p[17];
        e.reserved17[1] = p[18];
        e.reserved17[2] = p[19];
        e.prg_rom_size = le32(p + 20);
        e.chr_rom_size = le32(p + 24);
        rows.push_back(e);
    }
    return rows;
}

}  // namespace

const GameDatabaseEntry* game_db_entries(size_t* count) {
    static const std::vector<GameDatabaseEntry> rows = decode_table(kGameDatabaseImage, kGameDatabaseImageSize);
    *count = rows.size();
    return rows.empty() ? nullptr : rows.data();
}
