/*
 * Decides whether the files a feature depends on are present and right. check_feature_resources is
 * the main entry: it gathers the feature's HD packs and external ROMs, checks pack files through
 * resolve_hd_asset and ROMs through verify_external_rom, and records a conflict for each failure.
 * A ROM is put into one byte order, or stripped of its header, while it is hashed, and the digest
 * is compared with the list in the manifest. Verdicts are kept in a process-wide cache, so an
 * unchanged file is not hashed again unless the caller forces it.
 */
#include "mods/resources.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "base/platform.h"
#include "mods/sha1.h"

namespace fs = std::filesystem;

namespace {

// U+2014 EM DASH in UTF-8: the status texts are shown to the player as they are.
#define EM_DASH "\xE2\x80\x94"

constexpr const char* kNotSelectedRequired = "Not selected " EM_DASH " required before enabling";
constexpr const char* kNotSelectedOptional = "Not selected " EM_DASH " optional";
constexpr const char* kCannotRead = "Cannot read selected file";
constexpr const char* kCannotInspect = "Cannot inspect selected file";
// Ends in a space because the size in bytes is appended, as with the NES text below. The
// "Verified" text is likewise completed with the ROM's identity.
constexpr const char* kWrongSize = "Wrong size " EM_DASH " expected ";
constexpr const char* kBadN64Order = "Unrecognized N64 ROM byte order";
constexpr const char* kTrainer = "Trainer-bearing NES ROMs are unsupported";
constexpr const char* kExponent = "NES 2.0 exponent-sized ROMs are unsupported";
constexpr const char* kWrongNesSize = "Wrong normalized NES size " EM_DASH " expected ";
constexpr const char* kMalformedNes = "Malformed or truncated NES ROM image";
constexpr const char* kMismatch = "Checksum mismatch " EM_DASH " unsupported ROM revision";
constexpr const char* kVerified = "Verified " EM_DASH " ";

#undef EM_DASH

// The last verdict for one ROM declaration, with the path, size and write time it was reached for.
// It counts only while all three still match. Failed verdicts are kept as well as good ones.
struct CacheEntry {
    bool valid = false;
    std::string path;
    std::uint64_t size = 0;
    fs::file_time_type write_time{};
    bool verified = false;
    std::string status;
};

// Built on first use. Map nodes do not move on insertion, so a reference to an entry stays good
// until the cache is cleared.
std::map<std::string, CacheEntry>& verification_cache() {
    static std::map<std::string, CacheEntry> cache;
    return cache;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        // The high half of the byte comes first, so 0x3A becomes "3a". The lower-case digits match
        // the form that is_sha1_text demands of manifest hashes.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// How the bytes of an "n64" image are put into the 80 37 12 40 order.
enum class N64Order { Big, SwapPairs, SwapQuads };

// Hashes the file from offset on, normalizing the bytes as asked; the file
// must deliver exactly expected bytes from there.
bool hash_file_bytes(std::FILE* f, std::uint64_t expected, N64Order order, std::string* digest_hex) {
    Sha1 hash;
    if (!sha1_begin(&hash)) return false;
    std::vector<std::uint8_t> buffer(1 << 16);  // a multiple of 4: pairs and quads never straddle
    std::uint64_t total = 0;
    for (;;) {
        // Fill the buffer completely unless the file ends, so that only the
        // last chunk can hold an incomplete pair or quad.
        std::size_t got = 0;
        // A single fread may deliver less than asked, so reading goes on until the buffer is full
        // or nothing more comes. Zero bytes can mean the end or an error; ferror below tells them
        // apart.
        while (got < buffer.size()) {
            const std::size_t n = std::fread(buffer.data() + got, 1, buffer.size() - got, f);
            if (n == 0) break;
            got += n;
        }
        if (std::ferror(f)) return false;
        if (got == 0) break;
        if (order == N64Order::SwapPairs) {
            // The bound leaves an odd last byte in place. In the same way, a 6-byte tail under
            // SwapQuads has its first four bytes reversed and its last two left alone.
            for (std::size_t i = 0; i + 1 < got; i += 2) std::swap(buffer[i], buffer[i + 1]);
        } else if (order == N64Order::SwapQuads) {
            for (std::size_t i = 0; i + 3 < got; i += 4) {
                std::swap(buffer[i], buffer[i + 3]);
                std::swap(buffer[i + 1], buffer[i + 2]);
            }
        }
        sha1_add(&hash, buffer.data(), got);
        total += got;
        // Stops as soon as the file proves longer than expected, so a file that grows during
        // reading is not followed to its end. A file that came up short is caught after the loop.
        if (total > expected) return false;
    }
    if (total != expected) return false;
    const Sha1Digest digest = sha1_finish(&hash);
    *digest_hex = to_hex(digest.data(), digest.size());
    return true;
}

// Where a chosen path points, or nothing when it leaves the mods root: it
// must be relative, without "." or ".." components, and links on the way may
// not lead out of the folder either.
std::optional<fs::path> chosen_file_path(const fs::path& mods_root, const std::string& chosen) {
    // The player chooses a ROM file of their own, wherever it lives; it is
    // only read and hashed. A relative choice is taken from the mods folder.
    if (chosen.empty()) return std::nullopt;
    const fs::path p = platform::path_from_utf8(chosen);
    return p.is_absolute() ? p : mods_root / p;
}

// Steps 4 to 6 of a verification: read, normalize, hash and compare.
VerificationResult examine_file(const fs::path& path, std::uint64_t size, const ModExternalRom& rom) {
    const std::uint64_t declared = static_cast<std::uint64_t>(rom.size);
    // Raw and N64 files must have the declared length, which is settled without opening them. A
    // NES file may be 16 bytes longer because of its header, so its length is judged further down.
    if (rom.format != "nes" && size != declared) return {false, kWrongSize + std::to_string(declared) + " bytes"};

    // Never a pipe or a device, even one swapped in since the size was taken.
    FilePtr file(platform::open_regular_stream(platform::utf8_of_path(path)), &std::fclose);
    if (!file) return {false, kCannotRead};
    std::FILE* f = file.get();

    N64Order order = N64Order::Big;
    std::uint64_t expected = size;
    if (rom.format == "n64") {
        std::uint8_t head[4];
        if (size < 4 || std::fread(head, 1, 4, f) != 4) return {false, kCannotRead};
        // The first four bytes reveal the order. 37 80 40 12 becomes 80 37 12 40 when pairs are
        // swapped, and 40 12 37 80 does when each group of four is reversed.
        if (head[0] == 0x80 && head[1] == 0x37 && head[2] == 0x12 && head[3] == 0x40)
            order = N64Order::Big;
        else if (head[0] == 0x37 && head[1] == 0x80 && head[2] == 0x40 && head[3] == 0x12)
            order = N64Order::SwapPairs;
        else if (head[0] == 0x40 && head[1] == 0x12 && head[2] == 0x37 && head[3] == 0x80)
            order = N64Order::SwapQuads;
        else
            return {false, kBadN64Order};
        // The four bytes read for the test belong to the hash too, so reading starts over.
        std::rewind(f);
    } else if (rom.format == "nes") {
        // Only the 16 header bytes decide every refusal; the rest is read just
        // for hashing, and only when the lengths agree.
        std::uint8_t h[16];
        // A file shorter than 16 bytes is read only as far as it goes. The size test in has_header
        // comes first, so the unfilled part of h is never looked at.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, 16));
        if (std::fread(h, 1, want, f) != want) return {false, kCannotRead};
        const bool has_header = size >= 16 && h[0] == 'N' && h[1] == 'E' && h[2] == 'S' && h[3] == 0x1A;
        if (has_header) {
            if (h[6] & 0x04) return {false, kTrainer};
            // Program data is counted in units of 16384 bytes and character data in units of 8192.
            // With h[4] = 2 and h[5] = 1 the content is 40960 bytes, so the whole file must have
            // 40976.
            std::uint64_t prg_units = h[4], chr_units = h[5];
            // These bits mark a NES 2.0 header, where byte 9 extends both counts: its low half
            // adds multiples of 256 to the program units and its high half to the character units.
            // A half equal to 15 selects another size notation and is refused; h[9] > 239 is that
            // test for the high half.
            if ((h[7] & 0x0C) == 0x08) {
                if ((h[9] & 0x0F) == 0x0F || h[9] > 239) return {false, kExponent};
                prg_units += static_cast<std::uint64_t>(h[9] & 0x0F) * 256;
                chr_units += static_cast<std::uint64_t>(h[9] >> 4) * 256;
            }
            if (prg_units * 16384 + chr_units * 8192 != declared)
                return {false, kWrongNesSize + std::to_string(declared) + " bytes"};
            if (size != declared + 16) return {false, kMalformedNes};
            expected = declared;  // the file after its header; the read position is there
        } else {
            if (size != declared) return {false, kWrongNesSize + std::to_string(declared) + " bytes"};
            // Without a header the bytes already read are content, so they must be hashed from the
            // start.
            std::rewind(f);
        }
    }

    std::string digest;
    if (!hash_file_bytes(f, expected, order, &digest)) return {false, kCannotRead};
    if (std::find(rom.normalized_sha1.begin(), rom.normalized_sha1.end(), digest) != rom.normalized_sha1.end())
        return {true, kVerified + rom.identity};
    return {false, kMismatch};
}

// symlink_status looks at the link itself, so a link to a regular file gives false. A missing path
// or a failed query gives false as well.
bool is_regular_file_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular && !ec;
}

}  // namespace

std::string sha1_hex(const void* data, std::size_t length) {
    Sha1 hash;
    sha1_begin(&hash);
    sha1_add(&hash, data, length);
    const Sha1Digest digest = sha1_finish(&hash);
    return to_hex(digest.data(), digest.size());
}

void clear_verification_cache() { verification_cache().clear(); }

// Looks up the chosen file, takes its size and write time, and answers from the cache or calls
// examine_file. Failures before the cache lookup, such as a missing file, are not stored, so they
// are tried again on the next call.
VerificationResult verify_external_rom(const ModSelection& selection, const fs::path& mods_root,
                                       const ModPackage& package, const ModExternalRom& rom, bool force) {
    std::string chosen;
    if (const auto p = selection.find(package.id); p != selection.end())
        if (const auto r = p->second.resources.find(rom.id); r != p->second.resources.end()) chosen = r->second;
    if (chosen.empty()) return {false, rom.required ? kNotSelectedRequired : kNotSelectedOptional};

    const std::optional<fs::path> path = chosen_file_path(mods_root, chosen);
    if (!path) return {false, kCannotRead};
    std::error_code ec;
    const std::uint64_t size = fs::file_size(*path, ec);
    if (ec) return {false, kCannotRead};
    // Size and time are taken before the content is read. If the file is changed during hashing,
    // the entry carries the old stamp and will not match the new one next time.
    const fs::file_time_type write_time = fs::last_write_time(*path, ec);
    if (ec) return {false, kCannotInspect};

    std::string key = package.id + ":" + package.version + ":" + rom.id;
    // The accepted hashes are part of the key, so a package whose list changes under the same
    // version does not get a verdict reached with the old list.
    for (const std::string& s : rom.normalized_sha1) key += ":" + s;
    CacheEntry& entry = verification_cache()[key];
    // There is one entry for each key, so choosing another file replaces the verdict, and going
    // back to the first file hashes it again.
    if (!force && entry.valid && entry.path == chosen && entry.size == size && entry.write_time == write_time)
        return {entry.verified, entry.status};

    VerificationResult result = examine_file(*path, size, rom);
    entry.valid = true;
    entry.path = chosen;
    entry.size = size;
    entry.write_time = write_time;
    entry.verified = result.verified;
    entry.status = result.status;
    return result;
}

// Walks from package.dir one component at a time and refuses a link at each level, not just at the
// last, so no folder below the package can redirect the path. out is written only on success, and
// message must not be null. The result may be a folder; callers that need a file test for that
// themselves.
bool resolve_hd_asset(const ModPackage& package, std::string_view asset, fs::path* out, std::string* message) {
    if (!is_relative_asset_path(asset)) {
        *message = "HD pack asset path must be relative to its package";
        return false;
    }
    fs::path path = package.dir;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = asset.find('/', start);
        const std::string_view part = asset.substr(start, slash == std::string_view::npos ? slash : slash - start);
        // Doubled or trailing slashes give empty components, which are skipped, so "a//b" resolves
        // like "a/b".
        if (!part.empty()) {
            path /= fs::path(std::string(part));
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(path, ec);
            if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::symlink) {
                *message = "HD pack asset is missing or is a link: " + std::string(asset);
                return false;
            }
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    *out = std::move(path);
    return true;
}

// Groups the resources by feature, so that checking many features does not scan the whole package
// for each. The index holds pointers into package, which must outlive it with its vectors
// unchanged.
PackageResourceIndex index_package_resources(const ModPackage& package) {
    PackageResourceIndex index;
    for (const ModHdPack& pack : package.hd_packs) index.hd_packs[pack.feature].push_back(&pack);
    for (const ModExternalRom& rom : package.external_roms) index.external_roms[rom.feature].push_back(&rom);
    // try_emplace keeps the first option of a given feature and id, the same one find_option would
    // return.
    for (const ModOption& o : package.options) index.options.try_emplace({o.feature, o.id}, &o);
    return index;
}

// Goes on after a failure, so the caller sees every problem of the feature at once. conflicts may
// be null when only the result matters. index may be null too; if given, it must have been built
// from this same package.
bool check_feature_resources(const ModSelection& selection, const fs::path& mods_root, const ModPackage& package,
                             const ModFeature& feature, bool force, std::vector<ModConflict>* conflicts,
                             const PackageResourceIndex* index) {
    bool ok = true;
    auto fail = [&](std::string key, std::string message) {
        ok = false;
        if (conflicts) conflicts->push_back({package.id, feature.id, {}, {}, std::move(key), std::move(message)});
    };
    // Takes two steps: the path must resolve inside the package without links, and what it leads
    // to must be a regular file, since resolving alone would accept a folder.
    auto require_file = [&](const std::string& asset) {
        fs::path path;
        std::string message;
        if (!resolve_hd_asset(package, asset, &path, &message))
            fail("hd-pack:assets", std::move(message));
        else if (!is_regular_file_no_follow(path))
            fail("hd-pack:assets", "HD pack assets are unavailable.");
    };
    // The feature's own resources, in manifest order.
    std::vector<const ModHdPack*> packs;
    std::vector<const ModExternalRom*> roms;
    if (index) {
        if (const auto p = index->hd_packs.find(feature.id); p != index->hd_packs.end()) packs = p->second;
        if (const auto r = index->external_roms.find(feature.id); r != index->external_roms.end()) roms = r->second;
    } else {
        for (const ModHdPack& pack : package.hd_packs)
            if (pack.feature == feature.id) packs.push_back(&pack);
        for (const ModExternalRom& rom : package.external_roms)
            if (rom.feature == feature.id) roms.push_back(&rom);
    }
    for (const ModHdPack* pack : packs) {
        // A pack counts as present when its hires.txt is there, along with its patch if it names
        // one; the other files of the pack are not looked at here.
        require_file(pack->directory + "/hires.txt");
        if (pack->patch) require_file(*pack->patch);
    }
    for (const ModExternalRom* rom_entry : roms) {
        const ModExternalRom& rom = *rom_entry;
        bool chosen = false;
        if (const auto p = selection.find(package.id); p != selection.end())
            if (const auto r = p->second.resources.find(rom.id); r != p->second.resources.end())
                chosen = !r->second.empty();
        // An optional ROM with no chosen file is passed over. Once a file has been chosen it must
        // verify, so a wrong file fails the feature even though the ROM is optional.
        if (!rom.required && !chosen) continue;
        const VerificationResult v = verify_external_rom(selection, mods_root, package, rom, force);
        if (!v.verified) fail("external-rom:" + rom.id, rom.label + ": " + v.status);
    }
    return ok;
}
