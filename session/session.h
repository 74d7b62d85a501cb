// The session: what both programs do after each emulated frame of play,
// outside the machine. Achievements and their record file, the save slots,
// the autosave that follows the game's own save once the game rests, and its
// thumbnail. The window program's shell and `cyc-headless --shell DIR` both
// run it; each only shows (or logs) what a frame reports. Window-free.
#pragma once

#include <string>

#include "base/types.h"
#include "session/achievement_play.h"
#include "session/achievements.h"
#include "session/slots.h"

struct Session {
    Achievements achievements;
    Autosave autosave;
    AutosaveFacts facts;
    SlotTable slots;
};

// The hook site at which the game runs its own save routine (its address is
// in the game module).
constexpr const char* kSaveObserverSite = "dusk-abbey.game-save-observer";

// Before the image is loaded: where the slot files go (the folder with its
// trailing separator, or empty) and the autosave's game facts.
void session_open(Session& s, const std::string& dir_with_separator);

// Registers and enables the save observer at the game module's site, arming
// the autosave of s (which must outlive the run). It acts on real frames only,
// so it is marked safe for frames run ahead. The caller's hook-site check
// attaches it. False when the module declares no such site or the
// registration is refused.
bool session_register_save_observer(Session* s);

// Once the image is loaded: the achievement table for its release, with the
// records of "<dir>DuskAbbey.dat".
void session_start(Session& s, const std::string& dir_with_separator);

struct SessionFrameInput {
    bool play;      // achievements are evaluated (the game is in play, no splash)
    bool tracking;  // the player's achievement tracking option
    u32 now;        // seconds since 1970, the time recorded with an unlock
};

struct SessionFrameResult {
    int unlocks = 0;                 // rows earned in this frame (queued for their popups)
    bool save_failed = false;        // the record file could not be written (reported once)
    std::string save_failure;        // why
    AutosaveEvent autosave = AutosaveEvent::None;
    int autosave_slot = 0;           // the slot chosen, with Saved or Failed
};

// One emulated frame with the menu closed: the achievements (when in play),
// then the autosave and, when due, its slot's thumbnail of the machine
// picture.
SessionFrameResult session_frame(Session& s, const SessionFrameInput& in);

// At the end of the run: a failed achievement save is tried once more. True
// when every record earned is in the file; otherwise *failure receives the
// reason when there is one not yet reported.
bool session_finish(Session& s, u32 now, std::string* failure);

// After any restore by the shell: the game's own save data is put back, so
// that loading an older state never rolls it back.
void session_state_restored(const Session& s);
