/*
 * Takes states into the ring during play and steps back through them while rewind is held.
 * rewind_play_host_frame switches between the two through `active`: the first held frame sets the
 * game's save data aside, later ones pace the steps, and the first frame without the hold runs
 * finish.
 */
#include "shell/restore/rewind_play.h"

#include <cstring>

#include "cartridge/cartridge.h"
#include "shell/shell_state.h"
#include "shell/restore/after_load.h"

RewindPlay g_rewind;

namespace {

bool save_range(u8** bytes, u32* length) {
    const AutosaveFacts& f = g_shell.session.facts;
    const WorkRam w = cart_work_ram();
    // The same bounds as the slots' after-load step: a cartridge with no more
    // work RAM than the game's minimum holds no save data of the game.
    if (!w.bytes || w.size <= f.save_data_min_wram || f.save_data_length == 0 ||
        f.save_data_offset + f.save_data_length > w.size)
        return false;
    *bytes = w.bytes + f.save_data_offset;
    *length = f.save_data_length;
    return true;
}

void keep_save_data(RewindPlay& p) {
    u8* bytes = nullptr;
    u32 length = 0;
    p.save_data_kept = save_range(&bytes, &length);
    if (p.save_data_kept) p.save_data.assign(bytes, bytes + length);
}

void finish(RewindPlay& p) {
    p.active = false;
    // The copy is written back after this step, so the kept save data replaces whatever the
    // restored state or the step left in that range.
    shell_after_load();
    u8* bytes = nullptr;
    u32 length = 0;
    // If the range no longer has the copy's length, it stays as restored, since memcpy could
    // otherwise read past the copy.
    if (p.save_data_kept && save_range(&bytes, &length) && length == p.save_data.size())
        std::memcpy(bytes, p.save_data.data(), length);
    g_shell.unsaved_progress = true;
    rewind_restart_count(p.ring);
}

}  // namespace

void rewind_play_settings(RewindPlay& p, bool enabled, int depth, int interval) {
    p.enabled = enabled;
    if (!enabled) {
        if (rewind_states(p.ring) > 0) rewind_clear(p.ring);
        return;
    }
    rewind_configure(p.ring, depth, interval);
}

void rewind_play_after_frame(RewindPlay& p) {
    if (!p.enabled || p.active) return;
    if (rewind_frame_due(p.ring)) rewind_capture(p.ring);
}

bool rewind_play_host_frame(RewindPlay& p, bool held, bool allowed) {
    if (held && allowed && p.enabled) {
        if (!p.active) {
            if (rewind_states(p.ring) == 0) return false;
            p.active = true;
            p.shown_for = 0;
            keep_save_data(p);
        }
        // At the oldest state the picture stays until release.
        if (p.shown_for == 0 && rewind_states(p.ring) > 0) rewind_step_back(p.ring);
        // With an interval of 3 the counter runs 0, 1, 2, 0, so the ring steps on the first held
        // frame and every third one after it.
        if (++p.shown_for >= p.ring.interval) p.shown_for = 0;
        return true;
    }
    if (p.active) finish(p);
    return false;
}
