/*
 * Watches game memory for achievement conditions, remembers the rows earned and keeps them in a
 * scrambled record file. achievements_init prepares the list and load_achievements fills it from
 * disk; evaluate_achievements then runs once per frame, queues new unlocks for next_unlocked and
 * saves. A save reads the file again and merges it, so records of other releases and other running
 * instances are kept. A failed save stays pending in the shared Achievements struct until
 * flush_achievements or a later save succeeds.
 */
#include "session/achievements.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/file_io.h"
#include "base/hash.h"
#include "base/platform.h"
#include "cartridge/cartridge.h"
#include "machine/machine.h"

namespace {

constexpr char kPlainMagic[4] = {'D', 'K', 'A', '1'};
constexpr char kScrambledMagic[4] = {'D', 'K', 'A', '2'};
constexpr size_t kRecordSize = 16;
constexpr size_t kScrambledHead = 12;  // magic + scramble key
// How long a save waits for another instance's save to finish.
constexpr int kLockWaitMs = 2000;

// Normal play: the chapter byte, the game-in-progress and song bytes, and a
// room that is neither the title nor the cutscene.
constexpr u16 kChapter = 0x6100;
constexpr u16 kInProgress = 0x6230;
constexpr u16 kRoomSong = 0x6231;
constexpr u16 kRoom = 0x63C5;
// The inventory: 19 slots, each with its item id 100 bytes above it.
constexpr u16 kInventory = 0x633E;
constexpr int kInventorySlots = 19;
constexpr u16 kInventoryItemOffset = 100;

constexpr int kDebounceFrames = 5;  // earned when the counter exceeds this

// Looks straight into the RAM arrays and gives 0 for an address outside them. 0x633E becomes
// offset 0x33E of the work RAM; if the cartridge has none, or less than that, the answer is also
// 0.
u8 machine_read(u16 address) {
    if (address < 0x0800) return g_machine.bus.ram[address];
    if (address >= 0x6000) {
        const WorkRam w = cart_work_ram();
        const u32 offset = address - 0x6000u;
        return (w.bytes && offset < w.size) ? w.bytes[offset] : 0;
    }
    return 0;
}

inline u8 read_byte(const Achievements& a, u16 address) { return a.read ? a.read(address) : machine_read(address); }

inline u64 rotl(u64 x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(u64& v0, u64& v1, u64& v2, u64& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

inline u64 get64(const u8* p) {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
inline u32 get32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}
inline void put64(u8* p, u64 v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
inline void put32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

AchievementRecord make_record(const AchievementKeys& keys, u32 key, u32 time) {
    AchievementRecord r{};
    put32(r.data(), key);
    put32(r.data() + 4, time);
    // The hash covers key and time together, so achievements_parse_plain skips a record in which
    // either no longer matches it.
    put64(r.data() + 8, achievement_hash(keys, get64(r.data())));
    return r;
}

// A slot counts only when its own byte is not zero. Slot 0 pairs 0x633E with the item id at
// 0x63A2, and slot 18, the last, pairs 0x6350 with 0x63B4.
bool inventory_holds(const Achievements& a, u8 value) {
    for (int i = 0; i < kInventorySlots; ++i) {
        const u16 slot = static_cast<u16>(kInventory + i);
        if (read_byte(a, slot) != 0 && read_byte(a, static_cast<u16>(slot + kInventoryItemOffset)) == value)
            return true;
    }
    return false;
}

// One condition now; latched types remember a true result until reset.
bool condition_true(const Achievements& a, const AchievementCondition& c, bool& latch) {
    // The mask applies to the byte read but not to c.value, so a value with bits outside the mask
    // can never be equal. Types 7 and 8 ignore this byte and search the inventory.
    const u8 b = read_byte(a, c.address) & c.mask;
    switch (c.type) {
        case 0: return b == c.value;
        case 1: return b != c.value;
        case 2: return b >= c.value;
        case 3: return b <= c.value;
        case 4: return b > c.value;
        case 6:
            if (b == c.value) latch = true;
            return latch;
        case 7: return inventory_holds(a, c.value);
        case 8:
            if (inventory_holds(a, c.value)) latch = true;
            return latch;
        default: return b < c.value;  // 5, and any type above 8
    }
}

// Evaluates a row's conditions in order, stopping at the first false one.
bool row_true(Achievements& a, size_t i) {
    const AchievementRow& row = a.rows[i];
    AchievementState& s = a.state[i];
    // The limit of 8 caps k at 7 whatever the row's count says. Because of the early stop, a
    // latched condition is sampled only in frames where all conditions before it hold, so the
    // order of a row's conditions affects when it can latch.
    for (u8 k = 0; k < row.condition_count && k < 8; ++k)
        if (!condition_true(a, row.conditions[k], s.latch[k])) return false;
    return true;
}

bool has_inventory_condition(const AchievementRow& row) {
    for (u8 k = 0; k < row.condition_count && k < 8; ++k)
        if (row.conditions[k].type == 7) return true;
    return false;
}

void earn(Achievements& a, size_t i, u32 now) {
    a.state[i].earned = true;
    a.state[i].time = now;
    // When the queue is full the row still counts as earned and is saved; only its popup is
    // dropped.
    if (a.queue_count < kUnlockQueueSize) {
        a.queue[(a.queue_head + a.queue_count) % kUnlockQueueSize] = static_cast<int>(i);
        ++a.queue_count;
    }
}

// A fresh scramble key from things that differ between writes.
u64 new_scramble_key(Achievements& a, u32 now) {
    // The counter makes two keys differ even when neither now nor the processor clock has moved
    // between two saves.
    u64 x = ++a.write_counter;
    x ^= static_cast<u64>(now) << 21;
    x ^= static_cast<u64>(std::clock()) << 7;
    x ^= reinterpret_cast<uintptr_t>(&a);
    // SplitMix64 finaliser: spreads every input bit over the key.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

// Follows the round structure of SipHash-2-4 for a single word: two rounds after mixing it in,
// then four to finish. The lanes are used directly as the starting state and no length block is
// added. Stored records depend on the exact result, so any change here makes existing files
// unreadable.
u64 achievement_hash(const AchievementKeys& keys, u64 word) {
    u64 v0 = keys.lanes[0], v1 = keys.lanes[1], v2 = keys.lanes[2], v3 = keys.lanes[3];
    v3 ^= word;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    v0 ^= word;
    v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

// The second call carries on from the first hash, so id "A" with tag "r2" hashes like "A#r2". A
// row's key thus depends on the release, which makes one release's records foreign to another.
u32 achievement_record_key(const char* id, const std::string& release_tag) {
    u32 h = fnv1a_bytes(reinterpret_cast<const u8*>(id), std::strlen(id));
    if (!release_tag.empty()) {
        const std::string suffix = "#" + release_tag;
        h = fnv1a_bytes(reinterpret_cast<const u8*>(suffix.data()), suffix.size(), h);
    }
    return h;
}

void achievements_init(Achievements& a, const AchievementRow* rows, size_t count, const AchievementKeys& keys,
                       const std::string& release_tag) {
    a.rows = rows;
    a.count = count;
    a.keys = keys;
    a.state.assign(count, AchievementState{});
    a.record_keys.resize(count);
    for (size_t i = 0; i < count; ++i) a.record_keys[i] = achievement_record_key(rows[i].id, release_tag);
    a.foreign.clear();
    a.queue_head = a.queue_count = 0;
    a.tracking_started = true;
}

// XORs the bytes with a key stream, so a second call with the same keys restores them; saving and
// loading share it. Each block of 8 hashes its own number, counted from 1. A length of 20 uses two
// full words and the low 4 bytes of a third.
void achievements_scramble(const AchievementKeys& keys, u64 scramble_key, u8* bytes, size_t length) {
    for (size_t offset = 0, k = 1; offset < length; offset += 8, ++k) {
        const u64 stream = achievement_hash(keys, scramble_key ^ (static_cast<u64>(k) * keys.multiplier));
        const size_t n = length - offset < 8 ? length - offset : 8;
        for (size_t i = 0; i < n; ++i) bytes[offset + i] ^= static_cast<u8>(stream >> (8 * i));
    }
}

void achievements_parse_plain(Achievements& a, const u8* bytes, size_t length) {
    if (length < sizeof kPlainMagic || std::memcmp(bytes, kPlainMagic, sizeof kPlainMagic) != 0) return;
    // A tail shorter than a record is ignored: 40 bytes hold the magic, two records and 4 spare
    // bytes.
    for (size_t off = sizeof kPlainMagic; off + kRecordSize <= length; off += kRecordSize) {
        const u8* r = bytes + off;
        if (get64(r + 8) != achievement_hash(a.keys, get64(r))) continue;
        const u32 key = get32(r);
        bool ours = false;
        for (size_t i = 0; i < a.count; ++i) {
            if (a.record_keys[i] != key) continue;
            a.state[i].earned = true;
            a.state[i].time = get32(r + 4);
            ours = true;
        }
        if (ours) continue;
        AchievementRecord record;
        std::memcpy(record.data(), r, kRecordSize);
        bool known = false;
        for (const AchievementRecord& f : a.foreign) known = known || f == record;
        // Foreign records are kept byte for byte so that the next save passes them on; repeats and
        // those beyond the limit are dropped.
        if (!known && a.foreign.size() < kMaxForeignRecords) a.foreign.push_back(record);
    }
}

namespace {

// Tells an absent file from one that exists but cannot be opened. Treating the second as empty
// would let the next save replace records that were merely unreadable.
bool missing(const FileError& e) { return e.step == FileStep::Open && e.code == ENOENT; }

// The head of the record file (or of the older name when the file is
// missing) that the format reads. False when a file exists but cannot be
// read; *found tells whether either file exists.
bool read_record_file(const Achievements& a, std::vector<u8>* bytes, bool* found, std::string* why) {
    FileError error;
    *found = true;
    if (read_file_head(a.path, kAchievementFileReadLimit, bytes, &error)) return true;
    if (!missing(error)) {
        *why = a.path + ": " + error.text;
        return false;
    }
    if (read_file_head(a.old_path, kAchievementFileReadLimit, bytes, &error)) return true;
    if (!missing(error)) {
        *why = a.old_path + ": " + error.text;
        return false;
    }
    *found = false;
    bytes->clear();
    return true;
}

}  // namespace

void load_achievements(Achievements& a, const std::string& dir) {
    a.path = dir + "DuskAbbey.dat";
    a.old_path = dir + "DuskAbbey.achievements";
    std::vector<u8> bytes;
    bool found = false;
    std::string why;
    // Present but unreadable: nothing earned, and saving will not replace it.
    if (!read_record_file(a, &bytes, &found, &why)) return;
    achievements_load_bytes(a, std::move(bytes));
}

void achievements_load_bytes(Achievements& a, std::vector<u8> bytes) {
    if (bytes.size() > kAchievementFileReadLimit) bytes.resize(kAchievementFileReadLimit);
    if (bytes.size() < 4) return;
    if (std::memcmp(bytes.data(), kScrambledMagic, 4) == 0 && bytes.size() >= kScrambledHead) {
        const u64 key = get64(bytes.data() + 4);
        u8* body = bytes.data() + kScrambledHead;
        const size_t n = bytes.size() - kScrambledHead;
        // The scrambled body is a complete plain image with its own magic, so the parser takes
        // nothing from a body that does not come out with that magic.
        achievements_scramble(a.keys, key, body, n);
        achievements_parse_plain(a, body, n);
    } else if (std::memcmp(bytes.data(), kPlainMagic, 4) == 0) {
        achievements_parse_plain(a, bytes.data(), bytes.size());
    }
}

std::vector<u8> achievements_plain_form(const Achievements& a) {
    std::vector<u8> out(kPlainMagic, kPlainMagic + sizeof kPlainMagic);
    for (size_t i = 0; i < a.count; ++i) {
        if (!a.state[i].earned) continue;
        const AchievementRecord r = make_record(a.keys, a.record_keys[i], a.state[i].time);
        out.insert(out.end(), r.begin(), r.end());
    }
    for (const AchievementRecord& f : a.foreign) out.insert(out.end(), f.begin(), f.end());
    return out;
}

namespace {

// The file's records as they are now, merged into a: this release's rows
// earned there (unless a reset is being saved) and every other record. With
// no file at all the records in memory stand as they are.
bool merge_file_records(Achievements& a, bool take_own_rows, std::string* why) {
    std::vector<u8> bytes;
    bool found = false;
    if (!read_record_file(a, &bytes, &found, why)) return false;
    if (!found) return true;
    // A scratch list with the same rows and keys lets the normal loader split the file into own
    // rows and foreign records without touching a.
    Achievements file;
    file.rows = a.rows;
    file.count = a.count;
    file.keys = a.keys;
    file.record_keys = a.record_keys;
    file.state.assign(a.count, AchievementState{});
    achievements_load_bytes(file, std::move(bytes));
    if (take_own_rows) {
        for (size_t i = 0; i < a.count; ++i) {
            if (a.state[i].earned || !file.state[i].earned) continue;
            a.state[i].earned = true;
            a.state[i].time = file.state[i].time;
        }
    }
    // Other releases' records are the file's: another instance may have
    // added to them or reset its own list since this one started.
    a.foreign = std::move(file.foreign);
    return true;
}

bool save_records(Achievements& a, u32 now, bool take_own_rows) {
    if (a.path.empty()) return false;
    // Until a reset is in the file, the file's rows of this release are the
    // ones the player asked to forget.
    take_own_rows = take_own_rows && !a.reset_unsaved;
    // The lock spans reading, merging and replacing. Otherwise two instances could read the same
    // file, and the later write would lose what the earlier one added.
    const int lock = platform::lock_file_exclusive(a.path + ".lock", kLockWaitMs);
    std::string why;
    bool ok = merge_file_records(a, take_own_rows, &why);
    if (ok) {
        std::vector<u8> plain = achievements_plain_form(a);
        const u64 key = new_scramble_key(a, now);
        achievements_scramble(a.keys, key, plain.data(), plain.size());
        std::vector<u8> file(kScrambledHead);
        std::memcpy(file.data(), kScrambledMagic, sizeof kScrambledMagic);
        put64(file.data() + 4, key);
        file.insert(file.end(), plain.begin(), plain.end());
        FileError error;
        ok = replace_file_atomically(a.path, file.data(), file.size(), &error);
        if (ok) {
            // Done only once the new file is in place, since until then the older file may be the
            // only copy of the records.
            platform::remove_file(a.old_path);
        } else {
            why = a.path + ": " + error.text;
        }
    } else {
        why += " (cannot be read; kept as it is)";
    }
    platform::unlock_file(lock);
    if (ok) {
        a.save_pending = false;
        a.reset_unsaved = false;
        a.save_error.clear();
        a.save_error_shown = false;
    } else {
        a.save_pending = true;
        // take_own_rows already reflects an earlier unsaved reset, so a retry that fails again
        // keeps the reset in force.
        a.reset_unsaved = !take_own_rows;
        a.save_error = why;
    }
    return ok;
}

}  // namespace

bool save_achievements(Achievements& a, u32 now) { return save_records(a, now, true); }

bool flush_achievements(Achievements& a, u32 now) {
    if (!a.save_pending) return true;
    return save_achievements(a, now);
}

bool take_achievement_save_failure(Achievements& a, std::string* text) {
    // Only a successful save clears save_error_shown, so a run of failures is reported once.
    if (!a.save_pending || a.save_error_shown) return false;
    a.save_error_shown = true;
    *text = a.save_error;
    return true;
}

bool achievements_in_normal_play(const Achievements& a) {
    const u8 chapter = read_byte(a, kChapter);
    const u8 room = read_byte(a, kRoom);
    return chapter >= 1 && chapter <= 7 && read_byte(a, kInProgress) != 0 && read_byte(a, kRoomSong) != 0 &&
           room != 0 && room != 33 && room != 45 && room != 49;
}

int evaluate_achievements(Achievements& a, u32 now) {
    if (!a.tracking) return 0;
    // Leaving normal play breaks a run of true frames, so counting starts again from zero; latches
    // and markers stay.
    if (!achievements_in_normal_play(a)) {
        for (AchievementState& s : a.state) s.debounce = 0;
        return 0;
    }
    if (a.tracking_started) {
        a.tracking_started = false;
        // row_true also sets latches here, so a latched condition met at this moment counts as
        // already true.
        for (size_t i = 0; i < a.count; ++i)
            if (!a.state[i].earned && a.rows[i].condition_count > 0 && row_true(a, i)) a.state[i].marker = true;
    }
    int earned = 0;
    for (size_t i = 0; i < a.count; ++i) {
        AchievementState& s = a.state[i];
        if (s.earned || a.rows[i].condition_count == 0) continue;
        const bool all = row_true(a, i);
        if (s.marker) {
            // Already true when tracking began: only a fresh change counts.
            if (!all) {
                s.marker = false;
                s.debounce = 0;
            }
            continue;
        }
        if (!all) {
            s.debounce = 0;
            continue;
        }
        // A row with a type 7 condition is earned on its first true frame. Any other row waits
        // through five true frames and is earned on the sixth in a row; a false frame in between
        // starts the count again.
        if (has_inventory_condition(a.rows[i]) || ++s.debounce > kDebounceFrames) {
            earn(a, i, now);
            ++earned;
        }
    }
    if (earned > 0) save_achievements(a, now);
    return earned;
}

int next_unlocked(Achievements& a) {
    if (a.queue_count == 0) return -1;
    const int index = a.queue[a.queue_head];
    a.queue_head = (a.queue_head + 1) % kUnlockQueueSize;
    --a.queue_count;
    return index;
}

// Switching off discards waiting popups but keeps earned rows. Switching on makes the next
// evaluation in normal play mark the rows that are already true.
void set_tracking(Achievements& a, bool on) {
    a.tracking = on;
    for (AchievementState& s : a.state) s.debounce = 0;
    if (on) {
        a.tracking_started = true;
    } else {
        a.queue_head = a.queue_count = 0;
    }
}

// Saves without taking own rows, since the merge would otherwise bring the rows just cleared back
// from the file. Foreign records are left alone, so other releases keep theirs.
void reset_achievements(Achievements& a, u32 now) {
    for (AchievementState& s : a.state) s = AchievementState{};
    a.queue_head = a.queue_count = 0;
    save_records(a, now, false);
}

int earned_count(const Achievements& a) {
    int n = 0;
    for (const AchievementState& s : a.state) n += s.earned;
    return n;
}

int earned_points(const Achievements& a) {
    int n = 0;
    for (size_t i = 0; i < a.count; ++i) n += a.state[i].earned ? a.rows[i].points : 0;
    return n;
}

int total_points(const Achievements& a) {
    int n = 0;
    for (size_t i = 0; i < a.count; ++i) n += a.rows[i].points;
    return n;
}
