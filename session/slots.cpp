/*
 * Keeps save states in numbered files per release, with a small preview beside each, and writes
 * one by itself once the game rests after its own save. slot_path builds the names from the
 * directory and release tag, and scan_slots reads the directory into the table that the slot
 * choosers and slot_thumbnail depend on. arm_autosave starts a wait that autosave_frame advances;
 * a successful save also copies the game's save data and starts the countdown to the preview.
 * after_load_step puts that copy back over a restored state.
 */
#include "session/slots.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/file_io.h"
#include "base/hash.h"
#include "base/platform.h"
#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "run/state.h"

namespace {

std::string g_directory;
bool g_tag_known = false;
std::string g_tag;

constexpr char kThumbMagic[4] = {'D', 'K', 'T', '1'};
constexpr size_t kThumbBytes = sizeof kThumbMagic + kThumbPixels * 4;
constexpr int kRestFrames = 30;
constexpr int kArmedLimit = 1200;
constexpr int kThumbDelay = 90;

// Modification time of a file in seconds, or false when it has no status.
bool modification_time(const std::string& path, i64* seconds) {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(platform::path_from_utf8(path), ec);
    if (ec) return false;
    const auto sys = std::chrono::file_clock::to_sys(t);
    *seconds = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
    return true;
}

// The slot number of a directory entry named like a state file of this
// release, or -1. Only the canonical spelling counts (no leading zeros), so
// every listed slot is the file slot_path names.
int slot_of_name(const std::string& name, const std::string& prefix) {
    // With an empty tag the prefix is "DuskAbbey.slot", so "DuskAbbey.retail.slot3.state" fails
    // here and stays with its own release.
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    size_t i = prefix.size();
    const size_t digits_start = i;
    int value = 0;
    // At most four digits are taken, so value cannot overflow; a fifth digit is left over and
    // fails the suffix comparison.
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - digits_start < 4) {
        value = value * 10 + (name[i] - '0');
        ++i;
    }
    const size_t digits = i - digits_start;
    if (digits == 0 || value > kSlotCount) return -1;
    if (digits > 1 && name[digits_start] == '0') return -1;
    if (name.compare(i, std::string::npos, ".state") != 0) return -1;
    return value;
}

// A thumbnail is written after its state (at once, or by the autosave a
// little later): one older than the state file belongs to an earlier state,
// left behind when writing the new one failed or the run ended first.
bool thumbnail_is_current(int slot) {
    std::error_code ec;
    const auto state = std::filesystem::last_write_time(platform::path_from_utf8(slot_path(slot, "state")), ec);
    if (ec) return false;
    const auto thumb = std::filesystem::last_write_time(platform::path_from_utf8(slot_path(slot, "thumb")), ec);
    // Equal times count as current, because a preview written straight after its state can share a
    // coarse timestamp.
    return !ec && thumb >= state;
}

u8 work_ram_byte(u32 offset) {
    const WorkRam w = cart_work_ram();
    return (w.bytes && offset < w.size) ? w.bytes[offset] : 0;
}

}  // namespace

void slots_set_directory(const std::string& dir_with_separator) { g_directory = dir_with_separator; }

std::string release_tag() {
    if (g_tag_known) return g_tag;
    // The first listed release has an empty tag and so the shortest file names; an unknown image
    // is named by its hash, so 0x1A2B becomes "x00001A2B".
    const u32 hash = cart_prg_hash();
    const GameModule& m = game_module();
    char text[24];
    if (hash == m.releases[0].prg_hash) {
        text[0] = '\0';
    } else if (hash == m.releases[1].prg_hash) {
        std::snprintf(text, sizeof text, "retail");
    } else {
        std::snprintf(text, sizeof text, "x%08X", hash);
    }
    // Without PRG data the hash is the bare offset basis: not remembered, the
    // next request hashes again.
    if (g_cart.prg_size != 0) {
        g_tag = text;
        g_tag_known = true;
    }
    return text;
}

std::string slot_path(int slot, const char* kind) {
    const std::string tag = release_tag();
    char name[96];
    std::snprintf(name, sizeof name, "DuskAbbey.%s%sslot%d.%s", tag.c_str(), tag.empty() ? "" : ".", slot, kind);
    return g_directory + name;
}

void scan_slots(SlotTable& table) {
    // Everything is cleared first, so a failed listing leaves an empty table. Pointers handed out
    // by slot_thumbnail are no longer valid after this.
    for (SlotInfo& s : table.slots) {
        s.exists = false;
        s.mtime = 0;
        s.thumb_loaded = false;
        s.thumb_valid = false;
        s.thumb.reset();
    }
    table.highest = 0;
    // The directory is cut from a real slot path, so the listing looks where the files are
    // written; an empty directory gives "./".
    const std::string zero = slot_path(0, "state");
    const size_t cut = zero.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? std::string("./") : zero.substr(0, cut + 1);
    const std::string tag = release_tag();
    const std::string prefix = "DuskAbbey." + tag + (tag.empty() ? "" : ".") + "slot";
    std::vector<std::string> names;
    if (!platform::list_directory(dir, &names)) return;
    for (const std::string& name : names) {
        const int slot = slot_of_name(name, prefix);
        if (slot < 0) continue;
        i64 t = 0;
        if (!modification_time(dir + name, &t)) continue;
        table.slots[slot].exists = true;
        table.slots[slot].mtime = t;
        if (slot > table.highest) table.highest = slot;
    }
}

int first_free_or_oldest_slot(const SlotTable& table) {
    for (int s = 1; s <= kSlotCount; ++s)
        if (!table.slots[s].exists) return s;
    int oldest = 1;
    // Reached only when every slot is taken. The strict comparison keeps the lower number on equal
    // times: if slots 2 and 3 share the oldest time, slot 2 is chosen.
    for (int s = 2; s <= kSlotCount; ++s)
        if (table.slots[s].mtime < table.slots[oldest].mtime) oldest = s;
    return oldest;
}

int newest_slot(const SlotTable& table) {
    int newest = 0;
    // Slot 0 is left out, which frees 0 to mean that none was found yet; an empty table gives slot
    // 1.
    for (int s = 1; s <= kSlotCount; ++s)
        if (table.slots[s].exists && (newest == 0 || table.slots[s].mtime > table.slots[newest].mtime)) newest = s;
    return newest == 0 ? 1 : newest;
}

bool write_slot(int slot, const u32* picture, std::string* message) {
    char text[256] = "";
    if (!cyc_state_save_file(slot_path(slot, "state").c_str(), text, sizeof text)) {
        if (message) *message = text;
        return false;
    }
    // The old preview shows another moment: it goes, and the new one (now,
    // or the autosave's a little later) takes its place.
    platform::remove_file(slot_path(slot, "thumb"));
    if (picture) write_thumbnail(slot, picture);
    return true;
}

bool load_slot(int slot, std::string* message) {
    char text[256] = "";
    const bool ok = cyc_state_load_file(slot_path(slot, "state").c_str(), text, sizeof text);
    if (!ok && message) *message = text;
    return ok;
}

bool write_thumbnail(int slot, const u32* picture) {
    std::vector<u8> bytes(kThumbBytes);
    std::memcpy(bytes.data(), kThumbMagic, sizeof kThumbMagic);
    u8* out = bytes.data() + sizeof kThumbMagic;
    for (int y = 0; y < kThumbHeight; ++y) {
        for (int x = 0; x < kThumbWidth; ++x) {
            // Each preview pixel averages a 2 by 2 block, so the picture must have 256 pixels a
            // row and at least twice kThumbHeight rows.
            const u32 p[4] = {picture[(2 * y) * 256 + 2 * x], picture[(2 * y) * 256 + 2 * x + 1],
                              picture[(2 * y + 1) * 256 + 2 * x], picture[(2 * y + 1) * 256 + 2 * x + 1]};
            u32 argb = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                u32 sum = 0;
                for (u32 v : p) sum += (v >> shift) & 0xFF;
                // Four channel values sum to at most 1020, so the result is at most 255 and cannot
                // spill into the next channel; 10, 20, 30 and 41 give 101 >> 2 = 25.
                argb |= (sum >> 2) << shift;
            }
            for (int i = 0; i < 4; ++i) *out++ = static_cast<u8>(argb >> (8 * i));
        }
    }
    return replace_file_atomically(slot_path(slot, "thumb"), bytes.data(), bytes.size());
}

bool read_thumbnail(int slot, u32* out) {
    std::vector<u8> bytes;
    // A longer file is still a thumbnail: only its first bytes are read.
    if (!read_file_head(slot_path(slot, "thumb"), kThumbBytes, &bytes)) return false;
    if (bytes.size() < kThumbBytes || std::memcmp(bytes.data(), kThumbMagic, sizeof kThumbMagic) != 0) return false;
    const u8* in = bytes.data() + sizeof kThumbMagic;
    for (size_t i = 0; i < kThumbPixels; ++i, in += 4)
        out[i] = static_cast<u32>(in[0]) | static_cast<u32>(in[1]) << 8 | static_cast<u32>(in[2]) << 16 |
                 static_cast<u32>(in[3]) << 24;
    return true;
}

const u32* slot_thumbnail(SlotTable& table, int slot) {
    if (slot < 0 || slot > kSlotCount) return nullptr;
    SlotInfo& s = table.slots[slot];
    if (!s.thumb_loaded) {
        // Set before the attempt, so a missing or stale preview is not read again at each request;
        // scan_slots clears the flag.
        s.thumb_loaded = true;
        s.thumb.reset(new u32[kThumbPixels]);
        s.thumb_valid = s.exists && thumbnail_is_current(slot) && read_thumbnail(slot, s.thumb.get());
        if (!s.thumb_valid) s.thumb.reset();
    }
    return s.thumb_valid ? s.thumb.get() : nullptr;
}

// Zero means armed with no frames waited. Arming again restarts the 1200-frame limit and leaves
// the rest count as it is.
void arm_autosave(Autosave& a) { a.armed = 0; }

bool game_at_rest(const AutosaveFacts& f) {
    // Missing work RAM reads as 0, which leaves bit 7 clear, so such a game never counts as
    // resting.
    if (!(work_ram_byte(f.rest_flag_offset) & 0x80)) return false;
    if (work_ram_byte(f.busy_offsets[0]) != 0 || work_ram_byte(f.busy_offsets[1]) != 0) return false;
    return cursor_visible(f);
}

bool cursor_visible(const AutosaveFacts& f) {
    for (u32 tile = f.sprite_buffer + 1u; tile < f.sprite_buffer + 256u; tile += 4) {
        const u8 y = g_machine.bus.ram[(tile - 1) & 0x7FF];
        if (g_machine.bus.ram[tile & 0x7FF] == f.cursor_tile && y <= f.cursor_max_y) return true;
    }
    return false;
}

AutosaveEvent autosave_frame(Autosave& a, const AutosaveFacts& facts, SlotTable& table, int* slot) {
    if (a.armed < 0) return AutosaveEvent::None;
    // The 1200th frame is still checked; the next one gives up until arm_autosave is called again.
    if (++a.armed > kArmedLimit) {
        a.armed = -1;
        a.stable = 0;
        return AutosaveEvent::None;
    }
    // One frame out of rest starts the count again, so the save waits for 30 resting frames in a
    // row.
    a.stable = game_at_rest(facts) ? a.stable + 1 : 0;
    if (a.stable < kRestFrames) return AutosaveEvent::None;
    // Disarmed before writing, so a failed write is reported once and not repeated every frame.
    a.armed = -1;
    a.stable = 0;
    scan_slots(table);
    // Once a write succeeds, current_slot makes later autosaves overwrite the same slot instead of
    // using up the others.
    const int chosen = a.current_slot != 0 ? a.current_slot : first_free_or_oldest_slot(table);
    if (slot) *slot = chosen;
    if (!write_slot(chosen, nullptr, nullptr)) return AutosaveEvent::Failed;
    a.current_slot = chosen;
    take_save_data_backup(a, facts);
    a.thumb_countdown = kThumbDelay;
    a.thumb_slot = chosen;
    return AutosaveEvent::Saved;
}

bool autosave_thumbnail_due(Autosave& a, int* slot) {
    if (a.thumb_countdown < 0) return false;
    // A save made before the countdown ends restarts it for its own slot, so at most one preview
    // is pending.
    if (--a.thumb_countdown > 0) return false;
    a.thumb_countdown = -1;
    if (slot) *slot = a.thumb_slot;
    return true;
}

void take_save_data_backup(Autosave& a, const AutosaveFacts& f) {
    const WorkRam w = cart_work_ram();
    // The whole range must lie inside the block, or the copy would read past its end.
    if (!w.bytes || w.size <= f.save_data_min_wram || f.save_data_offset + f.save_data_length > w.size) return;
    // The buffer is sized by the first backup, so later backups and restores must use the same
    // save_data_length.
    if (!a.backup) a.backup.reset(new u8[f.save_data_length]);
    std::memcpy(a.backup.get(), w.bytes + f.save_data_offset, f.save_data_length);
    a.backup_valid = true;
}

void after_load_step(const Autosave& a, const AutosaveFacts& f) {
    const WorkRam w = cart_work_ram();
    // Without a backup the restored state's own save data stands. The size is tested again because
    // the block is fetched anew.
    if (!a.backup_valid || !w.bytes || w.size <= f.save_data_min_wram ||
        f.save_data_offset + f.save_data_length > w.size)
        return;
    std::memcpy(w.bytes + f.save_data_offset, a.backup.get(), f.save_data_length);
}

AutosaveFacts game_autosave_facts() {
    const GameAutosaveFacts& g = game_module().autosave;
    AutosaveFacts f{};
    f.rest_flag_offset = g.rest_flag_offset;
    f.busy_offsets[0] = g.busy_offsets[0];
    f.busy_offsets[1] = g.busy_offsets[1];
    f.sprite_buffer = g.sprite_buffer;
    f.cursor_tile = g.cursor_tile;
    f.cursor_max_y = g.cursor_max_y;
    f.save_data_offset = g.save_data_offset;
    f.save_data_length = g.save_data_length;
    f.save_data_min_wram = g.save_data_min_wram;
    return f;
}
