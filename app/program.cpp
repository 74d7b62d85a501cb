/*
 * Takes the game program from its arguments to its exit code. run_program picks the image,
 * prepares the host, tells cartridges from disk images, checks a cartridge against the build's
 * identity, then powers the machine on and runs the window. The identity, the chosen image and the
 * extra accepted hashes are file-level state, so the functions that set them must be called before
 * run_program. Battery memory is loaded before power-on and stored after the window ends. A disk
 * image leaves this path early: its BIOS and save are checked, and it is then refused. Refusals
 * return 2.
 */
#include "app/program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file_io.h"
#include "base/hash.h"
#include "base/platform.h"
#include "base/player_folders.h"
#include "host/host.h"
#include "host/shell_hooks.h"
#include "host/window.h"
#include "machine/machine.h"
#include "machine/ppu/ppu.h"
#include "run/battery.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"
#include "run/image_file.h"
#include "run/state.h"

// The number of names must agree with kDeveloperVariableCount. With fewer names the last entries
// would be null pointers, and remove_developer_variables uses each entry as a string.
const char* const kDeveloperVariables[kDeveloperVariableCount] = {
    "HEXLOOM_CYC_TCP",         "HEXLOOM_DIAGNOSTICS_DIR", "HEXLOOM_CYC_RING_DUMP", "HEXLOOM_FDS_HLE",
    "CYC_ORACLE_ADDRESS_REPORT", "NES_LOBBY_SELFTEST_ROUNDS", "NES_NET_TEST_PAD",    "NES_NET_MATCH_TICKS",
    "NES_NET_FINAL_STATE",     "CYC_MMC3_TRACE",          "CYC_MMC5_TRACE",        "HEXLOOM_GPU_PROFILE",
    "HEXLOOM_NO_LAUNCHER",
};

namespace {

constexpr int kMaxChooserHashes = 8;

// Stays empty unless program_set_identity is called; without a name, run_program skips the
// identity check.
ProgramIdentity g_identity{};
std::string g_chosen_image;
// Only the first g_chooser_hash_count entries are valid.
u32 g_chooser_hashes[kMaxChooserHashes];
int g_chooser_hash_count = 0;

// The image bytes stay allocated for the whole run.
std::vector<u8> g_image;

constexpr const char* kCannotStart = "Cannot start game";

// The Disk System BIOS: 8 KiB, identified by its CRC-32.
constexpr size_t kFdsBiosSize = 8192;
constexpr u32 kFdsBiosCrc = 0x5E607DCF;
constexpr size_t kFdsSideSize = 65500;  // one side in the common layout
constexpr size_t kQdSideSize = 65536;   // one side in the QD layout (block CRCs kept)
constexpr u32 kMaxDiskSides = 16;
// The file named as the BIOS is read whole to tell its size and CRC-32 in
// the refusal; a file beyond this is no BIOS and is not read.
constexpr size_t kMaxBiosFileSize = size_t{16} << 20;

// The console line and the box text are separate because they are worded differently. The line
// must bring its own newline, as fputs adds none. Callers choose the exit code themselves.
void refuse(const char* line, const char* box) {
    std::fputs(line, stderr);
    show_error(kCannotStart, box);
}

// Looks at the text from the last dot on and knows just the two spellings: "disk.qd" and "disk.QD"
// match, "disk.Qd" does not and is then measured by the common layout.
bool has_qd_extension(const char* path) {
    const char* dot = std::strrchr(path, '.');
    return dot && (std::strcmp(dot, ".qd") == 0 || std::strcmp(dot, ".QD") == 0);
}

// Reads 15 bytes, so the caller must have made sure that a whole side is there.
bool disk_side_starts(const u8* side) {
    // Block 1, the disk information block: block code 1 and the maker text.
    return side[0] == 0x01 && std::memcmp(side + 1, "*NINTENDO-HVC*", 14) == 0;
}

// The disk save beside the other saves: the disk's sides as the game left
// them, so it must be exactly the disk's size.
bool check_disk_save(const std::string& path, size_t expected) {
    // The expected size is also the read limit, so a longer file is not taken in whole; a shorter
    // one is read but fails the size comparison.
    std::vector<u8> bytes;
    FileError error;
    if (read_whole_file(path, expected, &bytes, &error) && bytes.size() == expected) return true;
    // Only a file that does not exist passes as "no save yet". Any other failure, such as a file
    // that may not be opened, is refused.
    if (error.step == FileStep::Open && error.code == ENOENT) return true;  // none yet
    std::fprintf(stderr, "invalid disk save %s: expected exactly %zu bytes\n", path.c_str(), expected);
    return false;
}

// Step 8: the disk-image road. Returns the exit code.
int run_disk_image(const char* image_path, const DiskImage& disk, const FdsOptions& fds) {
    u32 bios_crc = 0;
    // The BIOS is checked before the save, so when both are at fault the player hears about the
    // BIOS.
    const std::string problem = fds_bios_problem(fds.bios, image_path, &bios_crc);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        show_error("FDS BIOS required", problem.c_str());
        return 2;
    }
    // The disk was accepted whole by disk_image_accept, so it loads.
    std::string save_path;
    if (save_path_for(image_path, "fdssave", &save_path)) {
        // Tells whether the save path leads to the image itself, in which case a save would
        // replace the player's disk image.
        if (same_file(save_path.c_str(), image_path)) {
            std::fprintf(stderr, "%s is the disk image; saves never write the image\n", image_path);
            return 2;
        }
        // Saves use the 65500-byte side whatever the image's layout: two sides need exactly
        // 131,000 bytes, for a QD image as well.
        if (!check_disk_save(save_path, static_cast<size_t>(disk.sides) * kFdsSideSize)) return 2;
    }
    std::printf("fds: %s, %u side%s, BIOS %s (CRC32 %08X), drive %s\n", image_path, disk.sides,
                disk.sides == 1 ? "" : "s", fds.bios.c_str(), bios_crc, "single drive, no write-back");
    // Flushed so that this line is out before the refusal goes to the other stream and the box
    // opens.
    std::fflush(stdout);
    // No disk image can be the game: the identity check refuses it on its
    // metadata.
    refuse("Cartridge metadata differs from the compiled program; regenerate native code\n",
           "The ROM cartridge metadata differs from this build. Select the matching original ROM in the launcher.");
    return 2;
}

// The hook sites declared by the game module are checked against the loaded
// program, then the shell learns that the mod plugins are attached. A failed
// check ends the run before any frame.
bool check_hook_sites_and_start_shell() {
    std::string report;
    // The check fills report with what to print when the sites do not fit the loaded program, so
    // the cartridge must be loaded by now.
    if (!cyc_mod_check_hook_sites(g_identity.hook_sites, g_identity.hook_site_count, &report)) {
        std::fputs(report.c_str(), stderr);
        return false;
    }
    const ShellHooks& hooks = host_shell_hooks();
    // The callback is optional, and it runs only after the hook sites have passed.
    if (hooks.mods_attached) hooks.mods_attached(hooks.user);
    return true;
}

}  // namespace

// Copies the structure but not what its pointers lead to: the names and the hook site table must
// stay valid for the whole run.
void program_set_identity(const ProgramIdentity& identity) { g_identity = identity; }
const ProgramIdentity& program_identity() { return g_identity; }

// Used only when the command line names no image.
void program_set_chosen_image(const std::string& path) { g_chosen_image = path; }

// Holds eight hashes; a ninth is turned down with false and changes nothing. Duplicates are not
// looked for, so each one uses up a place.
bool program_accept_prg_hash(u32 hash) {
    if (g_chooser_hash_count >= kMaxChooserHashes) return false;
    g_chooser_hashes[g_chooser_hash_count++] = hash;
    return true;
}

// Resetting the count is enough, since check_identity reads no entry beyond it.
void program_clear_accepted_hashes() { g_chooser_hash_count = 0; }

void remove_developer_variables() {
    for (const char* name : kDeveloperVariables) {
#if defined(_WIN32)
        // Must hold the name, the equals sign and the final zero, so names of up to 62 characters
        // fit. On Windows, _putenv with nothing after the equals sign removes the variable.
        char text[64];
        std::snprintf(text, sizeof text, "%s=", name);
        _putenv(text);
#else
        // POSIX putenv("NAME=") would leave an empty value behind; the name
        // must be gone so that every later read finds nothing.
        unsetenv(name);
#endif
    }
}

const char* reduce_arguments(int argc, char** argv) {
    if (argc >= 2 && argv[argc - 1] && argv[argc - 1][0] != '-') return argv[argc - 1];
    return nullptr;
}

std::string usage_text(const char* program) {
    static const char* const kLines[] = {
        "usage: %s <rom.nes | disk.fds> [--interp-only] [--align N] [--scale N]",
        "       [--save-file FILE] (raw battery RAM/EEPROM, loaded and atomically saved)",
        "       [--datach-save-file FILE] (shared internal EEPROM)",
        "       [--barcode DIGITS --barcode-frame N --barcode-module-cycles N]",
        "       headless: [--frames N] [--acccoin] [--hash-out FILE]",
        "       [--spam PAGE ROW] [--spam-seed N] [--spam-no-dpad] [--input FILE]",
        "       [--trace-frame N --trace-out FILE] [--state-frame N --state-out FILE]",
        "       [--miss-log FILE] [--capture-log FILE] [--ram-view-list FILE]",
        "       [--screenshot FILE [--shot-every N]] [--wav-out FILE]",
        "       [--console nes|famicom|default]",
        "       [--frame-log FILE [--frame-log-frames A:B]] [--ring-out FILE [--ring-frames A:B]]",
        "       FDS: [--fds-bios FILE] [--fds-boot-disk none|SIDE] [--fds-event F:ACTION]",
        "            [--fds-profile mesen|mesen2|hardware] [--fds-crc computed|mesen]",
        "            [--fds-crc-check] [--fds-write-protect] [--fds-write-at head|mesen]",
        "            [--save-file FILE | --no-save] [--fds-import-ips FILE] [--fds-export-ips FILE]",
        "            [--fds-hle auto-swap,fast-load|all|off] [--realtime]",
        "       [--save-state F:FILE] [--load-state FILE] [--mods-root DIR]",
        "       [--region ntsc|pal] (game default, or NES 2.0 header)",
        "       [--extra-scanlines N] MMC1/MMC3 CPU budget enhancement, 0..262 (0: stock)",
        "       [--zapper-port N] [--zapper-input FILE] FRAME X Y TRIGGER schedule",
        "       window: [--pause-unfocused] [--tcp PORT] [--config FILE]",
        "       [--present-out FILE [--present-every N] [--present-size WxH]]",
    };
    std::string out;
    for (const char* line : kLines) {
        // The marker is replaced by hand instead of through printf, so a percent sign in the
        // program's name is copied as it stands. A null name leaves the place empty.
        const char* slot = std::strstr(line, "%s");
        if (slot) {
            out.append(line, slot);
            out += program ? program : "";
            out += slot + 2;
        } else {
            out += line;
        }
        out += '\n';
    }
    return out;
}

// Chains 15 words of four bytes each, in this fixed order. Reordering, adding or dropping a word
// changes every hash, and the values stored in an identity would no longer match. The NES 2.0 flag
// and the timing are parameters, not read from info, so that the caller can try values the header
// does not have.
u32 cartridge_metadata_hash(const CartridgeInfo& info, u32 nes2, u32 timing) {
    const u32 words[] = {
        info.prg_rom_size, info.chr_rom_size, info.prg_ram_size, info.prg_nvram_size, info.chr_ram_size,
        info.chr_nvram_size, info.mapper,      info.submapper,    nes2,                info.four_screen,
        info.vertical,       info.battery,     info.trainer,      timing,              info.console,
    };
    u32 h = kFnv1aStart;
    for (const u32 w : words) h = fnv1a_le(h, w, 4);
    return h;
}

bool cartridge_metadata_matches(const CartridgeInfo& info, bool pal, u32 expected) {
    // Timing pre-check: the header must allow the region the run uses.
    if (pal) {
        // In an NES 2.0 header timing 0 is NTSC, 1 is PAL and 2 fits both. A PAL run thus needs an
        // NES 2.0 header with 1 or 2, while any other run takes 0 or 2 and turns down 3.
        if (!(info.nes2 && (info.timing == 1 || info.timing == 2))) return false;
    } else if (!(info.timing == 0 || info.timing == 2)) {
        return false;
    }
    // The NES 2.0 flag and the timing are tried as candidates, so that an
    // image re-headered from iNES to NES 2.0 (or the reverse) still matches.
    // Board 71 images tell their variants apart only by the header form.
    const u32 n_first = info.mapper == 71 ? info.nes2 : 0;
    // Board 71 gets a single pass with its own header form; other boards try 0 and then 1.
    const u32 n_last = info.mapper == 71 ? info.nes2 : 1;
    for (u32 n = n_first; n <= n_last; ++n) {
        u32 timings[2];
        int count = 0;
        // The iNES form is hashed with timing 0 even for a PAL run. A PAL image on a board other
        // than 71 therefore tries three pairs of flag and timing: (0,0), (1,1) and (1,2).
        // Otherwise they are (0,0), (1,0) and (1,2).
        if (n == 0) {
            timings[count++] = 0;
        } else if (pal) {
            timings[count++] = 1;
            timings[count++] = 2;
        } else {
            timings[count++] = 0;
            timings[count++] = 2;
        }
        for (int i = 0; i < count; ++i)
            if (cartridge_metadata_hash(info, n, timings[i]) == expected) return true;
    }
    return false;
}

IdentityVerdict check_identity(const ProgramIdentity& id, u32 prg_hash, const CartridgeInfo& info, bool pal) {
    // A hash from either list counts as accepted, which skips both the metadata check and the
    // comparison with the expected hash.
    bool accepted = false;
    for (const u32 h : id.accepted_prg_hashes) accepted = accepted || h == prg_hash;
    for (int i = 0; i < g_chooser_hash_count; ++i) accepted = accepted || g_chooser_hashes[i] == prg_hash;
    // Metadata comes before the program hash, so an image that differs in both is reported as
    // differing in metadata.
    if (!accepted && !cartridge_metadata_matches(info, pal, id.metadata_hash)) return IdentityVerdict::MetadataDiffers;
    if (prg_hash != id.expected_prg_hash && !accepted) return IdentityVerdict::PrgDiffers;
    return IdentityVerdict::Accepted;
}

bool disk_image_accept(const u8* bytes, size_t length, bool qd_layout, DiskImage* out) {
    size_t offset = 0;
    u32 sides = 0;
    const size_t side_size = qd_layout ? kQdSideSize : kFdsSideSize;
    // The header is looked for only in the common layout; a QD image has to consist of bare sides.
    if (!qd_layout && length >= 16 && std::memcmp(bytes, "FDS\x1A", 4) == 0) {
        // The 16-byte header of the common dump format: the side count.
        offset = 16;
        sides = bytes[4];
        // Bytes after the last side are tolerated here: a header that says 2 needs at least 16 +
        // 131,000 bytes. The subtraction cannot wrap, because the length is known to be at least
        // 16.
        if (sides == 0 || length - offset < static_cast<size_t>(sides) * side_size) return false;
    } else {
        // Without a header the side count comes from the length, which must be an exact multiple:
        // 131,000 bytes are 2 sides, 131,001 are refused.
        if (length == 0 || length % side_size != 0) return false;
        sides = static_cast<u32>(length / side_size);
    }
    if (sides > kMaxDiskSides) return false;
    // The length checks above guarantee that every side read here lies within the image. One side
    // without the opening block refuses the whole image.
    for (u32 s = 0; s < sides; ++s)
        if (!disk_side_starts(bytes + offset + static_cast<size_t>(s) * side_size)) return false;
    // The result is written only on success; after a false return the caller's structure is
    // unchanged.
    out->sides = sides;
    out->qd_layout = qd_layout;
    return true;
}

// An empty string means that the BIOS fits. bios_crc is set only once a file has been read, so it
// stays as it was when none is found or the file is too large.
std::string fds_bios_problem(const std::string& bios_path, const std::string& image_path, u32* bios_crc) {
    static const char* const kHint =
        "choose it with Select BIOS... in the launcher, or set [FDS] Bios = <file> in config.ini beside the program";
    std::vector<u8> bios;
    FileError error;
    bool have = !bios_path.empty() && read_whole_file(bios_path, kMaxBiosFileSize, &bios, &error);
    std::string shown = bios_path;
    // The second try is for relative names only: a leading slash or a colon, as in a drive letter,
    // rules it out. A file that was too large has been found, so it is not looked for elsewhere.
    if (!have && error.step != FileStep::TooLarge && !bios_path.empty() && bios_path[0] != '/' &&
        bios_path.find(':') == std::string::npos) {
        // A relative name is looked for beside the program, like config.ini.
        shown = platform::path_join(host_program_dir(), bios_path);
        have = read_whole_file(shown, kMaxBiosFileSize, &bios, &error);
    }
    char text[2048];
    // Covers both tries. The file was not read to its end, so the text gives its size but no
    // CRC-32.
    if (!have && error.step == FileStep::TooLarge) {
        std::snprintf(text, sizeof text,
                      "%s (%s) is not the FDS BIOS: %llu bytes; expected %u bytes, CRC32 %08X.\nTo use the right "
                      "file, %s.",
                      shown.c_str(), "config.ini [FDS] Bios", static_cast<unsigned long long>(error.size),
                      static_cast<unsigned>(kFdsBiosSize), kFdsBiosCrc, kHint);
        return text;
    }
    // Also reached when a file is named but cannot be read at either place; the message is the
    // same as for no name.
    if (!have) {
        std::snprintf(text, sizeof text, "%s needs the Famicom Disk System BIOS, and none is selected.\nTo provide it, %s.",
                      image_path.c_str(), kHint);
        return text;
    }
    const u32 crc = crc32_bytes(bios.data(), bios.size());
    *bios_crc = crc;
    // Size and CRC-32 must both agree. Otherwise the text below shows the found values beside the
    // expected ones.
    if (bios.size() == kFdsBiosSize && crc == kFdsBiosCrc) return {};
    std::snprintf(text, sizeof text,
                  "%s (%s) is not the FDS BIOS: %zu bytes, CRC32 %08X; expected %u bytes, CRC32 %08X.\nTo use the right "
                  "file, %s.",
                  shown.c_str(), "config.ini [FDS] Bios", bios.size(), crc, static_cast<unsigned>(kFdsBiosSize),
                  kFdsBiosCrc, kHint);
    return text;
}

namespace {

// The files this program keeps beside itself, in saves/ and in mods/; a
// replacement of one of them that a crash cut short leaves its temporary.
bool kept_beside_the_program(const std::string& target) {
    // rfind with position 0 tests for a prefix: "DuskAbbey.x" matches, "MyDuskAbbey.x" does not.
    return target == "config.ini" || target.rfind("DuskAbbey.", 0) == 0;
}
bool kept_in_saves(const std::string& target) {
    const auto ends_with = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        // The name must be longer than the suffix, so a file called just ".sav" does not match.
        return target.size() > n && target.compare(target.size() - n, n, suffix) == 0;
    };
    return ends_with(".sav") || ends_with(".fdssave");
}
bool kept_in_mods(const std::string& target) { return target == "state.toml"; }

// Each folder is cleaned with its own filter, so that only leftovers of files this program keeps
// there are candidates for removal.
void remove_stale_temporaries_of_kept_files() {
    const std::string config = player_folder(PlayerFolder::Config), data = player_folder(PlayerFolder::Data);
    remove_stale_temporaries(config, kept_beside_the_program);
    // The two folders can be the same one, which then needs no second pass.
    if (data != config) remove_stale_temporaries(data, kept_beside_the_program);
    remove_stale_temporaries(data + "/saves", kept_in_saves);
    remove_stale_temporaries(data + "/mods", kept_in_mods);
}

}  // namespace

int run_program(int argc, char** argv) {
    // Comes first so that everything after it in this function, host preparation included, finds
    // these variables gone.
    remove_developer_variables();
    remove_stale_temporaries_of_kept_files();

    std::string image_path;
    if (const char* arg = reduce_arguments(argc, argv)) {
        image_path = arg;
    } else {
        image_path = g_chosen_image;
    }

    FdsOptions fds{};
    const CatalogIdentity catalog{g_identity.catalog_game_id, g_identity.catalog_rom_crc};
    const int prepared = prepare_host(image_path.empty() ? nullptr : image_path.c_str(), catalog, &fds);
    // 1 is a regular end without a game, hence exit code 0; any other non-zero value is a failure.
    if (prepared == 1) return 0;
    if (prepared != 0) return 2;

    // Checked only after host preparation, which is given a null path when there is no image.
    if (image_path.empty()) {
        const std::string usage = usage_text(argc > 0 && argv[0] ? argv[0] : "dusk-abbey");
        std::fputs(usage.c_str(), stderr);
        return 2;
    }

    // A failed read is not reported here: cartridge stays false and the common refusal below
    // covers it.
    const bool have_image = read_image_file(image_path, &g_image);

    CartridgeInfo info{};
    bool cartridge = false;
    DiskImage disk{};
    if (have_image) {
        // The cartridge test goes first, so an image it recognises is not tried as a disk.
        if (cart_describe_image(g_image.data(), g_image.size(), &info)) {
            cartridge = true;
        } else if (disk_image_accept(g_image.data(), g_image.size(), has_qd_extension(image_path.c_str()), &disk)) {
            return run_disk_image(image_path.c_str(), disk, fds);
        }
    }
    if (!cartridge || !cart_load_image(g_image.data(), g_image.size())) {
        refuse("cannot load selected ROM (invalid or unsupported cartridge)\n",
               "Cannot read the selected ROM, or its cartridge format is unsupported. Select the original ROM again "
               "in the launcher.");
        return 2;
    }

    // Region: PAL only when an NES 2.0 header says so.
    const bool pal = info.nes2 && info.timing == 1;
    const ProgramIdentity& id = g_identity;
    if (id.name && *id.name) {
        // The hash is that of the loaded cartridge, so this has to follow cart_load_image.
        const u32 h = cart_prg_hash();
        switch (check_identity(id, h, info, pal)) {
            case IdentityVerdict::Accepted:
                break;
            case IdentityVerdict::MetadataDiffers:
                refuse("Cartridge metadata differs from the compiled program; regenerate native code\n",
                       "The ROM cartridge metadata differs from this build. Select the matching original ROM in the "
                       "launcher.");
                return 2;
            case IdentityVerdict::PrgDiffers: {
                char line[512];
                std::snprintf(line, sizeof line,
                              "PRG ROM does not match the ROM '%s' was recompiled from (hash %08X, expected %08X)\n",
                              id.name, h, id.expected_prg_hash);
                refuse(line,
                       "The selected ROM's program data differs from this build. Select the matching original ROM in "
                       "the launcher.");
                return 2;
            }
        }
    }

    // Battery save: only a board with battery memory has one.
    bool saves_enabled = true;
    std::string save_path;
    // Without battery memory the path stays empty, and the load here and the store at the end are
    // both skipped.
    if (cart_battery_size(0) == 0) {
        saves_enabled = false;
    } else {
        if (!save_path_for(image_path.c_str(), "sav", &save_path)) {
            std::fputs("cannot create cartridge save path\n", stderr);
            return 2;
        }
        // The path may change here, so the comparison with the image has to come after it. The
        // store at the end writes to this path and would otherwise overwrite the ROM.
        save_path = take_over_save(image_path.c_str(), "sav", save_path);
        if (same_file(save_path.c_str(), image_path.c_str())) {
            std::fputs("save files must be different from the ROM image\n", stderr);
            return 2;
        }
        // Ending here when the save cannot be loaded also means that the store at the end does not
        // replace that file.
        if (!battery_load(save_path.c_str(), 0)) return 2;
    }

    // The console type stays the game module's default (0: chosen from the
    // cartridge); the region follows the header inside machine_power_on.
    std::printf("ppu: implementation=%s (build-fixed)\n", ppu_implementation_name());
    std::fflush(stdout);

    // Power-on needs the cartridge and its battery memory in place. The state section and identity
    // are set afterwards, before the window can run a frame.
    machine_power_on();
    cyc_reset_dispatch();
    cyc_state_install_default_host_section();
    cyc_state_set_program_identity(id.metadata_hash, id.name ? id.name : "");

    if (!check_hook_sites_and_start_shell()) return 2;

    host_set_image_path(image_path);
    const int r = run_window(id.name ? id.name : "", 0);
    // The save is stored whatever the window returned, and a failed store replaces that code with
    // 2.
    if (saves_enabled && !battery_store(save_path.c_str(), 0)) return 2;
    return r;
}
