/*
 * Reads a small TOML subset in layers: text is cut into raw lines, comments and outer blanks are
 * removed, and scanners turn the remaining characters into values. The scanners take a position
 * and move it past what they read, so a whole-value parser can demand that nothing is left while
 * the document parser carries on along the same line. toml_parse drives a Cursor over one line at
 * a time and collects tables in file order, starting with an unnamed root table. It stops at the
 * first refusal and puts the line number in front of the message.
 */
#include "base/toml_subset.h"

namespace {

// Carriage return counts as blank, so trimming also removes the one left at the end of a line from
// a CRLF file.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Lets a scanner record its reason and fail in one return statement. The whole-value parsers pass
// a null why because they drop the reason.
bool refuse(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

}  // namespace

// --- Lines ------------------------------------------------------------------

bool next_text_line(LineSource& src, std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    if (src.pos >= src.text.size()) return false;
    const std::size_t end = src.text.find('\n', src.pos);
    const std::size_t stop = end == std::string_view::npos ? src.text.size() : end;
    // A line of exactly kMaxTextLine bytes is still kept. An overlong one is measured through the
    // view and never copied, yet it is consumed and counted like the others, so the caller may
    // carry on with the next line.
    if (stop - src.pos > kMaxTextLine)
        too_long = true;
    else
        line.assign(src.text.substr(src.pos, stop - src.pos));
    // Steps over the line feed. A text ending in one therefore yields no extra empty line: "a\n"
    // gives one line, "a\n\nb" gives three.
    src.pos = end == std::string_view::npos ? src.text.size() : end + 1;
    ++src.line_number;
    return true;
}

std::string_view strip_comment(std::string_view line) {
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_string) {
            // Skips the escaped character, so that in "a\"#b" the inner quote does not end the
            // string and the # stays. If the backslash is the last character, the loop simply
            // ends.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '#') {
            return line.substr(0, i);
        }
    }
    return line;
}

std::string_view trim_blank(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Keys and values are views into line and live only as long as its buffer. Splitting at the first
// '=' leaves later ones in the value: a = "x=y" gives the value "x=y" with its quotes.
std::optional<KeyValue> split_key_value(std::string_view line) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyValue{trim_blank(line.substr(0, eq)), trim_blank(line.substr(eq + 1))};
}

std::optional<std::string_view> section_header_name(std::string_view line) {
    // The length test keeps the two bracket pairs from sharing characters; the shortest match,
    // "[[]]", gives an empty name.
    if (line.size() > 3 && line.starts_with("[[") && line.ends_with("]]")) return line.substr(2, line.size() - 4);
    return std::nullopt;
}

// --- Values -----------------------------------------------------------------

bool scan_string(std::string_view text, std::size_t* pos, std::string* out, std::string* why) {
    if (*pos >= text.size() || text[*pos] != '"') return refuse(why, "expected a string");
    // After a failure out may hold the characters decoded so far, while *pos has not moved.
    out->clear();
    for (std::size_t i = *pos + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        // A backslash as the last character has nothing to escape, so it ends as an unterminated
        // string.
        if (++i >= text.size()) break;
        switch (text[i]) {
            case '"': out->push_back('"'); break;
            case '\\': out->push_back('\\'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            default:
                if (why) *why = std::string("unknown escape \\") + text[i];
                return false;
        }
    }
    return refuse(why, "unterminated string");
}

bool scan_integer(std::string_view text, std::size_t* pos, bool extended_forms, std::int64_t* out,
                  std::string* why) {
    std::size_t i = *pos;
    bool negative = false;
    // The sign is consumed before the base is chosen, so "-0x10" gives -16 in the extended forms.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    if (extended_forms && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    int digits = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else if (extended_forms && c == '_' && digits > 0)
            continue;
        else
            break;
        // Tests magnitude * base + d <= UINT64_MAX without computing the product, which could
        // wrap. After an overflow the remaining digits are still scanned, and the number is
        // refused below.
        if (magnitude > (UINT64_MAX - d) / base)
            overflow = true;
        else
            magnitude = magnitude * base + d;
        ++digits;
    }
    if (digits == 0) return refuse(why, "expected a value");
    // The magnitude is taken unsigned so that the most negative value fits.
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
    // Negative numbers may reach one further: 9223372036854775808 is refused, but with a minus
    // sign it becomes INT64_MIN. That value is chosen directly because its magnitude does not fit
    // in int64_t and so cannot be cast and then negated.
    if (overflow || magnitude > kMaxPositive + (negative ? 1 : 0)) return refuse(why, "integer out of range");
    if (negative)
        *out = magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    else
        *out = static_cast<std::int64_t>(magnitude);
    *pos = i;
    return true;
}

std::optional<std::string> parse_string_value(std::string_view text) {
    std::size_t pos = 0;
    std::string s;
    if (!scan_string(text, &pos, &s, nullptr) || pos != text.size()) return std::nullopt;
    return s;
}

std::optional<std::int64_t> parse_integer_value(std::string_view text) {
    std::size_t pos = 0;
    std::int64_t v = 0;
    // The end check refuses leftovers: without extended forms "0x10" scans as 0 and stops at the
    // 'x', position 1 of 4, so there is no value.
    if (!scan_integer(text, &pos, false, &v, nullptr) || pos != text.size()) return std::nullopt;
    return v;
}

std::optional<bool> parse_boolean_value(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

std::optional<std::vector<std::string>> parse_string_list_value(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<std::string> items;
    std::size_t pos = 1;
    const std::size_t end = text.size() - 1;
    auto skip_blank = [&] {
        while (pos < end && is_blank(text[pos])) ++pos;
    };
    skip_blank();
    // Only an empty list may end here. After a comma the loop goes straight to scan_string, so
    // ["a",] is refused.
    if (pos == end) return items;
    // The closing bracket is not part of any item.
    const std::string_view inner = text.substr(0, end);
    for (;;) {
        std::string s;
        if (!scan_string(inner, &pos, &s, nullptr)) return std::nullopt;
        items.push_back(std::move(s));
        skip_blank();
        if (pos == end) return items;
        if (text[pos] != ',') return std::nullopt;
        ++pos;
        skip_blank();
    }
}

// Escapes exactly the five characters scan_string has escapes for; other bytes pass through
// unchanged, as they do when read back.
std::string quote_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// --- Documents ----------------------------------------------------------------

namespace {

// A position in one line of a document, comments already removed.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool done() const { return i >= s.size(); }
    // Returning '\0' at the end lets the parsers compare the next character without a bounds check
    // of their own.
    char peek() const { return done() ? '\0' : s[i]; }
    void skip_blanks() {
        while (!done() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
};

std::string at_line(int line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// Takes the longest run of bare key characters and fails if there is none. Quoted keys are thus
// refused, since a quote is not a key character.
bool parse_key(Cursor& c, std::string* key) {
    const std::size_t start = c.i;
    while (!c.done() && is_bare_key_char(c.peek())) ++c.i;
    *key = std::string(c.s.substr(start, c.i - start));
    return !key->empty();
}

bool parse_value(Cursor& c, TomlValue* v, std::string* what) {
    if (c.peek() == '"') {
        v->kind = TomlValue::kString;
        return scan_string(c.s, &c.i, &v->text, what);
    }
    for (const bool b : {true, false}) {
        const std::string_view word = b ? "true" : "false";
        // Only the prefix is compared. For "truex" this yields true and leaves "x" for toml_parse
        // to refuse as unexpected text.
        if (c.s.substr(c.i, word.size()) == word) {
            c.i += word.size();
            v->kind = TomlValue::kBoolean;
            v->boolean = b;
            return true;
        }
    }
    if (c.peek() == '[') {
        ++c.i;
        v->kind = TomlValue::kIntegerArray;
        for (;;) {
            c.skip_blanks();
            // Tested at the start of each round, this accepts both "[]" and a comma before the
            // bracket, as in [1, 2,]. A leading comma, as in [,1], fails in scan_integer for lack
            // of digits.
            if (c.peek() == ']') {
                ++c.i;
                return true;
            }
            int64_t n;
            if (!scan_integer(c.s, &c.i, true, &n, what)) return false;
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
    return scan_integer(c.s, &c.i, true, &v->integer, what);
}

// "[name]" or "[[name]]", dotted names allowed; the cursor is on the '['.
bool parse_header(Cursor& c, TomlTable* table, std::string* what) {
    ++c.i;
    if (c.peek() == '[') {
        table->array_item = true;
        ++c.i;
    }
    c.skip_blanks();
    if (!parse_key(c, &table->name)) {
        *what = "expected a table name";
        return false;
    }
    // The parts are joined into one flat name, so [a.b] is the table "a.b" and no table "a" is
    // created. Blanks are not accepted around the dots.
    while (c.peek() == '.') {
        ++c.i;
        std::string part;
        if (!parse_key(c, &part)) {
            *what = "expected a table name after '.'";
            return false;
        }
        table->name += "." + part;
    }
    c.skip_blanks();
    // An array header needs both closing brackets side by side; the size test comes first so that
    // "[[a]" does not read past the end.
    if (c.peek() != ']' || (table->array_item && (c.i + 1 >= c.s.size() || c.s[c.i + 1] != ']'))) {
        *what = table->array_item ? "expected ']]'" : "expected ']'";
        return false;
    }
    c.i += table->array_item ? 2 : 1;
    return true;
}

}  // namespace

bool toml_parse(std::string_view text, TomlDocument* out, std::string* error) {
    out->tables.clear();
    // The root table takes the keys before the first header and ensures that tables.back() below
    // has an element. On failure, out keeps the tables read so far.
    out->tables.push_back(TomlTable{});
    LineSource src;
    src.text = text;
    std::string raw;
    bool too_long = false;
    while (next_text_line(src, raw, too_long)) {
        const int line_number = src.line_number;
        if (too_long) {
            *error = at_line(line_number, "line too long");
            return false;
        }
        // The cursor views raw, which the next next_text_line call overwrites, so names, keys and
        // strings are copied out of it.
        Cursor c{trim_blank(strip_comment(raw))};
        if (c.done()) continue;
        std::string what;
        if (c.peek() == '[') {
            TomlTable table;
            table.line = line_number;
            if (!parse_header(c, &table, &what)) {
                *error = at_line(line_number, what);
                return false;
            }
            // Array items may repeat their name, each adding a table of its own. The root's empty
            // name cannot clash, because parse_header refuses an empty one.
            if (!table.array_item) {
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
            // Keys need to be unique only within their own table, so the same key may appear under
            // two headers.
            if (toml_find(table, entry.key)) {
                *error = at_line(line_number, "key " + entry.key + " given twice");
                return false;
            }
            table.entries.push_back(std::move(entry));
        }
        // Headers and key lines share this check: after either, only blanks may remain, so "[a] b
        // = 1" is refused.
        c.skip_blanks();
        if (!c.done()) {
            *error = at_line(line_number, "unexpected text after the value");
            return false;
        }
    }
    return true;
}

// A linear search in file order. The pointer refers into table.entries, so adding an entry or
// destroying the table can invalidate it.
const TomlValue* toml_find(const TomlTable& table, std::string_view key) {
    for (const TomlEntry& e : table.entries)
        if (e.key == key) return &e.value;
    return nullptr;
}
