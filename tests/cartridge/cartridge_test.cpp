// Image decoding, database correction, validation, installation and the
// generic board interface (slots, work-RAM window, nametables, battery).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "cartridge/cartridge.h"
#include "cartridge/game_db.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/ppu/ppu_internal.h"
#include "tests/support/hw_program.h"

namespace {

using Bytes = std::vector<u8>;

// Payload byte i after the header; the same pattern the database's test
// records were computed from.
u8 pattern(size_t i, u8 seed) { return static_cast<u8>(i * 7 + (i >> 8) * 13 + seed); }

void append_payload(Bytes& b, size_t n, u8 seed) {
    for (size_t i = 0; i < n; ++i) b.push_back(pattern(i, seed));
}

// An iNES image: 16-byte header, then prg16 * 16 KiB + chr8 * 8 KiB of data.
Bytes ines(u16 mapper, u8 prg16, u8 chr8, u8 flags6 = 0, u8 b8 = 0, u8 seed = 1, u8 flags7 = 0) {
    Bytes b = {'N', 'E', 'S', 0x1A, prg16, chr8, static_cast<u8>(flags6 | (mapper & 0x0F) << 4),
               static_cast<u8>(flags7 | (mapper & 0xF0)), b8, 0, 0, 0, 0, 0, 0, 0};
    append_payload(b, prg16 * 16384u + chr8 * 8192u, seed);
    return b;
}

// A NES 2.0 image with plain (non-exponent) ROM sizes. b10/b11 are the RAM
// size bytes, b12 the timing byte.
Bytes nes2(u16 mapper, u8 sub, u8 prg16, u8 chr8, u8 b10 = 0, u8 b11 = 0, u8 b12 = 0, u8 flags6 = 0,
           u8 seed = 1) {
    Bytes b = {'N', 'E', 'S', 0x1A, prg16, chr8, static_cast<u8>(flags6 | (mapper & 0x0F) << 4),
               static_cast<u8>(0x08 | (mapper & 0xF0)), static_cast<u8>(sub << 4 | (mapper >> 8 & 0x0F)),
               0, b10, b11, b12, 0, 0, 0};
    append_payload(b, prg16 * 16384u + chr8 * 8192u, seed);
    return b;
}

bool load(const Bytes& b) { return cart_load_image(b.data(), b.size()); }

CartridgeInfo describe_ok(const Bytes& b) {
    CartridgeInfo info{};
    EXPECT_TRUE(cart_describe_image(b.data(), b.size(), &info));
    return info;
}

// A plain NROM cartridge to start from.
void load_nrom() { ASSERT_TRUE(load(ines(0, 2, 1))); }

// ---------------------------------------------------------------------------
// Header decoding.

struct DecodeCase {
    const char* name;
    Bytes image;
    u16 mapper;
    u8 submapper;
    u8 nes2;
    u32 prg, chr, prg_ram, prg_nvram, chr_ram, chr_nvram;
    u8 vertical, battery, trainer, four_screen, timing, console;
    u64 data_offset;
};

Bytes with_trainer() {
    Bytes b = ines(0, 1, 1, 0x04);
    b.insert(b.begin() + 16, 512, 0xEE);
    return b;
}

// NES 2.0 header with exponent-form sizes: PRG 24 KiB (E=13, M=1), CHR 1 KiB
// (E=10, M=0); board $2A7 (bits 8-11 from byte 8), submapper 5.
Bytes nes2_exponent() {
    Bytes b = {'N', 'E', 'S', 0x1A, 13 * 4 + 1, 10 * 4 + 0, 0x70 | 0x02, 0xA8, 0x52, 0xFF, 0x97, 0x07, 0x01,
               0, 0, 0};
    append_payload(b, 24576 + 1024, 3);
    return b;
}

TEST(CartridgeDecode, HeaderFields) {
    const DecodeCase cases[] = {
        // flags6 $0B: vertical, battery, four-screen; board $23 split over bytes 6 and 7.
        {"ines", ines(0x23, 2, 1, 0x0B), 0x23, 0, 0, 32768, 8192, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 16},
        {"ines trainer", with_trainer(), 0, 0, 0, 16384, 8192, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 528},
        {"ines console", ines(0, 1, 1, 0, 0, 1, 0x02), 0, 0, 0, 16384, 8192, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 16},
        {"ines chr ram", ines(0, 1, 0), 0, 0, 0, 16384, 0, 0, 0, 8192, 0, 0, 0, 0, 0, 0, 0, 16},
        // RAM nibbles: 64 << n; $97 = 8 KiB volatile + 32 KiB battery; $07 = 8 KiB CHR RAM.
        {"nes2 exponent", nes2_exponent(), 0x2A7, 5, 1, 24576, 1024, 8192, 32768, 8192, 0, 0, 1, 0, 0, 1, 0,
         16},
        {"nes2 plain", nes2(1, 3, 4, 0, 0x70, 0x5A, 2), 1, 3, 1, 65536, 0, 0, 8192, 65536, 2048, 0, 0, 0, 0,
         2, 0, 16},
        {"nes2 no ram defaults", nes2(1, 0, 2, 1), 1, 0, 1, 32768, 8192, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CartridgeInfo i = describe_ok(c.image);
        EXPECT_EQ(i.mapper, c.mapper);
        EXPECT_EQ(i.submapper, c.submapper);
        EXPECT_EQ(i.nes2, c.nes2);
        EXPECT_EQ(i.prg_rom_size, c.prg);
        EXPECT_EQ(i.chr_rom_size, c.chr);
        EXPECT_EQ(i.prg_ram_size, c.prg_ram);
        EXPECT_EQ(i.prg_nvram_size, c.prg_nvram);
        EXPECT_EQ(i.chr_ram_size, c.chr_ram);
        EXPECT_EQ(i.chr_nvram_size, c.chr_nvram);
        EXPECT_EQ(i.vertical, c.vertical);
        EXPECT_EQ(i.battery, c.battery);
        EXPECT_EQ(i.trainer, c.trainer);
        EXPECT_EQ(i.four_screen, c.four_screen);
        EXPECT_EQ(i.timing, c.timing);
        EXPECT_EQ(i.console, c.console);
        EXPECT_EQ(i.data_offset, c.data_offset);
    }
}

TEST(CartridgeDecode, TrainerIsSkipped) {
    ASSERT_TRUE(load(with_trainer()));
    // PRG starts after the 512 trainer bytes ($EE), with payload byte 0.
    EXPECT_EQ(cart_prg_read(0x8000), pattern(0, 1));
    EXPECT_EQ(cart_prg_read(0x8001), pattern(1, 1));
}

// iNES RAM defaults per board: battery bit, byte 8 and CHR ROM size decide.
TEST(CartridgeDecode, InesDefaults) {
    struct Case {
        const char* name;
        Bytes image;
        u32 prg_ram, prg_nvram, chr_ram;
        u8 four_screen;
    } cases[] = {
        {"mmc1 battery b8=0", ines(1, 8, 0, 0x02, 0), 0, 32768, 8192, 0},
        {"mmc1 battery b8=1", ines(1, 8, 0, 0x02, 1), 0, 8192, 8192, 0},
        {"mmc1 no battery b8=0", ines(1, 8, 0, 0x00, 0), 32768, 0, 8192, 0},
        {"mmc1a battery b8=2", ines(155, 8, 0, 0x02, 2), 0, 16384, 8192, 0},
        {"nrom b8=0", ines(0, 2, 1), 0, 0, 0, 0},
        {"nrom b8=2", ines(0, 2, 1, 0, 2), 16384, 0, 0, 0},
        {"mmc3", ines(4, 2, 1), 8192, 0, 0, 0},
        {"board 5", ines(5, 2, 1, 0x02), 0, 65536, 0, 0},
        {"board 19 no battery", ines(19, 2, 1), 0, 0, 0, 0},
        {"board 19 battery", ines(19, 2, 1, 0x02), 0, 8192, 0, 0},
        {"board 210 no battery b8=1", ines(210, 2, 1, 0, 1), 0, 0, 0, 0},
        {"board 34 chr 16k", ines(34, 2, 2), 8192, 0, 0, 0},
        {"board 34 chr 8k", ines(34, 2, 1), 0, 0, 0, 0},
        {"board 80", ines(80, 2, 1, 0, 4), 128, 0, 0, 0},
        {"board 82", ines(82, 2, 1), 5120, 0, 0, 0},
        {"board 16 battery", ines(16, 2, 1, 0x02), 0, 256, 0, 0},
        {"board 16 no battery", ines(16, 2, 1), 0, 0, 0, 0},
        {"board 157 battery", ines(157, 2, 0, 0x02), 0, 128, 8192, 0},
        {"board 153 always battery", ines(153, 2, 0), 0, 8192, 8192, 0},
        {"board 159 always battery", ines(159, 2, 1), 0, 128, 0, 0},
        {"board 13 chr ram", ines(13, 2, 0), 0, 0, 16384, 0},
        {"board 96 chr ram", ines(96, 2, 0), 0, 0, 32768, 0},
        {"board 77 rom and ram", ines(77, 2, 1), 0, 0, 8192, 1},
        {"board 119 rom and ram", ines(119, 2, 1), 0, 0, 8192, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CartridgeInfo i = describe_ok(c.image);
        EXPECT_EQ(i.prg_ram_size, c.prg_ram);
        EXPECT_EQ(i.prg_nvram_size, c.prg_nvram);
        EXPECT_EQ(i.chr_ram_size, c.chr_ram);
        EXPECT_EQ(i.four_screen, c.four_screen);
    }
}

// ---------------------------------------------------------------------------
// Refusals.

Bytes truncated(Bytes b, size_t by) {
    b.resize(b.size() - by);
    return b;
}

Bytes head(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

Bytes patched(Bytes b, size_t at, u8 value) {
    b[at] = value;
    return b;
}

TEST(CartridgeRefuse, DescribeAndLoadRefuseBadFiles) {
    // Trainer flag set but the file ends inside the trainer.
    Bytes short_trainer = {'N', 'E', 'S', 0x1A, 1, 1, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    short_trainer.resize(300);
    // NES 2.0 exponent sizes: 2 KiB of PRG (E=11, M=0), exponent byte 108, and
    // 3 * 2^26 bytes (above 64 MiB).
    const Bytes prg_2k = patched(patched(nes2(0, 0, 1, 1), 4, 11 * 4), 9, 0x0F);
    const Bytes exp_108 = patched(patched(nes2(0, 0, 1, 1), 4, 108), 9, 0x0F);
    const Bytes exp_huge = patched(patched(nes2(0, 0, 1, 1), 4, 26 * 4 + 1), 9, 0x0F);
    const Bytes chr_exp_huge = patched(patched(nes2(0, 0, 1, 1), 5, 26 * 4 + 1), 9, 0xF0);
    const struct {
        const char* name;
        Bytes image;
    } cases[] = {
        {"empty", {}},
        {"15 bytes", head(ines(0, 1, 1), 15)},
        {"header only", head(ines(0, 1, 1), 16)},
        {"bad magic", patched(ines(0, 1, 1), 3, 0x1B)},
        {"lower-case magic", patched(ines(0, 1, 1), 0, 'n')},
        {"one byte short", truncated(ines(0, 1, 1), 1)},
        {"chr missing", truncated(ines(0, 2, 1), 8192)},
        {"trainer truncated", short_trainer},
        {"no prg", ines(0, 0, 1)},
        {"prg 2 KiB", prg_2k},
        {"exponent byte 108", exp_108},
        {"prg over 64 MiB", exp_huge},
        {"chr over 64 MiB", chr_exp_huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CartridgeInfo info{};
        EXPECT_FALSE(cart_describe_image(c.image.data(), c.image.size(), &info));
        EXPECT_FALSE(cart_load_image(c.image.data(), c.image.size()));
    }
    EXPECT_FALSE(cart_describe_image(nullptr, 100, nullptr));
    EXPECT_FALSE(cart_load_image(nullptr, 100));
}

TEST(CartridgeRefuse, ValidationRules) {
    const struct {
        const char* name;
        Bytes image;
        bool loads;
    } cases[] = {
        {"nrom", ines(0, 2, 1), true},
        {"console 1", ines(0, 2, 1, 0, 0, 1, 0x01), false},
        {"console 2", ines(0, 2, 1, 0, 0, 1, 0x02), false},
        {"nes2 timing 3", nes2(0, 0, 2, 1, 0, 0, 3), false},
        {"nes2 timing 2", nes2(0, 0, 2, 1, 0, 0, 2), true},
        // 128 KiB of PRG RAM is the limit; 128 KiB + 64 bytes is over it.
        {"prg ram 128k", nes2(0, 0, 2, 1, 0x0B), true},
        {"prg ram 256k", nes2(0, 0, 2, 1, 0x0C), false},
        {"prg ram 128k + 64", nes2(0, 0, 2, 1, 0x1B), false},
        {"chr ram 1m", nes2(0, 0, 2, 0, 0, 0x0E), true},
        {"chr ram 2m", nes2(0, 0, 2, 0, 0, 0x0F), false},
        {"unsupported board 6", ines(6, 2, 1), false},
        {"unsupported board 256", nes2(256, 0, 2, 1), false},
        {"board 20", ines(20, 2, 1), false},
        {"chr rom and chr ram", nes2(0, 0, 2, 1, 0, 0x07), false},
        {"no chr at all", nes2(0, 0, 2, 0), false},
        {"board 0 submapper 1", nes2(0, 1, 2, 1), false},
        {"board 2 submapper 2", nes2(2, 2, 2, 1), true},
        {"board 2 submapper 3", nes2(2, 3, 2, 1), false},
        {"mmc1", ines(1, 16, 0, 0x02), true},
        {"mmc1 four-screen", ines(1, 16, 0, 0x08), false},
        {"mmc1 prg 1m", ines(1, 64, 0), false},
        {"mmc1 prg 512k chr 8k", ines(1, 32, 1, 0, 1), true},
        {"mmc1 prg 512k chr 16k", ines(1, 32, 2, 0, 1), false},
        {"mmc1 chr 256k", ines(1, 16, 32, 0, 1), false},
        {"mmc1 wram 40k", ines(1, 16, 1, 0, 5), false},
        {"mmc1 submapper 6", nes2(1, 6, 2, 0, 0x07, 0x07), false},
        {"mmc1 submapper 5 prg 32k", nes2(1, 5, 2, 0, 0x07, 0x07), true},
        {"mmc1 submapper 5 prg 64k", nes2(1, 5, 4, 0, 0x07, 0x07), false},
        {"mmc1 submapper 1 ok", nes2(1, 1, 32, 0, 0x07, 0x07), true},
        {"mmc1 submapper 1 prg 256k", nes2(1, 1, 16, 0, 0x07, 0x07), false},
        {"mmc1 submapper 2 ok", nes2(1, 2, 16, 0, 0x08, 0x07), true},
        {"mmc1 submapper 2 wram 8k", nes2(1, 2, 16, 0, 0x07, 0x07), false},
        {"mmc1 submapper 4 ok", nes2(1, 4, 16, 0, 0x09, 0x07), true},
        {"mmc1 submapper 4 wram 16k", nes2(1, 4, 16, 0, 0x08, 0x07), false},
        // NES 2.0 with more than 8 KiB of both: 16 KiB of work RAM only, CHR
        // up to 64 KiB, and no submapper 4.
        {"mmc1 nes2 wram 16k chr 64k", nes2(1, 0, 16, 8, 0x08), true},
        {"mmc1 nes2 wram 32k chr 64k", nes2(1, 0, 16, 8, 0x09), false},
        {"mmc1 nes2 wram 16k chr 128k", nes2(1, 0, 16, 16, 0x08), false},
        {"mmc1 nes2 wram 16k chr 64k sub 4", nes2(1, 4, 16, 8, 0x08), false},
        {"mmc1 ines wram 32k chr 128k", ines(1, 16, 16), true},
        {"board 185 chr 8k", ines(185, 2, 1), true},
        {"board 185 chr 16k", ines(185, 2, 2), false},
        {"board 40 prg 64k", ines(40, 4, 1), true},
        {"board 40 prg 32k", ines(40, 2, 1), false},
        {"board 77", ines(77, 2, 1), true},
        {"board 119", ines(119, 2, 1), true},
        {"board 96", ines(96, 2, 0), true},
        {"board 153", ines(153, 2, 0), true},
        {"board 16 volatile ram", nes2(16, 0, 2, 1, 0x01), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CartridgeInfo info{};
        EXPECT_TRUE(cart_describe_image(c.image.data(), c.image.size(), &info));
        EXPECT_EQ(cart_load_image(c.image.data(), c.image.size()), c.loads);
    }
}

// Every prefix of a valid image: only the complete one (or longer) loads.
TEST(CartridgeRefuse, TruncatedImagesNeverLoad) {
    Bytes full = ines(0, 1, 1, 0x02, 0, 9);
    for (size_t n = 0; n < full.size(); n += (n < 64 || n + 64 > full.size()) ? 1 : 97) {
        Bytes part(full.begin(), full.begin() + static_cast<long>(n));
        ASSERT_FALSE(cart_load_image(part.data(), part.size())) << n;
    }
    EXPECT_TRUE(load(full));
}

// Random headers over random payload lengths: decoding must never read past
// the buffer (run under the sanitizers to make that visible) and a load must
// agree with the description.
TEST(CartridgeRefuse, RandomInputNeverCrashes) {
    std::mt19937 rng(1234);
    int loaded = 0;
    for (int round = 0; round < 2000; ++round) {
        Bytes b(16 + rng() % 40000);
        for (size_t i = 0; i < b.size(); i += 4) {
            const u32 r = rng();
            for (size_t k = 0; k < 4 && i + k < b.size(); ++k) b[i + k] = static_cast<u8>(r >> (8 * k));
        }
        if (round % 4 != 0) {
            // Mostly plausible headers: magic, small sizes, console type 0.
            b[0] = 'N', b[1] = 'E', b[2] = 'S', b[3] = 0x1A;
            b[4] = static_cast<u8>(rng() % 3);
            b[5] = static_cast<u8>(rng() % 3);
            b[7] &= 0xFC;
            if (round % 2) b[9] &= 0x11;
        }
        if (round % 4 == 2) {
            // An iNES header of a common board with a small RAM count.
            static constexpr u8 kBoards[] = {0, 1, 2, 3, 4, 7, 34, 66, 155};
            const u8 board = kBoards[rng() % std::size(kBoards)];
            b[6] = static_cast<u8>((b[6] & 0x0F) | (board & 0x0F) << 4);
            b[7] = board & 0xF0;
            b[8] = static_cast<u8>(rng() % 3);
        }
        CartridgeInfo info{};
        const bool described = cart_describe_image(b.data(), b.size(), &info);
        const bool ok = cart_load_image(b.data(), b.size());
        ASSERT_TRUE(described || !ok) << round;
        if (!ok) continue;
        ++loaded;
        // The loaded cartridge answers every access inside its buffers.
        u32 sum = 0;
        for (u32 a = 0x8000; a <= 0xFFFF; a += 0x3FF) sum += cart_prg_read(static_cast<u16>(a));
        for (u32 a = 0; a < 0x2000; a += 0x1FF) {
            sum += cart_ppu_read(static_cast<u16>(a));
            cart_ppu_write(static_cast<u16>(a), 0x55);
        }
        const u32 pages = g_cart.info.four_screen ? 4 : 2;  // of the console's nametable RAM
        for (u32 q = 0; q < 4; ++q) ASSERT_LT(cart_nametable_page(q), pages) << round;
        for (u32 a = 0x4020; a < 0x8000; a += 0x333) {
            sum += cart_cpu_read(static_cast<u16>(a)).value;
            cart_cpu_write(static_cast<u16>(a), 0xAA, 0);
        }
        (void)sum;
    }
    EXPECT_GT(loaded, 30);  // the generator does reach installation
}

// ---------------------------------------------------------------------------
// Installation.

TEST(CartridgeInstall, TrailingBytesIgnored) {
    Bytes b = ines(0, 2, 1, 0, 0, 5);
    ASSERT_TRUE(load(b));
    const u32 hash = cart_prg_hash();
    b.insert(b.end(), 1000, 0x77);
    ASSERT_TRUE(load(b));
    EXPECT_EQ(g_cart.info.prg_rom_size, 32768u);
    EXPECT_EQ(g_cart.info.chr_rom_size, 8192u);
    EXPECT_EQ(cart_prg_hash(), hash);
    EXPECT_EQ(cart_ppu_read(0x1FFF), pattern(32768 + 8191, 5));
}

TEST(CartridgeInstall, PrgPaddingRepeatsTheSmallerChips) {
    // A board carries power-of-two chips, largest first; the space past a
    // smaller chip repeats it. Each probe: offset in the padded buffer, and
    // the image offset expected there.
    struct Case {
        u32 kib;
        std::vector<std::pair<u32, u32>> probes;
    };
    const Case cases[] = {
        // 24 = 16 + 8 (NROM, NES 2.0 exponent size): the 8 KiB chip repeats.
        {24, {{0x0000, 0x0000}, {0x5FFF, 0x5FFF}, {0x6000, 0x4000}, {0x7FFF, 0x5FFF}}},
        // 80 = 64 + 16 (MMC1): the 16 KiB chip fills 64..128, so the last
        // 16 KiB, the fixed bank, is that chip with its vectors.
        {80, {{0x10000, 0x10000}, {0x14000, 0x10000}, {0x1C000, 0x10000}, {0x1FFFC, 0x13FFC}}},
        // 48 = 32 + 16: the 16 KiB chip at 32..48 and again at 48..64.
        {48, {{0xC000, 0x8000}, {0xFFFF, 0xBFFF}}},
        // 112 = 64 + 32 + 16: the 16 KiB chip repeats at 112..128.
        {112, {{0x18000, 0x18000}, {0x1C000, 0x18000}, {0x1FFFF, 0x1BFFF}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kib << " KiB");
        const u32 prg = c.kib * 1024;
        Bytes b;
        if (c.kib % 16) {
            b = {'N', 'E', 'S', 0x1A, 13 * 4 + 1, 1, 0, 0x08, 0, 0x0F, 0, 0, 0, 0, 0, 0};  // E=13, M=1
            append_payload(b, prg + 8192, 7);
        } else {
            b = ines(1, static_cast<u8>(c.kib / 16), 1, 0, 0, 7);
        }
        ASSERT_TRUE(load(b));
        EXPECT_EQ(g_cart.prg_size, prg);
        const u32 hash = fnv1a_bytes(b.data() + 16, prg);
        EXPECT_EQ(cart_prg_hash(), hash);  // the real bytes only
        for (const auto& [offset, source] : c.probes)
            EXPECT_EQ(g_cart_buffers.prg_rom[offset], pattern(source, 7)) << std::hex << offset;
    }
}

TEST(CartridgeInstall, HardwarePrograms) {
    hw::expect_rows({
        {"prg_80k", 5, {0x01, 0xB0, 0x5C, 0x5C, 0x5C},
         "80 KiB MMC1: starts from the repeated 16 KiB chip; banks 4-7 all read it"},
    });
}

TEST(CartridgeInstall, RecordFields) {
    ASSERT_TRUE(load(ines(0, 1, 1, 0x01)));
    const Cartridge& c = g_cart;
    EXPECT_EQ(c.prg_banks, 4u);  // 16 KiB
    EXPECT_EQ(c.chr_banks, 8u);
    EXPECT_EQ(c.chr_size, 8192u);
    EXPECT_EQ(c.chr_is_ram, 0);
    EXPECT_EQ(c.board, 0);
    EXPECT_EQ(c.mirroring, kMirrorVertical);
    EXPECT_EQ(c.watches_ppu_bus, 0);
    EXPECT_EQ(c.regs.reset_marker, 1u);
    // 16 KiB of PRG repeats at $C000.
    EXPECT_EQ(c.prg_off[4], 0u);
    EXPECT_EQ(cart_prg_read(0xC123), cart_prg_read(0x8123));
    for (const auto& block : c.reserved_blocks) {
        for (int i = 0; i < 256; ++i) ASSERT_EQ(block[i], 0xFF) << i;
        EXPECT_EQ(block[256], 0);
        EXPECT_EQ(block[257], 0);
        EXPECT_EQ(block[258], 1);
        EXPECT_EQ(block[259], 1);
        for (int i = 260; i < 288; ++i) ASSERT_EQ(block[i], 0) << i;
    }
}

TEST(CartridgeInstall, ChrRomAndRamCoexist) {
    // Board 77: 8 KiB CHR ROM plus 8 KiB CHR RAM after the power-of-two ROM.
    ASSERT_TRUE(load(ines(77, 2, 1)));
    EXPECT_EQ(g_cart.chr_is_ram, 0);
    EXPECT_EQ(g_cart.chr_size, 8192u);
    EXPECT_EQ(g_cart.chr_banks, 8u);
    EXPECT_EQ(g_cart.chr_ram_offset, 8192u);
    EXPECT_EQ(g_cart.chr_ram_size, 8192u);
    EXPECT_EQ(g_cart.info.four_screen, 1);
    for (u8 w : g_cart.chr_writable) EXPECT_EQ(w, 0);
}

TEST(CartridgeInstall, ChrWritableFollowsChrRam) {
    ASSERT_TRUE(load(ines(0, 2, 0)));
    for (u8 w : g_cart.chr_writable) EXPECT_EQ(w, 1);
    EXPECT_TRUE(g_cart.chr_is_ram);
    cart_ppu_write(0x1234, 0x99);
    EXPECT_EQ(cart_ppu_read(0x1234), 0x99);

    ASSERT_TRUE(load(ines(0, 2, 1, 0, 0, 4)));
    for (u8 w : g_cart.chr_writable) EXPECT_EQ(w, 0);
    const u8 before = cart_ppu_read(0x1234);
    cart_ppu_write(0x1234, static_cast<u8>(before + 1));
    EXPECT_EQ(cart_ppu_read(0x1234), before);
    EXPECT_EQ(before, pattern(32768 + 0x1234, 4));
}

TEST(CartridgeInstall, SmallChrRamRepeats) {
    // 2 KiB of CHR RAM (nibble 5) in a 4 KiB buffer: the pattern space sees
    // it every 2 KiB.
    ASSERT_TRUE(load(nes2(0, 0, 2, 0, 0, 0x05)));
    EXPECT_EQ(g_cart.chr_size, 2048u);
    EXPECT_EQ(g_cart.chr_banks, 4u);
    cart_ppu_write(0x0010, 0x42);
    for (u16 a : {0x0810, 0x1010, 0x1810}) EXPECT_EQ(cart_ppu_read(a), 0x42) << a;
    cart_ppu_write(0x1FFF, 0x24);
    EXPECT_EQ(cart_ppu_read(0x07FF), 0x24);
}

TEST(CartridgeInstall, FailedLoadKeepsPreviousCartridge) {
    ASSERT_TRUE(load(nes2(1, 0, 8, 0, 0x70, 0x07)));
    cart_cpu_write(0x6005, 0x5A, 0);
    cart_ppu_write(0x0100, 0xA5);
    std::vector<u8> before(sizeof(Cartridge));
    std::memcpy(before.data(), &g_cart, sizeof(Cartridge));
    const u32 hash = cart_prg_hash();

    const Bytes bad[] = {truncated(ines(0, 2, 1), 1), ines(6, 2, 1), ines(0, 2, 1, 0, 0, 1, 0x01),
                         nes2(0, 0, 2, 1, 0x0C), patched(ines(0, 2, 1), 0, 'X')};
    for (const Bytes& b : bad) {
        ASSERT_FALSE(load(b));
        ASSERT_EQ(std::memcmp(before.data(), &g_cart, sizeof(Cartridge)), 0);
    }
    EXPECT_EQ(cart_prg_hash(), hash);
    EXPECT_EQ(cart_cpu_read(0x6005).value, 0x5A);
    EXPECT_EQ(cart_ppu_read(0x0100), 0xA5);
}

// ---------------------------------------------------------------------------
// Reset, work RAM, peek.

TEST(CartridgeReset, BatteryRamAndChrRamSurvive) {
    // 2 KiB volatile + 8 KiB battery PRG RAM, 8 KiB CHR RAM.
    ASSERT_TRUE(load(nes2(0, 0, 2, 0, 0x75, 0x07)));
    ASSERT_EQ(g_cart.wram_size, 10240u);
    g_cart.prg_ram[0] = 1;        // volatile
    g_cart.prg_ram[2048] = 2;     // battery
    g_cart.prg_ram[10239] = 3;    // battery
    g_cart.prg_ram[20000] = 4;    // outside both
    cart_ppu_write(0x0777, 5);
    cart_reset();
    EXPECT_EQ(g_cart.prg_ram[0], 0);
    EXPECT_EQ(g_cart.prg_ram[2048], 2);
    EXPECT_EQ(g_cart.prg_ram[10239], 3);
    EXPECT_EQ(g_cart.prg_ram[20000], 4);
    EXPECT_EQ(cart_ppu_read(0x0777), 5);

    // Without battery RAM all 128 KiB are cleared.
    ASSERT_TRUE(load(nes2(0, 0, 2, 1, 0x07)));
    g_cart.prg_ram[100] = 1;
    g_cart.prg_ram[kPrgRamMax - 1] = 1;
    cart_reset();
    EXPECT_EQ(g_cart.prg_ram[100], 0);
    EXPECT_EQ(g_cart.prg_ram[kPrgRamMax - 1], 0);
}

TEST(CartridgeWorkRam, WindowReadsWritesAndMirrors) {
    // 2 KiB of PRG RAM repeats through the 8 KiB window.
    ASSERT_TRUE(load(nes2(0, 0, 2, 1, 0x05)));
    EXPECT_EQ(g_cart.wram_mapped, 1);
    cart_cpu_write(0x6001, 0x11, 0);
    EXPECT_EQ(g_cart.prg_ram[1], 0x11);
    for (u16 a : {0x6001, 0x6801, 0x7001, 0x7801}) {
        const CartRead r = cart_cpu_read(a);
        EXPECT_TRUE(r.driven);
        EXPECT_EQ(r.value, 0x11) << a;
    }
    // $4020-$5FFF is not the cartridge's in this system.
    EXPECT_FALSE(cart_cpu_read(0x5000).driven);
    cart_cpu_write(0x5001, 0x22, 0);
    EXPECT_EQ(g_cart.prg_ram[1], 0x11);

    const WorkRam wr = cart_work_ram();
    EXPECT_EQ(wr.bytes, g_cart.prg_ram);
    EXPECT_EQ(wr.size, 2048u);

    g_cart.wram_writable = 0;
    cart_cpu_write(0x6001, 0x33, 0);
    EXPECT_EQ(g_cart.prg_ram[1], 0x11);

    // An unmapped window answers nothing, whatever the enables say.
    g_cart.wram_mapped = 0;
    EXPECT_FALSE(cart_cpu_read(0x6001).driven);
    EXPECT_EQ(cart_work_ram().size, 0u);
}

TEST(CartridgeWorkRam, NoRamMeansNoWindow) {
    load_nrom();
    EXPECT_EQ(g_cart.wram_mapped, 0);
    EXPECT_FALSE(cart_cpu_read(0x6000).driven);
    cart_cpu_write(0x6000, 0x12, 0);
    EXPECT_EQ(g_cart.prg_ram[0], 0);
    EXPECT_EQ(cart_work_ram().bytes, nullptr);
    EXPECT_EQ(cart_work_ram().size, 0u);
}

TEST(CartridgeWorkRam, UnreadableWindowLeavesOpenBus) {
    ASSERT_TRUE(load(nes2(0, 0, 2, 1, 0x07)));
    cart_cpu_write(0x6000, 0x3C, 0);
    g_cart.wram_readable = 0;
    EXPECT_FALSE(cart_cpu_read(0x6000).driven);
    g_machine.bus.data_bus = 0xA7;
    EXPECT_EQ(bus_read(0x6000), 0xA7);
    EXPECT_EQ(g_machine.bus.data_bus, 0xA7);
    g_cart.wram_readable = 1;
    EXPECT_EQ(bus_read(0x6000), 0x3C);
}

TEST(CartridgePeek, CpuSpace) {
    ASSERT_TRUE(load(nes2(0, 0, 2, 1, 0x07, 0, 0, 0, 6)));
    g_machine.bus.ram[0x123] = 0x77;
    cart_cpu_write(0x6010, 0x66, 0);
    g_cart.wram_readable = 0;  // peek ignores the read enable
    u8 v = 0;
    EXPECT_TRUE(bus_peek(0x0923, &v));  // RAM mirror
    EXPECT_EQ(v, 0x77);
    EXPECT_TRUE(bus_peek(0x6010, &v));
    EXPECT_EQ(v, 0x66);
    EXPECT_TRUE(bus_peek(0x8005, &v));
    EXPECT_EQ(v, pattern(5, 6));
    EXPECT_TRUE(bus_peek(0xFFFF, &v));
    EXPECT_EQ(v, pattern(32767, 6));
    for (u16 a : {0x2000, 0x2002, 0x4016, 0x4020, 0x5FFF}) EXPECT_FALSE(bus_peek(a, &v)) << a;

    load_nrom();
    EXPECT_FALSE(bus_peek(0x6000, &v));
}

// ---------------------------------------------------------------------------
// PPU side. The nametable RAM is the console's; the board only chooses the
// page of each quadrant, so these go through the PPU's own bus.

TEST(CartridgePpu, NametableMirroring) {
    load_nrom();
    // Page (0 or 1) of each quadrant $2000/$2400/$2800/$2C00 per mirroring code.
    const struct {
        u8 code;
        int page[4];
    } cases[] = {
        {kMirrorHorizontal, {0, 0, 1, 1}},
        {kMirrorVertical, {0, 1, 0, 1}},
        {kMirrorSingleLower, {0, 0, 0, 0}},
        {kMirrorSingleUpper, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        g_cart.mirroring = c.code;
        for (int q = 0; q < 4; ++q) {
            std::memset(g_machine.ppu.nametable, 0, sizeof g_machine.ppu.nametable);
            const u16 base = static_cast<u16>(0x2000 + q * 0x400);
            ppu_bus_write(g_machine.ppu, static_cast<u16>(base + 0x3A), static_cast<u8>(0x80 + q));
            EXPECT_EQ(g_machine.ppu.nametable[c.page[q] * 1024 + 0x3A], 0x80 + q) << int(c.code) << q;
            // $3000-$3EFF mirrors $2000-$2EFF.
            EXPECT_EQ(ppu_bus_read(static_cast<u16>(base + 0x103A)), 0x80 + q);
        }
    }
}

TEST(CartridgePpu, FourScreenUsesAllFourKib) {
    ASSERT_TRUE(load(ines(0, 2, 1, 0x08 | 0x01)));  // four-screen wins over vertical
    for (int q = 0; q < 4; ++q)
        ppu_bus_write(g_machine.ppu, static_cast<u16>(0x2000 + q * 0x400 + 5), static_cast<u8>(q + 1));
    for (int q = 0; q < 4; ++q) EXPECT_EQ(g_machine.ppu.nametable[q * 1024 + 5], q + 1);
}

// ---------------------------------------------------------------------------
// Battery units.

TEST(CartridgeBattery, SizeRules) {
    // 2 KiB volatile + 8 KiB battery PRG RAM; 8 KiB volatile + 2 KiB battery CHR RAM.
    ASSERT_TRUE(load(nes2(0, 0, 2, 0, 0x75, 0x57)));
    ASSERT_EQ(cart_battery_size(0), 8192u + 2048u);
    EXPECT_EQ(cart_battery_size(1), 0u);
    EXPECT_EQ(cart_battery_size(-1), 0u);

    Bytes img(10240);
    for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<u8>(i * 3 + 1);
    std::vector<u8> ram_before(g_cart.prg_ram, g_cart.prg_ram + kPrgRamMax);
    Bytes longer = img;
    longer.push_back(0);
    EXPECT_FALSE(cart_battery_put(0, img.data(), 10239));
    EXPECT_FALSE(cart_battery_put(0, longer.data(), 10241));
    EXPECT_TRUE(std::equal(ram_before.begin(), ram_before.end(), g_cart.prg_ram));

    ASSERT_TRUE(cart_battery_put(0, img.data(), 10240));
    // PRG part after the volatile 2 KiB, CHR part after the volatile 8 KiB.
    EXPECT_EQ(g_cart.prg_ram[2048], img[0]);
    EXPECT_EQ(g_cart.prg_ram[2048 + 8191], img[8191]);
    EXPECT_EQ(g_cart.prg_ram[2047], 0);
    EXPECT_EQ(g_cart_buffers.chr[8192], img[8192]);
    EXPECT_EQ(g_cart_buffers.chr[8192 + 2047], img[10239]);

    Bytes out(10241);
    EXPECT_FALSE(cart_battery_get(0, out.data(), 10239));
    EXPECT_FALSE(cart_battery_get(0, out.data(), 10241));
    out.resize(10240);
    ASSERT_TRUE(cart_battery_get(0, out.data(), 10240));
    EXPECT_EQ(out, img);

    u8 one = 0;
    EXPECT_TRUE(cart_battery_put(1, nullptr, 0));
    EXPECT_FALSE(cart_battery_put(1, &one, 1));
    EXPECT_TRUE(cart_battery_get(1, nullptr, 0));

    load_nrom();
    EXPECT_EQ(cart_battery_size(0), 0u);
    EXPECT_TRUE(cart_battery_put(0, nullptr, 0));
    EXPECT_FALSE(cart_battery_put(0, &one, 1));
}

TEST(CartridgeBattery, InesMmc1DefaultBatteryUnit) {
    ASSERT_TRUE(load(ines(1, 8, 0, 0x02, 0)));
    EXPECT_EQ(cart_battery_size(0), 32768u);
    ASSERT_TRUE(load(ines(1, 8, 0, 0x02, 1)));
    EXPECT_EQ(cart_battery_size(0), 8192u);
    ASSERT_TRUE(load(ines(1, 8, 0, 0x00, 1)));
    EXPECT_EQ(cart_battery_size(0), 0u);
}

// ---------------------------------------------------------------------------
// Identity helpers.

u32 fnv1a(const u8* p, size_t n) {
    u32 h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

TEST(CartridgeIdentity, PrgHashIsFnv1aOfPrg) {
    // The reference itself against published FNV-1a vectors.
    EXPECT_EQ(fnv1a(reinterpret_cast<const u8*>("a"), 1), 0xE40C292Cu);
    EXPECT_EQ(fnv1a(reinterpret_cast<const u8*>("foobar"), 6), 0xBF9CF968u);

    const Bytes b = ines(0, 1, 1, 0, 0, 0x3C);
    ASSERT_TRUE(load(b));
    EXPECT_EQ(cart_prg_hash(), fnv1a(b.data() + 16, 16384));
    // CHR does not take part.
    Bytes other_chr = b;
    other_chr.back() ^= 1;
    ASSERT_TRUE(load(other_chr));
    EXPECT_EQ(cart_prg_hash(), fnv1a(b.data() + 16, 16384));
}

TEST(CartridgeIdentity, RegionAndExtraScanlines) {
    const struct {
        const char* name;
        Bytes image;
        bool pal, extra;
    } cases[] = {
        {"ines", ines(0, 2, 1), false, false},
        {"nes2 pal", nes2(0, 0, 2, 1, 0, 0, 1), true, false},
        {"nes2 multi", nes2(0, 0, 2, 1, 0, 0, 2), false, false},
        {"mmc1", ines(1, 8, 0), false, true},
        {"mmc3", ines(4, 2, 1), false, true},
        {"mmc1a", ines(155, 8, 0), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(c.image));
        EXPECT_EQ(cart_is_nes2_pal(), c.pal);
        EXPECT_EQ(cart_accepts_extra_scanlines(), c.extra);
    }
}

// ---------------------------------------------------------------------------
// Game database: the test records in the table describe these dumps.

Bytes fixture_correct(u16 header_board, u8 b8, u8 flags6 = 0) { return ines(header_board, 1, 1, flags6, b8, 0x11); }

TEST(GameDatabase, TableIsWellFormed) {
    size_t n = 0;
    const GameDatabaseEntry* e = game_db_entries(&n);
    ASSERT_GE(n, 3u);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(e[i].reserved11, 0);
        EXPECT_LE(e[i].mirroring, 2);
        EXPECT_NE(e[i].crc32, 0u);
    }
    EXPECT_EQ(crc32_bytes(reinterpret_cast<const u8*>("123456789"), 9), 0xCBF43926u);
}

TEST(GameDatabase, CorrectsInesHeader) {
    // The record says board 1, vertical, 8 KiB battery RAM for a header that
    // says board 0, horizontal, no RAM.
    const CartridgeInfo i = describe_ok(fixture_correct(0, 0));
    EXPECT_EQ(i.mapper, 1);
    EXPECT_EQ(i.vertical, 1);
    EXPECT_EQ(i.prg_ram_size, 0u);
    EXPECT_EQ(i.prg_nvram_size, 8192u);
    EXPECT_EQ(i.battery, 1);
    ASSERT_TRUE(load(fixture_correct(0, 0)));
    EXPECT_EQ(g_cart.board, 1);
    EXPECT_EQ(cart_battery_size(0), 8192u);

    // A different board number in the header does not select the record.
    const CartridgeInfo j = describe_ok(fixture_correct(2, 0));
    EXPECT_EQ(j.mapper, 2);
    EXPECT_EQ(j.vertical, 0);
}

TEST(GameDatabase, HeaderRamCountOutranksRecordOnMmc1) {
    // Board 1 with byte 8 = 2: the header's 16 KiB (volatile, no battery bit)
    // stays, and the battery flag follows it.
    const CartridgeInfo keep = describe_ok(fixture_correct(1, 2));
    EXPECT_EQ(keep.mapper, 1);
    EXPECT_EQ(keep.vertical, 1);  // mirroring still corrected
    EXPECT_EQ(keep.prg_ram_size, 16384u);
    EXPECT_EQ(keep.prg_nvram_size, 0u);
    EXPECT_EQ(keep.battery, 0);
    // With byte 8 = 0 the record's sizes replace the 32 KiB default.
    const CartridgeInfo take = describe_ok(fixture_correct(1, 0));
    EXPECT_EQ(take.prg_ram_size, 0u);
    EXPECT_EQ(take.prg_nvram_size, 8192u);
    EXPECT_EQ(take.battery, 1);
}

TEST(GameDatabase, Nes2HeadersAreTrusted) {
    Bytes b = nes2(0, 0, 1, 1, 0, 0, 0, 0, 0x11);
    const CartridgeInfo i = describe_ok(b);
    EXPECT_EQ(i.mapper, 0);
    EXPECT_EQ(i.prg_nvram_size, 0u);

    // ...except boards 185 and 210 with submapper 0.
    const CartridgeInfo c = describe_ok(nes2(210, 0, 2, 1, 0, 0, 0, 0x03, 0x33));
    EXPECT_EQ(c.submapper, 1);
    EXPECT_EQ(c.vertical, 0);
    EXPECT_EQ(c.prg_nvram_size, 8192u);
    EXPECT_EQ(c.battery, 1);
    EXPECT_TRUE(load(nes2(210, 0, 2, 1, 0, 0, 0, 0x03, 0x33)));
    const CartridgeInfo d = describe_ok(nes2(210, 2, 2, 1, 0, 0, 0, 0x01, 0x33));
    EXPECT_EQ(d.submapper, 2);
    EXPECT_EQ(d.vertical, 1);
}

TEST(GameDatabase, RecoversChrSizeOfMislabelledDump) {
    // 16 KiB PRG + 8 KiB CHR whose header claims 16 KiB of CHR.
    Bytes b = ines(0, 1, 1, 0, 0, 0x22);
    b[5] = 2;
    const CartridgeInfo i = describe_ok(b);
    EXPECT_EQ(i.chr_rom_size, 8192u);
    ASSERT_TRUE(load(b));
    EXPECT_EQ(cart_ppu_read(0x1FFF), pattern(16384 + 8191, 0x22));

    // Same dump under another board number: no record, so it is truncated.
    Bytes other = ines(3, 1, 1, 0, 0, 0x22);
    other[5] = 2;
    EXPECT_FALSE(cart_describe_image(other.data(), other.size(), nullptr));
    // A trainer turns the recovery off.
    Bytes trainer = b;
    trainer[6] |= 0x04;
    trainer.insert(trainer.begin() + 16, 512, 0);
    EXPECT_FALSE(cart_describe_image(trainer.data(), trainer.size(), nullptr));
}

TEST(GameDatabase, FixupsWithoutRecord) {
    const struct {
        const char* name;
        Bytes image;
        u8 submapper, four_screen;
        u32 prg_ram;
    } cases[] = {
        {"ines 78 four-screen", ines(78, 2, 1, 0x08), 3, 0, 0},
        {"nes2 78 four-screen", nes2(78, 0, 2, 1, 0, 0, 0, 0x08), 0, 1, 0},
        {"nes2 80 no ram", nes2(80, 0, 2, 1), 0, 0, 128},
        {"nes2 207 no ram", nes2(207, 0, 2, 1), 0, 0, 128},
        {"nes2 82 no ram", nes2(82, 0, 2, 1), 0, 0, 5120},
        {"nes2 552 no ram", nes2(552, 0, 2, 1), 0, 0, 5120},
        {"nes2 80 with ram", nes2(80, 0, 2, 1, 0x02), 0, 0, 256},
        {"ines 210 battery", ines(210, 2, 1, 0x02), 1, 0, 0},
        {"ines 210 no battery", ines(210, 2, 1), 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CartridgeInfo i = describe_ok(c.image);
        EXPECT_EQ(i.submapper, c.submapper);
        EXPECT_EQ(i.four_screen, c.four_screen);
        EXPECT_EQ(i.prg_ram_size, c.prg_ram);
    }
}

// ---------------------------------------------------------------------------
// The public test-ROM collection: every image the suite lists loads, and its
// description agrees with the suite's notes ("mapper N, PRG xK, CHR ...").

TEST(CartridgeSuite, EveryListedRomLoads) {
    const std::filesystem::path root = CYC_TESTROMS;
    std::ifstream tsv(root / "suite.tsv");
    if (!tsv) GTEST_SKIP() << "test-ROM collection not found at " << root;
    std::string line;
    std::getline(tsv, line);
    int checked = 0;
    while (std::getline(tsv, line)) {
        std::istringstream row(line);
        std::string path, protocol, frames, reset, notes;
        std::getline(row, path, '\t');
        std::getline(row, protocol, '\t');
        std::getline(row, frames, '\t');
        std::getline(row, reset, '\t');
        std::getline(row, notes, '\t');
        std::ifstream f(root / path, std::ios::binary);
        ASSERT_TRUE(f) << path;
        const Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(path);
        ASSERT_TRUE(load(b));
        unsigned mapper = 0, prg_k = 0;
        ASSERT_EQ(std::sscanf(notes.c_str(), "mapper %u, PRG %uK", &mapper, &prg_k), 2) << notes;
        EXPECT_EQ(g_cart.board, mapper);
        EXPECT_EQ(g_cart.info.prg_rom_size, prg_k * 1024);
        EXPECT_EQ(g_cart.chr_is_ram, notes.find("CHR RAM") != std::string::npos);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
