// libFuzzer target for the settings reader (config.ini and keybinds.ini): any
// bytes must read without a fault, every value must land inside its limits,
// and what the writer makes of the result must read back to the same text.
//
// Started as `settings_fuzz --write-seeds DIR` it writes its seed corpus:
// a complete file as the writer makes it (every section and key), the same
// with every value out of range, a line at the reader's length limit, and
// more bad values than the reader reports, so that mutations start at the
// reader's limits instead of growing towards them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/settings.h"

namespace {

// The shell's part of [Game]: keys kept as given, written back in order.
struct ShellKeys {
    std::string text;
    static void read(void* user, const char* key, const char* value) {
        auto* k = static_cast<ShellKeys*>(user);
        if (k->text.size() < 4096) k->text += std::string(key) + " = " + value + "\n";
    }
    static void write(void*, std::string*) {}
};

void check_limits(const HostSettings& s) {
    if (s.window_scale < 1 || s.window_scale > 8 || s.volume < 0 || s.volume > 100 || s.fullscreen < 0 ||
        s.fullscreen > 2 || s.view_mode < 0 || s.view_mode > 2)
        __builtin_trap();
    for (int p = 0; p < 2; ++p)
        if (s.player_deadzone[p] < 0 || s.player_deadzone[p] > 100 || s.player_source[p] < 0 ||
            s.player_source[p] > 2)
            __builtin_trap();
}

bool write_seed(const std::string& dir, const char* name, const std::string& text) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Every value of the complete file replaced by one the reader must refuse
// or clamp.
std::string with_bad_values(const std::string& text) {
    std::string out;
    size_t start = 0;
    for (int n = 0; start < text.size(); ++n) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t eq = line.find(" = ");
        if (eq != std::string::npos) line = line.substr(0, eq + 3) + (n % 2 ? "-2147483649" : "99999 junk");
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

void write_seeds(const std::string& dir) {
    HostSettings s;
    default_settings(&s);
    const std::string game = "Filter = 4\nMusicVolume = 55\nRom = retail\nRomPath = /roms/dusk abbey.nes  \n";
    const std::string full = "\xEF\xBB\xBF" + settings_text(s, nullptr) + game;
    std::string many_messages = "[Audio]\n";
    for (int i = 0; i < kSettingsMessageMax + 5; ++i) many_messages += "Volume = loud\n";
    const std::string long_line =
        "[Game]\nRomPath = /" + std::string(kSettingsLineMax - 11, 'p') + "\n[Display]\nWindowScale = 2\n";
    const bool ok = write_seed(dir, "full.ini", full) && write_seed(dir, "bad_values.ini", with_bad_values(full)) &&
                    write_seed(dir, "crlf.ini", [&] {
                        std::string t;
                        for (char c : full) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
                        return t;
                    }()) &&
                    write_seed(dir, "long_line.ini", long_line) && write_seed(dir, "messages.ini", many_messages);
    std::exit(ok ? 0 : 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    if (*argc == 3 && std::strcmp((*argv)[1], "--write-seeds") == 0) write_seeds((*argv)[2]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Messages go nowhere: the target's output is libFuzzer's own.
    static FILE* sink = std::fopen("/dev/null", "w");
    ShellKeys keys;
    const SettingsShellHook shell{&keys, &ShellKeys::read, &ShellKeys::write};
    HostSettings s;
    default_settings(&s);
    read_settings_text(&s, reinterpret_cast<const char*>(data), size, "config.ini", sink, &shell);
    check_limits(s);

    const std::string written = settings_text(s, nullptr);
    HostSettings again;
    default_settings(&again);
    read_settings_text(&again, written.data(), written.size(), "config.ini", sink, nullptr);
    if (settings_text(again, nullptr) != written) __builtin_trap();
    return 0;
}
