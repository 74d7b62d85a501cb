// Achievements: rows of a fixed table, each with up to eight conditions on
// bytes of CPU RAM or work RAM, evaluated once per emulated frame of normal
// play. Earned rows are kept with their time in a small record file beside
// the executable, keyed per release so that the lists of different releases
// never mix, and queued for their popups.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/types.h"
#include "game/achievement_table.h"

struct AchievementState {
    bool earned;
    u32 time;  // seconds since 1970
    u8 debounce;
    bool marker;  // all conditions were already true when tracking began
    bool latch[8];
};

using AchievementRecord = std::array<u8, 16>;

constexpr int kUnlockQueueSize = 64;
constexpr size_t kMaxForeignRecords = 1024;
constexpr size_t kAchievementFileReadLimit = 17152;

// Reads a byte of the console's memory for the conditions.
using AchievementReader = u8 (*)(u16 address);

struct Achievements {
    const AchievementRow* rows = nullptr;
    size_t count = 0;
    AchievementKeys keys{};
    std::vector<AchievementState> state;
    std::vector<u32> record_keys;  // per row, for the loaded release
    std::vector<AchievementRecord> foreign;
    bool tracking = true;
    bool tracking_started = true;  // the next evaluation sets the markers
    int queue[kUnlockQueueSize] = {};
    int queue_head = 0;
    int queue_count = 0;
    std::string path;      // "<dir>DuskAbbey.dat"
    std::string old_path;  // "<dir>DuskAbbey.achievements"
    u64 write_counter = 0;
    AchievementReader read = nullptr;  // null: the machine's memory
    // The last save failed: the records in memory are not all in the file.
    // The next unlock and the end of the run try again.
    bool save_pending = false;
    std::string save_error;       // why the last save failed
    bool save_error_shown = false;  // the failure was handed out for reporting
    bool reset_unsaved = false;     // a reset is not in the file yet
};

// The keyed 64-bit hash of one word (two compression and four finalisation
// rounds of the SipHash shape).
u64 achievement_hash(const AchievementKeys& keys, u64 word);

// FNV-1a of the id, followed by "#<tag>" for every release but the first.
u32 achievement_record_key(const char* id, const std::string& release_tag);

// Sets the table and the release; clears every state.
void achievements_init(Achievements& a, const AchievementRow* rows, size_t count, const AchievementKeys& keys,
                       const std::string& release_tag);

// Reads "<dir>DuskAbbey.dat" (or the older name when it is missing).
void load_achievements(Achievements& a, const std::string& dir_with_separator);
// The records of a file's bytes (either form); anything else is ignored.
void achievements_load_bytes(Achievements& a, std::vector<u8> bytes);
// Writes the file; false leaves the earlier file as it was (the reason is in
// a.save_error). Under a lock beside the file, the file's records as they
// are now are merged in first: other releases' records, and this release's
// records earned by another running instance, survive. A file that exists
// but cannot be read is never replaced. A save after a reset takes none of
// this release's records from the file.
bool save_achievements(Achievements& a, u32 now);

// At the end of a run: saves again when the last save failed. False when the
// records are still not in the file.
bool flush_achievements(Achievements& a, u32 now);

// The failure of the last save, once per run of failures (for the one line
// on standard error and the message on screen); false when there is nothing
// new to tell.
bool take_achievement_save_failure(Achievements& a, std::string* text);

// The file's bytes for the current records, and the parser of its plain form.
std::vector<u8> achievements_plain_form(const Achievements& a);
void achievements_parse_plain(Achievements& a, const u8* bytes, size_t length);
// Scrambling is its own inverse: the same keystream XORed again.
void achievements_scramble(const AchievementKeys& keys, u64 scramble_key, u8* bytes, size_t length);

// Once per emulated frame (menu closed, no splash). Returns how many rows
// were earned in this frame (the file is then saved).
int evaluate_achievements(Achievements& a, u32 now);

// Pops the next announced index, or -1.
int next_unlocked(Achievements& a);

void set_tracking(Achievements& a, bool on);
void reset_achievements(Achievements& a, u32 now);

int earned_count(const Achievements& a);
int earned_points(const Achievements& a);
int total_points(const Achievements& a);

// Whether the game is in normal play (tracking runs only then).
bool achievements_in_normal_play(const Achievements& a);
