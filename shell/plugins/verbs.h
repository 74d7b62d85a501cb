// The game's action verbs from the desktop: keyboard keys that pick a verb,
// the smart verb that shows an object's default verb while the cursor rests
// on it, the context action of a right click, and the wheel that scrolls the
// inventory. The game facts say where the game keeps each value.
#pragma once

#include "base/types.h"
#include "game/game_module.h"
#include "shell/plugins/joypad.h"

// --- Keyboard verbs ------------------------------------------------------------

// The verb of key index 0..10 (W E R A S D F Z X C V), 0 for another index.
u8 verb_for_key(int key_index);

// Asks the game to make verb current on its next frame.
void request_verb(const GameFacts& facts, u8 verb);

// Normal play where a verb key may act: the player has control, the cursor
// shows, no cutscene, the play flag is set and nothing is busy.
bool keyboard_verbs_allowed(const GameFacts& facts);

struct KeyVerbs {
    bool previous[kVerbKeyCount];
    bool q_previous;
    bool q_selected;  // the listen verb was picked by Q and is still held
};

// Press edges select their verb; Q picks the listen verb once per press in
// the rooms that allow it and drops it again on release.
void keyboard_verbs_step(KeyVerbs& state, const PadInput& in, const GameFacts& facts);

// --- Objects and their default verbs -------------------------------------------------

// The room-table entry (1..) whose box holds the cursor, skipping hidden
// entries; the game's own hover entry when no box matches; 0 for none.
int object_entry_under_cursor(const GameFacts& facts);

// The object's default verb: a rule of the game module when the object's
// verb list offers it, else the table entry's verb when the list offers it,
// else the list's first verb; verb_none for an object without verbs.
u8 default_verb_for(const GameFacts& facts, u8 object_id, u8 table_verb);

// The default verb of the object in room-table entry n.
u8 default_verb_of_entry(const GameFacts& facts, int entry);

// --- Smart verb ---------------------------------------------------------------------

struct SmartVerb {
    u8 shown;  // the verb this put in place (0 none)
};

// While the cursor is over an object and the player has chosen no verb, the
// object's default verb becomes current so the sentence line names it; it
// goes again when the cursor leaves.
void smart_verb_step(SmartVerb& state, const GameFacts& facts);

// --- Context action ---------------------------------------------------------------------

constexpr int kContextShowWait = 45;     // frames for the game to show the verb
constexpr int kContextAcceptWait = 120;  // frames for the game to take a click

enum ContextState : int { kContextIdle = 0, kContextWaiting = 1, kContextRelease = 2 };

struct ContextAction {
    int state;
    bool shown;  // the game shows the verb; now waiting to click
    int frames;
    u8 verb;
};

struct ContextInput {
    bool press;          // right button or B newly pressed over the picture
    bool held;           // still down
    u8 default_verb;     // of the object under the cursor; verb_none or 0 for none
    u8 current_verb;     // the game's current verb
    bool request_pending;
    bool ready;          // the game can take a click now
};

struct ContextOutput {
    u8 select_verb;  // ask the game for this verb (0 none)
    bool click;      // give A in this poll
};

ContextOutput context_step(ContextAction& state, const ContextInput& in, u8 verb_none);

// --- Wheel ------------------------------------------------------------------------------

struct WheelSum {
    int steps;   // -6..6
    int frames;  // frames since the last step
};
constexpr int kWheelLimit = 6;
constexpr int kWheelKeep = 30;

void wheel_add(WheelSum& sum, int steps);
// One frame passes; steps older than kWheelKeep frames are dropped.
void wheel_tick(WheelSum& sum);

// The number of items held.
int inventory_length(const GameFacts& facts);

// Moves the inventory list by the summed steps (up, positive, shows earlier
// items) when the game is idle in normal play; true when the steps were used.
bool inventory_wheel(const GameFacts& facts, int steps);
