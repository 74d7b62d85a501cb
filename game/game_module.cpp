#include "game/game_module.h"

// kGameModule and its tables, generated from game/game.toml.
#include "game/game_module_data.inc"

const GameModule& game_module() { return kGameModule; }

bool signature_offset(const CodeSignature& signature, size_t prg_size, size_t* offset) {
    size_t length = sizeof signature.bytes;
    if (signature.from_end) {
        if (signature.offset > prg_size) return false;
        *offset = prg_size - signature.offset;
    } else {
        *offset = signature.offset;
    }
    return *offset <= prg_size && prg_size - *offset >= length;
}

namespace {

// Q (listen) is offered where there is something to hear: the cloister's
// wind and the bell tower.
constexpr u8 kListenRooms[] = {1, 3};

// Objects whose best first verb differs from the one the game itself falls
// back to: the rope is pulled, the book read, the stairs used.
constexpr ObjectVerbRule kVerbRules[] = {{12, 11}, {6, 14}, {14, 3}};

constexpr GameFacts make_facts() {
    GameFacts f{};
    f.pad1 = 0x02;
    f.pad2 = 0x03;
    f.pad1_previous = 0x04;
    f.pad2_previous = 0x05;
    f.new_presses = 0x2F;
    f.game_mode = 0x15;
    f.cutscene_mode = 3;
    f.sprite_buffer = 0x200;
    f.cursor_tile = 0xFA;
    f.cursor_max_y = 0xEE;
    f.a_latch = 4366;
    f.cursor_x = 4374;
    f.cursor_y = 4376;
    f.verb = 282;
    f.verb_request = 288;
    f.verb_request_verb = 289;
    f.verb_highlight_time = 32;
    f.verb_highlight_cell = 33;
    f.sentence_redraw = 3244;
    f.hover = 4378;
    f.hover_entry = 4379;
    f.hover_value = 20;
    f.room = 965;
    f.object_count = 985;
    f.object_table = 1024;
    f.object_entry_size = 8;
    f.max_objects = 34;
    f.input_on = 304;
    f.cursor_on = 305;
    f.busy = 2822;
    f.message = 2823;
    f.play_flag = 2826;
    f.room_shown = 3393;
    f.room_width = 949;
    f.verb_none = 13;
    f.cutscene_room = 45;
    f.listen_verb = 9;
    f.listen_rooms = kListenRooms;
    f.listen_room_count = sizeof kListenRooms;
    f.inventory_slots = 830;
    f.inventory_slot_count = 19;
    f.inventory_top = 950;
    f.inventory_lines = 5;
    f.inventory_wheel_step = 2;
    f.object_verbs_lo = 0x83BA;  // obj_verbs_lo in bank 0
    f.object_verbs_hi = 0x83EA;  // obj_verbs_hi
    f.max_verb_entries = 32;
    f.verb_rules = kVerbRules;
    f.verb_rule_count = sizeof kVerbRules / sizeof kVerbRules[0];
    return f;
}

constexpr GameFacts kFacts = make_facts();

}  // namespace

const GameFacts& game_facts() { return kFacts; }
