// Program entry of the game program, the top floor: from the command line
// to the exit code. Prepares the host, reads the image, checks it against the
// game this program belongs to, prepares the battery save, powers the machine
// on and hands over to the window loop. Every refusal prints its message and
// ends the run with exit code 2.
#pragma once

#include <string>

#include "cartridge/cartridge.h"
#include "base/types.h"

// The game's identity, from the game module.
struct HookSite;

struct ProgramIdentity {
    const char* name;  // the identity check runs only with a name
    u32 expected_prg_hash;
    u32 accepted_prg_hashes[3];
    u32 metadata_hash;  // expected cartridge metadata hash
    const HookSite* hook_sites;  // the declared hook sites
    u32 hook_site_count;
    const char* catalog_game_id;  // identity of the game in mod manifests
    const char* catalog_rom_crc;  // CRC-32 of the stock image, 8 lowercase hex digits
};

// Set before run_program (the executable's entry does it from the game module).
void program_set_identity(const ProgramIdentity& identity);
const ProgramIdentity& program_identity();

// The ROM chooser's results during start-up: the image to use when the
// command line names none, and up to 8 more accepted PRG hashes (accepted
// modified copies). False when the list is full.
void program_set_chosen_image(const std::string& path);
bool program_accept_prg_hash(u32 hash);
void program_clear_accepted_hashes();

// Exit code: 0 after a normal end, 1 when the window cannot start, 2 after a
// refusal or a failed save.
int run_program(int argc, char** argv);

// ---------------------------------------------------------------------------
// The steps, for tests.

constexpr int kDeveloperVariableCount = 13;
extern const char* const kDeveloperVariables[kDeveloperVariableCount];
void remove_developer_variables();

// The image path: the last argument when there are at least two and it does
// not begin with "-"; otherwise null.
const char* reduce_arguments(int argc, char** argv);

// The 22-line usage text with the program name.
std::string usage_text(const char* program);

// FNV-1a over the header fields as little-endian 32-bit words, with the
// NES 2.0 flag and timing given as candidates.
u32 cartridge_metadata_hash(const CartridgeInfo& info, u32 nes2, u32 timing);
// The timing pre-check and every (N, T) candidate for the region.
bool cartridge_metadata_matches(const CartridgeInfo& info, bool pal, u32 expected);

enum class IdentityVerdict { Accepted, MetadataDiffers, PrgDiffers };
IdentityVerdict check_identity(const ProgramIdentity& id, u32 prg_hash, const CartridgeInfo& info, bool pal);

// The Disk System side of start-up: an image is only accepted or refused.
struct DiskImage {
    u32 sides;
    bool qd_layout;
};
bool disk_image_accept(const u8* bytes, size_t length, bool qd_layout, DiskImage* out);

// The BIOS named in config.ini: empty text when it is the BIOS, else the
// message to show.
std::string fds_bios_problem(const std::string& bios_path, const std::string& image_path, u32* bios_crc);
