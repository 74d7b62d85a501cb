/*
 * Turns the keyboard and the open controllers into two console controller bytes and a set of
 * shortcut states. open_controllers fills the shared g_pads; take_snapshot copies its state and
 * SDL's keyboard into a plain InputSnapshot, which map_input then maps without calling SDL.
 * map_input assigns controllers to players, reads the shortcuts, and only then the game buttons,
 * because the shortcuts mark inputs that the button bindings must leave alone. note_shortcut_event
 * and shortcut_edges add presses too short for a snapshot to see. The parse and name functions
 * convert bindings between text and codes.
 */
#include "host/input.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "host/controls.h"

namespace {

// Parallel arrays: entries 0 to count - 1 are valid and hold non-null handles, and one index means
// the same controller in all three.
struct ControllerSet {
    SDL_GameController* handles[kMaxControllers];
    SDL_JoystickID instance[kMaxControllers];
    char guid[kMaxControllers][kGuidText + 1];
    int count;
};

ControllerSet g_pads;

// The loop stops at the end of the shorter text, so the last comparison is what tells "none" from
// "nonesuch". The casts matter because tolower is undefined for negative char values.
bool equal_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

bool is_axis_code(PadCode c) { return c >= kPadAxisFirst && c < kPadAxisFirst + 2 * kPadAxes; }

// Consumption marks left by the shortcuts on one controller.
struct PadConsumed {
    u32 buttons;
    u32 axis_codes;  // bit (code - 100)
};

// Tests one binding against one controller. The threshold matters only for axis codes, and a null
// consumed means no input is held back.
bool pad_binding_held(const PadSnapshot& pad, PadCode code, int threshold, const PadConsumed* consumed) {
    if (code >= 1 && code <= kPadButtons) {
        const u32 bit = 1u << (code - 1);
        return (pad.buttons & bit) && !(consumed && (consumed->buttons & bit));
    }
    if (is_axis_code(code)) {
        const int rel = code - kPadAxisFirst;
        if (consumed && (consumed->axis_codes & (1u << rel))) return false;
        // The lowest bit of rel is the direction and the rest is the axis: code 103 gives rel 3,
        // so axis 1 in the + direction.
        const int value = pad.axes[rel >> 1];
        return (rel & 1) ? value >= threshold : value <= -threshold;
    }
    if (code > kPadChordBase) {
        const u32 mask = static_cast<u32>(code - kPadChordBase);
        if (mask >> kPadButtons) return false;  // a button no controller has
        // Extra buttons may be down as well; the chord needs only its own. One consumed button is
        // enough to block the whole chord.
        if ((pad.buttons & mask) != mask) return false;
        return !(consumed && (consumed->buttons & mask));
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mapping.

MappedInput map_input(const InputSnapshot& snap, const HostSettings& s) {
    MappedInput out{};
    // Bounds the loops below to the pads array, whatever count the snapshot carries.
    const int pads = std::clamp(snap.pad_count, 0, kMaxControllers);

    // Controller assignment: a stored device GUID claims its controller first,
    // so a reconnected pad returns to its player whatever its new index.
    out.pad_of_player[0] = out.pad_of_player[1] = -1;
    bool claimed[kMaxControllers] = {};
    for (int p = 0; p < 2; ++p) {
        if (s.player_source[p] != kSourcePadOnly || !s.player_device[p][0]) continue;
        for (int i = 0; i < pads; ++i) {
            // The claimed test lets two controllers with the same GUID serve two players: the
            // second player skips the one already taken.
            if (!claimed[i] && std::strcmp(snap.pads[i].guid, s.player_device[p]) == 0) {
                out.pad_of_player[p] = i;
                claimed[i] = true;
                break;
            }
        }
    }
    auto first_unclaimed = [&]() {
        for (int i = 0; i < pads; ++i)
            if (!claimed[i]) {
                claimed[i] = true;
                return i;
            }
        return -1;
    };
    // The fallback waits until both stored GUIDs have been matched; otherwise player 1 could take
    // the controller that player 2's settings name.
    if (s.player_source[0] == kSourceKeyboardAndPad ||
        (s.player_source[0] == kSourcePadOnly && out.pad_of_player[0] < 0))
        out.pad_of_player[0] = first_unclaimed();
    if (s.player_source[1] == kSourcePadOnly && out.pad_of_player[1] < 0) out.pad_of_player[1] = first_unclaimed();

    // Shortcuts first, so that what they use does not also move the game.
    bool key_consumed[kKeyStates] = {};
    PadConsumed consumed[kMaxControllers] = {};
    for (int k = 0; k < kShortcutCount; ++k) {
        const Binding& b = s.shortcuts[k];
        bool pressed = false;
        if (b.key > 0 && b.key < kKeyStates && snap.keys[b.key]) {
            pressed = true;
            key_consumed[b.key] = true;
        }
        for (int i = 0; i < pads; ++i) {
            // Null is passed so that shortcuts do not block one another: a chord and a single
            // button within it can both fire. The controllers are searched whether or not a player
            // owns them.
            if (!pad_binding_held(snap.pads[i], b.pad, kShortcutAxisThreshold, nullptr)) continue;
            pressed = true;
            // The binding is known to be held here, so a code that is neither a button nor an axis
            // must be a chord, and its whole mask is marked.
            if (b.pad >= 1 && b.pad <= kPadButtons)
                consumed[i].buttons |= 1u << (b.pad - 1);
            else if (is_axis_code(b.pad))
                consumed[i].axis_codes |= 1u << (b.pad - kPadAxisFirst);
            else
                consumed[i].buttons |= static_cast<u32>(b.pad - kPadChordBase);
        }
        out.shortcuts[k] = pressed;
    }

    for (int p = 0; p < 2; ++p) {
        const int source = s.player_source[p];
        const int pad = out.pad_of_player[p];
        // The player's byte stays 0 from the initialisation of out.
        if (source == kSourceNone || (source == kSourcePadOnly && pad < 0)) continue;
        // 30 percent gives 9830: truncated, as the settings promise.
        const int threshold = std::clamp(s.player_deadzone[p], 5, 95) * 32767 / 100;
        u8 byte = 0;
        for (int i = 0; i < kButtonCount; ++i) {
            const Binding& b = s.buttons[p][i];
            bool held = false;
            if (source == kSourceKeyboardAndPad && b.key > 0 && b.key < kKeyStates)
                held = snap.keys[b.key] && !key_consumed[b.key];
            if (!held && pad >= 0) held = pad_binding_held(snap.pads[pad], b.pad, threshold, &consumed[pad]);
            if (held) byte |= button_bit(i);
        }
        if (pad >= 0) {
            // The left stick doubles as the d-pad.
            const i16* ax = snap.pads[pad].axes;
            // SDL's y axis is negative upwards. Bindings 4 to 7 are up, down, left and right,
            // giving bits 0x08, 0x04, 0x02 and 0x01.
            if (ax[kStickAxisY] <= -threshold) byte |= button_bit(4);
            if (ax[kStickAxisY] >= threshold) byte |= button_bit(5);
            if (ax[kStickAxisX] <= -threshold) byte |= button_bit(6);
            if (ax[kStickAxisX] >= threshold) byte |= button_bit(7);
        }
        // Up with Down (or Left with Right) is a state the pad's rocker cannot
        // produce; games misbehave on it, so both are dropped.
        if ((byte & 0x0C) == 0x0C) byte &= static_cast<u8>(~0x0C);
        // Tested after keys, buttons and stick are merged, so opposites that come from two
        // different inputs are caught too.
        if ((byte & 0x03) == 0x03) byte &= static_cast<u8>(~0x03);
        out.buttons[p] = byte;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Names.

void note_shortcut_event(const SDL_Event& e, const HostSettings& s, ShortcutTaps* taps) {
    for (int k = 0; k < kShortcutCount; ++k) {
        const Binding& b = s.shortcuts[k];
        // Repeats are ignored because a key held down keeps sending key-down events, and each
        // would count as a new tap.
        if (e.type == SDL_KEYDOWN && !e.key.repeat && b.key > 0 && b.key == e.key.keysym.scancode)
            taps->pressed[k] = true;
        // SDL counts buttons from 0 and PadCode from 1, hence the + 1.
        if (e.type == SDL_CONTROLLERBUTTONDOWN && b.pad >= 1 && b.pad <= kPadButtons && b.pad == e.cbutton.button + 1)
            taps->pressed[k] = true;
    }
}

// held_before must be the previous frame's held_now. A key pressed and still down fires once
// through its tap; on the next frame there is no new tap and held_before is true, so it stays
// quiet.
void shortcut_edges(const ShortcutTaps& taps, const bool* held_now, const bool* held_before, bool* fire) {
    for (int k = 0; k < kShortcutCount; ++k) fire[k] = taps.pressed[k] || (held_now[k] && !held_before[k]);
}

// Tries "none", then SDL's names, then the aliases, so an SDL name wins over an alias of the same
// spelling. On failure *scancode is left unchanged.
bool parse_key_name(const char* text, i32* scancode) {
    while (*text == ' ' || *text == '\t') ++text;
    if (equal_ignoring_case(text, "none")) {
        *scancode = 0;
        return true;
    }
    const SDL_Scancode sc = SDL_GetScancodeFromName(text);
    if (sc != SDL_SCANCODE_UNKNOWN) {
        *scancode = sc;
        return true;
    }
    for (const KeyAlias& a : kKeyAliases) {
        if (equal_ignoring_case(text, a.name)) {
            *scancode = a.key;
            return true;
        }
    }
    return false;
}

// Out-of-range and nameless scancodes become "None", which parse_key_name reads back as 0.
std::string key_name(i32 scancode) {
    if (scancode <= 0 || scancode >= kKeyStates) return "None";
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
    if (!name || !*name) return "None";
    return name;
}

// Works on a lowercase copy of at most 127 characters, cut at the first comma and trimmed. *code
// is written only on success; empty text counts as "none".
bool parse_pad_code(const char* text, PadCode* code) {
    while (*text == ' ' || *text == '\t') ++text;
    char buf[128];
    size_t n = 0;
    while (text[n] && n < sizeof buf - 1) {
        buf[n] = text[n];
        ++n;
    }
    buf[n] = 0;
    if (char* comma = std::strchr(buf, ',')) *comma = 0;
    n = std::strlen(buf);
    while (n > 0 && (buf[n - 1] == ' ' || buf[n - 1] == '\t')) buf[--n] = 0;
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(buf[i])));

    if (n == 0 || std::strcmp(buf, "none") == 0) {
        *code = 0;
        return true;
    }
    // A trailing sign marks an axis. This must come before the chord split, since + also joins
    // buttons. "lefty+" is axis 1, so 100 + 2 + 1 = 103.
    if (buf[n - 1] == '+' || buf[n - 1] == '-') {
        const bool positive = buf[n - 1] == '+';
        buf[n - 1] = 0;
        const SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(buf);
        if (axis == SDL_CONTROLLER_AXIS_INVALID) return false;
        *code = kPadAxisFirst + 2 * static_cast<int>(axis) + (positive ? 1 : 0);
        return true;
    }
    // Splits the chord in place at each +. One unknown name refuses the whole text, and blanks
    // around a + are not trimmed.
    u32 mask = 0;
    char* part = buf;
    while (true) {
        char* plus = std::strchr(part, '+');
        if (plus) *plus = 0;
        const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(part);
        if (button == SDL_CONTROLLER_BUTTON_INVALID || button >= kPadButtons) return false;
        mask |= 1u << button;
        if (!plus) break;
        part = plus + 1;
    }
    // At least one bit is set here. A single bit becomes a plain button code, so "a+a" gives 1,
    // the same as "a", while "a+b" has mask 3 and gives 1003.
    if ((mask & (mask - 1)) == 0) {
        *code = static_cast<PadCode>(std::countr_zero(mask)) + 1;
    } else {
        *code = kPadChordBase + static_cast<PadCode>(mask);
    }
    return true;
}

std::string pad_code_name(PadCode code) {
    if (code >= 1 && code <= 99) {
        const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code - 1));
        return name ? name : "none";
    }
    // Codes from 112 up have no SDL axis name and so read as "none".
    if (code >= kPadAxisFirst && code < kPadChordBase) {
        const int rel = code - kPadAxisFirst;
        const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(rel >> 1));
        if (!name) return "none";
        return std::string(name) + ((rel & 1) ? "+" : "-");
    }
    if (code > kPadChordBase) {
        const u32 mask = static_cast<u32>(code - kPadChordBase);
        std::string out;
        // Names come out in button order, so a chord entered as "b+a" is written back as "a+b".
        for (int b = 0; b < 31; ++b) {
            if (!(mask & (1u << b))) continue;
            const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(b));
            if (!out.empty()) out += '+';
            out += name ? name : "?";
        }
        return out;
    }
    return "none";
}

// ---------------------------------------------------------------------------
// Controllers.

void close_controllers() {
    for (int i = 0; i < g_pads.count; ++i)
        if (g_pads.handles[i]) SDL_GameControllerClose(g_pads.handles[i]);
    // Sets count to 0, so the lookups below find no controller until the next open.
    g_pads = {};
}

// Rebuilds the set from nothing, so a controller's index can change with each call. Code that must
// follow one device should use its instance id or GUID.
void open_controllers() {
    close_controllers();
    const int joysticks = SDL_NumJoysticks();
    for (int j = 0; j < joysticks && g_pads.count < kMaxControllers; ++j) {
        if (!SDL_IsGameController(j)) continue;
        SDL_GameController* pad = SDL_GameControllerOpen(j);
        if (!pad) continue;  // skipped: it may be reopened on the next device event
        // The slot is taken only after a successful open, so joysticks that are skipped leave no
        // gaps in the indices.
        const int i = g_pads.count++;
        g_pads.handles[i] = pad;
        SDL_Joystick* joy = SDL_GameControllerGetJoystick(pad);
        g_pads.instance[i] = SDL_JoystickInstanceID(joy);
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joy), g_pads.guid[i], kGuidText);
        const char* name = SDL_GameControllerName(pad);
        std::printf("[cyc input] controller %d: %s (%s)\n", i, name ? name : "", g_pads.guid[i]);
        std::fflush(stdout);
    }
}

int open_controller_count() { return g_pads.count; }

int controller_index_of_instance(i32 instance_id) {
    for (int i = 0; i < g_pads.count; ++i)
        if (g_pads.instance[i] == instance_id) return i;
    return -1;
}

// SDL updates its keyboard array while it pumps events, so the frame's events must be handled
// before this call.
void take_snapshot(InputSnapshot* snap) {
    int numkeys = 0;
    const Uint8* keys = SDL_GetKeyboardState(&numkeys);
    const int n = std::min(numkeys, kKeyStates);
    for (int i = 0; i < n; ++i) snap->keys[i] = keys[i];
    // Clears the scancodes beyond SDL's array so that no old press remains in a reused snapshot.
    for (int i = n; i < kKeyStates; ++i) snap->keys[i] = 0;

    snap->pad_count = g_pads.count;
    for (int i = 0; i < g_pads.count; ++i) controller_state(i, &snap->pads[i]);
}

// When the index is out of range, *out is left untouched.
bool controller_state(int index, PadSnapshot* out) {
    if (index < 0 || index >= g_pads.count) return false;
    SDL_GameController* pad = g_pads.handles[index];
    out->buttons = 0;
    for (int b = 0; b < kPadButtons; ++b)
        if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b))) out->buttons |= 1u << b;
    for (int a = 0; a < kPadAxes; ++a)
        out->axes[a] = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
    std::memcpy(out->guid, g_pads.guid[index], sizeof out->guid);
    return true;
}
