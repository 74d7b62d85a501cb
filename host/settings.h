// The windowed program's settings: the HostSettings record, config.ini's
// tolerant reader (a bad value keeps its default and is reported with file and
// line) and its writer, which always produces the complete file in one fixed
// order and replaces the old file in one move.
#pragma once

#include <cstdio>
#include <string>

#include "base/types.h"

// One controller binding (see host/input.h for the encoding).
using PadCode = i32;

constexpr int kButtonCount = 8;    // A, B, Select, Start, Up, Down, Left, Right
constexpr int kShortcutCount = 7;  // disk, menu, fast_forward, screenshot, fullscreen, state_menu, rewind
// Messages one reading of a settings file prints at most; a last line counts
// the rest.
constexpr int kSettingsMessageMax = 20;
// Characters of a line that are read; the rest of a longer line is passed
// over. Room for a key and a path of the launcher's 4095 characters.
constexpr size_t kSettingsLineMax = 8191;
// [Game] keys whose values are paths: taken as written up to the line's end,
// trailing blanks included (only a CR before the line feed is dropped).
constexpr const char* kSettingsPathKey = "RomPath";

enum Shortcut : int {
    kShortcutDisk = 0,
    kShortcutMenu,
    kShortcutFastForward,
    kShortcutScreenshot,
    kShortcutFullscreen,
    kShortcutStateMenu,
    kShortcutRewind,
};

enum InputSource : int { kSourceNone = 0, kSourceKeyboardAndPad = 1, kSourcePadOnly = 2 };

struct Binding {
    i32 key;  // SDL scancode, 0 for none
    PadCode pad;
};

constexpr int kPlayerNameMax = 63;
constexpr int kPathSettingMax = 511;
constexpr int kDeviceMax = 39;

struct HostSettings {
    int window_scale;  // 1..8
    int fullscreen;    // 0 windowed, 1 desktop fullscreen, 2 exclusive
    bool integer_scale;
    bool linear_filter;
    bool vsync;
    bool audio_enabled;
    int volume;  // 0..100
    bool skip_launcher;
    bool rewind_enabled;
    // States kept, 4..240: the rewind ring's memory cap (kRewindMemoryCap in
    // run/rewind.h, 96000 KiB) holds 240 states even if none of them packs.
    int rewind_depth;
    int rewind_interval;  // emulated frames between two states, 1..60
    char player_name[kPlayerNameMax + 1];
    int view_mode;  // 0..2
    bool zapper_mouse;
    bool zapper_crosshair;
    u8 zapper_seen;  // bit 0: Mouse was read, bit 1: Crosshair was read
    bool hd_pack_enabled;
    char hd_pack_dir[kPathSettingMax + 1];
    i8 fds_auto_swap;  // 1 on, 0 off, -1 the game's own setting
    i8 fds_fast_load;
    char fds_bios[kPathSettingMax + 1];
    int player_source[2];  // InputSource
    char player_device[2][kDeviceMax + 1];
    int player_deadzone[2];  // percent 0..100
    Binding buttons[2][kButtonCount];
    Binding shortcuts[kShortcutCount];
};

// The game shell's share of config.ini: every [Game] key but ViewMode is
// handed to read_setting; write_settings appends the shell's lines.
struct SettingsShellHook {
    void* user;
    void (*read_setting)(void* user, const char* key, const char* value);
    void (*write_settings)(void* user, std::string* out);
    // Comment lines (each starting "# ") written above the controller
    // bindings of the players: what a game that reads its own controls
    // tells the player about them. Null for none.
    const char* bindings_note;
};

void default_settings(HostSettings* s);

// "<settings folder>/config.ini" (base/player_folders.h: the executable's
// folder when portable).
std::string default_config_path();

// False when the file cannot be read (missing, not a regular file, or far
// too large for a settings file); the record then keeps its values, and
// *missing (when not null) tells a file that does not exist from one that
// exists but cannot be read (which must then be left as it is).
// Unparsable values are reported on errors (when not null).
bool read_settings(HostSettings* s, const char* path, FILE* errors, const SettingsShellHook* shell,
                   bool* missing = nullptr);
// The same reading of text already in memory; path only names it in messages.
void read_settings_text(HostSettings* s, const char* text, size_t size, const char* path, FILE* errors,
                        const SettingsShellHook* shell);

// The complete file text, in the order the file is always written.
std::string settings_text(const HostSettings& s, const SettingsShellHook* shell);

// Writes settings_text through the durable file service; true when replaced.
bool write_settings_file(const HostSettings& s, const char* path, const SettingsShellHook* shell);

// Names used in the file.
const char* button_key_name(int button);      // "a" ... "right"
const char* shortcut_key_name(int shortcut);  // "disk" ... "rewind"
