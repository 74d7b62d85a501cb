// The mod catalog: the packages installed in the "mods" folder, the player's
// selection kept in "state.toml", the conflict pass that decides whether the
// selected features can run together, and the trusted plugins they switch on.
//
// Host preparation calls open_mod_catalog, then start_mod_selection, then
// run_trusted_plugins, each only when the one before succeeded; a failure
// ends the run with status 2.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mods/manifest.h"
#include "mods/selection.h"

// ---------------------------------------------------------------------------
// Trusted plugins: compiled into the program, registered during static
// initialisation and only read afterwards. "hexloom.diagnostics" is the one
// this program provides.
using TrustedPluginStart = void (*)();

bool register_trusted_plugin(const char* name, TrustedPluginStart start);
// The start callback registered under name, or null.
TrustedPluginStart find_trusted_plugin(std::string_view name);

// ---------------------------------------------------------------------------
struct ModActivation {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    TrustedPluginStart callback = nullptr;
};

struct ConflictPassResult {
    bool ok = true;
    std::vector<ModConflict> conflicts;     // in the order found
    std::vector<ModActivation> activations;  // in byte-wise plugin-id order
};

struct ModCatalog {
    bool open = false;
    std::filesystem::path root;
    std::string game_id;
    std::string target_crc;
    // package id -> version -> package; both ordered byte by byte.
    std::map<std::string, std::map<std::string, ModPackage>> packages;
    ModSelection selection;
    ConflictPassResult last_pass;
    bool started = false;  // start_mod_selection succeeded
    std::vector<ModActivation> committed;
    bool plugins_run = false;
    std::string error;  // the last failure's message
};

// The catalog of this process.
extern ModCatalog g_mod_catalog;

// "mods" beside the executable: the text after the path's last slash or
// backslash replaced by "mods".
std::string mods_root_beside(std::string_view executable_path);

// Opens the catalog under root for the given game identity. An opening that
// fails leaves no catalog open. Host preparation reports a failure as
// "cannot read the mod catalog %s: %s".
bool open_mod_catalog(const std::filesystem::path& root, std::string_view game_id, std::string_view target_crc,
                      std::string* message);
// Runs the conflict pass, commits the activations and writes the state file.
// Succeeds at once when no catalog is open. Reported as "mods: %s".
bool start_mod_selection(std::string* message);
// Calls each committed activation's start callback once, in order.
void run_trusted_plugins();
// Forgets the open catalog (back to "not open").
void close_mod_catalog();

// The lines host preparation prints (and shows in the "Mods" message box)
// for a failed opening or start, cut to 599 characters.
std::string mod_catalog_open_report(const std::filesystem::path& root, const std::string& message);
std::string mod_selection_start_report(const std::string& message);

// ---------------------------------------------------------------------------
// The steps above, on a given catalog.

// The version named in the selection when installed, else the greatest
// installed version in byte-wise order. Null when the package is not installed.
const ModPackage* selected_package_version(const ModCatalog& catalog, const std::string& package_id);
// Whether the feature is on; creates its selection entries as a side effect.
bool mod_feature_enabled(ModCatalog& catalog, const ModPackage& package, const ModFeature& feature);
ConflictPassResult run_mod_conflict_pass(ModCatalog& catalog);

// The state file. Reading never fails on content: lines that do not fit are
// skipped. read_mod_state_file is false only when the file cannot be read.
void read_mod_state_text(std::string_view text, ModSelection& selection);
bool read_mod_state_file(const std::filesystem::path& path, ModSelection& selection);
std::string format_mod_state(const ModSelection& selection);
// Writes root/state.toml through the durable file service (base/file_io.h):
// the old file stays whole until the new one replaces it in one rename.
bool write_mod_state(const std::filesystem::path& root, const ModSelection& selection, std::string* message);
