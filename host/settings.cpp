/*
 * Turns settings text into a HostSettings and back. The reader goes line by line: a bracketed line
 * selects the current Section, and a key = value line is cut apart, trimmed and given to
 * apply_value, which parses it into the matching field. Fields the text does not mention keep what
 * the caller put there, so default_settings belongs before a read. settings_text writes the same
 * section and key names that section_named and apply_value look for, so a name has to change on
 * both sides together. Game keys other than ViewMode pass through the optional shell hook in both
 * directions.
 */
#include "host/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "base/file_io.h"
#include "base/platform.h"
#include "base/player_folders.h"
#include "host/controls.h"
#include "host/input.h"
#include "run/rewind.h"

namespace {

// config.ini and keybinds.ini are a few KiB; a file beyond this is not one.
constexpr size_t kMaxSettingsFileSize = 1u << 20;

// Ignored stands both for the lines before the first header and for a section name that is not in
// the table, so their keys are dropped without a message.
enum class Section {
    Ignored,
    Display,
    Zapper,
    Audio,
    Input,
    Launcher,
    Netplay,
    Rewind,
    Fds,
    Game,
    KeyboardPlayer1,
    KeyboardPlayer2,
    GamepadPlayer1,
    GamepadPlayer2,
    KeyboardShortcuts,
    GamepadShortcuts,
};

// Compares without regard to case. The loop ends with the shorter text, and the last comparison
// then holds only if both ended: "Pad" against "Pads" compares the terminator with 's' and fails.
// The casts are needed because tolower is undefined for negative char values.
bool same_text(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Trims in place; returns the first non-blank character.
char* trim(char* s) {
    while (is_blank(*s)) ++s;
    // Measured after the leading blanks are skipped, so a text of blanks alone gives n = 0 and an
    // empty result.
    size_t n = std::strlen(s);
    while (n > 0 && is_blank(s[n - 1])) s[--n] = 0;
    // Points into the caller's buffer, which must be writable and outlive the result.
    return s;
}

// Maps a header's name to its Section, in any case of letters. A new section needs an entry here
// as well as a case in apply_value and a header in settings_text.
Section section_named(const char* name) {
    struct Named {
        const char* name;
        Section section;
    };
    static constexpr Named kSections[] = {
        {"Display", Section::Display},
        {"Zapper", Section::Zapper},
        {"Audio", Section::Audio},
        {"Input", Section::Input},
        {"Launcher", Section::Launcher},
        {"Netplay", Section::Netplay},
        {"Rewind", Section::Rewind},
        {"FDS", Section::Fds},
        {"Game", Section::Game},
        {"Keyboard.Player1", Section::KeyboardPlayer1},
        {"Keyboard.Player2", Section::KeyboardPlayer2},
        {"Gamepad.Player1", Section::GamepadPlayer1},
        {"Gamepad.Player2", Section::GamepadPlayer2},
        {"Keyboard.Shortcuts", Section::KeyboardShortcuts},
        {"Gamepad.Shortcuts", Section::GamepadShortcuts},
    };
    for (const Named& n : kSections)
        if (same_text(name, n.name)) return n.section;
    return Section::Ignored;
}

// A whole decimal integer (the value is already trimmed).
bool parse_int(const char* v, int* out) {
    // strtol would skip blanks and report 0 for a text without digits, so a digit is required here
    // right after the optional sign; an empty value or a lone "-" is refused.
    const char* p = v;
    if (*p == '+' || *p == '-') ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // Both tests are needed: where long is wider than int, a value such as 3000000000 fits the
    // first but not the second.
    if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
    while (is_blank(*end)) ++end;
    // Anything but blanks after the digits refuses the whole value, so "3x" is not read as 3.
    if (*end) return false;
    *out = static_cast<int>(n);
    return true;
}

// Any nonzero integer counts as true; words such as "true" do not parse here.
bool parse_bool(const char* v, bool* out) {
    int n = 0;
    if (!parse_int(v, &n)) return false;
    *out = n != 0;
    return true;
}

// Takes the words true, on, false and off in any case, and otherwise the numbers parse_bool takes.
bool parse_zapper_bool(const char* v, bool* out) {
    if (same_text(v, "true") || same_text(v, "on")) {
        *out = true;
        return true;
    }
    if (same_text(v, "false") || same_text(v, "off")) {
        *out = false;
        return true;
    }
    return parse_bool(v, out);
}

// Gives 1, 0 or -1 for on, off and default. The digits are compared as text, so "01" and "2" are
// refused, unlike in parse_bool.
bool parse_tristate(const char* v, i8* out) {
    if (same_text(v, "on") || std::strcmp(v, "1") == 0) {
        *out = 1;
    } else if (same_text(v, "off") || std::strcmp(v, "0") == 0) {
        *out = 0;
    } else if (same_text(v, "default")) {
        *out = -1;
    } else {
        return false;
    }
    return true;
}

// A number out of range is moved to the nearer limit and counts as read, so WindowScale = 99
// becomes 8 without a message. Only a value that is not an int returns false and leaves *out
// alone.
bool read_clamped(const char* v, int lo, int hi, int* out) {
    int n = 0;
    if (!parse_int(v, &n)) return false;
    *out = std::clamp(n, lo, hi);
    return true;
}

// Copies at most max characters; longer values are cut.
template <size_t N>
void copy_text(char (&dst)[N], const char* v) {
    // One byte is kept for the terminator. When the value is cut, v[n] is the first byte left out;
    // if it continues a UTF-8 character, n steps back to that character's first byte, so the whole
    // character goes. With N = 4, "ab" followed by a two-byte character is stored as "ab".
    size_t n = std::min(std::strlen(v), N - 1);
    // A value cut to its field keeps whole characters and, like every value
    // read, no blanks at its end: what is written back reads the same.
    if (n < std::strlen(v)) {
        while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
        while (n > 0 && is_blank(v[n - 1])) --n;
    }
    std::memcpy(dst, v, n);
    dst[n] = 0;
}

// The position found is used directly as the index into buttons or shortcuts of HostSettings, so
// the control tables and those arrays must keep the same order.
template <size_t N>
int key_index(const char* key, const BoundControl (&controls)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (same_text(key, controls[i].name)) return static_cast<int>(i);
    return -1;
}

// Returns false when the value does not parse; unknown keys are ignored (true).
bool apply_value(HostSettings* s, Section section, const char* key, const char* v, const SettingsShellHook* shell) {
    // A false from here makes the caller print a message, so text fields, which are cut to fit and
    // cannot fail, end in true just as unknown keys do.
    switch (section) {
        case Section::Ignored:
            return true;
        case Section::Display:
            if (same_text(key, "WindowScale")) return read_clamped(v, 1, 8, &s->window_scale);
            if (same_text(key, "Fullscreen")) return read_clamped(v, 0, 2, &s->fullscreen);
            if (same_text(key, "IntegerScale")) return parse_bool(v, &s->integer_scale);
            if (same_text(key, "LinearFilter")) return parse_bool(v, &s->linear_filter);
            if (same_text(key, "VSync")) return parse_bool(v, &s->vsync);
            if (same_text(key, "HdPackEnabled")) return parse_bool(v, &s->hd_pack_enabled);
            if (same_text(key, "HdPackDir")) copy_text(s->hd_pack_dir, v);
            return true;
        case Section::Audio:
            if (same_text(key, "Enabled")) return parse_bool(v, &s->audio_enabled);
            if (same_text(key, "Volume")) return read_clamped(v, 0, 100, &s->volume);
            return true;
        case Section::Input:
            // Players count from 1 in the file and from 0 in the arrays: Player2Deadzone goes to
            // player_deadzone[1].
            for (int p = 0; p < 2; ++p) {
                char name[32];
                std::snprintf(name, sizeof name, "Player%dSource", p + 1);
                if (same_text(key, name)) return read_clamped(v, 0, 2, &s->player_source[p]);
                std::snprintf(name, sizeof name, "Player%dDevice", p + 1);
                if (same_text(key, name)) {
                    copy_text(s->player_device[p], v);
                    return true;
                }
                std::snprintf(name, sizeof name, "Player%dDeadzone", p + 1);
                if (same_text(key, name)) return read_clamped(v, 0, 100, &s->player_deadzone[p]);
            }
            return true;
        case Section::Launcher:
            if (same_text(key, "SkipLauncher")) return parse_bool(v, &s->skip_launcher);
            return true;
        case Section::Rewind:
            if (same_text(key, "Enabled")) return parse_bool(v, &s->rewind_enabled);
            if (same_text(key, "Depth")) return read_clamped(v, kRewindMinDepth, kRewindMaxDepth, &s->rewind_depth);
            if (same_text(key, "Interval"))
                return read_clamped(v, kRewindMinInterval, kRewindMaxInterval, &s->rewind_interval);
            return true;
        case Section::Netplay:
            if (same_text(key, "PlayerName")) copy_text(s->player_name, v);
            return true;
        case Section::Zapper:
            // zapper_seen records which of the two keys the file really held: bit 0 for Mouse, bit
            // 1 for Crosshair, 3 for both. A bit is set only after its value has parsed, so a
            // misread value counts as not seen.
            if (same_text(key, "Mouse")) {
                if (!parse_zapper_bool(v, &s->zapper_mouse)) return false;
                s->zapper_seen |= 1;
            } else if (same_text(key, "Crosshair")) {
                if (!parse_zapper_bool(v, &s->zapper_crosshair)) return false;
                s->zapper_seen |= 2;
            }
            return true;
        case Section::Fds:
            if (same_text(key, "Bios")) copy_text(s->fds_bios, v);
            if (same_text(key, "AutoSwap")) return parse_tristate(v, &s->fds_auto_swap);
            if (same_text(key, "FastLoad")) return parse_tristate(v, &s->fds_fast_load);
            return true;
        case Section::Game:
            // ViewMode is tested first, so the shell does not get it. Whatever the shell makes of
            // the other keys, this returns true and no message follows.
            if (same_text(key, "ViewMode")) return read_clamped(v, 0, 2, &s->view_mode);
            if (shell && shell->read_setting) shell->read_setting(shell->user, key, v);
            return true;
        case Section::KeyboardPlayer1:
        case Section::KeyboardPlayer2: {
            // The lookup must come before the field is touched: -1 for an unknown button would
            // index outside the array.
            const int i = key_index(key, kButtonControls);
            if (i < 0) return true;
            const int p = section == Section::KeyboardPlayer1 ? 0 : 1;
            return parse_key_name(v, &s->buttons[p][i].key);
        }
        case Section::GamepadPlayer1:
        case Section::GamepadPlayer2: {
            const int i = key_index(key, kButtonControls);
            if (i < 0) return true;
            const int p = section == Section::GamepadPlayer1 ? 0 : 1;
            return parse_pad_code(v, &s->buttons[p][i].pad);
        }
        case Section::KeyboardShortcuts: {
            // The order of the test matters, as an unknown shortcut's -1 must not reach the index
            // on the right.
            const int i = key_index(key, kShortcutControls);
            return i < 0 || parse_key_name(v, &s->shortcuts[i].key);
        }
        case Section::GamepadShortcuts: {
            const int i = key_index(key, kShortcutControls);
            return i < 0 || parse_pad_code(v, &s->shortcuts[i].pad);
        }
    }
    return true;
}

void line(std::string* out, const char* key, const std::string& value) {
    *out += key;
    *out += " = ";
    *out += value;
    *out += '\n';
}

// Bools also come here, promoted to int, and are written as 0 or 1, the form parse_bool reads.
void line(std::string* out, const char* key, int value) { line(out, key, std::to_string(value)); }

// Starts with an empty line to set the sections apart; the reader skips it.
void header(std::string* out, const char* name) {
    *out += '\n';
    *out += '[';
    *out += name;
    *out += "]\n";
}

// The reverse of parse_tristate; only the sign of v counts.
const char* tristate_text(i8 v) { return v > 0 ? "on" : v == 0 ? "off" : "default"; }

}  // namespace

// The index is not checked here: button must lie within 0 to kButtonCount - 1, and shortcut below
// within its own table.
const char* button_key_name(int button) { return kButtonControls[button].name; }
const char* shortcut_key_name(int shortcut) { return kShortcutControls[shortcut].name; }

// Clears the whole struct first, so fields not named below, the text fields among them, start out
// as zeros. Whatever the caller had stored is lost, which is why this goes before reading and not
// after.
void default_settings(HostSettings* s) {
    *s = {};
    s->window_scale = 3;
    s->fullscreen = 0;
    s->integer_scale = true;
    s->linear_filter = false;
    s->vsync = false;
    s->audio_enabled = true;
    s->volume = 100;
    s->skip_launcher = false;
    s->rewind_enabled = true;
    s->rewind_depth = 100;
    s->rewind_interval = 4;
    s->view_mode = 0;
    s->zapper_mouse = true;
    s->zapper_crosshair = true;
    s->zapper_seen = 0;
    s->hd_pack_enabled = true;
    s->fds_auto_swap = -1;
    s->fds_fast_load = -1;
    s->player_source[0] = kSourceKeyboardAndPad;
    s->player_source[1] = kSourcePadOnly;
    s->player_deadzone[0] = s->player_deadzone[1] = 30;

    for (int i = 0; i < kButtonCount; ++i) {
        // Both players get the same pad codes, but player 2 gets key 0 instead of the table's key,
        // so that one default key does not serve both players.
        s->buttons[0][i] = {kButtonControls[i].key, kButtonControls[i].pad};
        s->buttons[1][i] = {0, kButtonControls[i].pad};
    }
    for (int i = 0; i < kShortcutCount; ++i) s->shortcuts[i] = {kShortcutControls[i].key, kShortcutControls[i].pad};
}

std::string default_config_path() { return platform::path_join(player_folder(PlayerFolder::Config), "config.ini"); }

// On false the settings are left as they were. missing, which may be null, tells a file that does
// not exist from one that could not be read for another reason, such as its size; it is false
// after a successful read.
bool read_settings(HostSettings* s, const char* path, FILE* errors, const SettingsShellHook* shell, bool* missing) {
    std::vector<u8> bytes;
    FileError error;
    if (missing) *missing = false;
    if (!read_whole_file(path, kMaxSettingsFileSize, &bytes, &error)) {
        if (missing) *missing = error.step == FileStep::Open && error.code == ENOENT;
        return false;
    }
    // An empty file is fine even if data() is null, because with size 0 the text is not looked at.
    read_settings_text(s, reinterpret_cast<const char*>(bytes.data()), bytes.size(), path, errors, shell);
    return true;
}

void read_settings_text(HostSettings* s, const char* text_start, size_t size, const char* path, FILE* errors,
                        const SettingsShellHook* shell) {
    // Editors on some systems start a UTF-8 file with a byte-order mark.
    if (size >= 3 && std::memcmp(text_start, "\xEF\xBB\xBF", 3) == 0) {
        text_start += 3;
        size -= 3;
    }
    // A file of garbage must not bury the terminal: the first messages are
    // shown, the rest only counted.
    int messages = 0;
    // The count goes up only when errors is given, and goes on past the limit so that the closing
    // message can tell how many were held back.
    const auto report = [&](int line_number, const std::string& what) {
        if (errors && ++messages <= kSettingsMessageMax)
            std::fprintf(errors, "%s:%d: %s\n", path, line_number, what.c_str());
    };
    // Each line is copied here because trimming and splitting write terminators into it, while the
    // source text is const and need not end in a zero.
    char buf[kSettingsLineMax + 1];
    int line_number = 0;
    Section section = Section::Ignored;
    for (size_t pos = 0; pos < size;) {
        // A line runs to its line feed; only its first kSettingsLineMax
        // characters are read, the rest of an overlong line is passed over.
        size_t end = pos;
        while (end < size && text_start[end] != '\n') ++end;
        // Steps over the line feed, or stops at the end when the last line has none. An empty line
        // still moves on by one character, so the loop always ends.
        const size_t next = end < size ? end + 1 : end;
        ++line_number;
        size_t length = end - pos;
        if (length > kSettingsLineMax) {
            report(line_number, "line longer than " + std::to_string(kSettingsLineMax) +
                                    " characters (the rest of it ignored)");
            length = kSettingsLineMax;
        }
        std::memcpy(buf, text_start + pos, length);
        buf[length] = 0;
        pos = next;
        char* text = buf;
        while (is_blank(*text)) ++text;
        // A '#' or ';' marks a comment only as the first non-blank character; later in a line it
        // is part of the value.
        if (!*text || *text == '#' || *text == ';') continue;
        // A header without its closing bracket is still accepted, and text after the bracket is
        // dropped. An unknown name switches to Ignored, so its keys do not land in the section
        // before it.
        if (*text == '[') {
            char* name = text + 1;
            if (char* close = std::strchr(name, ']')) *close = 0;
            section = section_named(trim(name));
            continue;
        }
        // Only the first '=' splits the line, so a value may contain more of them. A line without
        // one is passed over silently.
        char* eq = std::strchr(text, '=');
        if (!eq) continue;
        *eq = 0;
        const char* key = trim(text);
        char* value = eq + 1;
        if (section == Section::Game && same_text(key, kSettingsPathKey)) {
            // A path may end in blanks; the writer puts it after "= ".
            while (*value == ' ' || *value == '\t') ++value;
            // Only a single carriage return, left from a CRLF line end, is taken off; other blanks
            // at the end stay part of the path.
            const size_t n = std::strlen(value);
            if (n > 0 && value[n - 1] == '\r') value[n - 1] = 0;
        } else {
            value = trim(value);
        }
        if (!apply_value(s, section, key, value, shell))
            report(line_number, std::string("cannot read ") + key + " = " + value + " (kept the default)");
    }
    if (errors && messages > kSettingsMessageMax)
        std::fprintf(errors, "%s: %d more messages not shown\n", path, messages - kSettingsMessageMax);
}

// Builds the complete text from the struct alone, so comments and unknown keys of an earlier file
// are not carried over. zapper_seen is not written, as it describes what a read found.
std::string settings_text(const HostSettings& s, const SettingsShellHook* shell) {
    std::string out;
    out.reserve(4096);
    out += "# Hexloom cycle-backend settings: the launcher, the in-game menu and the\n";
    out += "# window write this file. Keys are SDL key and controller names.\n";

    header(&out, "Display");
    line(&out, "WindowScale", s.window_scale);
    line(&out, "Fullscreen", s.fullscreen);
    line(&out, "IntegerScale", s.integer_scale);
    line(&out, "LinearFilter", s.linear_filter);
    line(&out, "VSync", s.vsync);
    line(&out, "HdPackEnabled", s.hd_pack_enabled);
    line(&out, "HdPackDir", s.hd_pack_dir);

    header(&out, "Audio");
    line(&out, "Enabled", s.audio_enabled);
    line(&out, "Volume", s.volume);

    header(&out, "Input");
    for (int p = 0; p < 2; ++p) {
        char key[32];
        std::snprintf(key, sizeof key, "Player%dSource", p + 1);
        line(&out, key, s.player_source[p]);
        std::snprintf(key, sizeof key, "Player%dDevice", p + 1);
        // An empty device gives "Player1Device = ", which reads back as an empty text.
        line(&out, key, s.player_device[p]);
        std::snprintf(key, sizeof key, "Player%dDeadzone", p + 1);
        line(&out, key, s.player_deadzone[p]);
    }

    header(&out, "Launcher");
    line(&out, "SkipLauncher", s.skip_launcher);
    header(&out, "Rewind");
    line(&out, "Enabled", s.rewind_enabled);
    line(&out, "Depth", s.rewind_depth);
    line(&out, "Interval", s.rewind_interval);
    header(&out, "Netplay");
    line(&out, "PlayerName", s.player_name);
    header(&out, "Zapper");
    line(&out, "Mouse", s.zapper_mouse);
    line(&out, "Crosshair", s.zapper_crosshair);

    header(&out, "FDS");
    out += "# on, off, or default (the game's own setting)\n";
    line(&out, "AutoSwap", tristate_text(s.fds_auto_swap));
    line(&out, "FastLoad", tristate_text(s.fds_fast_load));
    out += "# the FDS BIOS file, any name (checked by size and CRC); empty: the launcher asks for it\n";
    line(&out, "Bios", s.fds_bios);

    // The note is added as it stands, right after the FDS keys, so a key = value line in it would
    // be read back under that section; it should hold comment lines only.
    if (shell && shell->bindings_note) {
        out += '\n';
        out += shell->bindings_note;
    }
    for (int p = 0; p < 2; ++p) {
        char name[32];
        std::snprintf(name, sizeof name, "Keyboard.Player%d", p + 1);
        header(&out, name);
        // Names come from the same table key_index searches, which is what lets each binding find
        // its way back to the same index.
        for (int i = 0; i < kButtonCount; ++i) line(&out, kButtonControls[i].name, key_name(s.buttons[p][i].key));
        std::snprintf(name, sizeof name, "Gamepad.Player%d", p + 1);
        header(&out, name);
        for (int i = 0; i < kButtonCount; ++i) line(&out, kButtonControls[i].name, pad_code_name(s.buttons[p][i].pad));
    }
    header(&out, "Keyboard.Shortcuts");
    for (int i = 0; i < kShortcutCount; ++i) line(&out, kShortcutControls[i].name, key_name(s.shortcuts[i].key));
    header(&out, "Gamepad.Shortcuts");
    for (int i = 0; i < kShortcutCount; ++i) line(&out, kShortcutControls[i].name, pad_code_name(s.shortcuts[i].pad));

    // Game comes last so that the lines the shell appends fall under this header and return to its
    // read_setting on the next read.
    header(&out, "Game");
    line(&out, "ViewMode", s.view_mode);
    if (shell && shell->write_settings) shell->write_settings(shell->user, &out);
    return out;
}

// The text is complete in memory before the file is touched, and goes to the replacing call in one
// piece; the result is that call's own.
bool write_settings_file(const HostSettings& s, const char* path, const SettingsShellHook* shell) {
    const std::string text = settings_text(s, shell);
    return replace_file_atomically(path, reinterpret_cast<const u8*>(text.data()), text.size());
}
