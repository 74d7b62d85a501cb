// Image decoding (iNES and NES 2.0), database correction and validation: the
// rules of what the loader accepts, kept apart from the boards it runs.
#include "cartridge/image.h"

#include "base/hash.h"
#include "cartridge/game_db.h"

namespace {

constexpr u32 KiB = 1024;

// ---------------------------------------------------------------------------
// Header decoding.

// A NES 2.0 ROM size from its LSB byte and MSB nibble; nibble $F selects the
// exponent-multiplier form (2M+1) * 2^E.
bool nes2_rom_size(u8 lsb, u8 msb, u64 unit, u64* out) {
    // The first test caps E at 26, so the shift cannot overflow 64 bits, and the second caps the
    // result at 64 MiB. For example, lsb $35 gives M = 1 and E = 13, so 3 << 13 = 24576 bytes; lsb
    // 107 passes the first test but 7 << 26 fails the second. This form gives bytes directly and
    // ignores `unit`.
    if (msb == 0xF) {
        if (lsb > 107) return false;
        const u64 size = (2ull * (lsb & 3) + 1) << (lsb >> 2);
        if (size > 0x4000000) return false;
        *out = size;
        return true;
    }
    *out = (u64(msb) * 256 + lsb) * unit;
    // With msb at most 14 the plain form peaks at 3839 units, just under 64 MiB of PRG, so sizes
    // of either form fit the u32 fields they are later cast to.
    return true;
}

// A zero nibble means no RAM, not 64 bytes; nibble 7 gives 64 << 7 = 8192.
u32 nes2_ram_size(u8 nibble) { return nibble ? 64u << nibble : 0; }

// iNES carries no RAM sizes: the board number decides the PRG RAM amount, with
// header byte 8 as a count of 8 KiB units where the board honours it.
void apply_ines_defaults(CartridgeInfo& info, u8 b8) {
    const bool battery = info.battery;
    const u32 units = b8 * 8192u;
    u32 amount = 0;
    bool always_battery = false;
    // Board 34 tests chr_rom_size here, so the caller must store the header's CHR size before
    // calling.
    switch (info.mapper) {
        case 1:
        case 155:
            amount = b8 ? units : 32768;
            break;
        case 5:
            amount = b8 ? units : 65536;
            break;
        case 4: case 10: case 21: case 23: case 24: case 25: case 26:
        case 68: case 69: case 73: case 85: case 118:
            amount = b8 ? units : 8192;
            break;
        case 18:
        case 19:
        case 206:
            amount = b8 ? units : (battery ? 8192 : 0);
            break;
        case 210:
            // Without the battery flag this board gets no RAM even when byte 8 is set, which
            // agrees with the submapper 2 that describe falls back to for it.
            amount = battery ? (b8 ? units : 8192) : 0;
            break;
        case 34:
            amount = b8 ? units : (info.chr_rom_size > 8192 ? 8192 : 0);
            break;
        case 80:
        case 207:
            amount = 128;
            break;
        case 82:
            amount = 5120;
            break;
        case 16:
            amount = battery ? 256 : 0;
            break;
        case 157:
            amount = battery ? 128 : 0;
            break;
        case 153:
            amount = 8192;
            // Boards 153 and 159 get battery RAM even when the header's battery bit is clear,
            // because accepted demands a nonzero prg_nvram_size and no volatile RAM for both.
            always_battery = true;
            break;
        case 159:
            amount = 128;
            always_battery = true;
            break;
        default:
            amount = units;
            break;
    }
    // The whole amount goes to one of the two fields; the other keeps the zero that describe gave
    // it.
    if (battery || always_battery)
        info.prg_nvram_size = amount;
    else
        info.prg_ram_size = amount;

    // Most boards must end up with either CHR ROM or CHR RAM, as accepted refuses both or neither.
    // Boards 77 and 119 carry both, so they get 8 KiB of RAM beside their ROM.
    if (info.chr_rom_size == 0)
        info.chr_ram_size = info.mapper == 13 ? 16384 : info.mapper == 96 ? 32768 : 8192;
    else if (info.mapper == 77 || info.mapper == 119)
        info.chr_ram_size = 8192;
    if (info.mapper == 77) info.four_screen = 1;
}

// Matching either board number lets a record apply to a dump with the wrong header and also to one
// whose header already names the corrected board.
bool record_selects(const GameDatabaseEntry& e, u32 crc, u16 board) {
    return e.crc32 == crc && (e.mapper == board || e.header_mapper == board);
}

// Everything cart_describe_image does.
bool describe(const u8* bytes, size_t length, CartridgeInfo& info) {
    if (!bytes || length < 16) return false;
    if (bytes[0] != 'N' || bytes[1] != 'E' || bytes[2] != 'S' || bytes[3] != 0x1A) return false;

    // Clears every field, reserved bytes included, so whatever a header does not state reads as
    // zero below.
    info = {};
    const u8 f6 = bytes[6];
    const u8 f7 = bytes[7];
    const u8 b8 = bytes[8];
    info.vertical = f6 & 1;
    info.battery = (f6 >> 1) & 1;
    info.trainer = (f6 >> 2) & 1;
    info.four_screen = (f6 >> 3) & 1;
    info.console = f7 & 3;
    info.nes2 = (f7 & 0x0C) == 0x08;
    info.data_offset = info.trainer ? 528 : 16;
    // Byte 6 holds the low nibble of the board number and byte 7 the next: $20 and $D0 give $D2,
    // board 210. NES 2.0 adds bits 8-11 from byte 8, the only way to reach a number such as 552.
    u32 mapper = (f6 >> 4) | (f7 & 0xF0);

    u64 prg = 0;
    u64 chr = 0;
    if (info.nes2) {
        mapper |= u32(b8 & 0x0F) << 8;
        info.submapper = b8 >> 4;
        if (!nes2_rom_size(bytes[4], bytes[9] & 0x0F, 16384, &prg)) return false;
        if (!nes2_rom_size(bytes[5], bytes[9] >> 4, 8192, &chr)) return false;
        info.prg_ram_size = nes2_ram_size(bytes[10] & 0x0F);
        info.prg_nvram_size = nes2_ram_size(bytes[10] >> 4);
        info.chr_ram_size = nes2_ram_size(bytes[11] & 0x0F);
        info.chr_nvram_size = nes2_ram_size(bytes[11] >> 4);
        info.timing = bytes[12] & 3;
    }
    info.mapper = static_cast<u16>(mapper);
    if (!info.nes2) {
        prg = u64(bytes[4]) * 16384;
        chr = u64(bytes[5]) * 8192;
        info.chr_rom_size = static_cast<u32>(chr);
        apply_ines_defaults(info, b8);
    }
    // The length check must precede the subtraction below, which would wrap for a file with the
    // trainer bit set but fewer than 528 bytes.
    if (prg < 4096 || length < info.data_offset) return false;

    size_t db_count = 0;
    const GameDatabaseEntry* db = game_db_entries(&db_count);
    const u8* data = bytes + info.data_offset;
    const u64 remain = length - info.data_offset;

    // Dumps with a wrong CHR count in an iNES header are recognised by the CRC
    // of everything after the header.
    if (!info.nes2 && !info.trainer && remain != prg + chr && chr != 0 && db_count != 0) {
        const u32 crc = crc32_bytes(data, remain);
        for (size_t i = 0; i < db_count; ++i) {
            const GameDatabaseEntry& e = db[i];
            if (record_selects(e, crc, info.mapper) && e.prg_rom_size == prg && e.chr_rom_size != 0 &&
                prg + e.chr_rom_size == remain) {
                chr = e.chr_rom_size;
                break;
            }
        }
    }
    if (remain < prg + chr) return false;  // trailing bytes are ignored
    info.prg_rom_size = static_cast<u32>(prg);
    info.chr_rom_size = static_cast<u32>(chr);

    // Database correction of board, mirroring and RAM sizes.
    bool matched = false;
    // NES 2.0 headers are looked up only for these two boards, and only while their submapper is
    // still 0.
    const bool lookup = !info.nes2 || ((info.mapper == 185 || info.mapper == 210) && info.submapper == 0);
    if (lookup && db_count != 0) {
        // The length check above keeps this read inside the buffer, and leaving out trailing bytes
        // lets a padded dump still match.
        const u32 crc = crc32_bytes(data, prg + chr);
        for (size_t i = 0; i < db_count; ++i) {
            const GameDatabaseEntry& e = db[i];
            if (!record_selects(e, crc, info.mapper)) continue;
            matched = true;
            // This changes the number record_selects compares against, so the loop must stop after
            // this record; the first match in table order wins.
            info.mapper = e.mapper;
            info.submapper = e.submapper;
            info.four_screen = e.four_screen;
            if (e.mirroring == 1 || e.mirroring == 2) info.vertical = e.mirroring == 2;
            if (e.has_ram_sizes) {
                // An explicit iNES RAM count on these boards outranks the record.
                const bool header_wins = !info.nes2 && b8 != 0 &&
                                         (info.mapper == 1 || info.mapper == 2 || info.mapper == 4 ||
                                          info.mapper == 155);
                // The test uses the corrected board. A board 0 header with byte 8 = 1 that a
                // record turns into board 1 keeps its own 8 KiB; with byte 8 = 0 it takes the
                // record's sizes.
                if (!header_wins) {
                    info.prg_ram_size = e.prg_ram_size;
                    info.prg_nvram_size = e.prg_nvram_size;
                }
                // Derived from whichever sizes won, so the flag and prg_nvram_size agree.
                info.battery = info.prg_nvram_size != 0;
            }
            break;
        }
    }

    if (!matched) {
        // An iNES header has no submapper field, so the four-screen bit stands in for submapper 3
        // here. The bit is then cleared because accepted refuses board 78 with four-screen set.
        if (!info.nes2 && info.mapper == 78 && info.four_screen) {
            info.submapper = 3;
            info.four_screen = 0;
        }
        const bool no_prg_ram = info.prg_ram_size == 0 && info.prg_nvram_size == 0;
        // apply_ines_defaults has already sized boards 80, 82 and 207, so these two fills take
        // effect only for NES 2.0 headers that declare no PRG RAM.
        if ((info.mapper == 80 || info.mapper == 207) && no_prg_ram) info.prg_ram_size = 128;
        if ((info.mapper == 82 || info.mapper == 552) && no_prg_ram) info.prg_ram_size = 5120;
        // accepted refuses board 210 with submapper 0, so one must be chosen: 1 may have up to 8
        // KiB of work RAM, 2 none.
        if (info.mapper == 210 && info.submapper == 0) info.submapper = info.battery ? 1 : 2;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Validation.

bool board_supported(u16 board) {
    static constexpr u16 kBoards[] = {
        0,   1,   2,   3,   4,   5,   7,   9,   10,  11,  13,  16,  18,  19,  20,  21,  22,
        23,  24,  25,  26,  31,  32,  33,  34,  40,  41,  48,  64,  65,  66,  67,  68,  69,
        70,  71,  72,  73,  75,  76,  77,  78,  79,  80,  82,  85,  86,  87,  88,  89,  92,
        93,  94,  95,  96,  97,  101, 113, 118, 119, 140, 144, 146, 148, 152, 153, 154, 155,
        157, 158, 159, 180, 184, 185, 206, 207, 210, 228, 232, 552};
    for (u16 b : kBoards)
        if (b == board) return true;
    return false;
}

bool mmc1_variant_ok(const CartridgeInfo& in) {
    const u64 prg = in.prg_rom_size;
    const u64 chr = u64(in.chr_rom_size) + in.chr_ram_size + in.chr_nvram_size;
    const u64 w = u64(in.prg_ram_size) + in.prg_nvram_size;
    const u8 s = in.submapper;
    if (in.four_screen || prg > 512 * KiB || chr > 128 * KiB || w > 32 * KiB) return false;
    // Above 256 KiB of PRG, mmc1_update_banking uses bit 4 of the CHR register to pick the PRG
    // half, so CHR is held to 8 KiB.
    if (prg > 256 * KiB && chr > 8 * KiB) return false;
    // Limited to NES 2.0 because an iNES board 1 image with byte 8 = 0 is given 32 KiB of RAM by
    // default; with 128 KiB of CHR it would fail this rule.
    if (in.nes2 && w > 8 * KiB && chr > 8 * KiB) {
        if (w != 16 * KiB || chr > 64 * KiB) return false;
        if (s == 4 || s == 6 || s > 7) return false;
    } else if (s == 6 || s > 7) {
        return false;
    }
    switch (s) {
        case 1: return prg == 512 * KiB && chr == 8 * KiB && w == 8 * KiB;
        case 2: return prg <= 256 * KiB && chr == 8 * KiB && w == 16 * KiB;
        case 4: return chr == 8 * KiB && w == 32 * KiB;
        // mmc1_update_banking maps the eight PRG slots straight through for submapper 5, so the
        // program must be exactly 32 KiB.
        case 5: return prg == 32 * KiB;
        default: return true;
    }
}

bool accepted(const CartridgeInfo& in) {
    const u16 board = in.mapper;
    if (!board_supported(board)) return false;
    if (in.console != 0) return false;
    if (in.nes2 && in.timing == 3) return false;
    const u64 w = u64(in.prg_ram_size) + in.prg_nvram_size;
    const u64 chr_ram = u64(in.chr_ram_size) + in.chr_nvram_size;
    if (w > kPrgRamMax || chr_ram > 1024 * KiB) return false;
    const bool has_rom = in.chr_rom_size != 0;
    const bool has_ram = chr_ram != 0;
    // Boards 77 and 119 skip this test and check their own CHR ROM and RAM in the switch.
    if (board != 77 && board != 119 && has_rom == has_ram) return false;

    const u8 s = in.submapper;
    const bool four = in.four_screen;
    const u64 prg = in.prg_rom_size;
    const u64 chr_rom = in.chr_rom_size;
    switch (board) {
        case 1:
        case 155:
            return mmc1_variant_ok(in);
        case 2: case 3: case 7: case 21: case 34: case 85:
            return s <= 2;
        case 5: {
            if (s != 0 || four || prg > 1024 * KiB || chr_rom > 1024 * KiB) return false;
            const auto is_8_or_32 = [](u32 n) { return n == 8 * KiB || n == 32 * KiB; };
            // With both kinds present each must be 8 or 32 KiB, so 8 + 32 passes here although 40
            // KiB is not in the list of totals below.
            if (in.prg_ram_size != 0 && in.prg_nvram_size != 0)
                return is_8_or_32(in.prg_ram_size) && is_8_or_32(in.prg_nvram_size);
            return w == 0 || w == 8 * KiB || w == 16 * KiB || w == 32 * KiB || w == 64 * KiB ||
                   w == 128 * KiB;
        }
        case 16:
            return (s == 0 || s == 4 || s == 5) && in.prg_ram_size == 0 &&
                   (in.prg_nvram_size == 0 || (in.prg_nvram_size == 256 && s != 4)) &&
                   chr_rom <= 256 * KiB && prg <= 256 * KiB;
        case 18: case 80: case 82: case 207: case 552:
            return s == 0 && !four && w <= 8 * KiB;
        case 19:
            return s <= 5 && has_rom && !four && w <= 8 * KiB && (s != 1 || w == 0);
        // Board 20 is in the number list, yet it is refused here whatever its sizes.
        case 20:
            return false;
        case 23:
        case 25:
            return s <= 3;
        case 32:
            return s <= 1 && !four;
        case 40:
            return s == 0 && !four && prg == 64 * KiB && chr_rom <= 8 * KiB && w == 0;
        case 68:
            return s == 0 && !four && has_rom && w <= 8 * KiB;
        case 71: case 206: case 232:
            return s <= 1;
        case 77:
            // The four-screen flag and 8 KiB of CHR RAM are what apply_ines_defaults sets for this
            // board; a NES 2.0 header must state them itself.
            return s == 0 && four && chr_rom >= 1 && chr_rom <= 32 * KiB && in.chr_ram_size == 8 * KiB &&
                   prg <= 512 * KiB;
        case 78:
            return (s == 0 || s == 1 || s == 3) && !four;
        case 96:
            return s == 0 && !has_rom && in.chr_ram_size == 32 * KiB && prg <= 128 * KiB;
        case 118:
            return s == 0 && !four;
        case 119:
            return s == 0 && !four && chr_rom >= 1 && chr_rom <= 64 * KiB && in.chr_ram_size == 8 * KiB;
        case 153:
            return s == 0 && in.prg_nvram_size == 8 * KiB && in.prg_ram_size == 0 && !has_rom &&
                   in.chr_ram_size == 8 * KiB && prg <= 512 * KiB;
        case 157:
            return s == 0 && !has_rom && in.prg_ram_size == 0 && (w == 0 || w == 128) &&
                   in.chr_ram_size == 8 * KiB && prg <= 256 * KiB;
        case 159:
            return s == 0 && in.prg_nvram_size == 128 && in.prg_ram_size == 0 && chr_rom <= 256 * KiB &&
                   prg <= 256 * KiB;
        case 185:
            return (s == 0 || (s >= 4 && s <= 7)) && chr_rom == 8 * KiB && prg <= 32 * KiB && w == 0;
        case 210:
            if (!has_rom || four) return false;
            if (s == 1) return w <= 8 * KiB;
            if (s == 2) return w == 0;
            return false;
        default:
            return s == 0;
    }
}

}  // namespace

bool cart_describe_image(const u8* bytes, size_t length, CartridgeInfo* out) {
    // Working on a local copy leaves `*out` untouched when the image is refused.
    CartridgeInfo info;
    if (!describe(bytes, length, info)) return false;
    if (out) *out = info;
    return true;
}

// Expects the corrected description from cart_describe_image, since several rules rely on the
// defaults and submappers filled in there.
bool cart_image_accepted(const CartridgeInfo& info) { return accepted(info); }
