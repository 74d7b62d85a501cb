// The shell's own settings, kept in config.ini's [Game] section: the filter
// and picture shape, volumes, cursor speeds and switches, and the launcher's
// remembered release and image path. The host's settings reader hands every
// [Game] key to shell_option_read; the writer appends shell_options_write.
#pragma once

#include <string>

#include "base/types.h"

// RunAhead when config.ini does not say (see README.md, Run-ahead).
constexpr int kRunAheadDefault = 1;

enum ShellFilter : int { kFilterSharp = 0, kFilterCrt = 1, kFilterCrtStrong = 2 };
enum ShellShape : int { kShapeSquare = 0, kShapeTv = 1 };

struct ShellOptions {
    int filter = kFilterSharp;
    int music_volume = 100;  // percent
    int sfx_volume = 100;
    int scale = 0;           // 0 Auto, else a whole factor 2..6
    int aspect = kShapeSquare;
    bool splash = true;
    bool update_check = true;
    int mouse_speed = 100;   // percent
    int pad_speed = 100;
    bool achievements = true;
    int run_ahead = kRunAheadDefault;  // frames run ahead of the real one, 0..2
    std::string rom = "ask";  // release id prefix remembered by the launcher
    std::string rom_path;     // image chosen in the file dialog
};

// Takes one [Game] key (any case) and its value; unknown keys are ignored.
void shell_option_read(ShellOptions& options, const char* key, const char* value);

// The shell's [Game] lines, in their fixed order, each ending in a newline.
void shell_options_write(const ShellOptions& options, std::string* out);
