/*
 * Picks verbs and scrolls the inventory by reading and writing work RAM at the places GameFacts
 * names. Keyboard verbs are handed over as a request, while the smart verb overwrites the current
 * verb directly. context_step touches no memory: it only tells the caller when to request a verb
 * and when to click. The smart verb and the context action share one lookup, from cursor to table
 * entry to default verb. smart_verb_step backs off from a pending request, so it belongs after the
 * other two in a poll.
 */
#include "shell/plugins/verbs.h"

#include <algorithm>

#include "session/game_memory.h"

namespace {

bool listen_room(const GameFacts& f) {
    const u8 room = wram_get(f.room);
    for (size_t i = 0; i < f.listen_room_count; ++i)
        if (f.listen_rooms[i] == room) return true;
    return false;
}

// Whether the object's verb list in the program offers verb; *first gets the
// list's first verb (0 when the list is empty).
bool list_offers(const GameFacts& f, u8 object_id, u8 verb, u8* first) {
    // The low and high bytes of the list's address sit in two separate tables, both indexed by
    // object id.
    const u16 list = static_cast<u16>(program_peek(static_cast<u16>(f.object_verbs_lo + object_id)) |
                                      program_peek(static_cast<u16>(f.object_verbs_hi + object_id)) << 8);
    *first = 0;
    if (list < 0x8000) return false;
    bool found = false;
    for (int i = 0; i < f.max_verb_entries; ++i) {
        // Entries are three bytes apart with the verb first. A zero verb ends the list, and
        // max_verb_entries bounds the walk if none comes.
        const u8 v = program_peek(static_cast<u16>(list + 3 * i));
        if (v == 0) break;
        if (i == 0) *first = v;
        if (v == verb) found = true;
    }
    return found;
}

}  // namespace

u8 verb_for_key(int key_index) { return key_index >= 0 && key_index < kVerbKeyCount ? kVerbKeys[key_index].verb : 0; }

void request_verb(const GameFacts& f, u8 verb) {
    wram_set(f.verb_request_verb, verb);
    wram_set(f.verb_highlight_cell, 0);
    // The value 1 marks the request as pending, which smart_verb_step and the context action both
    // check.
    wram_set(f.verb_request, 1);
    wram_set(f.verb_highlight_time, 0);
    wram_set(f.sentence_redraw, 1);
}

bool keyboard_verbs_allowed(const GameFacts& f) {
    return wram_get(f.input_on) != 0 && wram_get(f.cursor_on) != 0 && wram_get(f.room) != f.cutscene_room &&
           (wram_get(f.play_flag) & 0x80) && wram_get(f.busy) == 0 && wram_get(f.message) == 0 &&
           cpu_ram_get(f.game_mode) != f.cutscene_mode;
}

void keyboard_verbs_step(KeyVerbs& s, const PadInput& in, const GameFacts& f) {
    const bool allowed = keyboard_verbs_allowed(f);
    for (int k = 0; k < kVerbKeyCount; ++k) {
        if (allowed && in.verb_keys[k] && !s.previous[k]) request_verb(f, verb_for_key(k));
        // Recorded even while verbs are not allowed, so a key held through a cutscene does not
        // fire when control returns; it has to be pressed again.
        s.previous[k] = in.verb_keys[k];
    }
    if (in.q && !s.q_previous && allowed && listen_room(f)) {
        request_verb(f, f.listen_verb);
        s.q_selected = true;
    }
    if (!in.q && s.q_selected) {
        // Listening lasts while Q is held: let go without having clicked,
        // the verb is dropped again.
        if (allowed && wram_get(f.verb) == f.listen_verb) request_verb(f, f.verb_none);
        // Cleared even if the release came while verbs were not allowed, so the drop is not made
        // up later.
        s.q_selected = false;
    }
    s.q_previous = in.q;
}

int object_entry_under_cursor(const GameFacts& f) {
    const int count = std::min<int>(f.max_objects, wram_get(f.object_count));
    const int x = wram_get(f.cursor_x);
    const int y = wram_get(f.cursor_y);
    // Boxes are stored in cells 8 pixels wide and 4 high, with both edges inclusive: cursor (100,
    // 50) is column 12, row 12. Where boxes overlap, the lowest entry wins.
    const int column = x / 8, row = y / 4;
    for (int n = 1; n <= count; ++n) {
        const u32 e = f.object_table + static_cast<u32>(n - 1) * f.object_entry_size;
        if (wram_get(e + 5) & 1) continue;  // hidden
        if (column >= wram_get(e + 1) && column <= wram_get(e + 3) && row >= wram_get(e + 2) &&
            row <= wram_get(e + 4))
            return n;
    }
    // The range check keeps a hover value beyond the current object count from being used as a
    // table index.
    const int hover = wram_get(f.hover_entry);
    return hover >= 1 && hover <= count ? hover : 0;
}

u8 default_verb_for(const GameFacts& f, u8 object_id, u8 table_verb) {
    u8 first = 0;
    for (size_t i = 0; i < f.verb_rule_count; ++i) {
        const ObjectVerbRule& r = f.verb_rules[i];
        if (r.object == object_id && list_offers(f, object_id, r.verb, &first)) return r.verb;
    }
    if (table_verb != 0 && table_verb != f.verb_none && list_offers(f, object_id, table_verb, &first))
        return table_verb;
    // Called only to fill first; the result is ignored, so it does not matter whether 0xFF is in
    // the list.
    list_offers(f, object_id, 0xFF, &first);
    return first != 0 ? first : f.verb_none;
}

u8 default_verb_of_entry(const GameFacts& f, int entry) {
    if (entry < 1) return f.verb_none;
    const u32 e = f.object_table + static_cast<u32>(entry - 1) * f.object_entry_size;
    return default_verb_for(f, wram_get(e), wram_get(e + 6));
}

void smart_verb_step(SmartVerb& s, const GameFacts& f) {
    const u8 current = wram_get(f.verb);
    // A verb the player chose (or a pending request) is left alone.
    const bool free = wram_get(f.verb_request) != 1 && (current == f.verb_none || (s.shown && current == s.shown));
    if (!free) {
        // Forgetting the verb here is what makes a player's choice stick: with shown at 0, free
        // stays false until the current verb is verb_none again.
        s.shown = 0;
        return;
    }
    const bool over = wram_get(f.hover) == f.hover_value;
    const u8 verb = over ? default_verb_of_entry(f, object_entry_under_cursor(f)) : f.verb_none;
    // Writing only on a change avoids asking for a sentence redraw on every poll.
    if (verb != current) {
        wram_set(f.verb, verb);
        wram_set(f.sentence_redraw, 1);
    }
    s.shown = verb != f.verb_none ? verb : 0;
}

// One press runs through several polls: request the verb, wait until the game shows it, wait until
// a click is accepted, click once, then sit in release until the button is up. Holding the button
// therefore never repeats the action.
ContextOutput context_step(ContextAction& s, const ContextInput& in, u8 verb_none) {
    ContextOutput out{};
    switch (s.state) {
        case kContextIdle:
            if (in.press && in.default_verb != 0 && in.default_verb != verb_none) {
                // The verb is fixed at the press, so moving the cursor afterwards does not change
                // which verb is awaited.
                s = {kContextWaiting, false, 0, in.default_verb};
                out.select_verb = in.default_verb;
            }
            break;
        case kContextWaiting:
            ++s.frames;
            if (!s.shown) {
                if (in.current_verb == s.verb && !in.request_pending) {
                    s.shown = true;
                    // The count restarts so the wait for the click gets its full 120 frames. The
                    // click comes on the next poll at the earliest.
                    s.frames = 0;
                } else if (s.frames >= kContextShowWait) {
                    s.state = kContextRelease;  // the game never showed it: give up
                }
                break;
            }
            if (in.ready) {
                out.click = true;
                s.state = kContextRelease;
            } else if (s.frames >= kContextAcceptWait) {
                s.state = kContextRelease;
            }
            break;
        case kContextRelease:
        default:
            if (!in.held) s = {};
            break;
    }
    return out;
}

void wheel_add(WheelSum& w, int steps) {
    // Fast scrolling saturates: 5 steps plus 4 more gives 6, not 9.
    w.steps = std::clamp(w.steps + steps, -kWheelLimit, kWheelLimit);
    w.frames = 0;
}

void wheel_tick(WheelSum& w) {
    if (w.steps == 0) return;
    // The count restarts with each wheel_add, so unused steps go on the 31st tick after the last
    // one.
    if (++w.frames > kWheelKeep) w = {};
}

int inventory_length(const GameFacts& f) {
    int n = 0;
    for (u32 i = 0; i < f.inventory_slot_count; ++i) n += wram_get(f.inventory_slots + i) != 0;
    return n;
}

bool inventory_wheel(const GameFacts& f, int steps) {
    if (!keyboard_verbs_allowed(f)) return false;
    // The lower bound of 0 keeps the clamp range valid when the items fit on screen. With 10 items
    // and 4 lines, the top can go no further than 6.
    const int last_top = std::max(0, inventory_length(f) - f.inventory_lines);
    const int top = std::clamp(wram_get(f.inventory_top) - steps * f.inventory_wheel_step, 0, last_top);
    wram_set(f.inventory_top, static_cast<u8>(top));
    return true;
}
