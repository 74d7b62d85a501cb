/*
 * Prepares what the host needs before the game runs and keeps it in g_host: folders, settings, the
 * shell's hooks and the mods. prepare_host does this in a fixed order, since the hooks take part
 * in reading the settings and the settings file's path depends on the program folder. The
 * remaining functions change or report that shared state later on, and changed display options are
 * applied and written back to config.ini.
 */
#include "host/host.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/platform.h"
#include "base/player_folders.h"
#include "host/video.h"
#include "mods/catalog.h"

HostState g_host;

namespace {

// Empty means no override: settings and mods then come from the player's own folders. Otherwise
// this one folder serves for both.
std::string g_program_dir_override;

// The mod catalog in "<program dir>/mods": reading the manifests, resolving
// the player's selection and starting the selected features' plugins. This is
// the one place host preparation reaches the mods; the game's identity comes
// from program entry, the floor above, as a parameter.
bool start_mod_catalog(const std::string& mods_dir, const CatalogIdentity& catalog, std::string* message) {
    std::string why;
    if (!open_mod_catalog(platform::path_from_utf8(mods_dir), catalog.game_id ? catalog.game_id : "",
                          catalog.rom_crc ? catalog.rom_crc : "", &why)) {
        *message = mod_catalog_open_report(platform::path_from_utf8(mods_dir), why);
        return false;
    }
    // Needs the catalog opened above. Plugins run only once both steps have succeeded, so a
    // failure in either starts none of them.
    if (!start_mod_selection(&why)) {
        *message = mod_selection_start_report(why);
        return false;
    }
    run_trusted_plugins();
    return true;
}

}  // namespace

void host_set_program_dir(const std::string& dir) { g_program_dir_override = dir; }

// Worked out on first use and then kept, so an override set later has no effect until prepare_host
// clears the stored folder.
const std::string& host_program_dir() {
    if (g_host.program_dir.empty())
        g_host.program_dir =
            g_program_dir_override.empty() ? player_folder(PlayerFolder::Config) : g_program_dir_override;
    return g_host.program_dir;
}

void host_set_image_path(const std::string& path) { g_host.image_path = path; }

bool message_boxes_suppressed() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
}

namespace {
bool g_error_box_shown = false;
}  // namespace

// When boxes are suppressed the flag stays false too, so error_box_shown tells whether a box was
// really attempted.
void show_error(const char* title, const char* text) {
    if (message_boxes_suppressed()) return;
    g_error_box_shown = true;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr);
}

bool error_box_shown() { return g_error_box_shown; }

// Copies the hooks as they are now, so g_host.hooks must be filled in first.
SettingsShellHook host_settings_hook() {
    return SettingsShellHook{g_host.hooks.user, g_host.hooks.read_setting, g_host.hooks.write_settings,
                             g_host.hooks.bindings_note};
}

bool host_save_settings() {
    // A config.ini that exists but could not be read is the player's: the
    // run goes on with defaults and never writes over it.
    if (g_host.config_unreadable) return false;
    const SettingsShellHook hook = host_settings_hook();
    if (write_settings_file(g_host.settings, g_host.config_path.c_str(), &hook)) return true;
    std::fprintf(stderr, "cannot write the settings file %s\n", g_host.config_path.c_str());
    return false;
}

// Returns 0 when the host is ready and 2 when the mods could not be started. A settings file that
// cannot be read or written does not stop the run.
int prepare_host(const char* image_path, const CatalogIdentity& catalog, FdsOptions* fds) {
    g_host.hooks = host_shell_hooks();
    g_host.program_dir.clear();
    const std::string& dir = host_program_dir();
    g_host.config_path = platform::path_join(dir, "config.ini");
    if (image_path) g_host.image_path = image_path;

    const SettingsShellHook hook = host_settings_hook();
    default_settings(&g_host.settings);
    bool config_missing = false;
    const bool have_config =
        read_settings(&g_host.settings, g_host.config_path.c_str(), stderr, &hook, &config_missing);
    // A missing file is the normal first run and gets created below. Only a file that is there but
    // failed to read blocks saving.
    g_host.config_unreadable = !have_config && !config_missing;
    if (g_host.config_unreadable)
        std::fprintf(stderr, "cannot read the settings file %s: running on defaults, the file is left as it is\n",
                     g_host.config_path.c_str());

    // keybinds.ini lends only its Zapper choices, and only those config.ini
    // left unset.
    HostSettings binds;
    default_settings(&binds);
    if (read_settings(&binds, platform::path_join(dir, "keybinds.ini").c_str(), nullptr, nullptr)) {
        // Bit 1 covers the mouse choice and bit 2 the crosshair. With zapper_seen at 1, the mouse
        // setting stays and only the crosshair is taken from keybinds.ini.
        if (!(g_host.settings.zapper_seen & 1)) g_host.settings.zapper_mouse = binds.zapper_mouse;
        if (!(g_host.settings.zapper_seen & 2)) g_host.settings.zapper_crosshair = binds.zapper_crosshair;
    }

    // Done after the merge above, so a newly created config.ini already holds the choices taken
    // from keybinds.ini.
    if (config_missing) host_save_settings();

    std::string message;
    const std::string data = g_program_dir_override.empty() ? player_folder(PlayerFolder::Data) : dir;
    if (!start_mod_catalog(platform::path_join(data, "mods"), catalog, &message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        show_error("Mods", message.c_str());
        return 2;
    }

    if (fds) {
        fds->bios = g_host.settings.fds_bios;
        fds->auto_swap = g_host.settings.fds_auto_swap;
        fds->fast_load = g_host.settings.fds_fast_load;
    }
    // Comes after the mods have started, and mode 0 is not announced to the shell.
    if (g_host.settings.view_mode != 0 && g_host.hooks.view_mode_changed)
        g_host.hooks.view_mode_changed(g_host.hooks.user, g_host.settings.view_mode);
    return 0;
}

// A negative argument leaves its setting alone. For example, (5, -1, 0) sets fullscreen to 2,
// keeps the filter and turns integer scaling off. The settings are applied even if saving them
// then fails.
void host_set_display_options(int fullscreen, int linear_filter, int integer_scale) {
    HostSettings& s = g_host.settings;
    if (fullscreen >= 0) s.fullscreen = fullscreen > 2 ? 2 : fullscreen;
    if (linear_filter >= 0) s.linear_filter = linear_filter != 0;
    if (integer_scale >= 0) s.integer_scale = integer_scale != 0;
    apply_display_settings();
    host_save_settings();
}

// Pass null for any option that is not wanted.
void host_display_options(int* fullscreen, bool* linear_filter, bool* integer_scale) {
    if (fullscreen) *fullscreen = g_host.settings.fullscreen;
    if (linear_filter) *linear_filter = g_host.settings.linear_filter;
    if (integer_scale) *integer_scale = g_host.settings.integer_scale;
}
