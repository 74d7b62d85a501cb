// The launcher: before program entry it finds the game's cartridge image.
// It tells the known releases and accepted modified copies of the game from
// other files, picks among the images beside the executable (remembering the
// choice in config.ini), asks the player with the system's file dialog when
// there is none, and decides the battery saves' base name.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/types.h"

constexpr size_t kMaxCustomReleases = 8;
constexpr size_t kMaxCandidates = 8;
constexpr size_t kMaxImageBytes = 4u << 20;
constexpr size_t kLauncherPathMax = 4095;
constexpr size_t kSaveBaseMax = 63;

// A release the launcher knows: one of the game module's, or a modified copy
// registered during this run.
struct LauncherRelease {
    std::string id;
    std::string display_name;
    std::string save_base;  // pattern with one %s for the id; empty: the image's own name
    u32 prg_hash = 0;
    bool custom = false;
};

// The release of an image's bytes, or null. A modified copy seen for the
// first time is registered while fewer than kMaxCustomReleases are.
const LauncherRelease* identify_image_bytes(const std::vector<u8>& bytes);
// The same for a file; null when it cannot be read or is above 4 MiB.
const LauncherRelease* identify_image(const std::string& path);

// The modified copies registered so far, in registration order.
const std::vector<LauncherRelease>& launcher_custom_releases();
// Forgets the registrations and the launcher's results (tests start afresh).
void launcher_reset();

// The battery-save base name of an image of that release: empty for a
// release whose saves keep the image's own name.
std::string release_save_base(const LauncherRelease& release);

// The value of the last line of "<dir>/config.ini" starting with key (exact
// case), optional blanks, '=', optional blanks; up to CR, LF or the end, cut
// to size - 1 characters. Empty when the file or the key is missing.
std::string read_config_value(const std::string& dir, const char* key, size_t size);

// config.ini's text with every "RomPath =" line dropped and a new one put
// right after the first "[Game]" line, or appended under a new "[Game]".
std::string config_with_rom_path(const std::string& text, const std::string& path);
// Rewrites "<dir>/config.ini" so (through the atomic file replacement).
bool store_rom_path(const std::string& dir, const std::string& path);
// The same for the remembered version: "Rom = <id>" under [Game], every
// earlier "Rom =" line dropped.
std::string config_with_rom(const std::string& text, const std::string& id);
bool store_rom_choice(const std::string& dir, const std::string& id);

// The version chooser window: the index of the chosen name, or -1 for Quit,
// Escape or a closed window (and when no window can be opened). Below the
// rows the player may tick "Remember this choice" (R or a click; *remember
// tells) and is told that Shift held at start brings the chooser back.
int choose_version(const std::vector<std::string>& names, bool* remember);

// The chooser's layout for n names: scale, window size, names shown.
struct ChooserLayout {
    int scale;
    int width;
    int height;
    int shown;
};
ChooserLayout chooser_layout(size_t names);
// The row under a point in grid units (names, then Quit at index shown, then
// the remember box at shown + 1), or -1.
int chooser_row_at(const ChooserLayout& layout, int unit_y);
// The remember box's line as drawn, ticked or not, and the Shift hint.
std::string chooser_remember_text(bool ticked);
extern const char* const kChooserShiftHint;
// A row's text as drawn: its size (8 or 7) and the text, shortened from the
// end when it does not fit in 228 units.
struct ChooserText {
    int space;
    std::string text;
};
ChooserText chooser_fit(const std::string& name);

enum class FileDialogResult { Chosen, Cancelled, Unavailable };

// What the start-up sequence asks of the system; tests replace each part.
struct LauncherServices {
    std::string program_dir;                    // where images (and config.ini) live
    std::string config_dir;                     // where config.ini lives when not there
    std::function<bool()> shift_held;
    // The chooser: the index chosen (-1 none) and whether to remember it.
    std::function<int(const std::vector<std::string>&, bool* remember)> choose;
    // The player's pick, a cancel, or no dialog could be shown at all.
    std::function<FileDialogResult(std::string*)> file_dialog;
    std::function<void(bool warning, const char* title, const char* text)> message_box;
};

// The system's own services for the start-up sequence.
LauncherServices launcher_system_services();

struct LauncherOutcome {
    bool exit = false;                // the process ends here, exit code 0
    std::string image_path;           // empty: the command line names the image
    const LauncherRelease* release = nullptr;
    std::string save_base;            // battery-save base name; empty for none
};

// The start-up sequence with the process's own arguments.
LauncherOutcome launcher_run(int argc, char** argv, const LauncherServices& services);

// The release of the image this run plays (its display name is shown by the
// menu); null when the launcher did not identify one.
const LauncherRelease* launcher_current_release();

extern const char* const kLauncherTitle;
extern const char* const kDialogTitle;
extern const char* const kDialogFilter;
extern const char* const kNoRomText;
extern const char* const kNoDialogText;
extern const char* const kUnknownRomText;
