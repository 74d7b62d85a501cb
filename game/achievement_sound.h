// The achievement chime of the game module: 87424 samples of 16-bit mono at
// 48000 Hz, synthesised on first use from a short table of bell strikes so
// that the module carries a few numbers instead of the samples.
#pragma once

#include <cstddef>
#include <vector>

#include "base/types.h"

constexpr size_t kAchievementSoundSamples = 87424;
constexpr int kAchievementSoundRate = 48000;

const std::vector<i16>& game_achievement_sound();
