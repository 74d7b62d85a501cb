// The small part of TOML the program's own files use, read by this one
// reader: game.toml (the game module's values, compiled in at build time),
// mod package manifests and the mod state file.
//
// Both kinds of reader share the line reading (with a length cap), comment
// removal, trimming and the value scanners. Manifests and the state file
// walk the lines themselves with the line-level functions; game.toml is read
// whole into a TomlDocument, which also allows [table] headers, dotted table
// names, hexadecimal integers with "_" separators and one-line integer
// arrays, and names the line of anything it refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// --- Lines ------------------------------------------------------------------

// Lines longer than this are not kept in memory: a manifest refuses them as an
// invalid line, the state file skips them. Real lines are far shorter; the cap
// keeps a hostile file from taking the process's memory.
constexpr std::size_t kMaxTextLine = 1u << 20;

// The largest file read as this subset: room for a few lines of the longest
// kept length, far beyond any real manifest, state file or game.toml.
constexpr std::size_t kMaxTomlFileSize = 16 * kMaxTextLine;

// A text read line by line.
struct LineSource {
    std::string_view text;
    std::size_t pos = 0;
    int line_number = 0;  // of the line last returned, counting from 1
};

// Next raw line without its line feed. too_long is set (and line left empty)
// for a line above kMaxTextLine bytes. False at the end.
bool next_text_line(LineSource& src, std::string& line, bool& too_long);

// Cuts a "#" comment that lies outside double-quoted strings; inside a string
// a backslash escapes the next character.
std::string_view strip_comment(std::string_view line);
std::string_view trim_blank(std::string_view text);

// A line after comment removal and trimming, split at its first "=".
struct KeyValue {
    std::string_view key;
    std::string_view value;
};
std::optional<KeyValue> split_key_value(std::string_view line);

// "[[name]]" headers: the name between the brackets, unchanged.
std::optional<std::string_view> section_header_name(std::string_view line);

// --- Values -----------------------------------------------------------------

// A basic string starting at text[*pos] == '"'; *pos ends just after the
// closing quote. Only \" \\ \n \r \t are escapes. False with the reason in
// *why ("unterminated string", "unknown escape \q").
bool scan_string(std::string_view text, std::size_t* pos, std::string* out, std::string* why);

// An optionally signed integer starting at text[*pos]: decimal digits, and
// with extended_forms also "0x" hexadecimal and "_" between digits. False
// with the reason in *why ("expected a value", "integer out of range").
bool scan_integer(std::string_view text, std::size_t* pos, bool extended_forms, std::int64_t* out,
                  std::string* why);

// Whole-text value forms of the manifests and the state file (decimal
// integers only). Each returns nothing when the text does not have the form.
std::optional<std::string> parse_string_value(std::string_view text);
std::optional<std::int64_t> parse_integer_value(std::string_view text);
std::optional<bool> parse_boolean_value(std::string_view text);
std::optional<std::vector<std::string>> parse_string_list_value(std::string_view text);

// The double-quoted form that parse_string_value reads back.
std::string quote_string(std::string_view text);

// --- Documents (game.toml) ----------------------------------------------------

struct TomlValue {
    enum Kind { kString, kInteger, kBoolean, kIntegerArray };
    Kind kind = kString;
    std::string text;
    int64_t integer = 0;
    bool boolean = false;
    std::vector<int64_t> integers;
    int line = 0;
};

struct TomlEntry {
    std::string key;
    TomlValue value;
};

struct TomlTable {
    std::string name;         // "" for the keys before the first header
    bool array_item = false;  // opened by [[name]]
    int line = 0;
    std::vector<TomlEntry> entries;  // in file order; a repeated key is an error
};

struct TomlDocument {
    std::vector<TomlTable> tables;  // the root table first, then in file order
};

// False with "line N: what" in *error when the text is not in the subset.
bool toml_parse(std::string_view text, TomlDocument* out, std::string* error);

// The value of key in table, or nullptr.
const TomlValue* toml_find(const TomlTable& table, std::string_view key);
