// Save-state slots beside the executable: numbered state files with an
// optional thumbnail each, named per release so that a state of one release
// is never offered to another; the slot scan; and the autosave that follows
// the game's own in-game save once the game is at rest.
#pragma once

#include <memory>
#include <string>

#include "base/types.h"

constexpr int kSlotCount = 999;
constexpr int kThumbWidth = 128;
constexpr int kThumbHeight = 120;
constexpr size_t kThumbPixels = static_cast<size_t>(kThumbWidth) * kThumbHeight;

struct SlotInfo {
    bool exists;
    i64 mtime;  // seconds
    bool thumb_loaded;
    bool thumb_valid;
    std::unique_ptr<u32[]> thumb;  // kThumbPixels once loaded and valid
};

struct SlotTable {
    SlotInfo slots[kSlotCount + 1];  // 0 is recorded by the scan, never shown
    int highest;                     // highest existing slot, 0 when none
};

// Where the slot files live: the executable's directory with its trailing
// separator (empty: the current directory). Set once by the shell; tests
// point it at a temporary folder.
void slots_set_directory(const std::string& dir_with_separator);

// The release tag of the loaded cartridge: empty for the first known release,
// "retail" for the second, else "x%08X" of the PRG hash.
std::string release_tag();

// "%sDuskAbbey.%s%sslot%d.%s": directory, tag, "." after a non-empty tag,
// slot number, kind ("state" or "thumb").
std::string slot_path(int slot, const char* kind);

void scan_slots(SlotTable& table);

// The first slot without a file; with all 999 present, the oldest one.
int first_free_or_oldest_slot(const SlotTable& table);
// The most recently written slot, 1 when none exists.
int newest_slot(const SlotTable& table);

// Writes the machine state to the slot's file (the old file stays whole on
// any failure) and then, when a picture is given, the thumbnail. The message
// receives the state writer's text on failure.
bool write_slot(int slot, const u32* picture_256x240, std::string* message);
// Reads the slot's state into the machine; a refused state leaves it as it was.
bool load_slot(int slot, std::string* message);

// Thumbnails: "DKT1" and 128 x 120 little-endian 0xAARRGGBB words, each the
// 2 x 2 average of the 256 x 240 source.
bool write_thumbnail(int slot, const u32* picture_256x240);
bool read_thumbnail(int slot, u32* out);
// Loads a slot's thumbnail into the table once after a scan.
const u32* slot_thumbnail(SlotTable& table, int slot);

// The game facts the autosave relies on (game-module values).
struct AutosaveFacts {
    u32 rest_flag_offset;      // work RAM: bit 7 set when the game is at rest
    u32 busy_offsets[2];       // work RAM: both 0 when nothing is being written
    u16 sprite_buffer;         // CPU RAM: 64 sprite entries
    u8 cursor_tile;            // the cursor sprite's tile
    u8 cursor_max_y;           // visible when its Y byte is at most this
    u32 save_data_offset;      // work RAM: the game's own save data
    u32 save_data_length;
    u32 save_data_min_wram;    // the backup needs more work RAM than this
};

struct Autosave {
    int armed = -1;            // frames since arming; -1 not armed
    int stable = 0;            // consecutive frames at rest
    int thumb_countdown = -1;  // frames until the thumbnail; -1 none
    int thumb_slot = 0;
    int current_slot = 0;      // 0 until a slot was written in this run
    bool backup_valid = false;
    std::unique_ptr<u8[]> backup;
};

// The game ran its own save routine.
void arm_autosave(Autosave& a);

// Whether the game's cursor sprite shows (CPU-RAM sprite buffer).
bool cursor_visible(const AutosaveFacts& facts);

// Whether the game is at rest by the facts (work RAM and CPU RAM).
bool game_at_rest(const AutosaveFacts& facts);

enum class AutosaveEvent { None, Saved, Failed };
// One emulated frame with the menu closed: counts, waits for 30 frames at
// rest and then writes the chosen slot; *slot receives it.
AutosaveEvent autosave_frame(Autosave& a, const AutosaveFacts& facts, SlotTable& table, int* slot);
// The thumbnail countdown after an autosave (menu closed); true when the
// thumbnail is due now, with its slot.
bool autosave_thumbnail_due(Autosave& a, int* slot);

// After any restore by the shell: the game's own save data is put back
// from the backup so that loading an older state never rolls it back.
void after_load_step(const Autosave& a, const AutosaveFacts& facts);

// The autosave's game facts, from the game module.
AutosaveFacts game_autosave_facts();
// Copies the game's save data into the backup.
void take_save_data_backup(Autosave& a, const AutosaveFacts& facts);
