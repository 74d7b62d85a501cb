/*
 * Runs the work around each emulated frame: achievements when in play, then a step of the
 * autosave, then its thumbnail when due. The game's save routine reaches the session through
 * g_observed, where the hook arms the autosave that session_frame later completes. session_start
 * needs the loaded image, because the release tag comes from its PRG hash.
 */
#include "session/session.h"

#include <vector>

#include "game/game_module.h"
#include "machine/machine.h"
#include "machine/palette.h"
#include "run/hook_point.h"
#include "run/picture.h"
#include "run/run_ahead.h"

namespace {

// The session whose autosave the game's save routine arms. One per process:
// the hook registry holds plain function pointers.
Session* g_observed = nullptr;

int save_observer(u16) {
    // The game's own save ran: the autosave follows once the game rests.
    if (g_observed && !run_ahead_unseen()) arm_autosave(g_observed->autosave);
    return 0;
}

}  // namespace

void session_open(Session& s, const std::string& dir_with_separator) {
    s.facts = game_autosave_facts();
    slots_set_directory(dir_with_separator);
}

bool session_register_save_observer(Session* s) {
    g_observed = s;
    const HookSite* site = game_hook_site(kSaveObserverSite);
    // The chain stops at the first refusal, so a hook that failed to register is neither enabled
    // nor marked.
    return site && cyc_mod_register_hook(site->name, site->address, &save_observer) &&
           cyc_mod_enable_hook(site->name, true) && cyc_mod_mark_run_ahead_safe(site->name);
}

void session_start(Session& s, const std::string& dir_with_separator) {
    achievements_start(s.achievements, dir_with_separator, release_tag());
}

SessionFrameResult session_frame(Session& s, const SessionFrameInput& in) {
    SessionFrameResult r;
    if (in.play) {
        r.unlocks = achievements_play_frame(s.achievements, in.tracking, in.now);
        r.save_failed = take_achievement_save_failure(s.achievements, &r.save_failure);
    }
    r.autosave = autosave_frame(s.autosave, s.facts, s.slots, &r.autosave_slot);
    int slot = 0;
    // On the frame of a save the countdown is set to 90 and this call already takes one off, so
    // the picture is taken 89 frames after the save.
    if (autosave_thumbnail_due(s.autosave, &slot)) {
        std::vector<u32> picture(static_cast<size_t>(kScreenWidth) * kScreenHeight);
        convert_pixel_frame(g_machine.pixels.data(), system_palette(), picture.data(), kScreenWidth * kScreenHeight);
        write_thumbnail(slot, picture.data());
    }
    return r;
}

bool session_finish(Session& s, u32 now, std::string* failure) {
    if (flush_achievements(s.achievements, now)) return true;
    take_achievement_save_failure(s.achievements, failure);
    return false;
}

void session_state_restored(const Session& s) { after_load_step(s.autosave, s.facts); }
