/*
 * Reads the shell's settings one key at a time and writes them back as "key = value" lines. Rom
 * and RomPath are taken as text before parse_int runs; the other keys need a whole number, and a
 * value that fails to parse leaves its field as it was.
 */
#include "shell/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal integer, optionally followed by blanks (as the host's own
// reader takes integers). Anything else leaves the option unchanged.
bool parse_int(const char* text, int* out) {
    if (!text) return false;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    // Trailing text other than blanks or tabs refuses the whole value: "80 " gives 80, "80%"
    // changes nothing.
    if (*end) return false;
    *out = static_cast<int>(std::clamp<long>(v, -2147483647L - 1, 2147483647L));
    return true;
}

// Speeds in percent: below 25 means the default, above 400 is capped.
int speed_from(int v) { return v < 25 ? 100 : std::min(v, 400); }

bool key_is(const char* key, const char* name) {
    for (; *key && *name; ++key, ++name)
        if (std::tolower(static_cast<unsigned char>(*key)) != std::tolower(static_cast<unsigned char>(*name)))
            return false;
    // Equal only when both strings end together, so Rom does not match RomPath.
    return *key == *name;
}

}  // namespace

void shell_option_read(ShellOptions& o, const char* key, const char* value) {
    if (!key || !value) return;
    if (key_is(key, "Rom")) {
        // Up to 31 characters, ending at the first blank, CR or LF.
        const size_t n = std::strcspn(value, " \t\r\n");
        // A value that is empty or starts with a blank falls back to "ask".
        o.rom = n == 0 ? std::string("ask") : std::string(value, std::min<size_t>(n, 31));
        return;
    }
    if (key_is(key, "RomPath")) {
        // The launcher keeps paths of up to 4095 characters (kLauncherPathMax).
        o.rom_path.assign(value, std::min<size_t>(std::strlen(value), 4095));
        return;
    }
    int v = 0;
    if (!parse_int(value, &v)) return;
    if (key_is(key, "Filter"))
        o.filter = v == 4 ? kFilterCrtStrong : (v == 2 || v == 3) ? kFilterCrt : kFilterSharp;
    else if (key_is(key, "MusicVolume"))
        o.music_volume = std::clamp(v, 0, 100);
    else if (key_is(key, "SfxVolume"))
        o.sfx_volume = std::clamp(v, 0, 100);
    else if (key_is(key, "Scale"))
        o.scale = (v >= 2 && v <= 6) ? v : 0;
    else if (key_is(key, "Aspect"))
        o.aspect = v == 1 ? kShapeTv : kShapeSquare;
    else if (key_is(key, "Splash"))
        o.splash = v != 0;
    else if (key_is(key, "UpdateCheck"))
        o.update_check = v != 0;
    else if (key_is(key, "MouseSpeed"))
        o.mouse_speed = speed_from(v);
    else if (key_is(key, "PadSpeed"))
        o.pad_speed = speed_from(v);
    else if (key_is(key, "Achievements"))
        o.achievements = v != 0;
    else if (key_is(key, "RunAhead"))
        o.run_ahead = std::clamp(v, 0, 2);
}

void shell_options_write(const ShellOptions& o, std::string* out) {
    // Indexed by ShellFilter. The reader turns 0, 2 and 4 back into the same filters, so both
    // sides have to change together.
    static constexpr int kFilterStored[3] = {0, 2, 4};
    const auto line = [out](const char* key, const std::string& value) {
        *out += key;
        *out += " = ";
        *out += value;
        *out += '\n';
    };
    // The clamp keeps an unexpected filter value inside the three-entry table.
    line("Filter", std::to_string(kFilterStored[std::clamp(o.filter, 0, 2)]));
    line("MusicVolume", std::to_string(o.music_volume));
    line("SfxVolume", std::to_string(o.sfx_volume));
    line("Scale", std::to_string(o.scale));
    line("Aspect", std::to_string(o.aspect == kShapeTv ? 1 : 0));
    line("Splash", o.splash ? "1" : "0");
    line("UpdateCheck", o.update_check ? "1" : "0");
    line("MouseSpeed", std::to_string(o.mouse_speed));
    line("PadSpeed", std::to_string(o.pad_speed));
    line("Achievements", o.achievements ? "1" : "0");
    line("RunAhead", std::to_string(o.run_ahead));
    line("Rom", o.rom);
    // An empty path gets no line, so reading the output back leaves rom_path as it was.
    if (!o.rom_path.empty()) line("RomPath", o.rom_path);
}
