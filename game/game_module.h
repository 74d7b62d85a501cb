// The game module: the per-game build data of Dusk Abbey. Its values come
// from game/game.toml, compiled in at build time; the stand-in cartridge in
// game/standin/ is built to match them, and game_module_test recomputes every
// hash, checksum and signature from the freshly built images.
#pragma once

#include <cstddef>

#include "base/types.h"
#include "game/achievement_table.h"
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

// The declared hook site of that name (game.toml is the one place its address
// is written); null when the module declares none.
const HookSite* game_hook_site(const char* name);

// The splash picture as (count, entry) byte pairs that expand to 256 x 240
// 4-bit entries, with its colours as NES palette numbers.
constexpr size_t kSplashPairBytesMax = 11698;
struct GameSplash {
    const u8* pairs;
    size_t pair_bytes;
    u8 fixed[7];     // entries 1..7
    u8 cycle[8][8];  // entries 8..15, eight steps each
};
const GameSplash& game_splash();

// The PRG offset of a signature in PRG data of prg_size bytes; false when it
// does not fit.
bool signature_offset(const CodeSignature& signature, size_t prg_size, size_t* offset);

// The facts the shell's plugins rely on: where the game keeps its controls,
// cursor, verbs and objects. Work-RAM values are byte offsets into the
// cartridge work RAM; CPU values are addresses.
struct ObjectVerbRule {
    u8 object;  // object id
    u8 verb;    // preferred default verb, used when the object's list has it
};

struct GameFacts {
    // CPU RAM.
    u16 pad1, pad2, pad1_previous, pad2_previous, new_presses;
    u16 game_mode;          // $15
    u8 cutscene_mode;       // the game mode of a cutscene (keyboard verbs off)
    u16 sprite_buffer;
    u8 cursor_tile;
    u8 cursor_max_y;        // a cursor sprite Y above this is hidden
    // Work RAM.
    u32 a_latch, cursor_x, cursor_y;
    u32 verb, verb_request, verb_request_verb, verb_highlight_time, verb_highlight_cell, sentence_redraw;
    u32 hover, hover_entry;
    u8 hover_value;         // hover holds this while the cursor is over an object
    u32 room, object_count, object_table;
    u8 object_entry_size, max_objects;
    u32 input_on, cursor_on;
    u32 busy, message, play_flag;
    u32 room_shown, room_width;
    u8 verb_none;
    u8 cutscene_room;
    u8 listen_verb;         // Q
    const u8* listen_rooms; // rooms where Q may pick its verb
    size_t listen_room_count;
    // The inventory: held flags of its slots, the first held item shown,
    // the lines on screen, and how far one wheel step scrolls.
    u32 inventory_slots;
    u8 inventory_slot_count;
    u32 inventory_top;
    u8 inventory_lines;
    u8 inventory_wheel_step;
    // Program data: the object's verb list pointer table (bank 0).
    u16 object_verbs_lo, object_verbs_hi;
    u8 max_verb_entries;
    const ObjectVerbRule* verb_rules;
    size_t verb_rule_count;
};

const GameFacts& game_facts();

// The achievement table (game/achievement_table.h) and the record file's
// hash keys.
const AchievementRow* game_achievements(size_t* count);
const AchievementKeys& game_achievement_keys();
