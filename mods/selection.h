// The player's mod selection (what the state file keeps) and the conflict
// record that the resource checks and the conflict pass report.
#pragma once

#include <map>
#include <string>

struct FeatureSelection {
    bool enabled = false;
    // The enabled value came from the state file or was set by the program,
    // rather than being the feature's default.
    bool is_explicit = false;
    std::map<std::string, std::string> values;  // option id -> value text
};

struct PackageSelection {
    std::string version;  // may be empty
    std::map<std::string, FeatureSelection> features;
    std::map<std::string, std::string> resources;  // resource id -> chosen path, empty when none
};

// Keyed by package id. Entries of packages, features and resources that are
// not installed stay and are written back. std::map over std::string orders
// keys byte by byte, which is the order the state file is written in.
using ModSelection = std::map<std::string, PackageSelection>;

struct ModConflict {
    std::string package_id;
    std::string feature_id;
    std::string other_package_id;
    std::string other_feature_id;
    std::string key;
    std::string message;
};
