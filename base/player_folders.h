// Where the program keeps the player's files, decided once per process.
//
// Two layouts:
// - Portable: the executable's folder holds everything (config.ini,
//   keybinds.ini, saves/, the slots, DuskAbbey.dat, mods/ and the images the
//   launcher finds); screenshots go to the current directory. This is how the
//   Windows zip and a build folder run.
// - Installed: the executable was installed with the rest of the game under a
//   prefix (`cmake --install`, the Debian package), which leaves the marker
//   file <prefix>/share/dusk-abbey/installed beside it. The prefix is never
//   written; settings go to $XDG_CONFIG_HOME/dusk-abbey (~/.config/dusk-abbey),
//   saves, slots, achievements, mods and the launcher's images to
//   $XDG_DATA_HOME/dusk-abbey (~/.local/share/dusk-abbey), screenshots to its
//   "screenshots" folder. Each folder is made, with its parents, the first
//   time it is asked for, with the permissions of whoever runs the program.
//
// The marker is looked for only as ../share/dusk-abbey/installed from the
// executable's folder, so a portable folder copied anywhere stays portable,
// and an installed copy run by an administrator still writes into that
// user's home, never into the prefix. The Windows build is always portable.
#pragma once

#include <string>

enum class FolderMode { Portable, Installed };

// What the decision is made from; the system's facts come from
// gather_folder_facts, tests give their own.
struct FolderFacts {
    std::string executable_dir;  // platform::executable_dir()
    bool installed_marker = false;
    std::string home;             // $HOME, or the account's home folder
    std::string xdg_config_home;  // as the environment gives them (maybe empty)
    std::string xdg_data_home;
};

struct PlayerFolders {
    FolderMode mode = FolderMode::Portable;
    std::string config;    // config.ini, keybinds.ini
    std::string data;      // saves/, slots, DuskAbbey.dat, mods/, the launcher's images
    std::string pictures;  // screenshots; empty: the current directory
    std::string problem;   // not empty: no folder may be written (why, for the player)
};

// Path of the marker, relative to the executable's folder.
constexpr const char* kInstalledMarker = "../share/dusk-abbey/installed";

FolderFacts gather_folder_facts();

// The layout for these facts. XDG variables count only when they hold an
// absolute path (the base-directory rules); otherwise ~/.config and
// ~/.local/share. Installed without any usable home folder sets problem.
PlayerFolders decide_folders(const FolderFacts& facts);

// The process's layout, decided on the first call.
const PlayerFolders& player_folders();

enum class PlayerFolder { Config, Data, Pictures };

// One folder of the process's layout. Installed, the folder is made (with
// its parents) on the first call for it; a failure is reported once on
// standard error, and the writes into it then fail with their own messages.
std::string player_folder(PlayerFolder which);

// The same with a trailing separator ("" stays ""), for the callers that
// append file names directly.
std::string player_folder_prefix(PlayerFolder which);

// Makes a folder and its missing parents; true when it exists afterwards.
bool make_folder_with_parents(const std::string& path);
