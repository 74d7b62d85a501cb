/*
 * Turns manifest text into a validated ModPackage, or into one message naming the first problem.
 * parse_lines reads line by line: a section header makes open_section append an empty record, and
 * the key lines after it are stored by assign in the newest record of that section. Plugin records
 * are held back in the Parser and joined to their feature by attach_plugin once they are complete.
 * Checks that span records wait for validate, which runs after the last line. The two public parse
 * functions differ only in where the text comes from and in whether dir is set.
 */
#include "mods/manifest.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/file_io.h"
#include "base/platform.h"
#include "base/toml_subset.h"

// Accepts 1 to 96 characters from a-z, 0-9, '.', '_' and '-', with no dot at either end.
// "my-mod.hd" passes; ".hidden", "Mod" and the empty text do not.
bool is_mod_identifier(std::string_view text) {
    if (text.empty() || text.size() > 96 || text.front() == '.' || text.back() == '.') return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

// Upper case is refused, so equal checksums have equal text and can be compared as plain strings.
// The digest built in mods/resources.cpp is lower case for the same comparison.
static bool is_lower_hex(std::string_view text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool is_crc_text(std::string_view text) { return is_lower_hex(text, 8); }
bool is_sha1_text(std::string_view text) { return is_lower_hex(text, 40); }

bool is_relative_asset_path(std::string_view text) {
    if (text.empty() || text.front() == '/') return false;
    // A colon would allow a drive prefix and a backslash would act as a second separator on
    // Windows. Refusing both leaves '/' as the one separator that the loop below has to split on.
    if (text.find(':') != std::string_view::npos || text.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        // With no further slash the count is npos, which makes substr take the rest of the text.
        // "gfx/../x" gives "gfx" and then "..", where it is refused, while a name such as "a..b"
        // passes because whole components are compared. Empty components, as in "a//b", pass too;
        // resolve_hd_asset skips them.
        const std::string_view part = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// One rule serves both the option's default and the when_value of plugin conditions, so validate
// calls it for each. An empty result means the value is allowed.
std::string check_option_value(const ModOption& option, std::string_view value) {
    switch (option.type) {
        case ModOptionType::Boolean:
            if (value == "true" || value == "false") return {};
            return option.label + " must be true or false";
        case ModOptionType::Choice:
            for (const ModChoice& c : option.choices)
                if (c.value == value) return {};
            return option.label + " has an unknown choice";
        case ModOptionType::Integer: {
            // A whole decimal number: digits with an optional sign.
            const std::optional<std::int64_t> v = parse_integer_value(value);
            // The step test comes before the remainder below, which would otherwise divide by
            // zero. A step of zero or less therefore allows no value at all.
            if (v && option.step > 0 && *v >= option.min && *v <= option.max) {
                // Allowed values are counted from min, not from zero: min -3 and step 5 allow -3,
                // 2 and 7, since 7 - (-3) = 10 leaves no remainder. The subtraction is done in 128
                // bits because the distance between two 64-bit values can exceed 64 bits, for
                // example from the lowest value to 1.
                const __int128 offset = static_cast<__int128>(*v) - option.min;
                if (offset % option.step == 0) return {};
            }
            return option.label + " is outside its allowed range";
        }
    }
    // Reached only when type holds none of the three enumerators, since each case returns.
    return option.label + " is outside its allowed range";
}

// The pointer refers into package.features, so it is good only while that vector is neither
// changed nor destroyed. Null means that no feature has the id.
const ModFeature* find_feature(const ModPackage& package, std::string_view feature_id) {
    for (const ModFeature& f : package.features)
        if (f.id == feature_id) return &f;
    return nullptr;
}

// An option is named by its feature and its id together, so two features may each have an option
// with the same id. The pointer has the same lifetime limit as that of find_feature.
const ModOption* find_option(const ModPackage& package, std::string_view feature_id, std::string_view option_id) {
    for (const ModOption& o : package.options)
        if (o.feature == feature_id && o.id == option_id) return &o;
    return nullptr;
}

namespace {

// Package is the starting state and no header leads back to it, so the package's own keys must
// stand before the first section header.
enum class Section { Package, Target, Feature, Option, Choice, Plugin, ExternalRom, HdPack };

// State carried from line to line. For every section but Package and Plugin, the record being
// filled is the last element of its vector in pkg.
struct Parser {
    ModPackage pkg;
    Section section = Section::Package;
    ModPluginUse plugin;        // the [[plugin]] record being read
    std::string plugin_feature;
    std::string message;
    // Features by id, filled up to `indexed` as plugins look them up (a
    // later feature of the same id wins, as in a scan from the front).
    std::unordered_map<std::string, std::size_t> feature_index;
    // Number of features already entered in feature_index. It only grows, so each feature is
    // indexed once however many plugin records follow.
    std::size_t indexed = 0;
};

// Assigns value to a field of the given form; false when the form differs.
bool set_string(std::string& field, std::string_view value) {
    // The value is parsed into a temporary first, so a value of the wrong form leaves the field as
    // it was. The other setters work the same way.
    std::optional<std::string> s = parse_string_value(value);
    if (!s) return false;
    field = std::move(*s);
    return true;
}

// Keeps an absent key apart from an empty string: without the key the field stays unset, while
// exclusive_group = "" sets it to empty text, which validate then refuses as an identifier.
bool set_optional_string(std::optional<std::string>& field, std::string_view value) {
    std::optional<std::string> s = parse_string_value(value);
    if (!s) return false;
    field = std::move(*s);
    return true;
}

bool set_integer(std::int64_t& field, std::string_view value) {
    const std::optional<std::int64_t> v = parse_integer_value(value);
    if (!v) return false;
    field = *v;
    return true;
}

bool set_boolean(bool& field, std::string_view value) {
    const std::optional<bool> v = parse_boolean_value(value);
    if (!v) return false;
    field = *v;
    return true;
}

bool set_string_list(std::vector<std::string>& field, std::string_view value) {
    std::optional<std::vector<std::string>> v = parse_string_list_value(value);
    if (!v) return false;
    field = std::move(*v);
    return true;
}

// Returns false both for an unknown key and for a value of the wrong form; parse_lines reports the
// two with the same message. A repeated key overwrites the earlier value. The other assign
// functions follow the same rules.
bool assign_package(ModPackage& p, std::string_view key, std::string_view value) {
    if (key == "format_version") return set_integer(p.format_version, value);
    if (key == "id") return set_string(p.id, value);
    if (key == "version") return set_string(p.version, value);
    if (key == "name") return set_string(p.name, value);
    if (key == "author") return set_string(p.author, value);
    if (key == "description") return set_string(p.description, value);
    if (key == "license") return set_string(p.license, value);
    if (key == "save_compatibility") return set_string(p.save_compatibility, value);
    if (key == "resolver") {
        // Only declarative combination of features exists.
        std::optional<std::string> s = parse_string_value(value);
        if (!s || *s != "declarative") return false;
        p.resolver = std::move(*s);
        return true;
    }
    return false;
}

bool assign_feature(ModFeature& f, std::string_view key, std::string_view value) {
    if (key == "id") return set_string(f.id, value);
    if (key == "name") return set_string(f.name, value);
    if (key == "description") return set_string(f.description, value);
    if (key == "group") return set_string(f.group, value);
    if (key == "exclusive_group") return set_optional_string(f.exclusive_group, value);
    if (key == "exclusive_groups") return set_string_list(f.exclusive_groups, value);
    if (key == "default_enabled") return set_boolean(f.default_enabled, value);
    if (key == "experimental") return set_boolean(f.experimental, value);
    if (key == "camera_controls") return set_boolean(f.camera_controls, value);
    return false;
}

// Stores the fields without comparing them, because keys may come in any order: default may be
// read before type, min or choices. Whether they fit together is decided in validate_options.
bool assign_option(ModOption& o, std::string_view key, std::string_view value) {
    if (key == "feature") return set_string(o.feature, value);
    if (key == "id") return set_string(o.id, value);
    if (key == "label") return set_string(o.label, value);
    if (key == "description") return set_string(o.description, value);
    if (key == "group") return set_string(o.group, value);
    if (key == "min") return set_integer(o.min, value);
    if (key == "max") return set_integer(o.max, value);
    if (key == "step") return set_integer(o.step, value);
    if (key == "type") {
        const std::optional<std::string> s = parse_string_value(value);
        if (!s) return false;
        if (*s == "boolean")
            o.type = ModOptionType::Boolean;
        else if (*s == "choice")
            o.type = ModOptionType::Choice;
        else if (*s == "integer")
            o.type = ModOptionType::Integer;
        else
            return false;
        return true;
    }
    // The forms are tried in turn and reduced to text, so default = true and default = "true"
    // store the same value. An integer is written out again from its parsed number, so +5 is held
    // as "5".
    if (key == "default") {
        // A string, an integer or a boolean, all held as text.
        if (std::optional<std::string> s = parse_string_value(value)) {
            o.default_value = std::move(*s);
        } else if (const std::optional<std::int64_t> i = parse_integer_value(value)) {
            o.default_value = std::to_string(*i);
        } else if (const std::optional<bool> b = parse_boolean_value(value)) {
            o.default_value = *b ? "true" : "false";
        } else {
            return false;
        }
        return true;
    }
    return false;
}

bool assign_external_rom(ModExternalRom& r, std::string_view key, std::string_view value) {
    if (key == "feature") return set_string(r.feature, value);
    if (key == "id") return set_string(r.id, value);
    if (key == "label") return set_string(r.label, value);
    if (key == "description") return set_string(r.description, value);
    if (key == "format") return set_string(r.format, value);
    if (key == "identity") return set_string(r.identity, value);
    if (key == "size") return set_integer(r.size, value);
    if (key == "required") return set_boolean(r.required, value);
    // One hash may be given as a plain string or several as a list. Both end as a list, so later
    // code handles one shape.
    if (key == "normalized_sha1") {
        if (std::optional<std::string> s = parse_string_value(value)) {
            r.normalized_sha1 = {std::move(*s)};
            return true;
        }
        return set_string_list(r.normalized_sha1, value);
    }
    return false;
}

bool assign_hd_pack(ModHdPack& h, std::string_view key, std::string_view value) {
    if (key == "feature") return set_string(h.feature, value);
    if (key == "directory") return set_string(h.directory, value);
    if (key == "patch") return set_optional_string(h.patch, value);
    if (key == "patched_rom_crc32") return set_optional_string(h.patched_rom_crc32, value);
    return false;
}

// Each back() call relies on open_section having appended a record before it switched p.section.
// Changing the section without adding a record would break that.
bool assign(Parser& p, std::string_view key, std::string_view value) {
    ModPackage& pkg = p.pkg;
    switch (p.section) {
        case Section::Package: return assign_package(pkg, key, value);
        case Section::Target:
            if (key == "game_id") return set_string(pkg.targets.back().game_id, value);
            if (key == "rom_crc32") return set_string(pkg.targets.back().rom_crc32, value);
            return false;
        case Section::Feature: return assign_feature(pkg.features.back(), key, value);
        case Section::Option: return assign_option(pkg.options.back(), key, value);
        case Section::Choice: {
            ModChoice& c = pkg.options.back().choices.back();
            if (key == "value") return set_string(c.value, value);
            if (key == "label") return set_string(c.label, value);
            return false;
        }
        // These keys go to the Parser and not to pkg, because the feature key that says where the
        // plugin belongs may come after the others.
        case Section::Plugin:
            if (key == "feature") return set_string(p.plugin_feature, value);
            if (key == "id") return set_string(p.plugin.id, value);
            if (key == "when_option") return set_string(p.plugin.when_option, value);
            if (key == "when_value") return set_string(p.plugin.when_value, value);
            return false;
        case Section::ExternalRom: return assign_external_rom(pkg.external_roms.back(), key, value);
        case Section::HdPack: return assign_hd_pack(pkg.hd_packs.back(), key, value);
    }
    return false;
}

// Validates the [[plugin]] record just read and adds it to its feature.
bool attach_plugin(Parser& p) {
    // The pending record is taken out and reset before any check, so a later [[plugin]] cannot
    // inherit a condition from this one.
    ModPluginUse use = std::move(p.plugin);
    const std::string feature_id = std::move(p.plugin_feature);
    p.plugin = {};
    p.plugin_feature.clear();
    // A plugin section in which nothing was set is dropped without an error.
    if (feature_id.empty() && use.id.empty() && use.when_option.empty() && use.when_value.empty()) return true;
    // Every feature before this plugin record is complete: index the new ones.
    for (; p.indexed < p.pkg.features.size(); ++p.indexed) p.feature_index[p.pkg.features[p.indexed].id] = p.indexed;
    const auto found = p.feature_index.find(feature_id);
    ModFeature* feature = found == p.feature_index.end() ? nullptr : &p.pkg.features[found->second];
    if (!feature || !is_mod_identifier(use.id)) {
        p.message = "plugin has an invalid feature or id";
        return false;
    }
    // The two are unequal when exactly one is empty. Both empty means the plugin has no condition.
    if (use.when_option.empty() != use.when_value.empty()) {
        p.message = "plugin condition requires both when_option and when_value";
        return false;
    }
    feature->plugins.push_back(std::move(use));
    return true;
}

// Appends the new record and then makes its section current. A pending plugin must be attached
// before this call, because p.section is overwritten here.
bool open_section(Parser& p, std::string_view name) {
    ModPackage& pkg = p.pkg;
    if (name == "target") {
        pkg.targets.emplace_back();
        p.section = Section::Target;
    } else if (name == "feature") {
        pkg.features.emplace_back();
        p.section = Section::Feature;
    } else if (name == "option") {
        pkg.options.emplace_back();
        p.section = Section::Option;
    } else if (name == "option.choice") {
        if (pkg.options.empty()) {
            p.message = "option.choice appears before option";
            return false;
        }
        // The choice joins the latest option, even when sections of other kinds stand between the
        // two.
        pkg.options.back().choices.emplace_back();
        p.section = Section::Choice;
    } else if (name == "plugin") {
        // Nothing is appended here: the record is gathered in p.plugin and reaches its feature
        // through attach_plugin.
        p.section = Section::Plugin;
    } else if (name == "external_rom") {
        pkg.external_roms.emplace_back();
        p.section = Section::ExternalRom;
    } else if (name == "hd_pack") {
        pkg.hd_packs.emplace_back();
        p.section = Section::HdPack;
    } else {
        p.message = "unsupported manifest section [[" + std::string(name) + "]]";
        return false;
    }
    return true;
}

// Lookups of a package's features and options by id, built once per
// validation: a manifest may declare tens of thousands of them.
struct PackageIndex {
    // Keys are views of the ids inside the package and values are positions in pkg.features. The
    // package must outlive the index, and neither the ids nor the vectors holding them may change
    // while it is in use.
    std::unordered_map<std::string_view, std::size_t> features;
    std::map<std::pair<std::string_view, std::string_view>, const ModOption*> options;  // (feature, id)

    bool has_feature(std::string_view id) const { return features.count(id) != 0; }
};

// Needs index.features complete and fills index.options, which validate then uses to resolve
// plugin conditions.
bool validate_options(ModPackage& pkg, PackageIndex& index, std::string* message) {
    for (const ModOption& o : pkg.options) {
        // The insertion stands last, so only an option that passed the other tests is entered. Its
        // second member is false when the same feature already has an option with this id.
        const bool ok = index.has_feature(o.feature) && is_mod_identifier(o.id) && !o.label.empty() &&
                        index.options.emplace(std::make_pair(std::string_view(o.feature), std::string_view(o.id)), &o)
                            .second;
        if (!ok) {
            *message = "manifest has an invalid option";
            return false;
        }
        if (o.type == ModOptionType::Choice) {
            bool valid = !o.choices.empty();
            for (const ModChoice& c : o.choices)
                if (c.value.empty() || c.label.empty()) valid = false;
            if (!valid) {
                *message = "choice option has no valid choices";
                return false;
            }
        }
        // The default must obey the option's own rule. An integer option without a default keeps
        // the initial "false" and is refused here, as is one with step 0 or with min above max,
        // since no value can satisfy those.
        std::string value_message = check_option_value(o, o.default_value);
        if (!value_message.empty()) {
            *message = std::move(value_message);
            return false;
        }
    }
    return true;
}

// Runs its checks in order of dependence: features first, then options that name features, then
// plugin conditions that name options, then ROMs and HD packs. The first failure sets the message
// and ends the run.
bool validate(ModPackage& pkg, std::string* message) {
    // format_version starts at 0, so a manifest that leaves the key out fails here as well.
    if (pkg.format_version != 1 || !is_mod_identifier(pkg.id) || pkg.version.empty() || pkg.name.empty() ||
        pkg.targets.empty() || pkg.features.empty()) {
        *message = "manifest is missing required package fields";
        return false;
    }
    for (const ModTarget& t : pkg.targets) {
        if (t.game_id.empty() || !is_crc_text(t.rom_crc32)) {
            *message = "manifest has an invalid target";
            return false;
        }
    }
    PackageIndex index;
    for (std::size_t i = 0; i < pkg.features.size(); ++i) {
        const ModFeature& f = pkg.features[i];
        bool ok = is_mod_identifier(f.id) && !f.name.empty() &&
                  (!f.exclusive_group || is_mod_identifier(*f.exclusive_group));
        for (const std::string& g : f.exclusive_groups)
            if (!is_mod_identifier(g)) ok = false;
        // Insertion is tried only for a well-formed feature and fails when the id is taken, so a
        // single test covers both parts of the message.
        if (!ok || !index.features.emplace(f.id, i).second) {
            *message = "manifest has an invalid or duplicate feature";
            return false;
        }
    }
    if (!validate_options(pkg, index, message)) return false;
    for (const ModFeature& f : pkg.features) {
        for (const ModPluginUse& use : f.plugins) {
            if (use.when_option.empty()) continue;
            // The lookup uses the feature's own id, so a plugin condition can refer only to an
            // option of the same feature. It waits until now because options may stand after the
            // plugin in the manifest.
            const auto o = index.options.find({f.id, use.when_option});
            if (o == index.options.end()) {
                *message = "plugin condition references unknown option '" + use.when_option + "'";
                return false;
            }
            // A condition on a value the option could not take is refused: when_value "yes" on a
            // boolean option gives "<label> must be true or false".
            std::string value_message = check_option_value(*o->second, use.when_value);
            if (!value_message.empty()) {
                *message = std::move(value_message);
                return false;
            }
        }
    }
    // ROM ids must be unique in the whole package, not just in one feature, because the player's
    // chosen files are looked up by ROM id alone.
    std::set<std::string_view> rom_ids;
    for (const ModExternalRom& r : pkg.external_roms) {
        bool ok = index.has_feature(r.feature) && is_mod_identifier(r.id) && !r.label.empty() &&
                  !r.identity.empty() && (r.format == "raw" || r.format == "n64" || r.format == "nes") &&
                  r.size > 0 && !r.normalized_sha1.empty() && rom_ids.insert(r.id).second;
        // Starts afresh for each ROM: a hash may not repeat within one list, but two ROMs may
        // share one.
        std::set<std::string_view> seen;
        for (const std::string& s : r.normalized_sha1)
            if (!is_sha1_text(s) || !seen.insert(s).second) ok = false;
        if (!ok) {
            *message = "manifest has an invalid external ROM resource";
            return false;
        }
    }
    // Holds the features that already have a pack. Allowing one pack per feature also means that
    // the loop at the end adds the HD pack plugin once to each.
    std::set<std::string_view> packed_features;
    for (const ModHdPack& h : pkg.hd_packs) {
        bool ok = index.has_feature(h.feature) && is_relative_asset_path(h.directory);
        // The patch and the checksum of the patched ROM go together: both must be present and well
        // formed, or both absent.
        if (h.patch)
            ok = ok && is_relative_asset_path(*h.patch) && h.patched_rom_crc32 && is_crc_text(*h.patched_rom_crc32);
        else
            ok = ok && !h.patched_rom_crc32;
        if (!ok || !packed_features.insert(h.feature).second) {
            *message = "manifest has an invalid HD pack descriptor";
            return false;
        }
    }
    // Only after the checks: adding plugins moves no feature, but the index
    // holds views of the features' ids.
    for (const ModHdPack& h : pkg.hd_packs)
        pkg.features[index.features.at(h.feature)].plugins.push_back({std::string(kHdPackPlugin), {}, {}});
    return true;
}

// On failure the partly filled package is dropped with the Parser, so the caller gets either a
// validated package or none. message must not be null here; the public functions see to that.
std::optional<ModPackage> parse_lines(LineSource& src, std::string* message) {
    Parser p;
    std::string raw;
    bool too_long = false;
    while (next_text_line(src, raw, too_long)) {
        const int line_number = src.line_number;
        if (too_long) {
            *message = "invalid manifest line " + std::to_string(line_number);
            return std::nullopt;
        }
        // The comment is cut off before trimming, so a line holding only a comment becomes empty
        // and is skipped.
        const std::string_view line = trim_blank(strip_comment(raw));
        if (line.empty()) continue;
        if (const std::optional<std::string_view> name = section_header_name(line)) {
            // A header is what ends a plugin record, so the pending one is checked and attached
            // before open_section replaces the section.
            if (p.section == Section::Plugin && !attach_plugin(p)) {
                *message = std::move(p.message);
                return std::nullopt;
            }
            if (!open_section(p, *name)) {
                *message = std::move(p.message);
                return std::nullopt;
            }
            continue;
        }
        const std::optional<KeyValue> kv = split_key_value(line);
        if (!kv) {
            *message = "invalid manifest line " + std::to_string(line_number);
            return std::nullopt;
        }
        if (!assign(p, kv->key, kv->value)) {
            *message = "invalid or unsupported manifest field '" + std::string(kv->key) + "' on line " +
                       std::to_string(line_number);
            return std::nullopt;
        }
    }
    // No header follows the last record, so a plugin at the end of the text is attached here.
    // Without this step it would be lost.
    if (p.section == Section::Plugin && !attach_plugin(p)) {
        *message = std::move(p.message);
        return std::nullopt;
    }
    if (!validate(p.pkg, message)) return std::nullopt;
    // A member of a local object is not moved on return by itself, so std::move is needed to avoid
    // copying all the records.
    return std::move(p.pkg);
}

}  // namespace

std::optional<ModPackage> parse_mod_manifest(const std::filesystem::path& path, std::string* message) {
    std::string scratch;
    // The code below writes to message without testing it, so a caller that passes null gets a
    // throwaway string.
    if (!message) message = &scratch;
    const std::string path_text = platform::utf8_of_path(path);
    std::vector<u8> bytes;
    if (!read_whole_file(platform::utf8_of_path(path), kMaxTomlFileSize, &bytes)) {
        *message = "cannot open manifest: " + path_text;
        return std::nullopt;
    }
    LineSource src;
    // The source only views the bytes, so the vector must live until parse_lines returns. The
    // package holds its own copies of the strings.
    src.text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::optional<ModPackage> pkg = parse_lines(src, message);
    // Asset paths start from the folder of the manifest: "mods/a/1.0/manifest.toml" gives
    // "mods/a/1.0".
    if (pkg) pkg->dir = path.parent_path();
    return pkg;
}

// With no file behind the text, dir stays empty; a caller that wants to resolve assets has to set
// it.
std::optional<ModPackage> parse_mod_manifest_text(std::string_view text, std::string* message) {
    std::string scratch;
    if (!message) message = &scratch;
    LineSource src;
    src.text = text;
    return parse_lines(src, message);
}
