// External ROM verification (size, byte orders, NES headers, SHA-1, the
// cache) and HD pack presence checks, over small files in a temporary tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "mods/resources.h"
#include "mods_fixture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// The dash used in status texts, written as its three UTF-8 bytes so that the comparison doesn't
// depend on how the compiler reads the source file.
const std::string kDash = "\xE2\x80\x94";

// Fills a buffer with repeatable bytes that depend on the seed. The i >> 8 term keeps one block of
// 256 from repeating the block before it: with seed 1, byte 0 is 7 and byte 256 is 8. A shorter
// buffer with the same seed is a prefix of a longer one, which gives the truncated NES case its
// data.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return b;
}

std::string sha1_of(const Bytes& b) { return sha1_hex(b.data(), b.size()); }

// Takes the first buffer by value and extends that copy, so the named test data passed in stays
// unchanged for later cases.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a 16-byte NES header. The prg count is in units of 16384 bytes and chr in units of 8192,
// so (2, 1) announces 32768 + 8192 = 40960 bytes. Bits 2 and 3 of flags7 mark NES 2.0 when they
// read 10, and then byte 9 adds high bits to both counts.
Bytes nes_header(unsigned char prg, unsigned char chr, unsigned char flags6 = 0, unsigned char flags7 = 0,
                 unsigned char byte9 = 0) {
    Bytes h(16, 0);
    h[0] = 'N';
    h[1] = 'E';
    h[2] = 'S';
    h[3] = 0x1A;
    h[4] = prg;
    h[5] = chr;
    h[6] = flags6;
    h[7] = flags7;
    h[9] = byte9;
    return h;
}

// One package with the single feature "look", in its own temporary tree. Tests change the public
// members directly and then call verify() or the resource functions with them. The tree is
// declared first because the constructor derives the package directory from it.
struct Fixture {
    TempTree tree;
    ModPackage pkg;
    ModSelection selection;

    Fixture() {
        pkg.id = "alpha";
        pkg.version = "1.0";
        pkg.dir = tree.path("packages/alpha/1.0");
        tree.mkdir("packages/alpha/1.0");
        pkg.features.push_back({});
        pkg.features[0].id = "look";
    }

    // The size is that of the normalized data, so for a NES file it leaves out the 16-byte header.
    // The id "cart" is the key under which choose() must record the path for this ROM to be found.
    ModExternalRom rom(const std::string& format, std::int64_t size, std::vector<std::string> sha1,
                       bool required = true) const {
        ModExternalRom r;
        r.feature = "look";
        r.id = "cart";
        r.label = "Cartridge";
        r.format = format;
        r.identity = "Stock release";
        r.normalized_sha1 = std::move(sha1);
        r.size = size;
        r.required = required;
        return r;
    }

    void choose(const std::string& id, const std::string& path) { selection[pkg.id].resources[id] = path; }

    // Uses the tree's root as the mods folder, so relative choices start there. It forces a fresh
    // check by default; the cache tests pass false to allow a stored answer.
    VerificationResult verify(const ModExternalRom& r, bool force = true) {
        return verify_external_rom(selection, tree.root, pkg, r, force);
    }
};

// Anchors the digest to two known answers. The other tests compute their accepted digests with the
// same function, so an error in it would cancel out there and go unnoticed.
TEST(ModResources, Sha1IsTheStandardDigest) {
    EXPECT_EQ(sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

struct RomCase {
    const char* what;
    const char* format;
    // The size the manifest declares, kept apart from the length of the file so that the two can
    // disagree.
    std::int64_t declared;
    Bytes file;
    std::string expected_status;
};

TEST(ModResources, VerifiesEachFormat) {
    // The cache outlives a single test, so each test that depends on verification results starts
    // by emptying it.
    clear_verification_cache();
    // N64 data in its own order (80 37 12 40) with an incomplete quad at the end.
    Bytes n64 = pattern(66, 1);
    n64[0] = 0x80, n64[1] = 0x37, n64[2] = 0x12, n64[3] = 0x40;
    // The accepted digest is that of the unswapped data, so both variants pass only if
    // verification restores the original order before hashing. The first four bytes 80 37 12 40
    // become 37 80 40 12 in pairs and 40 12 37 80 in reversed quads.
    Bytes n64_pairs = n64, n64_quads = n64;
    for (std::size_t i = 0; i + 1 < n64.size(); i += 2) std::swap(n64_pairs[i], n64_pairs[i + 1]);
    // The 66 bytes hold 16 full quads; the last pass starts at 60, and the two bytes left over
    // keep their places.
    for (std::size_t i = 0; i + 3 < n64.size(); i += 4) {
        std::swap(n64_quads[i], n64_quads[i + 3]);
        std::swap(n64_quads[i + 1], n64_quads[i + 2]);
    }
    // An odd length leaves the last byte of the pair-swapped order alone.
    Bytes n64_odd = pattern(67, 2);
    n64_odd[0] = 0x80, n64_odd[1] = 0x37, n64_odd[2] = 0x12, n64_odd[3] = 0x40;
    Bytes n64_odd_pairs = n64_odd;
    for (std::size_t i = 0; i + 1 < n64_odd.size(); i += 2) std::swap(n64_odd_pairs[i], n64_odd_pairs[i + 1]);

    // Starts with the byte 21, not with 'N', so without a header in front it can't be mistaken for
    // an image that has one.
    const Bytes nes_data = pattern(40960, 3);  // 2 PRG units, 1 CHR unit
    const Bytes raw = pattern(1000, 4);
    const std::string verified = "Verified " + kDash + " Stock release";
    const std::string mismatch = "Checksum mismatch " + kDash + " unsupported ROM revision";

    // The NES cases show the order of the checks. A header announcing 16384 + 8192 = 24576 bytes
    // fails on the declared size, although the file length is wrong for it too; a header that
    // announces the right 40960 fails as malformed when the file is longer or shorter. With byte 9
    // = 10 the CHR count becomes 257 units, far beyond the declared size. The 8-byte file is too
    // short for a header, so it is hashed as it is.
    const struct {
        RomCase c;
        std::string accepted;
    } cases[] = {
        {{"raw of the declared size", "raw", 1000, raw, verified}, sha1_of(raw)},
        {{"raw one byte longer", "raw", 1000, cat(raw, {0}), "Wrong size " + kDash + " expected 1000 bytes"}, sha1_of(raw)},
        {{"raw of other content", "raw", 1000, pattern(1000, 9), mismatch}, sha1_of(raw)},
        {{"empty raw file", "raw", 1, {}, "Wrong size " + kDash + " expected 1 bytes"}, sha1_of(raw)},
        {{"n64 in its own order", "n64", 66, n64, verified}, sha1_of(n64)},
        {{"n64 with swapped pairs", "n64", 66, n64_pairs, verified}, sha1_of(n64)},
        {{"n64 with reversed quads", "n64", 66, n64_quads, verified}, sha1_of(n64)},
        {{"n64 odd length, swapped pairs", "n64", 67, n64_odd_pairs, verified}, sha1_of(n64_odd)},
        {{"n64 of another order", "n64", 66, pattern(66, 5), "Unrecognized N64 ROM byte order"}, sha1_of(n64)},
        {{"n64 of three bytes", "n64", 3, {0x80, 0x37, 0x12}, "Cannot read selected file"}, sha1_of(n64)},
        {{"n64 of the wrong size", "n64", 64, n64, "Wrong size " + kDash + " expected 64 bytes"}, sha1_of(n64)},
        {{"nes with header", "nes", 40960, cat(nes_header(2, 1), nes_data), verified}, sha1_of(nes_data)},
        {{"nes without header", "nes", 40960, nes_data, verified}, sha1_of(nes_data)},
        {{"nes with header and a byte more", "nes", 40960, cat(cat(nes_header(2, 1), nes_data), {0}),
          "Malformed or truncated NES ROM image"}, sha1_of(nes_data)},
        {{"nes with header, truncated", "nes", 40960, cat(nes_header(2, 1), pattern(100, 3)),
          "Malformed or truncated NES ROM image"}, sha1_of(nes_data)},
        {{"nes without header and a byte more", "nes", 40960, cat(nes_data, {0}),
          "Wrong normalized NES size " + kDash + " expected 40960 bytes"}, sha1_of(nes_data)},
        {{"nes header announcing other sizes", "nes", 40960, cat(nes_header(1, 1), nes_data),
          "Wrong normalized NES size " + kDash + " expected 40960 bytes"}, sha1_of(nes_data)},
        {{"nes with trainer", "nes", 40960, cat(nes_header(2, 1, 0x04), nes_data),
          "Trainer-bearing NES ROMs are unsupported"}, sha1_of(nes_data)},
        {{"NES 2.0 byte 9 = F0", "nes", 40960, cat(nes_header(2, 1, 0, 0x08, 0xF0), nes_data),
          "NES 2.0 exponent-sized ROMs are unsupported"}, sha1_of(nes_data)},
        {{"NES 2.0 byte 9 = 0F", "nes", 40960, cat(nes_header(2, 1, 0, 0x08, 0x0F), nes_data),
          "NES 2.0 exponent-sized ROMs are unsupported"}, sha1_of(nes_data)},
        {{"NES 2.0 byte 9 = 00", "nes", 40960, cat(nes_header(2, 1, 0, 0x08, 0x00), nes_data), verified},
         sha1_of(nes_data)},
        // Byte 9 counts only for NES 2.0: for iNES (byte 7 bits 2-3 not 10) it is ignored.
        {{"iNES with byte 9 = F0", "nes", 40960, cat(nes_header(2, 1, 0, 0x04, 0xF0), nes_data), verified},
         sha1_of(nes_data)},
        {{"NES 2.0 high bits of the CHR count", "nes", 40960, cat(nes_header(2, 1, 0, 0x08, 0x10), nes_data),
          "Wrong normalized NES size " + kDash + " expected 40960 bytes"}, sha1_of(nes_data)},
        {{"nes shorter than a header", "nes", 8, {'N', 'E', 'S', 0x1A, 0, 0, 0, 0}, mismatch}, sha1_of(nes_data)},
    };
    for (const auto& [c, accepted] : cases) {
        Fixture f;
        f.tree.write_bytes("roms/file.bin", c.file);
        f.choose("cart", "roms/file.bin");
        // A digest that matches none of the files comes first in the list, so a check that looked
        // only at the first accepted entry would fail the valid cases.
        const VerificationResult r = f.verify(f.rom(c.format, c.declared, {sha1_of(pattern(20, 7)), accepted}));
        EXPECT_EQ(r.status, c.expected_status) << c.what;
        // The flag and the text are set together: only the "Verified" status may come with a true
        // flag.
        EXPECT_EQ(r.verified, c.expected_status == verified) << c.what;
    }
}

// The player picks a ROM file of their own wherever it lives: a relative
// choice is taken from the mods folder, an absolute one as it stands. What
// is not a readable regular file is never opened.
TEST(ModResources, ChosenPaths) {
    clear_verification_cache();
    const Bytes raw = pattern(64, 1);
    // Names starting with @ are placeholders, because absolute paths are known only once the tree
    // exists. On the POSIX systems this test needs, a backslash is an ordinary character, so
    // "roms\a.bin" names a file that isn't there.
    const struct {
        const char* chosen;
        const char* status;
    } cases[] = {
        {"", "Not selected \xE2\x80\x94 required before enabling"},
        {"roms/a.bin", "Verified \xE2\x80\x94 Stock release"},
        {"roms/missing.bin", "Cannot read selected file"},
        {"roms", "Cannot read selected file"},  // a directory has no file size
        {"../outside.bin", "Verified \xE2\x80\x94 Stock release"},
        {"roms/../roms/a.bin", "Verified \xE2\x80\x94 Stock release"},
        {"@outside", "Verified \xE2\x80\x94 Stock release"},  // absolute path, filled in below
        {"@short", "Wrong size \xE2\x80\x94 expected 64 bytes"},
        {"roms\\a.bin", "Cannot read selected file"},
        {"roms/link-out.bin", "Verified \xE2\x80\x94 Stock release"},
        {"roms/link-in.bin", "Verified \xE2\x80\x94 Stock release"},
        {"roms/loop", "Cannot read selected file"},
        {"roms/pipe", "Cannot read selected file"},  // never opened: it would wait for a writer
    };
    for (const auto& c : cases) {
        Fixture f;
        // The mods folder is a subdirectory here, so that "../outside.bin" can leave it and still
        // stay within the temporary tree.
        f.tree.write_bytes("mods/roms/a.bin", raw);
        f.tree.write_bytes("outside.bin", raw);
        // A link's target is resolved from the directory that holds the link: two levels up from
        // mods/roms is the root of the tree.
        f.tree.symlink("../../outside.bin", "mods/roms/link-out.bin");
        f.tree.symlink("a.bin", "mods/roms/link-in.bin");
        f.tree.write_bytes("short.bin", pattern(10, 1));
        // A link that points to itself, so resolving it can only end in an error.
        f.tree.symlink("loop", "mods/roms/loop");
        // Depends on the writes above, which have already created mods/roms; mkfifo makes no
        // parent directories.
        ASSERT_EQ(::mkfifo(f.tree.path("mods/roms/pipe").c_str(), 0644), 0);
        std::string chosen = c.chosen;
        if (chosen == "@outside") chosen = f.tree.path("outside.bin").string();
        if (chosen == "@short") chosen = f.tree.path("short.bin").string();
        f.choose("cart", chosen);
        // Calls the function directly because Fixture::verify would pass the root of the tree
        // instead of its mods folder.
        const VerificationResult r =
            verify_external_rom(f.selection, f.tree.path("mods"), f.pkg, f.rom("raw", 64, {sha1_of(raw)}), true);
        EXPECT_EQ(r.status, c.status) << c.chosen;
    }
    Fixture f;
    EXPECT_EQ(f.verify(f.rom("raw", 64, {sha1_of(raw)}, false)).status, "Not selected \xE2\x80\x94 optional");
}

// Walks one file through a series of contents and time stamps, each step building on the cache
// entry left by the one before, so the steps can't be reordered.
TEST(ModResources, CacheHoldsUntilForcedOrTheFileChanges) {
    clear_verification_cache();
    Fixture f;
    const Bytes good = pattern(256, 1), bad = pattern(256, 2);
    const ModExternalRom r = f.rom("raw", 256, {sha1_of(good)});
    f.tree.write_bytes("roms/a.bin", good);
    f.choose("cart", "roms/a.bin");
    // Fills the cache with a positive answer, which the unforced checks below rely on.
    ASSERT_TRUE(f.verify(r, true).verified);
    const fs::file_time_type stamp = fs::last_write_time(f.tree.path("roms/a.bin"));

    // Same size, same time stamp, other bytes: a conflict pass keeps the
    // cached answer, a forced verification sees the change.
    f.tree.write_bytes("roms/a.bin", bad);
    // Writing moves the time stamp, so it is set back; otherwise the cache would notice the change
    // and the next check would prove nothing.
    fs::last_write_time(f.tree.path("roms/a.bin"), stamp);
    EXPECT_TRUE(f.verify(r, false).verified);
    EXPECT_FALSE(f.verify(r, true).verified);
    EXPECT_FALSE(f.verify(r, false).verified);  // the forced result replaced the cached one

    // A new time stamp invalidates the entry without force.
    f.tree.write_bytes("roms/a.bin", good);
    fs::last_write_time(f.tree.path("roms/a.bin"), stamp);
    // The file is good again, but its stamp is the old one, so the stored refusal still stands.
    // Negative answers are cached just like positive ones.
    EXPECT_FALSE(f.verify(r, false).verified);
    fs::last_write_time(f.tree.path("roms/a.bin"), stamp + std::chrono::seconds(5));
    EXPECT_TRUE(f.verify(r, false).verified);

    // Another accepted identity list is another cache entry.
    f.tree.write_bytes("roms/a.bin", bad);
    fs::last_write_time(f.tree.path("roms/a.bin"), stamp + std::chrono::seconds(5));
    EXPECT_TRUE(f.verify(r, false).verified);
    // Both calls see the same bad file with the same stamp. The first gets the stored positive
    // answer; this one has a longer list, finds no entry and hashes the file. Had the key left out
    // the list, it would be true as well.
    EXPECT_FALSE(f.verify(f.rom("raw", 256, {sha1_of(good), sha1_of(pattern(1, 1))}), false).verified);
}

TEST(ModResources, HdAssetResolution) {
    Fixture f;
    f.tree.write("packages/alpha/1.0/hd/hires.txt", "x");
    f.tree.mkdir("elsewhere");
    f.tree.write("elsewhere/hires.txt", "x");
    // Three levels up from the package directory is the root of the tree, so the link leads out of
    // the package to a file that exists. The refusal is therefore due to the link and not to a
    // missing file.
    f.tree.symlink("../../../elsewhere", "packages/alpha/1.0/linked");
    // Points to a real file in the same directory; links are refused even when they stay inside
    // the package.
    f.tree.symlink("hires.txt", "packages/alpha/1.0/hd/alias.txt");
    const std::string relative = "HD pack asset path must be relative to its package";
    const struct {
        const char* asset;
        std::string message;  // empty: resolves
    } cases[] = {
        {"hd/hires.txt", ""},
        {"hd//hires.txt", ""},
        {"hd/missing.txt", "HD pack asset is missing or is a link: hd/missing.txt"},
        {"linked/hires.txt", "HD pack asset is missing or is a link: linked/hires.txt"},
        {"hd/alias.txt", "HD pack asset is missing or is a link: hd/alias.txt"},
        {"/etc/passwd", relative},
        {"hd/../hd/hires.txt", relative},
        {"./hd/hires.txt", relative},
        {"hd\\hires.txt", relative},
        {"c:/hires.txt", relative},
        {"", relative},
    };
    for (const auto& c : cases) {
        fs::path out;
        std::string message;
        const bool ok = resolve_hd_asset(f.pkg, c.asset, &out, &message);
        EXPECT_EQ(ok, c.message.empty()) << c.asset;
        // Path equality compares component by component, so "hd//hires.txt" matches whether or not
        // the double separator was removed.
        if (ok)
            EXPECT_EQ(out, f.tree.path("packages/alpha/1.0/hd/hires.txt")) << c.asset;
        else
            EXPECT_EQ(message, c.message) << c.asset;
    }
}

TEST(ModResources, FeatureCheckReportsEveryFailure) {
    clear_verification_cache();
    // Runs a forced check, tests what all conflicts have in common, and reduces each one to "key |
    // message" so that a whole result can be compared as one list. The other package and feature
    // must be empty, because a resource failure involves no second party.
    const auto conflicts_of = [](Fixture& f) {
        std::vector<ModConflict> conflicts;
        const bool ok = check_feature_resources(f.selection, f.tree.root, f.pkg, f.pkg.features[0], true, &conflicts);
        std::vector<std::string> lines;
        for (const ModConflict& c : conflicts) {
            EXPECT_EQ(c.package_id, "alpha");
            EXPECT_EQ(c.feature_id, "look");
            EXPECT_TRUE(c.other_package_id.empty() && c.other_feature_id.empty());
            lines.push_back(c.key + " | " + c.message);
        }
        // The return value has to agree with the list: true exactly when no conflict was added.
        EXPECT_EQ(ok, lines.empty());
        return lines;
    };
    using Lines = std::vector<std::string>;
    {
        // Everything present: pack, patch, one required and one optional ROM
        // without a chosen file.
        Fixture f;
        f.tree.write("packages/alpha/1.0/hd/hires.txt", "x");
        // A single letter is not a usable patch, yet the check passes: it asks whether the patch
        // is there, not what it contains or whether the CRC fits.
        f.tree.write("packages/alpha/1.0/patch.ips", "x");
        f.pkg.hd_packs.push_back({"look", "hd", "patch.ips", "00000000"});
        const Bytes raw = pattern(32, 1);
        f.tree.write_bytes("rom.bin", raw);
        f.pkg.external_roms.push_back(f.rom("raw", 32, {sha1_of(raw)}));
        f.choose("cart", "rom.bin");
        // Optional and without a chosen file, so it must add no conflict. It needs its own id, or
        // it would pick up the path chosen for "cart".
        ModExternalRom optional = f.rom("raw", 32, {sha1_of(raw)}, false);
        optional.id = "extra";
        f.pkg.external_roms.push_back(optional);
        EXPECT_EQ(conflicts_of(f), Lines{});
        // A pack or ROM of another feature is not looked at.
        f.pkg.hd_packs.push_back({"other", "nowhere", {}, {}});
        EXPECT_EQ(conflicts_of(f), Lines{});
    }
    {
        // Every failure is reported, in order: pack, patch, then ROMs.
        Fixture f;
        f.tree.mkdir("packages/alpha/1.0/hd/hires.txt");  // a directory, not a file
        f.pkg.hd_packs.push_back({"look", "hd", "patch.ips", "00000000"});
        f.pkg.external_roms.push_back(f.rom("raw", 32, {sha1_of(pattern(32, 1))}));
        ModExternalRom optional = f.rom("raw", 32, {sha1_of(pattern(32, 1))}, false);
        optional.id = "extra";
        optional.label = "Extra";
        f.pkg.external_roms.push_back(optional);
        f.choose("extra", "missing.bin");  // optional, but chosen: checked
        // The two pack failures share one key but not their text. A hires.txt that exists as a
        // directory gives the general message, while the absent patch is named by its path.
        EXPECT_EQ(conflicts_of(f),
                  (Lines{"hd-pack:assets | HD pack assets are unavailable.",
                         "hd-pack:assets | HD pack asset is missing or is a link: patch.ips",
                         "external-rom:cart | Cartridge: Not selected " + kDash + " required before enabling",
                         "external-rom:extra | Extra: Cannot read selected file"}));
    }
    {
        // The pack directory itself is a link.
        Fixture f;
        f.tree.write("real/hires.txt", "x");
        // The link leads to a directory that does hold hires.txt, so following it would find
        // everything in place. The message names the file although the link is the directory above
        // it.
        f.tree.symlink("../../../real", "packages/alpha/1.0/hd");
        f.pkg.hd_packs.push_back({"look", "hd", {}, {}});
        EXPECT_EQ(conflicts_of(f), Lines{"hd-pack:assets | HD pack asset is missing or is a link: hd/hires.txt"});
    }
}

}  // namespace
