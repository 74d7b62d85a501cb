// Checks of the files a mod feature needs but does not ship (external ROM
// files the player chooses, identified by the SHA-1 of their normalized bytes)
// and of the HD pack files it does ship (present, ordinary, reached without
// links).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mods/manifest.h"
#include "mods/selection.h"

struct VerificationResult {
    bool verified = false;
    std::string status;
};

// Verifies the file chosen for rom in the selection. Chosen paths are relative
// to the mods root and must stay inside it. Without force a result cached in
// this process is reused while the path, size and last-write time are the same.
VerificationResult verify_external_rom(const ModSelection& selection, const std::filesystem::path& mods_root,
                                       const ModPackage& package, const ModExternalRom& rom, bool force);

// The full path of an asset inside the package's version directory, refusing
// paths that are not relative and any link on the way.
bool resolve_hd_asset(const ModPackage& package, std::string_view asset, std::filesystem::path* out,
                      std::string* message);

// A package's HD packs, external ROMs and options by the feature they belong
// to, built once per package so that going through every feature stays
// linear in the size of the manifest.
struct PackageResourceIndex {
    std::map<std::string_view, std::vector<const ModHdPack*>> hd_packs;
    std::map<std::string_view, std::vector<const ModExternalRom*>> external_roms;
    // (feature, option id) -> option; the first of a repeated pair, as find_option.
    std::map<std::pair<std::string_view, std::string_view>, const ModOption*> options;
};
// The index refers into the package, which must outlive it unchanged.
PackageResourceIndex index_package_resources(const ModPackage& package);

// True when every HD pack and every needed external ROM of the feature passes.
// With a conflict list, each failure adds a conflict. With an index of the
// package, only the feature's own resources are visited.
bool check_feature_resources(const ModSelection& selection, const std::filesystem::path& mods_root,
                             const ModPackage& package, const ModFeature& feature, bool force,
                             std::vector<ModConflict>* conflicts, const PackageResourceIndex* index = nullptr);

// Forgets every cached verification (the cache never outlives the process).
void clear_verification_cache();

// SHA-1 of bytes as 40 lowercase hexadecimal digits.
std::string sha1_hex(const void* data, std::size_t length);
