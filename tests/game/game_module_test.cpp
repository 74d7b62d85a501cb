// The game module against the freshly built stand-in images: every hash,
// checksum and signature in game/game.toml is recomputed here from the three
// releases, so the module and the cartridge's source never drift apart. On a
// mismatch the failure prints the lines game.toml should hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/toml_subset.h"
#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/state.h"
#include "tools/input_script.h"

namespace {

// Checks the built cartridge images against the compiled game module, then plays a script on the
// emulated machine, and lastly tries the TOML reader and the module generator on good and broken
// text. Images are read once through image(), prg() steps past the header, and the small hash and
// offset helpers turn the bytes into the numbers that the tests compare with game_module() and
// game_facts(). The cartridge and the machine are global state shared by the tests, so a test that
// peeks at the bus or runs frames loads its own image first. The generator test works on edited
// copies in the temporary folder and leaves the real game.toml alone.
constexpr size_t kHeader = 16;
// 16 banks of 16 KiB, 262144 bytes. Offsets counted back from the end depend on it: 1176 back is
// 262144 - 1176 = 260968.
constexpr size_t kPrgSize = 16 * 16384;
// The order is the release index used throughout: 0 prototype, 1 retail, 2 uncensored. It must
// match both image() and the module's releases table, since the tests pair them by index.
const char* const kReleaseIds[] = {"prototype", "retail", "uncensored"};

std::vector<u8> read_image(const char* release) {
    std::string path = std::string(CYC_STANDIN_DIR) + "/dusk-abbey-" + release + ".nes";
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), kHeader + kPrgSize) << path;
    // A missing or short file has already failed the test above. It is replaced by zeros of the
    // full size so that the offsets computed later stay inside the buffer and the remaining checks
    // can still run and report.
    if (bytes.size() != kHeader + kPrgSize) bytes.assign(kHeader + kPrgSize, 0);
    return bytes;
}

const std::vector<u8>& image(int release) {
    // Loaded on the first call and kept until the program ends, so pointers from prg() stay valid
    // across tests. A file of the wrong size is reported in whichever test asks for an image
    // first. `release` is not range-checked and must be 0 to 2.
    static std::vector<u8> images[3] = {read_image("prototype"), read_image("retail"), read_image("uncensored")};
    return images[release];
}

const u8* prg(int release) { return image(release).data() + kHeader; }

// FNV-1a, offset basis 0x811C9DC5, prime 16777619.
u32 fnv1a(const u8* data, size_t length, u32 h = 0x811C9DC5u) {
    // The product wraps modulo 2^32, as the hash requires. Passing an earlier result as h
    // continues that hash, so hashing two pieces in turn gives the same value as hashing them
    // joined.
    for (size_t i = 0; i < length; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

// The cartridge metadata hash over the decoded header fields, with the
// candidate values for the NES 2.0 flag and the timing.
u32 metadata_hash(const CartridgeInfo& info, u32 nes2, u32 timing) {
    // The order of the words is part of the hash: moving, adding or dropping one changes the
    // result even when the field is 0. The fifteen words make 60 hashed bytes.
    const u32 words[] = {info.prg_rom_size, info.chr_rom_size, info.prg_ram_size, info.prg_nvram_size,
                         info.chr_ram_size, info.chr_nvram_size, info.mapper,      info.submapper,
                         nes2,              info.four_screen,    info.vertical,    info.battery,
                         info.trainer,      timing,              info.console};
    u32 h = 0x811C9DC5u;
    for (u32 w : words) {
        // Each word is split by hand, lowest byte first, so the hash does not depend on the byte
        // order of the host. A PRG size of 262144 (0x00040000) goes in as 00 00 04 00.
        const u8 le[4] = {u8(w), u8(w >> 8), u8(w >> 16), u8(w >> 24)};
        h = fnv1a(le, 4, h);
    }
    return h;
}

// The routine entries of the memory contract and the bank each runs from.
struct SiteBank {
    const char* name;
    u16 address;
    int bank;
};
// Kept in the same order as the module's hook sites, because HookSitesChecksumTheRoutineEntries
// and the power-on test pair the two tables by index. The bank is needed because several banks can
// appear at the same CPU address.
const SiteBank kSites[] = {
    {"dusk-abbey.mouse-cursor.joypad-read-hackdriver", 0x9810, 1},
    {"dusk-abbey.mouse-cursor.joypad-read", 0xFB68, 15},
    {"dusk-abbey.mouse-cursor.joypad-read-bank0", 0x9EAB, 0},
    {"dusk-abbey.game-save-observer", 0x9659, 0},
    {"dusk-abbey.cursor-unclamp", 0x9539, 0},
};

// The low 14 bits of a CPU address are the place within a 16 KiB bank, whichever window the bank
// is mapped in. For 0x9810 in bank 1 that is 16384 + 0x1810 = 22544.
size_t prg_offset(u16 address, int bank) { return size_t(bank) * 16384 + (address & 0x3FFF); }

std::string hex32(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// What game.toml should say, computed from the images.
std::string expected_toml() {
    std::ostringstream out;
    CartridgeInfo info{};
    // The metadata, CRC, hook and signature lines come from the prototype alone. This is enough
    // because other tests require the same metadata, hook bytes and signature bytes in all three
    // releases.
    cart_describe_image(image(0).data(), image(0).size(), &info);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", crc32_bytes(image(0).data(), image(0).size()));
    out << "expected_prg_hash = " << hex32(fnv1a(prg(0), kPrgSize)) << "\n"
        << "cartridge_metadata_hash = " << hex32(metadata_hash(info, 0, 0)) << "\n"
        << "rom_crc32 = \"" << crc << "\"\n";
    for (int r = 0; r < 3; ++r)
        out << "[[release]] " << kReleaseIds[r] << ": prg_hash = " << hex32(fnv1a(prg(r), kPrgSize)) << "\n";
    for (const SiteBank& s : kSites)
        out << "[[mod_function_hook]] " << s.name << ": crc32 = "
            << hex32(crc32_bytes(prg(0) + prg_offset(s.address, s.bank), 16)) << "\n";
    // The offsets are copied from the module and just the bytes are read afresh. If a routine has
    // moved, its offset has to be corrected before the printed bytes are the right ones.
    for (const CodeSignature& sig : game_module().signatures) {
        size_t at = 0;
        signature_offset(sig, kPrgSize, &at);
        out << "[[signature]] " << (sig.from_end ? "from_end = " : "offset = ") << sig.offset << ": bytes = [";
        for (int i = 0; i < 16; ++i) {
            char b[8];
            std::snprintf(b, sizeof b, "%s0x%02X", i ? ", " : "", prg(0)[at + i]);
            out << b;
        }
        out << "]\n";
    }
    return out.str();
}

// Expands to the tail of a stream expression, so it has to follow a << and cannot stand in
// parentheses. GoogleTest evaluates the message just when the check fails, so passing tests do not
// pay for the recomputation.
#define TOML_HINT "\ngame.toml should hold:\n" << expected_toml()

// The plugins and the session's save observer find their addresses by name
// in the module (game.toml is the one place they are written).
TEST(GameModule, HookSitesAreFoundByName) {
    for (const SiteBank& s : kSites) {
        const HookSite* site = game_hook_site(s.name);
        ASSERT_NE(site, nullptr) << s.name;
        EXPECT_EQ(site->address, s.address) << s.name;
    }
    // A name that is not in the table gives null rather than some default site, so callers have to
    // test the result before using it.
    EXPECT_EQ(game_hook_site("dusk-abbey.no-such-site"), nullptr);
    EXPECT_EQ(game_hook_site("dusk-abbey.game-save"), nullptr) << "a prefix of a name is not that name";
}

TEST(GameModule, IdentityAndReleaseTable) {
    const GameModule& m = game_module();
    ASSERT_NE(m.name, nullptr);
    EXPECT_STRNE(m.name, "");
    EXPECT_STREQ(m.build_version, "1.3.3");
    EXPECT_EQ(m.default_console_type, 0);
    EXPECT_EQ(m.ram_view_count, 0u);
    EXPECT_STREQ(m.catalog_game_id, "dusk-abbey-proto");
    char crc[16];
    // The catalog CRC is held both as a number and as text. The text must be eight lower-case hex
    // digits with leading zeros kept, or the two forms no longer agree.
    std::snprintf(crc, sizeof crc, "%08x", m.catalog_rom_crc);
    EXPECT_STREQ(m.catalog_rom_crc_text, crc);

    struct Row {
        const char* id;
        const char* display_name;
        const char* save_base;
    };
    // Must have a row for each release, in the module's order: the loop below runs to
    // kGameReleaseCount and indexes this table without a check of its own.
    const Row rows[] = {{"prototype", "Dusk Abbey (Prototype)", ""},
                        {"retail", "Dusk Abbey (USA)", "DuskAbbey_%s"},
                        {"uncensored", "Dusk Abbey (USA, Uncensored)", "DuskAbbey_%s"}};
    for (size_t i = 0; i < kGameReleaseCount; ++i) {
        EXPECT_STREQ(m.releases[i].id, rows[i].id);
        EXPECT_STREQ(m.releases[i].display_name, rows[i].display_name);
        EXPECT_STREQ(m.releases[i].save_base, rows[i].save_base);
        // The accepted hashes are a second list of the same values, kept in step with the release
        // table entry by entry.
        EXPECT_EQ(m.accepted_prg_hashes[i], m.releases[i].prg_hash) << rows[i].id;
    }
    // The program was built from the prototype, the stock image of the catalog.
    EXPECT_EQ(m.expected_prg_hash, m.releases[0].prg_hash);
}

TEST(GameModule, ReleaseHashesAreThoseOfTheBuiltImages) {
    const GameModule& m = game_module();
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(fnv1a(prg(r), kPrgSize), m.releases[r].prg_hash) << kReleaseIds[r] << TOML_HINT;
        // The cartridge's own hash of the loaded image agrees.
        ASSERT_TRUE(cart_load_image(image(r).data(), image(r).size())) << kReleaseIds[r];
        EXPECT_EQ(cart_prg_hash(), m.releases[r].prg_hash) << kReleaseIds[r];
    }
    // A release is recognised by its PRG hash, so two equal hashes would make two releases
    // indistinguishable. All three pairs are compared.
    EXPECT_NE(m.releases[0].prg_hash, m.releases[1].prg_hash);
    EXPECT_NE(m.releases[1].prg_hash, m.releases[2].prg_hash);
    EXPECT_NE(m.releases[0].prg_hash, m.releases[2].prg_hash);
}

TEST(GameModule, CatalogCrcIsThatOfTheStockImage) {
    EXPECT_EQ(crc32_bytes(image(0).data(), image(0).size()), game_module().catalog_rom_crc) << TOML_HINT;
}

TEST(GameModule, HeaderIsMmc1WithBatteryWorkRam) {
    for (int r = 0; r < 3; ++r) {
        const u8* h = image(r).data();
        // The explicit length 4 compares exactly the four magic bytes of the header, which has no
        // terminating zero to stop at.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), std::string("NES\x1A", 4));
        EXPECT_EQ(h[4], 16) << "16 PRG banks of 16 KiB";
        EXPECT_EQ(h[5], 0) << "CHR RAM, no CHR ROM";
        // The high four bits of byte 6 are the low half of the board number and bit 1 is the
        // battery flag: 0x12 is board 1 with a battery. Bit 2, the trainer flag, is clear, so PRG
        // data starts right after the 16 header bytes.
        EXPECT_EQ(h[6], 0x12) << "board 1, battery";
        EXPECT_EQ(h[7], 0x00);
        EXPECT_EQ(h[8], 1) << "one 8 KiB unit of work RAM";
    }
}

TEST(GameModule, MetadataHashMatchesEveryRelease) {
    const GameModule& m = game_module();
    // The fields the header declares, decoded by hand: 256 KiB PRG, 8 KiB of
    // CHR RAM, 8 KiB of battery work RAM, board 1, battery, horizontal.
    CartridgeInfo by_hand{};
    by_hand.prg_rom_size = 262144;
    // Battery-backed work RAM is counted under prg_nvram_size, so prg_ram_size stays 0. Entering
    // the 8192 bytes in the other field would change the hash.
    by_hand.prg_nvram_size = 8192;
    by_hand.chr_ram_size = 8192;
    by_hand.mapper = 1;
    by_hand.battery = 1;
    // Hashing hand-filled fields first keeps this check independent of cart_describe_image. If
    // this passes and the loop below fails, the header decoding is what differs.
    EXPECT_EQ(metadata_hash(by_hand, 0, 0), m.metadata_hash) << TOML_HINT;
    for (int r = 0; r < 3; ++r) {
        CartridgeInfo info{};
        ASSERT_TRUE(cart_describe_image(image(r).data(), image(r).size(), &info)) << kReleaseIds[r];
        EXPECT_EQ(metadata_hash(info, 0, 0), m.metadata_hash) << kReleaseIds[r];
        // A plain iNES header: the first candidate (N = 0, T = 0) is the one.
        EXPECT_EQ(info.nes2, 0);
        EXPECT_EQ(info.timing, 0);
    }
}

TEST(GameModule, HookSitesChecksumTheRoutineEntries) {
    const GameModule& m = game_module();
    // An assertion rather than an expectation, because the loop indexes kSites by the module's
    // count and must not run past its end.
    ASSERT_EQ(m.hook_site_count, std::size(kSites));
    for (size_t i = 0; i < m.hook_site_count; ++i) {
        const HookSite& site = m.hook_sites[i];
        const SiteBank& want = kSites[i];
        ASSERT_NE(site.name, nullptr);
        EXPECT_STREQ(site.name, want.name);
        EXPECT_EQ(site.address, want.address) << want.name;
        EXPECT_EQ(site.length, 16) << want.name;
        EXPECT_EQ(site.reserved, 0) << want.name;
        // The module stores one CRC for each site, so the 16 bytes at the entry must be identical
        // in all three releases. An edit to a routine's first 16 bytes in one release breaks this
        // even if the others are unchanged.
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(crc32_bytes(prg(r) + prg_offset(want.address, want.bank), 16), site.crc)
                << want.name << " in " << kReleaseIds[r] << TOML_HINT;
    }
    // Each site has code of its own: a plugin attached to the wrong one would
    // fail the content check.
    for (size_t i = 0; i < m.hook_site_count; ++i)
        for (size_t j = i + 1; j < m.hook_site_count; ++j)
            EXPECT_NE(m.hook_sites[i].crc, m.hook_sites[j].crc) << m.hook_sites[i].name << " / " << m.hook_sites[j].name;
}

TEST(GameModule, HookSitesAsTheCpuSeesThemAtPowerOn) {
    // At power-on MMC1 maps bank 0 at $8000 and bank 15 at $C000: the sites of
    // those banks pass the content check through bus_peek as the frame loop
    // does it; the bank-1 site matches only while bank 1 is mapped.
    ASSERT_TRUE(cart_load_image(image(1).data(), image(1).size()));
    // For the bank-1 site at 0x9810 the bus shows the bytes of bank 0 at that address, so the CRC
    // is expected to differ. Comparing the result with mapped_now tests both directions: mapped
    // sites must match and the unmapped one must not.
    for (size_t i = 0; i < game_module().hook_site_count; ++i) {
        const HookSite& site = game_module().hook_sites[i];
        u8 bytes[16];
        for (int k = 0; k < 16; ++k) ASSERT_TRUE(bus_peek(u16(site.address + k), &bytes[k]));
        bool mapped_now = kSites[i].bank == 0 || kSites[i].bank == 15;
        EXPECT_EQ(crc32_bytes(bytes, 16) == site.crc, mapped_now) << site.name;
    }
}

TEST(GameModule, SignaturesFallOnTheRoutinesInEveryRelease) {
    const GameModule& m = game_module();
    // (PRG size - 1176) is the fixed-bank controller read, 7851 the bank-0
    // controller read, 5721 the save routine and 5433 the cursor routine.
    const size_t entries[] = {prg_offset(0xFB68, 15), prg_offset(0x9EAB, 0), prg_offset(0x9659, 0),
                              prg_offset(0x9539, 0)};
    // Signatures are compared with entries by position, so reordering them in game.toml means
    // reordering the list above as well.
    for (size_t i = 0; i < kGameSignatureCount; ++i) {
        const CodeSignature& sig = m.signatures[i];
        size_t at = 0;
        ASSERT_TRUE(signature_offset(sig, kPrgSize, &at));
        EXPECT_EQ(at, entries[i]) << "signature " << i;
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(std::vector<u8>(prg(r) + at, prg(r) + at + 16), std::vector<u8>(sig.bytes, sig.bytes + 16))
                << "signature " << i << " in " << kReleaseIds[r] << TOML_HINT;
    }
    // A PRG too small for a signature has none.
    size_t at = 0;
    // A signature needs all 16 of its bytes inside the PRG. At offset 7851 it covers bytes 7851 to
    // 7866, so a size of 7866 is refused and 7867 is the smallest accepted.
    EXPECT_FALSE(signature_offset(m.signatures[0], 1000, &at));  // 1176 back from the end
    EXPECT_FALSE(signature_offset(m.signatures[1], 7851 + 15, &at));
    EXPECT_TRUE(signature_offset(m.signatures[1], 7851 + 16, &at));
}

// The launcher's acceptance rule for a copy of the game that is not one of
// the known releases, applied to edited copies of the retail image.
bool accepted_as_modified_copy(const std::vector<u8>& file) {
    const GameModule& m = game_module();
    // The size is checked before any header byte is read. A file must hold more than the bare
    // header and be no larger than 4 MiB.
    if (file.size() <= 16 || file.size() > (4u << 20)) return false;
    if (!(file[0] == 'N' && file[1] == 'E' && file[2] == 'S' && file[3] == 0x1A)) return false;
    size_t banks = file[4];
    // Bit 2 of header byte 6 announces a 512-byte trainer between the header and the PRG, which
    // moves the start of the data from 16 to 528.
    size_t data = 16 + ((file[6] & 4) ? 512 : 0);
    // Guards the hash below, which reads banks * 16384 bytes from data without a check of its own.
    // Extra bytes after the PRG are allowed.
    if (banks == 0 || file.size() < data + banks * 16384) return false;
    u32 hash = fnv1a(file.data() + data, banks * 16384);
    for (const GameRelease& r : m.releases)
        if (r.prg_hash == hash) return false;  // a known release, not a modified copy
    // A byte 7 below 16 and a byte 6 of 16 to 31 together mean board number 1, whatever the low
    // flag bits of byte 6 say. 16 or 32 banks are accepted, that is 256 or 512 KiB.
    if (file[7] >= 16 || file[6] < 16 || file[6] > 31 || (banks != 16 && banks != 32)) return false;
    // Every signature has to match. Offsets are resolved against the copy's own PRG size, so a
    // signature counted from the end moves with the last bank when a copy has 32 banks.
    for (const CodeSignature& sig : m.signatures) {
        size_t at = 0;
        if (!signature_offset(sig, banks * 16384, &at)) return false;
        if (std::memcmp(file.data() + data + at, sig.bytes, 16) != 0) return false;
    }
    return true;
}

TEST(GameModule, ModifiedCopyTest) {
    struct Case {
        const char* what;
        size_t offset;  // file offset to change
        u8 value;
        bool accepted;
    };
    const size_t text = kHeader + 5 * 16384 + 100;  // an unused bank
    // Each case writes one byte into a fresh retail image. The first rewrites the 'N' already
    // there, so the copy is identical and is refused as a known release. The two accepted cases
    // need a value that differs from the byte in place, or the hash would still be retail's. The
    // signature cases touch the fourth, first and last of the 16 signature bytes.
    const Case cases[] = {
        {"unchanged retail image is a known release", 0, 'N', false},
        {"a byte changed outside the signatures", text, 0x42, true},
        {"header byte 6 = $12 (board 1, battery) kept, data changed", kHeader + 3 * 16384, 0x00, true},
        {"another board in header byte 6", 6, 0x40, false},
        {"header byte 7 of 16", 7, 0x10, false},
        {"the fixed-bank signature changed", kHeader + kPrgSize - 1176 + 3, 0x00, false},
        {"the save-routine signature changed", kHeader + 5721, 0xEA, false},
        {"the cursor-routine signature changed", kHeader + 5433 + 15, 0xEA, false},
    };
    for (const Case& c : cases) {
        std::vector<u8> copy = image(1);
        copy[c.offset] = c.value;
        EXPECT_EQ(accepted_as_modified_copy(copy), c.accepted) << c.what;
    }
}

// --- game.toml's reader ---------------------------------------------------------

// The plugins' facts that point into the program: the verb-list tables sit
// where the label files say, and every default-verb rule names a verb its
// object's list offers, in every release.
TEST(GameModule, FactsPointAtTheVerbListsOfEveryRelease) {
    const GameFacts& f = game_facts();
    ASSERT_GT(f.verb_rule_count, 0u);
    for (int r = 0; r < 3; ++r) {
        const char* release = kReleaseIds[r];
        std::ifstream labels(std::string(CYC_STANDIN_MAP_DIR) + "/standin-" + release + "/dusk-abbey.labels");
        ASSERT_TRUE(labels) << release;
        unsigned lo = 0, hi = 0;
        for (std::string line; std::getline(labels, line);) {
            // The address is read as six hex digits from column 3 and the label from column 10 to
            // the end of the line. The label must match in full, so a longer name starting the
            // same way is passed over.
            if (line.size() > 10 && line.substr(10) == ".obj_verbs_lo") lo = std::stoul(line.substr(3, 6), nullptr, 16);
            if (line.size() > 10 && line.substr(10) == ".obj_verbs_hi") hi = std::stoul(line.substr(3, 6), nullptr, 16);
        }
        EXPECT_EQ(lo, f.object_verbs_lo) << release;
        EXPECT_EQ(hi, f.object_verbs_hi) << release;
        // Bank 0 is mapped at $8000 while the game plays.
        auto bank0 = [&](unsigned address) { return image(r)[kHeader + (address - 0x8000)]; };
        for (size_t i = 0; i < f.verb_rule_count; ++i) {
            const ObjectVerbRule& rule = f.verb_rules[i];
            // Verb-list pointers are kept as two byte tables, low halves and high halves, both
            // indexed by object number. Bytes 0x34 and 0x92 would join to 0x9234.
            const unsigned list = bank0(f.object_verbs_lo + rule.object) | bank0(f.object_verbs_hi + rule.object) << 8;
            // Stops here because bank0 subtracts 0x8000 from an unsigned address, and a smaller
            // value would wrap round to an index far outside the image.
            ASSERT_GE(list, 0x8000u) << "object " << int(rule.object) << " has no verb list";
            bool offered = false;
            // Each list entry is three bytes with the verb first, and a verb of 0 ends the list:
            // entry 2 is at list + 6. The limit on entries keeps the walk finite if no end marker
            // is met, and is tested before the byte is read.
            for (unsigned e = 0; e < f.max_verb_entries && bank0(list + 3 * e) != 0; ++e)
                offered |= bank0(list + 3 * e) == rule.verb;
            EXPECT_TRUE(offered) << release << ": object " << int(rule.object) << " verb " << int(rule.verb);
        }
    }
}

// The stand-in played with its pick-up-and-save script: the autosave's facts
// read from the game module must describe what the game really does.
struct ScriptRun {
    InputScript input;
    // The next frame to play, which also selects the script's input. It lives here and not in a
    // saved machine state, so whoever loads a state has to set it back by hand.
    u32 frame = 0;
    // Buttons of pad 1 that may pass; clearing a bit holds that button back while the rest of the
    // script plays unchanged. Pad 2 is not masked.
    u8 pad_mask = 0xFF;

    // The image is loaded before power-on, and both come before the first frame. A failed
    // assertion in here leaves just this function, so the calling test goes on.
    void start() {
        ASSERT_TRUE(cart_load_image(image(0).data(), image(0).size()));
        machine_power_on();
        cyc_reset_dispatch();
        std::string error;
        ASSERT_TRUE(load_input_file(std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/take_and_save.txt",
                                    &input.changes, &error))
            << error;
    }
    void run_to(u32 end) {
        // `end` is exclusive: run_to(258) plays up to frame 257 and leaves `frame` at 258. A
        // target already reached plays nothing, since the run cannot go backwards.
        for (; frame < end; ++frame) {
            u8 pad1 = 0, pad2 = 0;
            input_pads_for_frame(input, frame, &pad1, &pad2);
            cyc_run_frame_with_pads(pad1 & pad_mask, pad2);
        }
    }
    // Returns a copy, so two runs can be compared after the live work RAM has moved on.
    static std::vector<u8> work_ram() {
        const WorkRam w = cart_work_ram();
        return std::vector<u8>(w.bytes, w.bytes + w.size);
    }
    // At rest means three things at once: bit 7 of the rest flag is set, both busy bytes are 0,
    // and the cursor is among the sprites being shown.
    static bool at_rest() {
        const GameAutosaveFacts& f = game_module().autosave;
        const WorkRam w = cart_work_ram();
        if (!(w.bytes[f.rest_flag_offset] & 0x80)) return false;
        if (w.bytes[f.busy_offsets[0]] != 0 || w.bytes[f.busy_offsets[1]] != 0) return false;
        // Looks through the 64 four-byte sprite entries, where byte 0 is the vertical position and
        // byte 1 the tile. A cursor tile below cursor_max_y on the picture does not count as
        // shown. The mask 0x7FF folds addresses into the 2 KiB of CPU RAM.
        for (u32 k = 0; k < 64; ++k) {
            const u16 entry = u16(f.sprite_buffer + 4 * k);
            if (g_machine.bus.ram[(entry + 1) & 0x7FF] == f.cursor_tile &&
                g_machine.bus.ram[entry & 0x7FF] <= f.cursor_max_y)
                return true;
        }
        return false;
    }
};

TEST(GameModule, AutosaveFactsDescribeTheStandin) {
    const GameAutosaveFacts& f = game_module().autosave;
    ScriptRun run;
    run.start();
    // Taken once and read again after frames have run, so the later checks through `w` rely on it
    // pointing at the live memory.
    const WorkRam w = cart_work_ram();
    ASSERT_GT(w.size, f.save_data_min_wram) << "the save data is kept only with this much work RAM";
    ASSERT_LE(f.save_data_offset + f.save_data_length, w.size);

    run.run_to(120);
    EXPECT_FALSE(ScriptRun::at_rest()) << "the title screen is not at rest";
    run.run_to(168);
    EXPECT_TRUE(ScriptRun::at_rest()) << "normal play in the first room is at rest";
    EXPECT_NE(w.bytes[f.rest_flag_offset] & 0x80, 0);

    // From just before the in-game save (Select at frame 260) once with the
    // save and once with Select held back: the save writes only inside the
    // save-data range.
    run.run_to(258);
    // The state is saved at frame 258, two frames before Select, so both runs start from the same
    // machine. The buffer is allocated by the save call and belongs to this test until it is freed
    // after loading.
    u8* state = nullptr;
    size_t length = 0;
    char message[128];
    ASSERT_TRUE(cyc_state_save(&state, &length, message, sizeof message)) << message;
    run.run_to(262);
    // Either busy byte is enough. Frames 258 to 261 have been played, so the Select at frame 260
    // has already been seen.
    EXPECT_NE(w.bytes[f.busy_offsets[0]] | w.bytes[f.busy_offsets[1]], 0) << "the save shows as busy";
    EXPECT_FALSE(ScriptRun::at_rest());
    run.run_to(420);
    EXPECT_TRUE(ScriptRun::at_rest()) << "at rest again once \"GAME SAVED.\" has gone";
    const std::vector<u8> saved = ScriptRun::work_ram();

    ASSERT_TRUE(cyc_state_load(state, length, message, sizeof message)) << message;
    std::free(state);
    // Loading restores the machine but not this counter, which still stands at 420. Without the
    // reset, run_to(420) would play nothing and the comparison would be of the wrong moment.
    run.frame = 258;
    run.pad_mask = u8(~0x20);  // no Select: no save
    run.run_to(420);
    const std::vector<u8> unsaved = ScriptRun::work_ram();
    // Both runs end at frame 420 and differ just in the Select button, so a byte that differs can
    // be put down to the save.
    ASSERT_EQ(saved.size(), unsaved.size());
    bool save_range_written = false;
    for (u32 i = 0; i < saved.size(); ++i) {
        if (saved[i] == unsaved[i]) continue;
        const bool inside = i >= f.save_data_offset && i < f.save_data_offset + f.save_data_length;
        EXPECT_TRUE(inside) << "the save changed work RAM offset " << i << " outside the save data";
        save_range_written = save_range_written || inside;
    }
    // Without this the test would also pass if the save had written nothing, since the loop would
    // then find no byte to complain about.
    EXPECT_TRUE(save_range_written);
}

TEST(GameToml, ReadsTheSubset) {
    const char* text =
        "# comment\n"
        "[game]\n"
        "name = \"a \\\"b\\\" # not a comment\"  # comment\n"
        "hash = 0xDEAD_BEEF\n"
        "offset = -1176\n"
        "flag = true\n"
        "[[hook]]\n"
        "bytes = [0x01, 2 ,0xff]\n"
        "[[hook]]\n"
        "bytes = []\r\n";
    TomlDocument doc;
    std::string error;
    ASSERT_TRUE(toml_parse(text, &doc, &error)) << error;
    // Three headers give four tables, because tables[0] holds what stands before the first header.
    // [game] is therefore tables[1], and each [[hook]] adds a table of its own.
    ASSERT_EQ(doc.tables.size(), 4u);
    const TomlTable& game = doc.tables[1];
    EXPECT_EQ(game.name, "game");
    EXPECT_EQ(toml_find(game, "name")->text, "a \"b\" # not a comment");
    // Underscores between digits are skipped. The value is above the signed 32-bit range and must
    // stay positive, while the next check needs a negative one, so integers are wider than 32
    // bits.
    EXPECT_EQ(toml_find(game, "hash")->integer, 0xDEADBEEF);
    EXPECT_EQ(toml_find(game, "offset")->integer, -1176);
    EXPECT_TRUE(toml_find(game, "flag")->boolean);
    EXPECT_TRUE(doc.tables[2].array_item);
    EXPECT_EQ(toml_find(doc.tables[2], "bytes")->integers, (std::vector<int64_t>{1, 2, 255}));
    EXPECT_TRUE(toml_find(doc.tables[3], "bytes")->integers.empty());
    EXPECT_EQ(toml_find(game, "missing"), nullptr);
}

TEST(GameToml, RefusesWithTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"[game]\nname \"x\"\n", "line 2: expected '=' after name"},
        {"[game]\nname = \"x\n", "line 2: unterminated string"},
        {"[game]\nname = \"\\q\"\n", "line 2: unknown escape \\q"},
        {"[game]\na = 1\na = 2\n", "line 3: key a given twice"},
        {"[game]\n[game]\n", "line 2: table [game] defined twice"},
        {"[[hook]\n", "line 1: expected ']]'"},
        {"[game]\nb = [1 2]\n", "line 2: expected ',' or ']' in an array"},
        {"[game]\nc = 12 34\n", "line 2: unexpected text after the value"},
        {"[game]\nd = \n", "line 2: expected a value"},
        {"[game]\ne = 0x\n", "line 2: expected a value"},
        {"[game]\n= 3\n", "line 2: expected a key"},
        {"[game]\nf = 99999999999999999999\n", "line 2: integer out of range"},
    };
    for (const Case& c : cases) {
        TomlDocument doc;
        std::string error;
        EXPECT_FALSE(toml_parse(c.text, &doc, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// The generator refuses an achievement table of other totals or with a field
// out of range, naming the line; each case changes the real game.toml once.
TEST(GameToml, GeneratorRefusesABadAchievementTable) {
#ifndef CYC_GAME_MODULE_GEN
    GTEST_SKIP() << "the generator runs on the build machine; a cross build does not run it from here";
#else
    std::ifstream in(CYC_GAME_TOML);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string ending =
        "id = \"ending\"\n"
        "title = \"Dusk Bell\"\n"
        "description = \"Ring the bell at dusk.\"\n"
        "points = 100\n"
        "conditions = [0x6242, 0xFF, 0, 1]\n"
        "hidden = 0\n"
        "rarity = 3\n";
    // The row is matched as literal text, so its key order and spacing count as well as its
    // values.
    const size_t at = text.find(ending);
    ASSERT_NE(at, std::string::npos) << "the ending row changed; update this test's copy of it";
    struct Case {
        const char* from;  // in the ending row ("" drops the whole row)
        const char* to;
        const char* error;
    };
    // Each case breaks one rule. Taking 5 points off the row turns the total of 600 into 595,
    // while 0 points is refused for its own range before any total. Five numbers do not fill whole
    // groups of four, and the long title has 40 characters.
    const Case cases[] = {
        {"", "", "the table has 46 [[achievement]] rows; it must have 47"},
        {"points = 100", "points = 95", "the rows' points add up to 595; they must add up to 600"},
        {"points = 100", "points = 0", "points is out of range"},
        {"rarity = 3", "rarity = 4", "rarity is out of range"},
        {"hidden = 0", "hidden = 2", "hidden is out of range"},
        {"0x6242, 0xFF, 0, 1]", "0x6242, 0xFF, 9, 1]", "a condition's type is 0..8"},
        {"0x6242, 0xFF, 0, 1]", "0x2002, 0xFF, 0, 1]", "a condition's address must be CPU RAM"},
        {"0x6242, 0xFF, 0, 1]", "0x6242, 0x00, 0, 1]", "a mask of 0 makes the condition read 0 for ever"},
        {"0x6242, 0xFF, 0, 1]", "0x6242, 0xFF, 0, 1, 0x6242]", "conditions are up to eight groups"},
        {"title = \"Dusk Bell\"", "title = \"Dusk Bell Rung Out Over The Whole Valley\"", "title is longer than 32"},
    };
    const std::string dir = testing::TempDir();
    for (const Case& c : cases) {
        std::string row = ending;
        // `from` has to occur in the copied row: replace throws when find comes back with no
        // position, which would end the test instead of reporting a case.
        if (*c.from) row.replace(row.find(c.from), std::strlen(c.from), c.to);
        else row.clear();
        std::string changed = text;
        size_t start = at;
        if (row.empty()) start = text.rfind("[[achievement]]", at);  // the row's header goes too
        // An edited row replaces exactly the old one, as start is still at. For a dropped row the
        // range begins at its header, so no empty [[achievement]] is left behind to be counted.
        changed.replace(start, at + ending.size() - start, row);
        const std::string toml = dir + "/bad_game.toml";
        // The temporary stream closes at the end of the statement, so the file is completely
        // written before the generator is started on it.
        std::ofstream(toml, std::ios::binary) << changed;
        // splash.txt is read beside game.toml.
        const std::string source(CYC_GAME_TOML);
        std::ifstream splash(source.substr(0, source.rfind('/')) + "/splash.txt", std::ios::binary);
        std::ofstream(dir + "/splash.txt", std::ios::binary) << splash.rdbuf();
        const std::string out = dir + "/bad_game.inc", log = dir + "/bad_game.log";
        // The paths are quoted in case they contain spaces, and the generator's error output goes
        // to a log file because std::system returns just a status.
        const std::string cmd = std::string("\"") + CYC_GAME_MODULE_GEN + "\" \"" + toml + "\" \"" + out + "\" 2> \"" +
                                log + "\"";
        EXPECT_NE(std::system(cmd.c_str()), 0) << c.to;
        std::ifstream log_in(log);
        const std::string message((std::istreambuf_iterator<char>(log_in)), std::istreambuf_iterator<char>());
        EXPECT_NE(message.find(c.error), std::string::npos) << c.to << ": " << message;
        // Searching backwards from position 0 can match just at the start, so this asks whether
        // the message begins with the file's path and a colon.
        EXPECT_EQ(message.rfind(toml + ":", 0), 0u) << message;
        // Leaves out the cases that drop the row or change its points, since a wrong row count or
        // total belongs to the table as a whole and not to one changed line.
        if (*c.from && std::strcmp(c.from, "points = 100") != 0) {
            // The message names the line of the changed key.
            const size_t key = changed.find(c.to);
            // One more than the number of newlines before the changed text. It relies on find
            // meeting the edit first, which holds as long as the refused text does not appear
            // earlier in the file.
            const long line = 1 + std::count(changed.begin(), changed.begin() + static_cast<long>(key), '\n');
            EXPECT_NE(message.find(":" + std::to_string(line) + ":"), std::string::npos) << message;
        }
    }
#endif
}

}  // namespace
