// Fuzzes the manifest reader: any bytes give a package record or one message,
// never a crash, and an accepted record satisfies what validation promises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mods/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string message;
    const std::optional<ModPackage> pkg = parse_mod_manifest_text(text, &message);
    if (!pkg) {
        if (message.empty()) __builtin_trap();
        return 0;
    }
    if (pkg->format_version != 1 || !is_mod_identifier(pkg->id) || pkg->features.empty() || pkg->targets.empty())
        __builtin_trap();
    for (const ModFeature& f : pkg->features) {
        if (!is_mod_identifier(f.id)) __builtin_trap();
        for (const ModPluginUse& use : f.plugins)
            if (!is_mod_identifier(use.id) || use.when_option.empty() != use.when_value.empty()) __builtin_trap();
    }
    for (const ModOption& o : pkg->options)
        if (!check_option_value(o, o.default_value).empty()) __builtin_trap();
    for (const ModHdPack& h : pkg->hd_packs)
        if (!is_relative_asset_path(h.directory)) __builtin_trap();
    return 0;
}
