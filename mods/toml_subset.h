// The small line-oriented TOML subset shared by package manifests and the mod
// state file: line reading with a length cap, comment removal, trimming, the
// four value forms, and the quoting the state-file writer uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Lines longer than this are not kept in memory: a manifest refuses them as an
// invalid line, the state file skips them. Real lines are far shorter; the cap
// keeps a hostile file from taking the process's memory.
constexpr std::size_t kMaxTextLine = 1u << 20;

// The largest file read as this subset: room for a few lines of the longest
// kept length, far beyond any real manifest or state file.
constexpr std::size_t kMaxTomlFileSize = 16 * kMaxTextLine;

// Reads a text line by line, from an open file or from memory (fuzzing).
struct LineSource {
    std::FILE* file = nullptr;
    std::string_view text;  // used when file is null
    std::size_t pos = 0;
    int line_number = 0;    // of the line last returned, counting from 1
    bool read_error = false;
};

// Next raw line without its line feed. too_long is set (and line left empty)
// for a line above kMaxTextLine bytes. False at the end or on a read error
// (read_error tells them apart).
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

// Value forms. Each returns nothing when the text does not have the form.
std::optional<std::string> parse_string_value(std::string_view text);
std::optional<std::int64_t> parse_integer_value(std::string_view text);
std::optional<bool> parse_boolean_value(std::string_view text);
std::optional<std::vector<std::string>> parse_string_list_value(std::string_view text);

// Q(text): the double-quoted form that parse_string_value reads back.
std::string quote_string(std::string_view text);
