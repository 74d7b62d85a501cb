// The game module: the per-game build data of Dusk Abbey. Its values come
// from game/game.toml, compiled in at build time; the stand-in cartridge in
// game/standin/ is built to match them, and game_module_test recomputes every
// hash, checksum and signature from the freshly built images.
#pragma once

#include <cstddef>

#include "base/types.h"
#include "run/hook_point.h"  // HookSite: the declared hook sites

// A 16-byte code signature that identifies a modified copy of the game: the
// bytes at a PRG offset, counted from the start of the PRG data or, with
// from_end, back from its end.
struct CodeSignature {
    u32 offset;
    bool from_end;
    u8 bytes[16];
};

// A known release of the game. save_base is the battery-save base name
// pattern ("" for the image's own file name).
struct GameRelease {
    const char* id;
    const char* display_name;
    const char* save_base;
    u32 prg_hash;  // FNV-1a of the PRG data
};

// What the autosave after the game's own save reads: the game is at rest when
// the rest flag has bit 7 set, both busy bytes are 0 and the cursor sprite
// shows; the save data is the work-RAM range a state load must not roll back.
struct GameAutosaveFacts {
    u32 rest_flag_offset;    // work RAM
    u32 busy_offsets[2];     // work RAM
    u16 sprite_buffer;       // CPU RAM, 64 entries of 4 bytes
    u8 cursor_tile;
    u8 cursor_max_y;
    u32 save_data_offset;    // work RAM
    u32 save_data_length;
    u32 save_data_min_wram;  // the save data is kept only with more work RAM than this
};

constexpr size_t kGameReleaseCount = 3;
constexpr size_t kGameSignatureCount = 4;

struct GameModule {
    const char* name;              // short identifier, never empty
    const char* build_version;     // "1.3.3"
    u32 expected_prg_hash;         // the release the program was built from
    u32 accepted_prg_hashes[kGameReleaseCount];
    u32 metadata_hash;             // cartridge metadata hash of the stock image
    u8 default_console_type;       // 0: chosen from the cartridge
    u32 ram_view_count;            // compiled RAM views: none
    const char* catalog_game_id;   // "dusk-abbey-proto"
    u32 catalog_rom_crc;           // CRC-32 of the stock image file
    const char* catalog_rom_crc_text;  // the same as 8 lowercase hex digits
    const HookSite* hook_sites;    // in declaration order
    size_t hook_site_count;
    CodeSignature signatures[kGameSignatureCount];
    GameRelease releases[kGameReleaseCount];
    GameAutosaveFacts autosave;
};

const GameModule& game_module();

// The PRG offset of a signature in PRG data of prg_size bytes; false when it
// does not fit.
bool signature_offset(const CodeSignature& signature, size_t prg_size, size_t* offset);
