/*
 * Turns text into lines, keys and typed values, and quotes strings for writing. A raw line from
 * next_text_line goes through strip_comment and trim_blank, then to section_header_name or
 * split_key_value, and the value to one of the parsers. A parser must consume its whole text, so
 * trailing characters make a value invalid instead of being dropped. The returned views point into
 * the caller's line and are stale once that line is read into again.
 */
#include "mods/toml_subset.h"

#include <cerrno>
#include <charconv>

// Both sources behave alike: a last line without a line feed is still returned, and a closing line
// feed gives no extra empty line. A carriage return stays in the line until trim_blank removes it.
bool next_text_line(LineSource& src, std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    if (src.read_error) return false;
    if (!src.file) {
        if (src.pos >= src.text.size()) return false;
        const std::size_t end = src.text.find('\n', src.pos);
        const std::size_t stop = end == std::string_view::npos ? src.text.size() : end;
        if (stop - src.pos > kMaxTextLine)
            too_long = true;
        else
            line.assign(src.text.substr(src.pos, stop - src.pos));
        src.pos = end == std::string_view::npos ? src.text.size() : end + 1;
        ++src.line_number;
        return true;
    }
    std::size_t length = 0;
    bool any = false;
    for (;;) {
        const int c = std::getc(src.file);
        if (c == EOF) {
            if (std::ferror(src.file)) {
                src.read_error = true;
                return false;
            }
            break;
        }
        any = true;
        if (c == '\n') break;
        // The rest of an overlong line is still read, but not stored, so that the next call starts
        // at the following line. Exactly kMaxTextLine bytes still pass.
        if (++length > kMaxTextLine) {
            too_long = true;
            line.clear();
            line.shrink_to_fit();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!any) return false;
    ++src.line_number;
    return true;
}

std::string_view strip_comment(std::string_view line) {
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // In name = "a#b" # c the first # is kept because a string is open there. An unclosed
        // string runs to the end of the line, so nothing after its quote is cut.
        if (in_string) {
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

static bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_blank(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::optional<KeyValue> split_key_value(std::string_view line) {
    // Only the first = splits, so a = "x=y" keeps the second one in its value. The key may come
    // out empty.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyValue{trim_blank(line.substr(0, eq)), trim_blank(line.substr(eq + 1))};
}

std::optional<std::string_view> section_header_name(std::string_view line) {
    if (line.size() > 3 && line.starts_with("[[") && line.ends_with("]]"))
        return line.substr(2, line.size() - 4);
    return std::nullopt;
}

// Reads one quoted string starting at text[pos] == '"'; pos ends just after
// the closing quote. Only \" \\ \n \r \t are escapes.
static std::optional<std::string> read_quoted(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // pos moves only here, on success; the callers go on from it.
            pos = i + 1;
            return out;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            default: return std::nullopt;
        }
    }
    return std::nullopt;  // no closing quote
}

std::optional<std::string> parse_string_value(std::string_view text) {
    std::size_t pos = 0;
    std::optional<std::string> s = read_quoted(text, pos);
    // Text after the closing quote, as in "a" b, is refused.
    if (!s || pos != text.size()) return std::nullopt;
    return s;
}

std::optional<std::int64_t> parse_integer_value(std::string_view text) {
    std::size_t start = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        start = 1;
    }
    if (start >= text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Parse the magnitude as unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    const auto r = std::from_chars(text.data() + start, text.data() + text.size(), magnitude);
    // Only digits are left by now, so a failure means that the number does not fit 64 unsigned
    // bits.
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        // -9223372036854775808 has a magnitude one above kMaxPositive, which no positive int64_t
        // holds, so INT64_MIN is returned directly instead of by negation.
        if (magnitude > kMaxPositive + 1) return std::nullopt;
        return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<bool> parse_boolean_value(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

// Blanks may surround items and commas, and [] gives an empty list. A string must follow each
// comma, so ["a",] is refused.
std::optional<std::vector<std::string>> parse_string_list_value(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<std::string> items;
    std::size_t pos = 1;
    const std::size_t end = text.size() - 1;
    auto skip_blank = [&] {
        while (pos < end && is_blank(text[pos])) ++pos;
    };
    skip_blank();
    if (pos == end) return items;
    // Without the closing bracket read_quoted cannot run into it: in ["a] the string has no end,
    // and the list is refused.
    const std::string_view inner = text.substr(0, end);
    for (;;) {
        std::optional<std::string> s = read_quoted(inner, pos);
        if (!s) return std::nullopt;
        items.push_back(std::move(*s));
        skip_blank();
        if (pos == end) return items;
        if (text[pos] != ',') return std::nullopt;
        ++pos;
        skip_blank();
    }
}

// Escapes the same five characters that read_quoted decodes, so the text reads back unchanged and
// a line feed in it cannot split the written line. Other bytes go out as they are.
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
