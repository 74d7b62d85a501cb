#include "game/achievement_sound.h"

#include <algorithm>
#include <cmath>

namespace {

// A rising pair of strikes and a held third, like two small bells answered
// by a larger one: start in samples, MIDI note, peak level.
struct Strike {
    int start;
    int note;
    int level;
};
constexpr Strike kStrikes[] = {
    {0, 84, 9000},      // C6
    {6000, 91, 8000},   // G6
    {14400, 96, 11000}, // C7, the long one
    {14400, 79, 5000},  // G5 under it
};

std::vector<i16> synthesise() {
    constexpr double kPi = 3.14159265358979323846;
    std::vector<double> mix(kAchievementSoundSamples, 0.0);
    for (const Strike& s : kStrikes) {
        const double f = 440.0 * std::pow(2.0, (s.note - 69) / 12.0);
        for (size_t i = static_cast<size_t>(s.start); i < mix.size(); ++i) {
            const double t = static_cast<double>(i - static_cast<size_t>(s.start)) / kAchievementSoundRate;
            // A bell's partials at 1, 2.4 and 4.1 times the fundamental; the
            // upper ones die away first.
            const double body = std::sin(2 * kPi * f * t) + 0.4 * std::exp(-t / 0.15) * std::sin(2 * kPi * 2.4 * f * t) +
                                0.2 * std::exp(-t / 0.05) * std::sin(2 * kPi * 4.1 * f * t);
            mix[i] += s.level * std::min(1.0, t / 0.003) * std::exp(-t / 0.45) * body;
        }
    }
    // The last 20 ms fade to nothing, so the end never clicks.
    constexpr size_t kTail = 960;
    std::vector<i16> out(mix.size());
    for (size_t i = 0; i < mix.size(); ++i) {
        double v = mix[i];
        if (i + kTail > mix.size()) v *= static_cast<double>(mix.size() - i) / kTail;
        out[i] = static_cast<i16>(std::clamp(v, -32768.0, 32767.0));
    }
    return out;
}

}  // namespace

const std::vector<i16>& game_achievement_sound() {
    static const std::vector<i16> samples = synthesise();
    return samples;
}
