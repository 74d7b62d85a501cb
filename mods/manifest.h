// Mod package manifests ("manifest.toml"): the records one package version
// declares, the reader of the manifest text and the validation a package must
// pass before it may enter the mod catalog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ModTarget {
    std::string game_id;
    std::string rom_crc32;
};

// A trusted plugin that a feature switches on, optionally only while one of
// the feature's options holds a given value.
struct ModPluginUse {
    std::string id;
    std::string when_option;
    std::string when_value;
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string description;
    std::string group = "General";
    std::optional<std::string> exclusive_group;
    std::vector<std::string> exclusive_groups;
    bool default_enabled = false;
    bool experimental = false;
    bool camera_controls = false;
    std::vector<ModPluginUse> plugins;
};

struct ModChoice {
    std::string value;
    std::string label;
};

enum class ModOptionType { Boolean, Choice, Integer };

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    ModOptionType type = ModOptionType::Boolean;
    std::string default_value = "false";  // held as text whatever its form
    std::int64_t min = 0;
    std::int64_t max = 1;
    std::int64_t step = 1;
    std::vector<ModChoice> choices;
};

struct ModExternalRom {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string format;  // "raw", "n64" or "nes"
    std::string identity;
    std::vector<std::string> normalized_sha1;
    std::int64_t size = 0;
    bool required = false;
};

struct ModHdPack {
    std::string feature;
    std::string directory;
    std::optional<std::string> patch;
    std::optional<std::string> patched_rom_crc32;
};

// One installed version of a package. dir is its version directory, to which
// every asset path is relative (set by the catalog; empty for parsed text).
struct ModPackage {
    std::int64_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::string description;
    std::string license;
    std::string resolver;
    std::string save_compatibility;
    std::vector<ModTarget> targets;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModExternalRom> external_roms;
    std::vector<ModHdPack> hd_packs;
    std::filesystem::path dir;
};

// The trusted plugin every feature with an HD pack switches on.
inline constexpr std::string_view kHdPackPlugin = "hexloom.hd-pack";

// Reads and validates a manifest file. On failure returns nothing and sets
// message to the one text that names the first problem.
std::optional<ModPackage> parse_mod_manifest(const std::filesystem::path& path, std::string* message);
// The same for manifest text held in memory.
std::optional<ModPackage> parse_mod_manifest_text(std::string_view text, std::string* message);

// Syntax rules of identifiers and paths.
bool is_mod_identifier(std::string_view text);
bool is_crc_text(std::string_view text);
bool is_sha1_text(std::string_view text);
bool is_relative_asset_path(std::string_view text);

// Whether value is allowed for the option: empty when it is, else the message
// ("<label> must be true or false", "<label> has an unknown choice",
// "<label> is outside its allowed range").
std::string check_option_value(const ModOption& option, std::string_view value);

const ModFeature* find_feature(const ModPackage& package, std::string_view feature_id);
const ModOption* find_option(const ModPackage& package, std::string_view feature_id,
                             std::string_view option_id);
