// The achievement table as the game module holds it: rows of up to eight
// conditions on bytes of CPU RAM or work RAM, and the keys of the record
// file's hash. The shell's achievement engine evaluates and stores them; the
// game module only declares them, so these records live with the game.
#pragma once

#include <cstddef>

#include "base/types.h"

struct AchievementCondition {
    u16 address;
    u8 mask;
    u8 type;  // 0 ==, 1 !=, 2 >=, 3 <=, 4 >, 5 <, 6 == latched, 7 inventory, 8 inventory latched
    u8 value;
};

enum AchievementRarity : u8 { kRarityCommon = 0, kRarityRare = 1, kRarityEpic = 2, kRarityLegendary = 3 };

constexpr int kAchievementMaxConditions = 8;
constexpr u8 kAchievementMaxType = 8;
constexpr u8 kAchievementMaxRarity = kRarityLegendary;

// The game's table is exactly this large; cyc-game-module-gen refuses
// game.toml otherwise.
constexpr size_t kAchievementRowCount = 47;
constexpr int kAchievementTotalPoints = 600;

// Longest texts the popup and the list page are laid out for.
constexpr size_t kAchievementTitleMax = 32;
constexpr size_t kAchievementDescriptionMax = 80;

struct AchievementRow {
    const char* id;
    const char* title;
    const char* description;
    u8 points;
    u8 condition_count;  // 0: never evaluated
    AchievementCondition conditions[kAchievementMaxConditions];
    u8 hidden;
    u8 rarity;
    // The one row whose popup is centred on the picture wherever the play
    // area is (the finale's: the bell scene is the whole picture).
    u8 popup_centred;
};

// The keyed hash's lane initialisation values and the keystream multiplier
// (game-module values; reading and writing must agree).
struct AchievementKeys {
    u64 lanes[4];
    u64 multiplier;  // odd
};
