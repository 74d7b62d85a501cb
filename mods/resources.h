// Checks of the files a mod feature needs but does not ship (external ROM
// files the player chooses, identified by the SHA-1 of their normalized bytes)
// and of the HD pack files it does ship (present, ordinary, reached without
// links).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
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

// True when every HD pack and every needed external ROM of the feature passes.
// With a conflict list, each failure adds a conflict.
bool check_feature_resources(const ModSelection& selection, const std::filesystem::path& mods_root,
                             const ModPackage& package, const ModFeature& feature, bool force,
                             std::vector<ModConflict>* conflicts);

// Forgets every cached verification (the cache never outlives the process).
void clear_verification_cache();

// SHA-1 of bytes as 40 lowercase hexadecimal digits.
std::string sha1_hex(const void* data, std::size_t length);
