/*
 * Connects the game module's achievement table to the achievement engine: achievements_start must
 * come first, since it sets up the rows and records that the per-frame evaluation and the popup
 * call then work on.
 */
#include "session/achievement_play.h"

#include "game/game_module.h"

void achievements_start(Achievements& a, const std::string& dir_with_separator, const std::string& release_tag) {
    size_t count = 0;
    const AchievementRow* rows = game_achievements(&count);
    achievements_init(a, rows, count, game_achievement_keys(), release_tag);
    load_achievements(a, dir_with_separator);
}

int achievements_play_frame(Achievements& a, bool tracking_on, u32 now) {
    if (!a.rows) return 0;
    // Called only on a change, because set_tracking clears the debounce counts.
    if (a.tracking != tracking_on) set_tracking(a, tracking_on);
    return evaluate_achievements(a, now);
}

std::string achievement_popup_text(const AchievementRow& row) {
    return std::string("ACHIEVEMENT UNLOCKED\n") + row.title + "\n" + row.description;
}

bool achievement_next_popup(Achievements& a, std::string* text, bool* centred) {
    const int index = next_unlocked(a);
    if (index < 0 || static_cast<size_t>(index) >= a.count) return false;
    *text = achievement_popup_text(a.rows[index]);
    if (centred) *centred = a.rows[index].popup_centred != 0;
    return true;
}
