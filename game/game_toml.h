// The small part of TOML that game.toml uses: comments, [table] and
// [[array-of-tables]] headers, and key = value lines whose value is a basic
// string, an integer (decimal or 0x hexadecimal, optionally signed), a
// boolean, or a one-line array of integers. Anything else is an error naming
// its line, so that a mistake in game.toml stops the build with a clear
// message instead of compiling wrong values in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// game.toml is a few KiB; a file beyond this is not one.
constexpr std::size_t kMaxTomlFileSize = std::size_t{16} << 20;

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
    std::string name;        // "" for the keys before the first header
    bool array_item = false; // opened by [[name]]
    int line = 0;
    std::vector<TomlEntry> entries;  // in file order; a repeated key is an error
};

struct TomlDocument {
    std::vector<TomlTable> tables;   // the root table first, then in file order
};

// False with "line N: what" in *error when the text is not in the subset.
bool toml_parse(std::string_view text, TomlDocument* out, std::string* error);

// The value of key in table, or nullptr.
const TomlValue* toml_find(const TomlTable& table, std::string_view key);
