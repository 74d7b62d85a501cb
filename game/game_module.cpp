/*
 * Hands out the build-time tables of the generated include through accessors, and turns a code
 * signature's offset into a position in PRG data of a given size.
 */
#include "game/game_module.h"

#include <cstring>

#include "game/achievement_table.h"

// kGameModule, kGameFacts and their tables, generated from game/game.toml.
#include "game/game_module_data.inc"

const GameModule& game_module() { return kGameModule; }

const HookSite* game_hook_site(const char* name) {
    for (size_t i = 0; i < kGameModule.hook_site_count; ++i) {
        const HookSite& s = kGameModule.hook_sites[i];
        // Sites declared without a name carry a null pointer, which strcmp must not receive.
        if (s.name && std::strcmp(s.name, name) == 0) return &s;
    }
    return nullptr;
}

const GameSplash& game_splash() { return kGameSplash; }

bool signature_offset(const CodeSignature& signature, size_t prg_size, size_t* offset) {
    size_t length = sizeof signature.bytes;
    if (signature.from_end) {
        if (signature.offset > prg_size) return false;
        *offset = prg_size - signature.offset;
    } else {
        *offset = signature.offset;
    }
    // The first test keeps the subtraction from wrapping; with 100 bytes of PRG data, offset 84
    // just fits the 16 signature bytes.
    return *offset <= prg_size && prg_size - *offset >= length;
}

const GameFacts& game_facts() { return kGameFacts; }

const AchievementRow* game_achievements(size_t* count) {
    *count = sizeof kGameAchievements / sizeof kGameAchievements[0];
    return kGameAchievements;
}

const AchievementKeys& game_achievement_keys() { return kGameAchievementKeys; }
