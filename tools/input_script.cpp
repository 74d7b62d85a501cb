// Scripted controller input: input files and --press events.
#include "tools/input_script.h"

#include <algorithm>
#include <cctype>

#include "tools/headless_run.h"

namespace {

// Reads controller scripts and answers which buttons are down on a given frame. Text from an input
// file becomes a list of pad changes, and press texts become separate timed events; the last
// function merges both for one frame. The list of changes must be in rising frame order, which the
// parser enforces and the lookup depends on. Parsers build their result locally and store it only
// on success, so a refused text leaves the caller's data as it was.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Takes one or two hex digits in either case, with or without 0x: "0x90" loses its prefix and
// gives 9 * 16 + 0 = 144. The prefix is cut only when something follows it, so "0x" alone fails at
// the 'x'.
bool parse_hex_byte(std::string_view text, u8* out) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 2) return false;
    u32 v = 0;
    for (char c : text) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                                                                   : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<u32>(d);
    }
    *out = static_cast<u8>(v);
    return true;
}

// The casts to unsigned char are needed because toupper is undefined for negative char values.
bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

bool parse_u32(std::string_view text, u32* out) {
    // Ten characters are enough for 4294967295, and the cap keeps the sum below 10^10, far from
    // overflowing 64 bits. Leading zeros count towards the length.
    if (text.empty() || text.size() > 10) return false;
    u64 v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<u64>(c - '0');
    }
    // Ten digits can still exceed 32 bits: 4294967296 is refused here instead of wrapping to 0.
    if (v > 0xFFFFFFFFull) return false;
    *out = static_cast<u32>(v);
    return true;
}

bool parse_button_names(std::string_view text, u8* out, std::string* error) {
    static constexpr struct {
        const char* name;
        u8 bit;
    } kNames[] = {{"A", kPadA},     {"B", kPadB},       {"SELECT", kPadSelect}, {"START", kPadStart},
                  {"UP", kPadUp},   {"DOWN", kPadDown}, {"LEFT", kPadLeft},     {"RIGHT", kPadRight}};
    u8 bits = 0;
    // Takes one name per round up to the next '+', or the rest of the text when there is none. An
    // empty piece, as in "A+" or an empty text, matches no name and is an error; a name given
    // twice sets the same bit again.
    while (true) {
        const size_t plus = text.find('+');
        const std::string_view name = text.substr(0, plus);
        bool found = false;
        for (const auto& n : kNames) {
            if (iequal(name, n.name)) {
                bits |= n.bit;
                found = true;
                break;
            }
        }
        if (!found) {
            *error = "unknown button \"" + std::string(name) +
                     "\" (use A, B, SELECT, START, UP, DOWN, LEFT, RIGHT joined by +)";
            return false;
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    *out = bits;
    return true;
}

bool parse_press(std::string_view text, PressEvent* out, std::string* error) {
    const size_t c1 = text.find(':');
    // A missing first colon is passed on as npos, because npos + 1 wraps to 0 and would start the
    // search over. For "10:A+START:5", c1 is 2 and c2 is 10, which leaves "A+START" between them.
    // A third colon is refused.
    const size_t c2 = c1 == std::string_view::npos ? c1 : text.find(':', c1 + 1);
    if (c2 == std::string_view::npos || text.find(':', c2 + 1) != std::string_view::npos) {
        *error = "press \"" + std::string(text) + "\" is not FRAME:BUTTONS:COUNT";
        return false;
    }
    PressEvent p{};
    if (!parse_u32(text.substr(0, c1), &p.frame)) {
        *error = "press \"" + std::string(text) + "\": bad frame number";
        return false;
    }
    if (!parse_button_names(text.substr(c1 + 1, c2 - c1 - 1), &p.buttons, error)) return false;
    // A count of 0 would be a press that never shows on any frame, so it is an error.
    if (!parse_u32(text.substr(c2 + 1), &p.count) || p.count == 0) {
        *error = "press \"" + std::string(text) + "\": COUNT must be a number of frames, at least 1";
        return false;
    }
    *out = p;
    return true;
}

bool parse_press_list(std::string_view text, std::vector<PressEvent>* out, std::string* error) {
    std::vector<PressEvent> list;
    // Spaces around each item are dropped. An empty item, from a trailing comma or an empty text,
    // fails in parse_press, and one bad item refuses the whole list.
    while (true) {
        const size_t comma = text.find(',');
        PressEvent p;
        if (!parse_press(trim(text.substr(0, comma)), &p, error)) return false;
        list.push_back(p);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    *out = std::move(list);
    return true;
}

bool parse_input_text(std::string_view text, std::vector<PadChange>* out, std::string* error) {
    std::vector<PadChange> changes;
    u32 line_no = 0;
    while (!text.empty()) {
        ++line_no;
        // The last line may lack its newline; then the rest of the text is taken and the loop
        // ends. A carriage return before the newline goes with the trimmed space.
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // The comment is cut before trimming, so a line holding only a comment counts as blank.
        // Skipped lines still raise line_no, which keeps the numbers in messages true to the file.
        if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;

        // Three fields are the most a line may have; the fourth slot lets one too many be noticed
        // instead of dropped.
        std::string_view fields[4];
        int n = 0;
        // The line is trimmed before each round, so a field has at least one character and the
        // loop always moves on.
        while (!line.empty() && n < 4) {
            size_t end = 0;
            while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
            fields[n++] = line.substr(0, end);
            line = trim(line.substr(end));
        }
        const std::string where = "line " + std::to_string(line_no) + ": ";
        if (n < 2 || n > 3 || !line.empty()) {
            *error = where + "expected FRAME PAD1 [PAD2]";
            return false;
        }
        // Zeroed first, so a line without PAD2 releases every button on the second pad.
        PadChange c{};
        if (!parse_u32(fields[0], &c.frame)) {
            *error = where + "bad frame number \"" + std::string(fields[0]) + "\"";
            return false;
        }
        if (!parse_hex_byte(fields[1], &c.pad1) || (n == 3 && !parse_hex_byte(fields[2], &c.pad2))) {
            *error = where + "pads must be hex bytes such as 80 or 0x90";
            return false;
        }
        // Equal frames are refused along with falling ones: the binary search in
        // input_pads_for_frame needs sorted entries, and one frame can have only one state.
        if (!changes.empty() && c.frame <= changes.back().frame) {
            *error = where + "frame " + std::to_string(c.frame) + " does not come after frame " +
                     std::to_string(changes.back().frame);
            return false;
        }
        changes.push_back(c);
    }
    *out = std::move(changes);
    return true;
}

bool load_input_file(const std::string& path, std::vector<PadChange>* out, std::string* error) {
    std::vector<u8> bytes;
    if (!read_file_bytes(path, kMaxInputFileSize, &bytes, error)) return false;
    // Parse errors know only their line, so they are collected here and get the path in front;
    // read errors already carry it.
    std::string message;
    if (!parse_input_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out,
                          &message)) {
        *error = path + ": " + message;
        return false;
    }
    return true;
}

void input_pads_for_frame(const InputScript& script, u32 frame, u8* pad1, u8* pad2) {
    u8 p1 = 0, p2 = 0;
    const auto& ch = script.changes;
    // Finds the first change after this frame; the one before it is in force. With changes at 0
    // and 60, frame 59 steps back to the entry at 0 and frame 60 to the entry at 60. Before the
    // first change both pads stay at 0.
    auto it = std::upper_bound(ch.begin(), ch.end(), frame,
                               [](u32 f, const PadChange& c) { return f < c.frame; });
    if (it != ch.begin()) {
        --it;
        p1 = it->pad1;
        p2 = it->pad2;
    }
    // Presses add buttons to pad 1 and never release those from the file. Frame 10 with count 5
    // covers frames 10 to 14. Subtracting after the >= test cannot wrap, while adding frame and
    // count could.
    for (const PressEvent& p : script.presses)
        if (frame >= p.frame && frame - p.frame < p.count) p1 |= p.buttons;
    *pad1 = p1;
    *pad2 = p2;
}
