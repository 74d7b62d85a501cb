// cyc-game-module-gen GAME.TOML OUT.INC
//
// Compiles game.toml into the C++ initialisers of the game module (included
// by game/game_module.cpp). Every key is checked: a missing, misspelt,
// duplicated or out-of-range value stops the build with "game.toml:LINE: ...".
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/toml_subset.h"
#include "game/achievement_table.h"

namespace {

// The path of game.toml as given on the command line. main sets it before anything can fail,
// because each message from fail starts with it and write_splash derives the picture's directory
// from it.
std::string g_path;

[[noreturn]] void fail(int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: %s\n", g_path.c_str(), line, what.c_str());
    std::exit(1);
}

// Refuses keys the generator does not know, so a misspelt key is not silently
// ignored.
void check_keys(const TomlTable& table, std::initializer_list<const char*> known) {
    // Only unknown keys are caught here; a missing key is found later, when need asks for it. A
    // key added to game.toml therefore has to be added to its list here as well as read somewhere.
    for (const TomlEntry& e : table.entries) {
        bool ok = false;
        for (const char* k : known) ok = ok || e.key == k;
        if (!ok) fail(e.value.line, "unknown key " + e.key + " in [" + table.name + "]");
    }
}

// The common path for required keys. A missing key is reported at its table's line, since it has
// no line of its own, and a wrong type at the value's line. The result is a reference to the
// parsed value, not a copy, so the document must outlive it.
const TomlValue& need(const TomlTable& table, const char* key, TomlValue::Kind kind) {
    const TomlValue* v = toml_find(table, key);
    if (!v) fail(table.line, std::string("[") + table.name + "] needs " + key);
    if (v->kind != kind) fail(v->line, std::string(key) + " has the wrong type");
    return *v;
}

std::string need_string(const TomlTable& t, const char* key, bool allow_empty = false) {
    const TomlValue& v = need(t, key, TomlValue::kString);
    if (!allow_empty && v.text.empty()) fail(v.line, std::string(key) + " must not be empty");
    return v.text;
}

// Both bounds are inclusive. Callers choose them to suit the field the number is written into, so
// the generated initialiser does not narrow: 0..255 for a u8, for instance.
int64_t need_int(const TomlTable& t, const char* key, int64_t lo, int64_t hi) {
    const TomlValue& v = need(t, key, TomlValue::kInteger);
    if (v.integer < lo || v.integer > hi) fail(v.line, std::string(key) + " is out of range");
    return v.integer;
}

// Turns text into a C++ string literal. Quotes and backslashes get a backslash in front, and a
// newline becomes the two characters \n, because a plain literal cannot span lines; the text a"b
// comes out as "a\"b".
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Pads to eight digits and adds the unsigned suffix, so 0x1A2B is written as 0x00001A2Bu. The cast
// keeps only 32 bits, so callers check the range 0..0xFFFFFFFF first.
std::string hex32(int64_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08Xu", static_cast<unsigned>(v));
    return buf;
}

// 16 hexadecimal digits: a 64-bit constant (the TOML integers stop at 63 bits).
std::string need_u64(const TomlTable& t, const char* key) {
    // Fetched as a string because a constant with its top bit set would not fit the signed 64-bit
    // integer of a TOML value. The digits are passed through unchanged, with a prefix and suffix
    // that make them an unsigned 64-bit literal.
    const std::string text = need_string(t, key);
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        fail(toml_find(t, key)->line, std::string(key) + " must be 16 hexadecimal digits");
    return "0x" + text + "ull";
}

// The achievement table and the record file's keys.
void write_achievements(const TomlTable& keys, const std::vector<const TomlTable*>& rows, std::ostringstream& out) {
    check_keys(keys, {"lane0", "lane1", "lane2", "lane3", "multiplier"});
    const std::string multiplier = need_u64(keys, "multiplier");
    // need_u64 returns "0x", 16 digits and "ull", 21 characters in all, so the fourth from the end
    // (index 17) is the lowest hexadecimal digit. That digit alone decides whether the number is
    // odd.
    const char last = multiplier[multiplier.size() - 4];
    if (std::string("13579bdfBDF").find(last) == std::string::npos)
        fail(toml_find(keys, "multiplier")->line, "multiplier must be odd");
    // Written by position: the inner braces fill the four lanes in order and the multiplier
    // follows, so this has to match the declaration order of AchievementKeys.
    out << "\nstatic const AchievementKeys kGameAchievementKeys = {{" << need_u64(keys, "lane0") << ", "
        << need_u64(keys, "lane1") << ", " << need_u64(keys, "lane2") << ", " << need_u64(keys, "lane3") << "}, "
        << multiplier << "};\n\n";
    // Checked before the loop, which also guarantees that rows.back() exists when the points total
    // is checked at the end. With no rows at all there is no line to point to, hence the 0.
    if (rows.size() != kAchievementRowCount)
        fail(rows.empty() ? 0 : rows.back()->line, "the table has " + std::to_string(rows.size()) +
                                                        " [[achievement]] rows; it must have " +
                                                        std::to_string(kAchievementRowCount));
    std::set<std::string> ids;
    int64_t points_total = 0;
    int centred_rows = 0;
    out << "static const AchievementRow kGameAchievements[] = {\n";
    for (const TomlTable* t : rows) {
        check_keys(*t, {"id", "title", "description", "points", "conditions", "hidden", "rarity", "popup_centred"});
        const std::string id = need_string(*t, "id");
        // The set insertion reports whether the id was new, so the second of two rows with the
        // same id is the one named in the message.
        if (!ids.insert(id).second) fail(t->line, "achievement " + id + " listed twice");
        const std::string title = need_string(*t, "title"), description = need_string(*t, "description");
        // size() counts bytes, not characters, so a title with multi-byte UTF-8 letters reaches
        // the limit sooner than its visible length suggests.
        if (title.size() > kAchievementTitleMax)
            fail(toml_find(*t, "title")->line, "title is longer than " + std::to_string(kAchievementTitleMax));
        if (description.size() > kAchievementDescriptionMax)
            fail(toml_find(*t, "description")->line,
                 "description is longer than " + std::to_string(kAchievementDescriptionMax));
        const int64_t points = need_int(*t, "points", 1, 255);
        points_total += points;
        // The conditions are one flat array with four numbers per condition: 12 numbers make three
        // conditions, and 32 is the most a row can hold. An empty array passes and gives a
        // condition_count of 0, which marks a row that is never evaluated.
        const TomlValue& c = need(*t, "conditions", TomlValue::kIntegerArray);
        if (c.integers.size() % 4 != 0 || c.integers.size() > 4 * kAchievementMaxConditions)
            fail(c.line, "conditions are up to eight groups of address, mask, type, value");
        // Fields go out in the declaration order of AchievementRow, with no names to catch a swap.
        // The count is derived from the array's length, and condition slots that are not written
        // are zero-initialised by the compiler.
        out << "    {" << quoted(id) << ", " << quoted(title) << ", " << quoted(description) << ", " << points
            << ", " << c.integers.size() / 4 << ", {";
        for (size_t k = 0; k < c.integers.size(); k += 4) {
            const int64_t address = c.integers[k], mask = c.integers[k + 1], type = c.integers[k + 2],
                          value = c.integers[k + 3];
            if (address < 0 || address > 0xFFFF) fail(c.line, "a condition's address is 0..0xFFFF");
            if (mask < 0 || mask > 255 || value < 0 || value > 255) fail(c.line, "mask and value are 0..255");
            // Types 7 and 8 skip the two checks below, because for them the address and mask do
            // not select a watched byte.
            if (type < 0 || type > kAchievementMaxType) fail(c.line, "a condition's type is 0..8");
            // Only CPU RAM and work RAM are watched; any other address reads 0
            // for ever. The inventory types look at the inventory instead.
            if (type < 7 && address >= 0x800 && address < 0x6000)
                fail(c.line, "a condition's address must be CPU RAM (below 0x800) or work RAM (0x6000 up)");
            if (type < 7 && mask == 0) fail(c.line, "a mask of 0 makes the condition read 0 for ever");
            out << (k ? ", " : "") << "{" << address << ", " << mask << ", " << type << ", " << value << "}";
        }
        const int64_t centred = toml_find(*t, "popup_centred") ? need_int(*t, "popup_centred", 0, 1) : 0;
        // The post-increment yields 0 for the first centred row and so lets it through; a second
        // one sees 1 and is refused. The key is optional and counts as 0 when left out.
        if (centred && centred_rows++) fail(toml_find(*t, "popup_centred")->line, "only one row's popup is centred");
        out << "}, " << need_int(*t, "hidden", 0, 1) << ", " << need_int(*t, "rarity", 0, kAchievementMaxRarity)
            << ", " << centred << "},\n";
    }
    out << "};\n";
    // The total can only be judged once all rows are read, so the message points at the last row
    // rather than at the one whose points are off.
    if (points_total != kAchievementTotalPoints)
        fail(rows.back()->line, "the rows' points add up to " + std::to_string(points_total) +
                                    "; they must add up to " + std::to_string(kAchievementTotalPoints));
}

// The plugins' game facts, in GameFacts' declaration order: scalar keys
// with their ranges, and the two lists.
struct FactKey {
    // Serves as both the game.toml key and the GameFacts member name, since write_facts prints it
    // as a designated initialiser.
    const char* key;
    // Highest value allowed, with 0 as the lowest; -1 marks the two list keys, which write_facts
    // handles apart and never passes to need_int.
    int64_t hi;
};
// Work-RAM facts are offsets from the start of work RAM, not CPU addresses, so their ceiling is
// 0x1FFF, the last byte of 8 KiB.
constexpr int64_t kU8 = 0xFF, kU16 = 0xFFFF, kWram = 0x1FFF;
// The order matters: C++ requires designated initialisers to follow the declaration order of the
// struct, so an entry moved here without moving the GameFacts member breaks the build of the
// generated code. The same array is the list of accepted [facts] keys, so a new scalar fact needs
// one entry here and one member there.
constexpr FactKey kFactKeys[] = {
    {"pad1", kU16}, {"pad2", kU16}, {"pad1_previous", kU16}, {"pad2_previous", kU16}, {"new_presses", kU16},
    {"game_mode", kU16}, {"cutscene_mode", kU8}, {"sprite_buffer", kU16}, {"cursor_tile", kU8},
    {"cursor_max_y", kU8}, {"a_latch", kWram}, {"cursor_x", kWram}, {"cursor_y", kWram}, {"verb", kWram},
    {"verb_request", kWram}, {"verb_request_verb", kWram}, {"verb_highlight_time", kWram},
    {"verb_highlight_cell", kWram}, {"sentence_redraw", kWram}, {"hover", kWram}, {"hover_entry", kWram},
    {"hover_value", kU8}, {"room", kWram}, {"object_count", kWram}, {"object_table", kWram},
    {"object_entry_size", kU8}, {"max_objects", kU8}, {"input_on", kWram}, {"cursor_on", kWram},
    {"busy", kWram}, {"message", kWram}, {"play_flag", kWram}, {"room_shown", kWram}, {"room_width", kWram},
    {"verb_none", kU8}, {"cutscene_room", kU8}, {"listen_verb", kU8},
    {"listen_rooms", -1},
    {"inventory_slots", kWram}, {"inventory_slot_count", kU8}, {"inventory_top", kWram},
    {"inventory_lines", kU8}, {"inventory_wheel_step", kU8}, {"object_verbs_lo", kU16},
    {"object_verbs_hi", kU16}, {"max_verb_entries", kU8},
    {"verb_rules", -1},
};

// Writes the two list arrays first, because the kGameFacts initialiser that follows refers to them
// by name. The scalars are then produced by walking kFactKeys, so each listed key is required and
// range-checked without code of its own.
void write_facts(const TomlTable& t, std::ostringstream& out) {
    for (const TomlEntry& e : t.entries) {
        bool ok = false;
        for (const FactKey& k : kFactKeys) ok = ok || e.key == k.key;
        if (!ok) fail(e.value.line, "unknown key " + e.key + " in [facts]");
    }
    const TomlValue& rooms = need(t, "listen_rooms", TomlValue::kIntegerArray);
    const TomlValue& rules = need(t, "verb_rules", TomlValue::kIntegerArray);
    // Neither list may be empty, as the generated arrays would then have no elements and no size.
    if (rooms.integers.empty()) fail(rooms.line, "listen_rooms needs a room");
    if (rules.integers.empty() || rules.integers.size() % 2 != 0)
        fail(rules.line, "verb_rules holds pairs of object id and verb");
    out << "\nstatic const u8 kListenRooms[] = {";
    for (size_t i = 0; i < rooms.integers.size(); ++i) {
        if (rooms.integers[i] < 0 || rooms.integers[i] > 255) fail(rooms.line, "rooms are 0..255");
        out << (i ? ", " : "") << rooms.integers[i];
    }
    out << "};\n\nstatic const ObjectVerbRule kVerbRules[] = {\n";
    for (size_t i = 0; i < rules.integers.size(); i += 2) {
        // Flat pairs again: the array 5, 2, 9, 1 gives object 5 the verb 2 and object 9 the verb
        // 1. Unlike room numbers, object ids and verbs start at 1, so a 0 in either place is
        // refused.
        const int64_t object = rules.integers[i], verb = rules.integers[i + 1];
        if (object < 1 || object > 255 || verb < 1 || verb > 255)
            fail(rules.line, "object ids and verbs are 1..255");
        out << "    {" << object << ", " << verb << "},\n";
    }
    out << "};\n\nstatic const GameFacts kGameFacts = {\n";
    // Each list key expands to two members, the pointer and an element count taken from the array,
    // so game.toml never states a count. For verb_rules the count is half the number of integers.
    for (const FactKey& k : kFactKeys) {
        if (std::string(k.key) == "listen_rooms") {
            out << "    .listen_rooms = kListenRooms,\n    .listen_room_count = " << rooms.integers.size() << ",\n";
        } else if (std::string(k.key) == "verb_rules") {
            out << "    .verb_rules = kVerbRules,\n    .verb_rule_count = " << rules.integers.size() / 2 << ",\n";
        } else {
            out << "    ." << k.key << " = " << need_int(t, k.key, 0, k.hi) << ",\n";
        }
    }
    out << "};\n";
}

std::string hex8(int64_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(v));
    return buf;
}

// The splash picture: a text file beside game.toml, 240 lines of 256 hex
// digits, compiled into (count, entry) pairs that run on across lines, with
// its fixed and cycling NES colours.
void write_splash(const TomlTable& t, std::ostringstream& out) {
    constexpr int kWidth = 256, kHeight = 240;
    // The generator does not include game/game_module.h, so this repeats kSplashPairBytesMax; the
    // two, and the number in the message below, have to change together.
    constexpr size_t kMaxPairBytes = 11698;
    check_keys(t, {"picture", "fixed", "cycle"});
    const TomlValue& name = need(t, "picture", TomlValue::kString);
    // Keeps everything up to and including the last slash, so "game/game.toml" gives "game/".
    // Without a slash, find_last_of returns npos, adding 1 wraps to 0 and the directory is empty,
    // which leaves the picture's name relative to the working directory.
    std::string dir = g_path.substr(0, g_path.find_last_of('/') + 1);
    std::vector<u8> text;
    FileError error;
    if (!read_whole_file(dir + name.text, 1u << 20, &text, &error))
        fail(name.line, "cannot read the splash picture " + name.text + ": " + error.text);
    std::vector<u8> pixels;
    int line = 1, column = 0;
    for (u8 c : text) {
        // Carriage returns are dropped, so a picture saved with CRLF line ends reads the same as
        // one with LF.
        if (c == '\r') continue;
        if (c == '\n') {
            // The width is tested only at a newline, so a line that is too long is reported there
            // too, after its surplus digits were stored.
            if (column != kWidth) fail(name.line, name.text + ":" + std::to_string(line) + ": a line has 256 digits");
            ++line;
            column = 0;
            continue;
        }
        // Capital A-F are refused along with other characters; -1 marks an invalid digit.
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) fail(name.line, name.text + ":" + std::to_string(line) + ": only the digits 0-9 and a-f");
        pixels.push_back(static_cast<u8>(v));
        ++column;
    }
    // column is back at 0 only if the text ended with a newline, so the last picture line needs
    // one as well. The size test then catches a wrong number of lines: 240 lines of 256 digits are
    // 61440 entries.
    if (column != 0 || pixels.size() != static_cast<size_t>(kWidth) * kHeight)
        fail(name.line, name.text + " must hold 240 full lines of 256 digits");
    std::vector<u8> pairs;
    // Run-length encoding over the whole picture, ignoring line ends. The count must fit a byte,
    // so a run stops at 255 and the rest starts a new pair: 300 equal entries become (255, v) and
    // (45, v). The run is at least 1, so no pair has a count of 0 and the loop always moves on.
    for (size_t i = 0; i < pixels.size();) {
        size_t run = 1;
        while (i + run < pixels.size() && pixels[i + run] == pixels[i] && run < 255) ++run;
        pairs.push_back(static_cast<u8>(run));
        pairs.push_back(pixels[i]);
        i += run;
    }
    if (pairs.size() > kMaxPairBytes)
        fail(name.line, name.text + " takes " + std::to_string(pairs.size()) + " bytes as pairs, more than 11698");

    const TomlValue& fixed = need(t, "fixed", TomlValue::kIntegerArray);
    if (fixed.integers.size() != 7) fail(fixed.line, "fixed has the 7 colours of entries 1..7");
    const TomlValue& cycle = need(t, "cycle", TomlValue::kIntegerArray);
    if (cycle.integers.size() != 64) fail(cycle.line, "cycle has 8 steps for each of entries 8..15");
    // Both colour lists share one range test, and a bad value is reported at the line of the list
    // it came from.
    for (const TomlValue* v : {&fixed, &cycle})
        for (int64_t c : v->integers)
            if (c < 0 || c > 63) fail(v->line, "NES colours are 0x00..0x3F");

    out << "static const u8 kGameSplashPairs[] = {";
    for (size_t i = 0; i < pairs.size(); ++i) out << (i % 24 ? " " : "\n    ") << static_cast<int>(pairs[i]) << ",";
    out << "\n};\n\n";
    // The pair count is left to sizeof in the generated code, so it cannot drift from the array.
    // The fields that follow are positional and must keep the order of GameSplash.
    out << "static const GameSplash kGameSplash = {\n    kGameSplashPairs,\n    sizeof kGameSplashPairs,\n    {";
    for (size_t i = 0; i < 7; ++i) out << (i ? ", " : "") << hex8(fixed.integers[i]);
    out << "},\n    {";
    for (size_t e = 0; e < 8; ++e) {
        out << (e ? ",\n     {" : "{");
        // The flat list is grouped by entry, then by step: index e * 8 + i is step i of entry 8 +
        // e, so index 19 is step 3 of entry 10.
        for (size_t i = 0; i < 8; ++i) out << (i ? ", " : "") << hex8(cycle.integers[e * 8 + i]);
        out << "}";
    }
    out << "},\n};\n\n";
}

}  // namespace

// Reads and parses game.toml, sorts its tables by name, then checks and writes each part into one
// string that is saved at the very end. A wrong command line returns 2; a bad input or a failed
// write gives 1.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GAME.TOML OUT.INC\n", argv[0]);
        return 2;
    }
    g_path = argv[1];
    std::vector<u8> text;
    FileError read_error;
    if (!read_whole_file(g_path, kMaxTomlFileSize, &text, &read_error)) fail(0, "cannot read the file: " + read_error.text);

    TomlDocument doc;
    std::string error;
    if (!toml_parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), &doc, &error)) {
        // The first five characters of the parser's message are cut off, so that what remains
        // follows the path and colon.
        std::fprintf(stderr, "%s:%s\n", g_path.c_str(), error.substr(5).c_str());
        return 1;
    }

    const TomlTable* game = nullptr;
    const TomlTable* catalog = nullptr;
    const TomlTable* facts = nullptr;
    const TomlTable* splash = nullptr;
    const TomlTable* autosave = nullptr;
    const TomlTable* achievement_keys = nullptr;
    // These pointers refer to tables inside doc, which therefore has to stay alive and unchanged
    // until the output is complete.
    std::vector<const TomlTable*> releases, hooks, signatures, achievements;
    for (const TomlTable& t : doc.tables) {
        // The nameless table holds keys that stand before the first header; it is accepted only
        // when it is empty.
        if (t.name.empty()) {
            // Each name is matched together with its bracket form, so [release] or [[game]] falls
            // through to the unknown-table error instead of being taken for the right one.
            if (!t.entries.empty()) fail(t.entries[0].value.line, "keys must follow a table header");
        } else if (t.name == "game" && !t.array_item) {
            game = &t;
        } else if (t.name == "catalog" && !t.array_item) {
            catalog = &t;
        } else if (t.name == "facts" && !t.array_item) {
            facts = &t;
        } else if (t.name == "splash" && !t.array_item) {
            splash = &t;
        } else if (t.name == "autosave" && !t.array_item) {
            autosave = &t;
        } else if (t.name == "release" && t.array_item) {
            releases.push_back(&t);
        } else if (t.name == "mod_function_hook" && t.array_item) {
            hooks.push_back(&t);
        } else if (t.name == "signature" && t.array_item) {
            signatures.push_back(&t);
        } else if (t.name == "achievement" && t.array_item) {
            achievements.push_back(&t);
        } else if (t.name == "achievement_keys" && !t.array_item) {
            achievement_keys = &t;
        } else {
            fail(t.line, "unknown table " + t.name);
        }
    }
    if (!game) fail(0, "missing [game]");
    if (!catalog) fail(0, "missing [catalog]");
    if (!facts) fail(0, "missing [facts]");
    if (!splash) fail(0, "missing [splash]");
    if (!autosave) fail(0, "missing [autosave]");
    if (!achievement_keys) fail(0, "missing [achievement_keys]");
    // These counts mirror kGameReleaseCount and kGameSignatureCount, the fixed array sizes in
    // GameModule. Fewer tables would compile and leave zeroed entries behind, so the exact number
    // is demanded here.
    if (releases.size() != 3) fail(0, "exactly three [[release]] tables are needed");
    if (signatures.size() != 4) fail(0, "exactly four [[signature]] tables are needed");

    check_keys(*game, {"name", "build_version", "expected_prg_hash", "cartridge_metadata_hash",
                       "default_console_type", "ram_view_count"});
    std::string name = need_string(*game, "name");
    std::string version = need_string(*game, "build_version");
    int64_t expected = need_int(*game, "expected_prg_hash", 0, 0xFFFFFFFF);
    int64_t metadata = need_int(*game, "cartridge_metadata_hash", 0, 0xFFFFFFFF);
    int64_t console = need_int(*game, "default_console_type", 0, 255);
    int64_t ram_views = need_int(*game, "ram_view_count", 0, 0xFFFFFFFF);

    check_keys(*catalog, {"game_id", "rom_crc32"});
    std::string game_id = need_string(*catalog, "game_id");
    std::string crc_text = need_string(*catalog, "rom_crc32");
    // The checksum is given as text because GameModule carries it both as a string and as a
    // number; deriving the number from the text below keeps the two equal. Eight digits also bound
    // it to 32 bits.
    if (crc_text.size() != 8 || crc_text.find_first_not_of("0123456789abcdef") != std::string::npos)
        fail(toml_find(*catalog, "rom_crc32")->line, "rom_crc32 must be 8 lowercase hexadecimal digits");
    int64_t rom_crc = static_cast<int64_t>(std::strtoul(crc_text.c_str(), nullptr, 16));

    std::ostringstream out;
    out << "// Generated from game/game.toml by cyc-game-module-gen; edit game.toml instead.\n\n";

    out << "static const HookSite kGameHookSites[] = {\n";
    std::set<std::string> site_names;
    for (const TomlTable* t : hooks) {
        check_keys(*t, {"name", "address", "length", "crc32"});
        // The name is optional: a site without one gets nullptr, and game_hook_site passes over
        // it. Names that are given must be unique, because that lookup returns the first match.
        const TomlValue* n = toml_find(*t, "name");
        if (n && (n->kind != TomlValue::kString || n->text.empty()))
            fail(n->line, "name must be a non-empty string");
        if (n && !site_names.insert(n->text).second) fail(n->line, "hook site " + n->text + " declared twice");
        int64_t address = need_int(*t, "address", 0, 0xFFFF);
        int64_t length = need_int(*t, "length", 1, 16);
        int64_t crc = need_int(*t, "crc32", 0, 0xFFFFFFFF);
        char addr[8];
        std::snprintf(addr, sizeof addr, "0x%04X", static_cast<unsigned>(address));
        out << "    {" << (n ? quoted(n->text) : "nullptr") << ", " << addr << ", " << length << ", 0, "
            << hex32(crc) << "},\n";
    }
    // A C++ array cannot have zero elements, so a dummy entry stands in when no hooks are
    // declared. hook_site_count is still written as 0 from hooks.size(), so the dummy is not
    // visited.
    if (hooks.empty()) out << "    {nullptr, 0, 0, 0, 0},\n";
    out << "};\n\n";

    write_splash(*splash, out);

    // Positional initialisers from here to the closing brace, so the order of the output
    // statements must follow the members of GameModule. kGameHookSites has to be written earlier,
    // since this initialiser names it.
    out << "static const GameModule kGameModule = {\n";
    out << "    " << quoted(name) << ",\n";
    out << "    " << quoted(version) << ",\n";
    out << "    " << hex32(expected) << ",\n";
    out << "    {";
    bool expected_known = false;
    std::set<std::string> ids;
    for (size_t i = 0; i < releases.size(); ++i) {
        const TomlValue& h = need(*releases[i], "prg_hash", TomlValue::kInteger);
        if (h.integer < 0 || h.integer > 0xFFFFFFFF) fail(h.line, "prg_hash is out of range");
        // Remembers whether any release has the expected hash; without a match the program would
        // claim to be built from a release it does not list.
        expected_known = expected_known || h.integer == expected;
        out << (i ? ", " : "") << hex32(h.integer);
    }
    if (!expected_known) fail(toml_find(*game, "expected_prg_hash")->line,
                              "expected_prg_hash must be one of the releases' prg_hash");
    out << "},\n";
    out << "    " << hex32(metadata) << ",\n";
    out << "    " << console << ",\n";
    out << "    " << ram_views << "u,\n";
    out << "    " << quoted(game_id) << ",\n";
    out << "    " << hex32(rom_crc) << ",\n";
    out << "    " << quoted(crc_text) << ",\n";
    out << "    kGameHookSites,\n";
    out << "    " << hooks.size() << ",\n";
    out << "    {\n";
    for (const TomlTable* t : signatures) {
        check_keys(*t, {"offset", "from_end", "bytes"});
        const TomlValue* at = toml_find(*t, "offset");
        const TomlValue* back = toml_find(*t, "from_end");
        // True when both keys are present or both are absent; exactly one must be given, and which
        // one it is becomes the from_end flag.
        if ((at != nullptr) == (back != nullptr)) fail(t->line, "a signature needs offset or from_end, not both");
        // A signature counted from the end needs a distance of at least 16, its own length; at 10,
        // its last six bytes would lie past the end of the PRG data.
        int64_t where = at ? need_int(*t, "offset", 0, 0x7FFFFFFF) : need_int(*t, "from_end", 16, 0x7FFFFFFF);
        const TomlValue& bytes = need(*t, "bytes", TomlValue::kIntegerArray);
        if (bytes.integers.size() != 16) fail(bytes.line, "a signature has exactly 16 bytes");
        out << "        {" << where << "u, " << (back ? "true" : "false") << ", {";
        for (size_t i = 0; i < 16; ++i) {
            int64_t b = bytes.integers[i];
            if (b < 0 || b > 255) fail(bytes.line, "signature bytes are 0..255");
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(b));
            out << (i ? ", " : "") << buf;
        }
        out << "}},\n";
    }
    out << "    },\n";
    out << "    {\n";
    for (const TomlTable* t : releases) {
        check_keys(*t, {"id", "display_name", "save_base", "prg_hash"});
        std::string id = need_string(*t, "id");
        if (!ids.insert(id).second) fail(t->line, "release " + id + " listed twice");
        out << "        {" << quoted(id) << ", " << quoted(need_string(*t, "display_name")) << ", "
            << quoted(need_string(*t, "save_base", true)) << ", "
            << hex32(need_int(*t, "prg_hash", 0, 0xFFFFFFFF)) << "},\n";
    }
    out << "    },\n";

    check_keys(*autosave, {"rest_flag_offset", "busy_offsets", "sprite_buffer", "cursor_tile", "cursor_max_y",
                           "save_data_offset", "save_data_length", "save_data_min_wram"});
    const TomlValue& busy = need(*autosave, "busy_offsets", TomlValue::kIntegerArray);
    if (busy.integers.size() != 2) fail(busy.line, "busy_offsets holds exactly two offsets");
    for (int64_t b : busy.integers)
        if (b < 0 || b > 0xFFFF) fail(busy.line, "busy_offsets are work-RAM offsets 0..65535");
    const int64_t save_offset = need_int(*autosave, "save_data_offset", 0, 0xFFFF);
    const int64_t save_length = need_int(*autosave, "save_data_length", 1, 0x10000);
    const int64_t min_wram = need_int(*autosave, "save_data_min_wram", 0, 0x10000);
    // The save data is kept only when work RAM is larger than min_wram, so the smallest such size
    // is min_wram + 1 bytes and the range must end within it. An offset of 0x100 with a length of
    // 0x200 ends at 0x300, so min_wram must be at least 0x2FF.
    if (save_offset + save_length > min_wram + 1)
        fail(toml_find(*autosave, "save_data_min_wram")->line,
             "the save data must fit in a work RAM of save_data_min_wram + 1 bytes");
    // The sprite buffer is 64 entries of 4 bytes, 256 in all, so 0x700 is the last start at which
    // it still ends within the 0x800 bytes of CPU RAM.
    out << "    {" << need_int(*autosave, "rest_flag_offset", 0, 0xFFFF) << "u, {" << busy.integers[0] << "u, "
        << busy.integers[1] << "u}, " << need_int(*autosave, "sprite_buffer", 0, 0x700) << ", "
        << need_int(*autosave, "cursor_tile", 0, 255) << ", " << need_int(*autosave, "cursor_max_y", 0, 255) << ", "
        << save_offset << "u, " << save_length << "u, " << min_wram << "u},\n";
    out << "};\n";

    write_facts(*facts, out);
    write_achievements(*achievement_keys, achievements, out);

    // Nothing is written before this point, so a game.toml that fails a check leaves an earlier
    // output file as it was.
    const std::string result = out.str();
    FileError write_error;
    if (!replace_file_atomically(argv[2], reinterpret_cast<const u8*>(result.data()), result.size(), &write_error)) {
        std::fprintf(stderr, "%s: cannot write (%s)\n", argv[2], write_error.text.c_str());
        return 1;
    }
    return 0;
}
