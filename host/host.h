// Host preparation: the settings and key bindings read from beside the
// executable, the mods started, the game shell's table taken; and the
// services the rest of the program uses to report start-up failures and to
// store settings.
#pragma once

#include <string>

#include "host/settings.h"
#include "host/shell_hooks.h"

struct HostState {
    HostSettings settings;
    std::string program_dir;  // where config.ini and keybinds.ini live
    std::string config_path;
    bool config_unreadable = false;  // config.ini exists but could not be read: never rewritten
    std::string image_path;
    ShellHooks hooks;  // taken from the game shell at preparation
};

extern HostState g_host;

// The three [FDS] values of config.ini (no effect on cartridge images).
struct FdsOptions {
    std::string bios;
    i8 auto_swap;
    i8 fast_load;
};

// The game as mod manifests name it, for opening the mod catalog: its id and
// the CRC-32 of its stock image as 8 lowercase hex digits (null reads as "").
struct CatalogIdentity {
    const char* game_id;
    const char* rom_crc;
};

// Status 0 continues, 1 ends the program normally, anything else refuses.
int prepare_host(const char* image_path, const CatalogIdentity& catalog, FdsOptions* fds);

// Where config.ini, keybinds.ini and the mods folder are looked for: the
// player's settings folder, and the data folder for mods
// (base/player_folders.h), unless set (tests use a scratch folder for all).
void host_set_program_dir(const std::string& dir);
const std::string& host_program_dir();

void host_set_image_path(const std::string& path);

// A simple error box, unless SDL_VIDEODRIVER is "dummy" or "offscreen" so
// that runs without a display never block.
void show_error(const char* title, const char* text);
bool message_boxes_suppressed();
// Whether show_error has put up a box in this run (a start-up failure that
// told the player already needs no second box).
bool error_box_shown();

// Writes config.ini now; prints "cannot write the settings file %s" on failure.
bool host_save_settings();

// The game shell's view of the display options: -1 leaves one unchanged.
// Applies them to the window and stores config.ini.
void host_set_display_options(int fullscreen, int linear_filter, int integer_scale);
void host_display_options(int* fullscreen, bool* linear_filter, bool* integer_scale);

// The settings reader's hook built from the shell's table.
SettingsShellHook host_settings_hook();
