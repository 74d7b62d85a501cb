/*
 * Turns a folder of installed packages and a saved selection into a list of plugin callbacks to
 * run. Opening scans the packages, lays the stored choices over the manifest defaults and switches
 * off features whose files fail their check. Starting runs the conflict pass, verifies the
 * approved features once more, saves the selection and commits the callbacks, which are then
 * called in plugin-id order. The steps share g_mod_catalog, whose open, started and plugins_run
 * flags gate them, so a step reached too early does nothing. Callbacks come from a registry that
 * has to be filled before the conflict pass looks them up.
 */
#include "mods/catalog.h"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/platform.h"
#include "base/toml_subset.h"
#include "mods/resources.h"

namespace fs = std::filesystem;

// Holds a fully opened catalog or a closed one, never a half-scanned one: open_mod_catalog builds
// its result in a local and moves it here on success.
ModCatalog g_mod_catalog;

// ---------------------------------------------------------------------------
// Trusted plugins.

namespace {

// Reached through a function so that registrations made by the static
// initialisers of other files find it constructed.
std::map<std::string, TrustedPluginStart>& trusted_plugins() {
    static std::map<std::string, TrustedPluginStart> registry;
    return registry;
}

// Does no work when called. Its registration is what counts: a manifest that names this plugin id
// then finds a callback in the conflict pass.
void diagnostics_start() {}

// The constant exists for its initialiser, which performs the registration during static
// initialisation; nothing reads the value.
[[maybe_unused]] const bool diagnostics_registered = register_trusted_plugin("hexloom.diagnostics", &diagnostics_start);

}  // namespace

// The first registration of a name stays. Repeating it with the same function returns true again,
// while a different function under that name returns false and changes nothing.
bool register_trusted_plugin(const char* name, TrustedPluginStart start) {
    if (!name || !start || !is_mod_identifier(name)) return false;
    auto [it, inserted] = trusted_plugins().try_emplace(name, start);
    return inserted || it->second == start;
}

// The view is copied into a string because the map's default ordering offers no lookup by
// string_view.
TrustedPluginStart find_trusted_plugin(std::string_view name) {
    const auto& registry = trusted_plugins();
    const auto it = registry.find(std::string(name));
    return it == registry.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Selection entries.

const ModPackage* selected_package_version(const ModCatalog& catalog, const std::string& package_id) {
    const auto p = catalog.packages.find(package_id);
    // An empty version map has to be ruled out here, since rbegin on it below would have no
    // element to give.
    if (p == catalog.packages.end() || p->second.empty()) return nullptr;
    if (const auto s = catalog.selection.find(package_id); s != catalog.selection.end() && !s->second.version.empty())
        if (const auto v = p->second.find(s->second.version); v != p->second.end()) return &v->second;
    // Reached when no version is stored or the stored one is not installed. The order is by bytes,
    // not by number: of "1.9.0" and "1.10.0" this picks "1.9.0", because '9' is greater than '1'.
    return &p->second.rbegin()->second;
}

// Finds or creates the package's entry and fills in a version only where none is stored. A stored
// version that is no longer installed therefore stays recorded, although selected_package_version
// falls back to another one.
static PackageSelection& package_entry(ModCatalog& catalog, const std::string& package_id) {
    PackageSelection& entry = catalog.selection[package_id];
    if (entry.version.empty())
        if (const ModPackage* pkg = selected_package_version(catalog, package_id)) entry.version = pkg->version;
    return entry;
}

bool mod_feature_enabled(ModCatalog& catalog, const ModPackage& package, const ModFeature& feature) {
    FeatureSelection& entry = package_entry(catalog, package.id).features[feature.id];
    // An explicit choice wins over the manifest. Otherwise the default is copied into the entry,
    // which format_mod_state writes out with the rest; reading that file back marks it explicit,
    // so from then on a changed manifest default no longer decides.
    if (entry.is_explicit) return entry.enabled;
    entry.enabled = feature.default_enabled;
    return entry.enabled;
}

// ---------------------------------------------------------------------------
// The state file.

namespace {

// Values is a section of its own, but it belongs to the feature table before it and uses that
// table's ids.
enum class StateSection { None, Package, Feature, Values, Resource };

// A line-driven reader that writes straight into the selection. Ids must come before the keys that
// depend on them: a "version" line ahead of its "id" is dropped, because has_package is still
// false. format_mod_state writes the keys in that order.
struct StateReader {
    ModSelection& selection;
    StateSection section = StateSection::None;
    std::string package_id, feature_id, resource_id;
    bool has_package = false, has_feature = false, has_resource = false;

    explicit StateReader(ModSelection& s) : selection(s) {}

    // Forgets the ids of the previous table, so that an incomplete table cannot change the package
    // or feature named before it.
    void start(StateSection s) {
        section = s;
        package_id.clear();
        feature_id.clear();
        resource_id.clear();
        has_package = has_feature = has_resource = false;
    }

    void set_package(std::string id) {
        package_id = std::move(id);
        has_package = true;
        // Creates the entry at once, so a package table that holds nothing but an id still leaves
        // a trace in the selection.
        selection[package_id];
    }

    void line(std::string_view text) {
        if (text == "[[package]]") return start(StateSection::Package);
        if (text == "[[feature]]") return start(StateSection::Feature);
        if (text == "[[resource]]") return start(StateSection::Resource);
        if (text == "[feature.values]") {
            // Sets the section without start(), which would clear the ids the values are filed
            // under. After a package or resource table has_feature is false, so values there are
            // dropped.
            section = StateSection::Values;
            return;
        }
        const std::optional<KeyValue> kv = split_key_value(text);
        // Keys ahead of the first table, such as the format_version line, end here. A line that is
        // no key and value is skipped and leaves the section as it was.
        if (!kv || section == StateSection::None) return;
        const std::string_view key = kv->key;
        switch (section) {
            case StateSection::None: break;
            case StateSection::Package:
                if (key == "id") {
                    if (auto s = parse_string_value(kv->value)) set_package(std::move(*s));
                } else if (key == "version" && has_package) {
                    if (auto s = parse_string_value(kv->value)) selection[package_id].version = std::move(*s);
                }
                break;
            case StateSection::Feature:
                if (key == "package_id") {
                    if (auto s = parse_string_value(kv->value)) set_package(std::move(*s));
                } else if (key == "id") {
                    if (auto s = parse_string_value(kv->value)) {
                        feature_id = std::move(*s);
                        has_feature = true;
                        // If the id comes before package_id, no entry is made yet; an "enabled"
                        // line after both still creates it.
                        if (has_package) selection[package_id].features[feature_id];
                    }
                } else if (key == "enabled" && has_package && has_feature) {
                    if (const auto b = parse_boolean_value(kv->value)) {
                        FeatureSelection& f = selection[package_id].features[feature_id];
                        f.enabled = *b;
                        // Marks the stored choice as binding, so mod_feature_enabled returns it
                        // instead of the manifest default. This happens only when the boolean
                        // parses.
                        f.is_explicit = true;
                    }
                }
                break;
            case StateSection::Values:
                if (has_package && has_feature)
                    if (auto s = parse_string_value(kv->value))
                        selection[package_id].features[feature_id].values[std::string(key)] = std::move(*s);
                break;
            case StateSection::Resource:
                if (key == "package_id") {
                    if (auto s = parse_string_value(kv->value)) set_package(std::move(*s));
                } else if (key == "id") {
                    if (auto s = parse_string_value(kv->value)) {
                        resource_id = std::move(*s);
                        has_resource = true;
                        // The path stays empty until a "path" line follows; format_mod_state
                        // leaves out resources with an empty path.
                        if (has_package) selection[package_id].resources[resource_id];
                    }
                } else if (key == "path" && has_package && has_resource) {
                    if (auto s = parse_string_value(kv->value))
                        selection[package_id].resources[resource_id] = std::move(*s);
                }
                break;
        }
    }
};

}  // namespace

// Adds to what the selection already holds and does not clear it first. When the text sets the
// same field twice, the later line wins.
void read_mod_state_text(std::string_view text, ModSelection& selection) {
    StateReader reader{selection};
    LineSource src;
    src.text = text;
    std::string raw;
    bool too_long = false;
    while (next_text_line(src, raw, too_long)) {
        if (too_long) continue;
        // The reader compares table headers as whole lines, so comments and surrounding blanks
        // have to go first.
        const std::string_view line = trim_blank(strip_comment(raw));
        if (!line.empty()) reader.line(line);
    }
}

bool read_mod_state_file(const fs::path& path, ModSelection& selection) {
    std::vector<u8> bytes;
    // A failed read returns before any parsing, which leaves the selection untouched.
    if (!read_whole_file(platform::utf8_of_path(path), kMaxTomlFileSize, &bytes)) return false;
    read_mod_state_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), selection);
    return true;
}

// Writes the ids of each table ahead of its other keys, as StateReader needs. write_mod_state
// compares this text with the file byte for byte, so a change of layout makes the next start
// rewrite the file.
std::string format_mod_state(const ModSelection& selection) {
    std::string out = "format_version = 1\n";
    for (const auto& [id, pkg] : selection)
        out += "\n[[package]]\nid = " + quote_string(id) + "\nversion = " + quote_string(pkg.version) + "\n";
    for (const auto& [id, pkg] : selection) {
        for (const auto& [feature_id, feature] : pkg.features) {
            out += "\n[[feature]]\npackage_id = " + quote_string(id) + "\nid = " + quote_string(feature_id) +
                   "\nenabled = " + (feature.enabled ? "true" : "false") + "\n";
            if (!feature.values.empty()) {
                out += "\n[feature.values]\n";
                for (const auto& [key, value] : feature.values) out += key + " = " + quote_string(value) + "\n";
            }
        }
        for (const auto& [resource_id, path] : pkg.resources) {
            if (path.empty()) continue;
            out += "\n[[resource]]\npackage_id = " + quote_string(id) + "\nid = " + quote_string(resource_id) +
                   "\npath = " + quote_string(path) + "\n";
        }
    }
    return out;
}

// The message must not be null, as the failure branches write to it unchecked.
bool write_mod_state(const fs::path& root, const ModSelection& selection, std::string* message) {
    std::error_code ec;
    fs::create_directories(root, ec);  // a failure shows up when the file is created
    const std::string text = format_mod_state(selection);
    const std::string path = platform::utf8_of_path(root / "state.toml");
    // Most starts change nothing: the file (its time and its place on the
    // disk) stays as it is then.
    std::vector<u8> old;
    // The sizes are compared first because std::equal is given no end for the new text and would
    // read as far as the old file is long.
    if (read_whole_file(path, kMaxTomlFileSize, &old) && old.size() == text.size() &&
        std::equal(old.begin(), old.end(), reinterpret_cast<const u8*>(text.data())))
        return true;
    FileError error;
    if (replace_file_atomically(path, reinterpret_cast<const u8*>(text.data()), text.size(), &error)) return true;
    switch (error.step) {
        case FileStep::Create:
            *message = "cannot write mod state";
            break;
        case FileStep::Rename:
            *message = "cannot publish mod state: " + error.text;
            break;
        default:
            *message = "cannot finish writing mod state";
            break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Opening.

std::string mods_root_beside(std::string_view executable_path) {
    // The separator is kept: "/games/app" has its last slash at 6, so the first 7 characters plus
    // "mods" give "/games/mods". A bare file name gives the relative path "mods".
    const std::size_t cut = executable_path.find_last_of("/\\");
    if (cut == std::string_view::npos) return "mods";
    return std::string(executable_path.substr(0, cut + 1)) + "mods";
}

namespace {

// Expects packages/<id>/<version>/manifest.toml. Directories without a manifest file are passed
// over, but one manifest that fails to parse or does not match its directories fails the whole
// opening.
bool scan_packages(ModCatalog& cat, std::string* message) {
    const fs::path packages = cat.root / "packages";
    auto scan_failed = [&](const std::error_code& ec) {
        *message = "cannot scan mods directory: " + ec.message();
        return false;
    };
    // The error-code forms keep the iterators from throwing. An error ends the loop just as the
    // last entry does, so the code has to be tested after each loop to tell a failed scan from a
    // finished one.
    std::error_code ec;
    for (fs::directory_iterator outer(packages, ec), end; !ec && outer != end; outer.increment(ec)) {
        std::error_code kind_ec;
        if (!fs::is_directory(outer->path(), kind_ec)) continue;  // links followed; broken or looping links are skipped
        const std::string package_name = platform::utf8_of_path(outer->path().filename());
        std::error_code inner_ec;
        for (fs::directory_iterator inner(outer->path(), inner_ec); !inner_ec && inner != end;
             inner.increment(inner_ec)) {
            if (!fs::is_directory(inner->path(), kind_ec)) continue;
            const fs::path manifest = inner->path() / "manifest.toml";
            if (!fs::is_regular_file(manifest, kind_ec)) continue;
            std::optional<ModPackage> pkg = parse_mod_manifest(manifest, message);
            if (!pkg) return false;
            if (pkg->id != package_name || pkg->version != platform::utf8_of_path(inner->path().filename())) {
                *message = "package directory does not match manifest: " + platform::utf8_of_path(manifest);
                return false;
            }
            // The key is copied out first because the call below moves the package that holds it.
            const std::string version = pkg->version;
            cat.packages[pkg->id].insert_or_assign(version, std::move(*pkg));
        }
        if (inner_ec) return scan_failed(inner_ec);
    }
    if (ec) return scan_failed(ec);
    return true;
}

bool open_catalog(ModCatalog& cat, std::string* message) {
    const std::string_view game_id = cat.game_id, target_crc = cat.target_crc;
    const fs::path& root = cat.root;
    if (game_id.empty() || !is_crc_text(target_crc)) {
        *message = "invalid NES mod target identity";
        return false;
    }
    std::error_code ec;
    fs::create_directories(root / "packages", ec);
    if (ec) {
        *message = "cannot create mods directory: " + ec.message();
        return false;
    }
    // Packages are loaded before the state file, and both before the feature loop, which needs the
    // installed versions and the stored choices to settle what is enabled.
    if (!scan_packages(cat, message)) return false;

    const fs::path state = root / "state.toml";
    // With no state file the selection stays empty and the manifest defaults decide.
    const fs::file_status state_status = fs::symlink_status(state, ec);
    // Anything under the name (a dangling link too) must read as a regular
    // file; the file service refuses a pipe or device without waiting on it.
    if (state_status.type() != fs::file_type::not_found && !read_mod_state_file(state, cat.selection)) {
        *message = "cannot read mod state";
        return false;
    }

    // Features whose files are unavailable start switched off, and say so in
    // the state file written at the start.
    for (const auto& [id, versions] : cat.packages) {
        const ModPackage* pkg = selected_package_version(cat, id);
        // The pointer cannot be null here: scan_packages adds an id only together with a version,
        // so every package in the map has one.
        const PackageResourceIndex index = index_package_resources(*pkg);
        for (const ModFeature& feature : pkg->features) {
            if (!mod_feature_enabled(cat, *pkg, feature)) continue;
            if (!check_feature_resources(cat.selection, cat.root, *pkg, feature, true, nullptr, &index)) {
                FeatureSelection& entry = cat.selection[id].features[feature.id];
                entry.enabled = false;
                // Without this mark the next mod_feature_enabled call would put the manifest
                // default back and turn the feature on again.
                entry.is_explicit = true;
            }
        }
    }
    return true;
}

}  // namespace

bool open_mod_catalog(const fs::path& root, std::string_view game_id, std::string_view target_crc,
                      std::string* message) {
    std::string scratch;
    if (!message) message = &scratch;
    // Clears the old catalog before the arguments are copied, so none of them may refer into
    // g_mod_catalog. The started and plugins_run flags are reset with it.
    g_mod_catalog = {};
    ModCatalog cat;
    cat.root = root;
    cat.game_id = game_id;
    cat.target_crc = target_crc;
    if (!open_catalog(cat, message)) {
        g_mod_catalog.error = *message;  // the catalog stays closed
        return false;
    }
    cat.open = true;
    g_mod_catalog = std::move(cat);
    return true;
}

void close_mod_catalog() { g_mod_catalog = {}; }

static std::string cut_report(std::string text) {
    if (text.size() > 599) text.resize(599);
    return text;
}

std::string mod_catalog_open_report(const fs::path& root, const std::string& message) {
    return cut_report("cannot read the mod catalog " + platform::utf8_of_path(root) + ": " + message);
}

std::string mod_selection_start_report(const std::string& message) { return cut_report("mods: " + message); }

// ---------------------------------------------------------------------------
// The conflict pass.

ConflictPassResult run_mod_conflict_pass(ModCatalog& cat) {
    using Claim = std::pair<std::string, std::string>;  // package id, feature id
    // The pass carries on after a conflict, so one run reports the problems of all enabled
    // features. A conflict with no second party, such as a missing plugin, gets an empty claim as
    // its other side.
    ConflictPassResult result;
    std::map<std::string, Claim> group_claims;
    std::map<std::string, Claim> plugin_claims;
    auto add = [&](const Claim& self, const Claim& other, std::string key, std::string message) {
        result.conflicts.push_back({self.first, self.second, other.first, other.second, std::move(key),
                                    std::move(message)});
    };

    for (const auto& [id, versions] : cat.packages) {
        const ModPackage* pkg = selected_package_version(cat, id);
        const PackageResourceIndex index = index_package_resources(*pkg);
        const bool targets_game = std::any_of(pkg->targets.begin(), pkg->targets.end(), [&](const ModTarget& t) {
            return t.game_id == cat.game_id && t.rom_crc32 == cat.target_crc;
        });
        for (const ModFeature& feature : pkg->features) {
            if (!mod_feature_enabled(cat, *pkg, feature)) continue;
            const Claim self{pkg->id, feature.id};

            if (!check_feature_resources(cat.selection, cat.root, *pkg, feature, false, &result.conflicts, &index)) {
                result.ok = false;
                continue;
            }
            if (!targets_game) {
                add(self, {}, "target:" + cat.game_id, "This feature does not support the selected stock ROM.");
                result.ok = false;
                continue;
            }

            // The set merges the list with the single group, so a feature that names a group twice
            // does not conflict with itself.
            std::set<std::string> groups(feature.exclusive_groups.begin(), feature.exclusive_groups.end());
            if (feature.exclusive_group) groups.insert(*feature.exclusive_group);
            for (const std::string& group : groups) {
                // The first feature keeps the claim and later ones are paired with it alone. With
                // A, B and C in one group the list gets B-A, A-B, C-A and A-C, but no entry for B
                // with C.
                const auto [claim, claimed_now] = group_claims.try_emplace(group, self);
                if (claimed_now) continue;
                result.ok = false;
                const std::string key = "exclusive-group:" + group;
                const char* text = "Only one feature in this exclusive group may be enabled.";
                add(self, claim->second, key, text);
                add(claim->second, self, key, text);
            }

            for (const ModPluginUse& use : feature.plugins) {
                if (!use.when_option.empty()) {
                    // The player's stored value comes first, then the option's default, else the
                    // empty string. With when_value "fast", default "slow" and nothing stored, the
                    // plugin is skipped and makes no claim.
                    std::string value;
                    const auto& values = cat.selection[pkg->id].features[feature.id].values;
                    if (const auto v = values.find(use.when_option); v != values.end())
                        value = v->second;
                    else if (const auto o = index.options.find({feature.id, use.when_option}); o != index.options.end())
                        value = o->second->default_value;
                    if (value != use.when_value) continue;
                }
                const std::string key = "plugin:" + use.id;
                const TrustedPluginStart callback = find_trusted_plugin(use.id);
                if (!callback) {
                    add(self, {}, key, "The executable does not provide this trusted plugin.");
                    result.ok = false;
                    continue;
                }
                // Each plugin id yields one activation at most. The same feature listing a plugin
                // twice matches its own claim and is accepted without a second activation.
                const auto [claim, claimed_now] = plugin_claims.try_emplace(use.id, self);
                if (claimed_now) {
                    result.activations.push_back({use.id, pkg->id, feature.id, callback});
                } else if (claim->second != self) {
                    result.ok = false;
                    const char* text = "Two enabled features claim the same trusted plugin.";
                    add(self, claim->second, key, text);
                    add(claim->second, self, key, text);
                }
            }
        }
    }
    // Activations were collected in package order; sorting makes the callback order depend on the
    // plugin ids alone.
    std::stable_sort(result.activations.begin(), result.activations.end(),
                     [](const ModActivation& a, const ModActivation& b) { return a.plugin_id < b.plugin_id; });
    return result;
}

// ---------------------------------------------------------------------------
// Starting.

bool start_mod_selection(std::string* message) {
    std::string scratch;
    if (!message) message = &scratch;
    ModCatalog& cat = g_mod_catalog;
    if (!cat.open) return true;

    cat.last_pass = run_mod_conflict_pass(cat);
    const ConflictPassResult& pass = cat.last_pass;
    // Records the text in the catalog as well as for the caller. Since started is set only at the
    // very end, a failure on a freshly opened catalog keeps run_trusted_plugins from calling
    // anything.
    auto fail = [&](std::string text) {
        cat.error = text;
        *message = std::move(text);
        return false;
    };
    // A recorded conflict stops the start even if ok was left true.
    if (!pass.ok || !pass.conflicts.empty()) {
        for (const ModConflict& c : pass.conflicts)
            std::fprintf(stderr, "[Mods] %s/%s: %s (%s)\n", c.package_id.c_str(), c.feature_id.c_str(),
                         c.message.c_str(), c.key.c_str());
        return fail("Resolve the highlighted mod conflicts before Play.");
    }

    // Commit check: what the pass approved must still hold, with every needed
    // ROM file read and hashed again.
    std::set<std::pair<std::string, std::string>> checked;
    for (const ModActivation& a : pass.activations) {
        // A feature with several plugins has an activation for each; the set makes sure its ROM
        // files are hashed only once here.
        if (!checked.insert({a.package_id, a.feature_id}).second) continue;
        const ModPackage* pkg = selected_package_version(cat, a.package_id);
        if (!pkg) return fail("Committed plugin package is unavailable.");
        const ModFeature* feature = find_feature(*pkg, a.feature_id);
        if (!feature || !mod_feature_enabled(cat, *pkg, *feature))
            return fail("Committed plugin feature is unavailable.");
        for (const ModExternalRom& rom : pkg->external_roms) {
            if (rom.feature != feature->id) continue;
            const auto& resources = cat.selection[pkg->id].resources;
            const auto chosen = resources.find(rom.id);
            // An optional ROM may be left unchosen, but once a path is stored it must verify like
            // a required one.
            if (!rom.required && (chosen == resources.end() || chosen->second.empty())) continue;
            const VerificationResult v = verify_external_rom(cat.selection, cat.root, *pkg, rom, true);
            if (!v.verified) return fail(rom.label + ": " + v.status);
        }
    }

    std::string write_message;
    // The selection is saved before anything is committed, so a failed write leaves the plugins
    // unstarted.
    if (!write_mod_state(cat.root, cat.selection, &write_message)) return fail(std::move(write_message));

    cat.committed = pass.activations;
    cat.error.clear();
    cat.started = true;
    return true;
}

void run_trusted_plugins() {
    ModCatalog& cat = g_mod_catalog;
    if (!cat.started || cat.plugins_run) return;
    // Set before the loop, so a callback that calls this function again returns at once. A
    // callback must not open or close the catalog, as that would replace the list being walked.
    cat.plugins_run = true;
    for (const ModActivation& a : cat.committed)
        if (a.callback) a.callback();
}
