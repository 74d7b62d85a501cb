// libFuzzer target for the settings reader (config.ini and keybinds.ini): any
// bytes must read without a fault, every value must land inside its limits,
// and what the writer makes of the result must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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

}  // namespace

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
