/*
 * Works out where the player's files live and creates those folders on demand. Facts come from the
 * executable's folder, the marker, the environment and the account database; a separate step turns
 * them into a layout without touching the system, so it can be run on made-up facts. The result is
 * cached for the process, and folder requests read that cache. Only an installed layout has its
 * folders created here.
 */
#include "base/player_folders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/platform.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

bool absolute_text(const std::string& path) { return !path.empty() && path[0] == '/'; }

#if !defined(_WIN32)
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
#endif

}  // namespace

FolderFacts gather_folder_facts() {
    FolderFacts facts;
    facts.executable_dir = platform::executable_dir();
#if !defined(_WIN32)
    // The Windows edition is the unzipped folder: it never looks for the marker.
    platform::PathFacts marker;
    // The order matters: marker is read only after describe_path has succeeded. A folder of that
    // name does not count.
    facts.installed_marker =
        platform::describe_path(platform::path_join(facts.executable_dir, kInstalledMarker), &marker) &&
        marker.regular;
    facts.home = environment("HOME");
    // An unset or relative HOME is dropped in favour of the account's entry; if that is not
    // absolute either, home stays empty.
    if (!absolute_text(facts.home)) {
        facts.home.clear();
        if (const passwd* account = getpwuid(getuid()); account && absolute_text(account->pw_dir ? account->pw_dir : ""))
            facts.home = account->pw_dir;
    }
    facts.xdg_config_home = environment("XDG_CONFIG_HOME");
    facts.xdg_data_home = environment("XDG_DATA_HOME");
#endif
    return facts;
}

PlayerFolders decide_folders(const FolderFacts& facts) {
    PlayerFolders f;
    if (!facts.installed_marker) {
        f.mode = FolderMode::Portable;
        f.config = facts.executable_dir;
        f.data = facts.executable_dir;
        return f;  // screenshots: the current directory
    }
    f.mode = FolderMode::Installed;
    const bool have_home = absolute_text(facts.home);
    std::string config_home = facts.xdg_config_home, data_home = facts.xdg_data_home;
    // With home "/home/ann" and XDG_CONFIG_HOME unset or relative, this gives "/home/ann/.config".
    // Without a home it becomes empty and is caught below.
    if (!absolute_text(config_home)) config_home = have_home ? platform::path_join(facts.home, ".config") : "";
    if (!absolute_text(data_home)) data_home = have_home ? platform::path_join(facts.home, ".local/share") : "";
    if (config_home.empty() || data_home.empty()) {
        // Nowhere to write that belongs to the player; the installed prefix is
        // never a fallback.
        f.problem = "no home folder is known (HOME is not set), so there is nowhere to keep settings and saves";
        return f;
    }
    f.config = platform::path_join(config_home, "dusk-abbey");
    f.data = platform::path_join(data_home, "dusk-abbey");
    f.pictures = platform::path_join(f.data, "screenshots");
    return f;
}

const PlayerFolders& player_folders() {
    // Later changes to the environment have no effect.
    static const PlayerFolders folders = decide_folders(gather_folder_facts());
    return folders;
}

bool make_folder_with_parents(const std::string& path) {
    if (path.empty()) return false;
    const std::filesystem::path p = platform::path_from_utf8(path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) return true;
    std::filesystem::create_directories(p, ec);
    // The result of create_directories is not used: another process may have made the folder
    // meanwhile, and only its existence counts.
    return std::filesystem::is_directory(p, ec);
}

std::string player_folder(PlayerFolder which) {
    const PlayerFolders& f = player_folders();
    const std::string& path = which == PlayerFolder::Config ? f.config : which == PlayerFolder::Data ? f.data : f.pictures;
    if (f.mode != FolderMode::Installed || path.empty()) return path;
    // Indexed by PlayerFolder, so a new enumerator needs a larger array.
    static bool made[3] = {};
    bool& done = made[static_cast<int>(which)];
    if (!done) {
        // Set before the attempt, so a failure is neither retried nor reported again.
        done = true;
        if (!make_folder_with_parents(path)) std::fprintf(stderr, "cannot create the folder %s\n", path.c_str());
    }
    return path;
}

std::string player_folder_prefix(PlayerFolder which) {
    std::string dir = player_folder(which);
#if defined(_WIN32)
    constexpr char kSeparator = '\\';
#else
    constexpr char kSeparator = '/';
#endif
    // An empty folder stays empty; a separator alone would point at the root.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += kSeparator;
    return dir;
}
