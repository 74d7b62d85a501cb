/*
 * Turns the text of game.toml into tables of typed values, one line at a time. The parser cuts out
 * each line and puts a cursor on it, and small helpers move that cursor past what they accept, so
 * each step begins where the last one stopped. A header line adds a table, and a key line adds an
 * entry to the table added last. The first mistake ends the parse with a message carrying its line
 * number, and the output then keeps whatever was read before it.
 */
#include "game/game_toml.h"

namespace {

struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool done() const { return i >= s.size(); }
    // The end of the line reads as '\0', which matches none of the characters the parser tests
    // for, so callers can compare without checking done() first.
    char peek() const { return done() ? '\0' : s[i]; }
    void skip_blanks() {
        while (!done() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
};

std::string at_line(int line, const std::string& what) {
    return "line " + std::to_string(line) + ": " + what;
}

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// On failure the key is empty and the cursor has not moved. Quoted keys fail here, since a quote
// is not a bare key character.
bool parse_key(Cursor& c, std::string* key) {
    size_t start = c.i;
    while (!c.done() && is_bare_key_char(c.peek())) ++c.i;
    *key = std::string(c.s.substr(start, c.i - start));
    return !key->empty();
}

// Expects the cursor on the opening quote and leaves it just after the closing one. The cursor
// sees a single line, so a string cannot run on to the next, and a '#' between the quotes is
// ordinary text.
bool parse_string(Cursor& c, std::string* out, std::string* what) {
    ++c.i;  // opening quote
    out->clear();
    while (!c.done()) {
        char ch = c.s[c.i++];
        if (ch == '"') return true;
        if (ch != '\\') {
            out->push_back(ch);
            continue;
        }
        // A backslash as the last character of the line has nothing to escape and is reported as
        // an unterminated string.
        if (c.done()) break;
        char e = c.s[c.i++];
        switch (e) {
            case '"': out->push_back('"'); break;
            case '\\': out->push_back('\\'); break;
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            default: *what = std::string("unknown escape \\") + e; return false;
        }
    }
    *what = "unterminated string";
    return false;
}

bool parse_integer(Cursor& c, int64_t* out, std::string* what) {
    bool negative = false;
    if (c.peek() == '+' || c.peek() == '-') negative = c.s[c.i++] == '-';
    int base = 10;
    // The prefix counts only when a character follows the 0, so a lone "0" stays decimal. A bare
    // "0x" passes here but then finds no digits and fails below.
    if (c.peek() == '0' && c.i + 1 < c.s.size() && (c.s[c.i + 1] == 'x' || c.s[c.i + 1] == 'X')) {
        base = 16;
        c.i += 2;
    }
    uint64_t value = 0;
    int digits = 0;
    while (!c.done()) {
        char ch = c.peek();
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else if (ch == '_' && digits > 0) { ++c.i; continue; }
        else break;
        // Tested before the multiplication, so value is at most 2^40 when it grows. The largest
        // result is 2^40 * 16 + 15 in hexadecimal, which fits int64_t with either sign.
        if (value > (UINT64_C(1) << 40)) {
            *what = "integer out of range";
            return false;
        }
        value = value * base + d;
        ++digits;
        ++c.i;
    }
    if (digits == 0) {
        *what = "expected a value";
        return false;
    }
    *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return true;
}

bool parse_value(Cursor& c, TomlValue* v, std::string* what) {
    char ch = c.peek();
    if (ch == '"') {
        v->kind = TomlValue::kString;
        return parse_string(c, &v->text, what);
    }
    // At the end of the line substr gives an empty view, so a missing value matches neither word
    // and falls through to parse_integer, which reports it. Only the prefix is compared here:
    // "truex" leaves the x for the trailing text check in toml_parse.
    if (c.s.substr(c.i, 4) == "true") {
        c.i += 4;
        v->kind = TomlValue::kBoolean;
        v->boolean = true;
        return true;
    }
    if (c.s.substr(c.i, 5) == "false") {
        c.i += 5;
        v->kind = TomlValue::kBoolean;
        v->boolean = false;
        return true;
    }
    if (ch == '[') {
        ++c.i;
        v->kind = TomlValue::kIntegerArray;
        for (;;) {
            c.skip_blanks();
            // Tested at the top of each round, so both "[]" and a comma before the bracket, as in
            // "[1, 2,]", are accepted. "[,]" fails because parse_integer finds no digit.
            if (c.peek() == ']') {
                ++c.i;
                return true;
            }
            int64_t n;
            if (!parse_integer(c, &n, what)) return false;
            v->integers.push_back(n);
            c.skip_blanks();
            if (c.peek() == ',') {
                ++c.i;
            } else if (c.peek() != ']') {
                *what = "expected ',' or ']' in an array";
                return false;
            }
        }
    }
    v->kind = TomlValue::kInteger;
    return parse_integer(c, &v->integer, what);
}

}  // namespace

bool toml_parse(std::string_view text, TomlDocument* out, std::string* error) {
    out->tables.clear();
    // The root table is always present, so tables.back() is valid for keys that come before any
    // header.
    out->tables.push_back(TomlTable{});
    int line_number = 0;
    size_t pos = 0;
    // The bound is inclusive, so empty text still gives one empty line. With "a=1\n" the second
    // round starts at 4, the size, reads an empty line and moves pos to 5, which ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so messages match the numbering in
        // an editor.
        ++line_number;

        Cursor c{line};
        std::string what;
        c.skip_blanks();
        if (c.done() || c.peek() == '#') continue;
        if (c.peek() == '[') {
            TomlTable table;
            table.line = line_number;
            ++c.i;
            if (c.peek() == '[') {
                table.array_item = true;
                ++c.i;
            }
            c.skip_blanks();
            if (!parse_key(c, &table.name)) {
                *error = at_line(line_number, "expected a table name");
                return false;
            }
            while (c.peek() == '.') {  // dotted table names: [a.b]
                ++c.i;
                std::string part;
                if (!parse_key(c, &part)) {
                    *error = at_line(line_number, "expected a table name after '.'");
                    return false;
                }
                table.name += "." + part;
            }
            c.skip_blanks();
            if (c.peek() != ']' || (table.array_item && (c.i + 1 >= line.size() || line[c.i + 1] != ']'))) {
                *error = at_line(line_number, table.array_item ? "expected ']]'" : "expected ']'");
                return false;
            }
            c.i += table.array_item ? 2 : 1;
            if (!table.array_item) {
                // A plain header may not reuse any earlier name, including one opened with double
                // brackets. Double-bracket headers skip this search, so each repeat starts another
                // table of the same name.
                for (const TomlTable& t : out->tables) {
                    if (t.name == table.name) {
                        *error = at_line(line_number, "table [" + table.name + "] defined twice");
                        return false;
                    }
                }
            }
            out->tables.push_back(std::move(table));
        } else {
            TomlEntry entry;
            if (!parse_key(c, &entry.key)) {
                *error = at_line(line_number, "expected a key");
                return false;
            }
            c.skip_blanks();
            if (c.peek() != '=') {
                *error = at_line(line_number, "expected '=' after " + entry.key);
                return false;
            }
            ++c.i;
            c.skip_blanks();
            entry.value.line = line_number;
            if (!parse_value(c, &entry.value, &what)) {
                *error = at_line(line_number, what);
                return false;
            }
            TomlTable& table = out->tables.back();
            // Only the current table is searched, so the same key may appear in different tables,
            // including successive items of one array.
            if (toml_find(table, entry.key)) {
                *error = at_line(line_number, "key " + entry.key + " given twice");
                return false;
            }
            table.entries.push_back(std::move(entry));
        }
        // Reached by headers and entries alike: only blanks or a comment may follow, so "a =
        // 12abc" is refused after 12 has been read.
        c.skip_blanks();
        if (!c.done() && c.peek() != '#') {
            *error = at_line(line_number, "unexpected text after the value");
            return false;
        }
    }
    return true;
}

// The result points into the table's entries, so adding an entry to that table may invalidate it.
const TomlValue* toml_find(const TomlTable& table, std::string_view key) {
    for (const TomlEntry& e : table.entries)
        if (e.key == key) return &e.value;
    return nullptr;
}
