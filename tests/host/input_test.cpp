// Input mapping: keyboard and controllers to the two controller bytes and the
// shortcuts, controller assignment, and the names of keys and pad inputs.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "host/input.h"

namespace {

constexpr u8 kA = 0x80, kB = 0x40, kSelect = 0x20, kStart = 0x10, kUp = 0x08, kDown = 0x04, kLeft = 0x02,
             kRight = 0x01;

// SDL game-controller button indexes used below.
constexpr int kPadA = 0, kPadX = 2, kPadBack = 4, kPadLeftStick = 7, kPadDpUp = 11;

struct Fixture {
    HostSettings s;
    InputSnapshot snap;
    Fixture() {
        default_settings(&s);
        std::memset(&snap, 0, sizeof snap);
    }
    PadSnapshot& pad(int i, const char* guid = "") {
        if (snap.pad_count <= i) snap.pad_count = i + 1;
        std::snprintf(snap.pads[i].guid, sizeof snap.pads[i].guid, "%s", guid);
        return snap.pads[i];
    }
    MappedInput map() const { return map_input(snap, s); }
};

TEST(InputMapping, KeyboardDefaultsAndOppositeDirectionsCancel) {
    struct Case {
        const char* name;
        std::initializer_list<int> keys;
        u8 expected;
    };
    const Case cases[] = {
        {"Z is A, X is B", {29, 27}, kA | kB},
        {"backslash and Return", {49, 40}, kSelect | kStart},
        {"Up and Down together send neither", {82, 81}, 0},
        {"Left and Right together send neither, Up stays", {80, 79, 82}, kUp},
        {"a diagonal is kept", {82, 80}, kUp | kLeft},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (int k : c.keys) f.snap.keys[k] = 1;
        const MappedInput m = f.map();
        EXPECT_EQ(m.buttons[0], c.expected);
        EXPECT_EQ(m.buttons[1], 0);  // player 2 has no keys and no controller
    }
}

TEST(InputMapping, DeadzoneIsClampedAndTruncated) {
    struct Case {
        int deadzone;
        i16 value;
        bool moves;
    };
    // 30 percent: 30 x 32767 / 100 = 9830 (truncated); 0 acts as 5 (1638);
    // 100 acts as 95 (31128).
    const Case cases[] = {
        {30, 9830, true}, {30, 9829, false}, {0, 1638, true},   {0, 1637, false},
        {100, 31128, true}, {100, 31127, false}, {100, 32767, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "deadzone " << c.deadzone << " value " << c.value);
        Fixture f;
        f.s.player_deadzone[0] = c.deadzone;
        // Right on the left stick (d-pad role) and on a bound axis.
        f.pad(0).axes[0] = c.value;
        f.s.buttons[0][0].pad = 100 + 2 * 3 + 1;  // A on righty+
        f.snap.pads[0].axes[3] = c.value;
        const MappedInput m = f.map();
        EXPECT_EQ(m.buttons[0], c.moves ? (kRight | kA) : 0);
    }
}

TEST(InputMapping, LeftStickIsTheDpadAndOppositesCancelAcrossSources) {
    Fixture f;
    f.pad(0).axes[1] = -20000;  // stick up
    EXPECT_EQ(f.map().buttons[0], kUp);
    f.snap.keys[81] = 1;  // Down on the keyboard while the stick says Up
    EXPECT_EQ(f.map().buttons[0], 0);
    f.snap.keys[81] = 0;
    f.snap.pads[0].axes[1] = 0;
    f.snap.pads[0].axes[0] = 32767;
    f.snap.pads[0].buttons = 1u << 13;  // dpleft held too
    EXPECT_EQ(f.map().buttons[0], 0);
}

TEST(InputMapping, ShortcutsConsumeWhatTheyUse) {
    // Back + left stick press is the state-menu chord (1144): neither Back
    // (Select) nor the stick press reach the game from that controller.
    Fixture f;
    f.pad(0).buttons = (1u << kPadBack) | (1u << kPadLeftStick);
    MappedInput m = f.map();
    EXPECT_TRUE(m.shortcuts[kShortcutStateMenu]);
    EXPECT_EQ(m.buttons[0], 0);

    // Back alone is still Select.
    f.snap.pads[0].buttons = 1u << kPadBack;
    m = f.map();
    EXPECT_FALSE(m.shortcuts[kShortcutStateMenu]);
    EXPECT_EQ(m.buttons[0], kSelect);

    // A key bound to a shortcut and to a button only acts as the shortcut.
    Fixture k;
    k.s.shortcuts[kShortcutFastForward].key = 29;  // Z, also A
    k.snap.keys[29] = 1;
    k.snap.keys[27] = 1;
    m = k.map();
    EXPECT_TRUE(m.shortcuts[kShortcutFastForward]);
    EXPECT_EQ(m.buttons[0], kB);

    // A shortcut on a button of a controller nobody owns still fires, and
    // consumes the button on that controller only.
    Fixture p;
    p.s.player_source[1] = kSourceNone;
    p.s.shortcuts[kShortcutScreenshot].pad = kPadA + 1;
    p.pad(0).buttons = 1u << kPadX;
    p.pad(1).buttons = 1u << kPadA;
    m = p.map();
    EXPECT_TRUE(m.shortcuts[kShortcutScreenshot]);
    EXPECT_EQ(m.buttons[0], kB);
    p.snap.pads[0].buttons |= 1u << kPadA;  // the same button on player 1's pad: consumed there too
    m = p.map();
    EXPECT_EQ(m.buttons[0], kB);
}

TEST(InputMapping, ShortcutAxisFiresAtHalfDeflectionWhateverTheDeadzone) {
    Fixture f;
    f.s.player_deadzone[0] = 5;
    f.s.shortcuts[kShortcutFastForward].pad = 100 + 2 * 5 + 1;  // righttrigger+
    f.s.buttons[0][1].pad = 100 + 2 * 5 + 1;                    // B on the same axis
    f.pad(0).axes[5] = 16383;
    MappedInput m = f.map();
    EXPECT_FALSE(m.shortcuts[kShortcutFastForward]);
    EXPECT_EQ(m.buttons[0], kB);  // past the player's 5 percent
    f.snap.pads[0].axes[5] = 16384;
    m = f.map();
    EXPECT_TRUE(m.shortcuts[kShortcutFastForward]);
    EXPECT_EQ(m.buttons[0], 0);  // the axis belongs to the shortcut
    f.s.shortcuts[kShortcutFastForward].pad = 100 + 2 * 0;  // leftx- : pressed at -16384
    f.snap.pads[0].axes[0] = -16384;
    m = f.map();
    EXPECT_TRUE(m.shortcuts[kShortcutFastForward]);
    EXPECT_EQ(m.buttons[0], kB | kLeft);  // the stick's d-pad role is not a binding
}

TEST(InputMapping, ControllerAssignment) {
    struct Case {
        const char* name;
        int source1, source2;
        const char* device1;
        const char* device2;
        int pads;
        int expect1, expect2;
    };
    const Case cases[] = {
        {"defaults: player 1 first, player 2 the next", 1, 2, "", "", 2, 0, 1},
        {"player 2 alone when player 1 has the only one", 1, 2, "", "", 1, 0, -1},
        {"player 2 with source 1 gets none", 1, 1, "", "", 2, 0, -1},
        {"a stored GUID is claimed first", 2, 2, "", "g1", 2, 0, 1},
        {"a stored GUID wins over player 1's first pick", 1, 2, "", "g0", 2, 1, 0},
        {"player 1 pad-only with its GUID", 2, 2, "g1", "", 2, 1, 0},
        {"an absent GUID falls back to the first free", 2, 2, "gx", "", 2, 0, 1},
        {"player 1 without input gets none", 0, 2, "", "", 2, -1, 0},
        {"no controllers", 1, 2, "", "", 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.s.player_source[0] = c.source1;
        f.s.player_source[1] = c.source2;
        std::snprintf(f.s.player_device[0], sizeof f.s.player_device[0], "%s", c.device1);
        std::snprintf(f.s.player_device[1], sizeof f.s.player_device[1], "%s", c.device2);
        for (int i = 0; i < c.pads; ++i) f.pad(i, i == 0 ? "g0" : "g1");
        const MappedInput m = f.map();
        EXPECT_EQ(m.pad_of_player[0], c.expect1);
        EXPECT_EQ(m.pad_of_player[1], c.expect2);
    }
}

TEST(InputMapping, SourcesDecideWhatAPlayerHears) {
    Fixture f;
    f.pad(0).buttons = 1u << kPadDpUp;
    f.pad(1).buttons = 1u << kPadA;
    f.snap.keys[40] = 1;  // Return: player 1's Start
    MappedInput m = f.map();
    EXPECT_EQ(m.buttons[0], kUp | kStart);
    EXPECT_EQ(m.buttons[1], kA);

    f.s.player_source[0] = kSourcePadOnly;  // keys no longer count
    m = f.map();
    EXPECT_EQ(m.buttons[0], kUp);
    f.s.player_source[0] = kSourceNone;  // nothing at all, and player 2 takes the first pad
    m = f.map();
    EXPECT_EQ(m.buttons[0], 0);
    EXPECT_EQ(m.buttons[1], kUp);

    Fixture alone;  // player 2 pad-only without a controller of its own
    alone.pad(0).buttons = 1u << kPadA;
    EXPECT_EQ(alone.map().buttons[1], 0);
}

TEST(InputNames, PadCodesParseBySdlNames) {
    struct Case {
        const char* text;
        bool ok;
        PadCode code;
    };
    const Case cases[] = {
        {"A+B", true, 1003},        {"b+a", true, 1003},         {"a", true, 1},
        {"  a, ignored", true, 1},  {"a+a", true, 1},            {"lefttrigger+", true, 109},
        {"LEFTX-", true, 100},      {"righttrigger+\t ", true, 111}, {"none", true, 0},
        {"", true, 0},              {"NoNe", true, 0},           {"back+leftstick", true, 1144},
        {"x+q", false, 0},          {"a+", false, 0},            {"q", false, 0},
        {"leftx", false, 0},        {"a++b", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PadCode code = -5;
        EXPECT_EQ(parse_pad_code(c.text, &code), c.ok);
        if (c.ok) {
            EXPECT_EQ(code, c.code);
        }
    }
}

TEST(InputNames, PadCodeNamesRoundTrip) {
    EXPECT_EQ(pad_code_name(0), "none");
    EXPECT_EQ(pad_code_name(1000), "none");
    EXPECT_EQ(pad_code_name(1144), "back+leftstick");
    EXPECT_EQ(pad_code_name(1003), "a+b");
    EXPECT_EQ(pad_code_name(109), "lefttrigger+");
    EXPECT_EQ(pad_code_name(100), "leftx-");
    EXPECT_EQ(pad_code_name(99), "none");  // no such button
    for (PadCode code : {1, 5, 12, 15, 21, 100, 105, 111, 1003, 1144, 1272, 1000 + (1 << 20) + 1}) {
        PadCode back = -1;
        ASSERT_TRUE(parse_pad_code(pad_code_name(code).c_str(), &back)) << code;
        EXPECT_EQ(back, code);
    }
}

TEST(InputNames, KeyNames) {
    struct Case {
        const char* text;
        bool ok;
        i32 code;
    };
    const Case cases[] = {
        {"Z", true, 29},      {"z", true, 29},          {"Return", true, 40},  {"enter", true, 40},
        {"ESC", true, 41},    {"lshift", true, 225},    {"RShift", true, 229}, {"lctrl", true, 224},
        {"rctrl", true, 228}, {"  \tSpace", true, 44},  {"none", true, 0},     {"NONE", true, 0},
        {"\\", true, 49},     {"Left Shift", true, 225}, {"bogus", false, 0},  {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        i32 code = -5;
        EXPECT_EQ(parse_key_name(c.text, &code), c.ok);
        if (c.ok) {
            EXPECT_EQ(code, c.code);
        }
    }
    EXPECT_EQ(key_name(0), "None");
    EXPECT_EQ(key_name(512), "None");
    EXPECT_EQ(key_name(-1), "None");
    EXPECT_EQ(key_name(69), "F12");
    EXPECT_EQ(key_name(49), "\\");
}

// One host frame of the window loop's shortcut handling: the frame's events
// are noted, then the key state left at frame time is compared with the
// previous frame's.
struct ShortcutFrames {
    HostSettings s;
    bool before[kShortcutCount] = {};
    ShortcutFrames() { default_settings(&s); }

    static SDL_Event key(Uint32 type, int scancode, bool repeat = false) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
        e.key.repeat = repeat ? 1 : 0;
        return e;
    }
    static SDL_Event button(Uint32 type, int index) {
        SDL_Event e{};
        e.type = type;
        e.cbutton.button = static_cast<Uint8>(index);
        return e;
    }
    // The shortcuts that fire on a frame with these events and these keys
    // still down at its end.
    std::vector<int> frame(const std::vector<SDL_Event>& events, std::initializer_list<int> keys_down) {
        ShortcutTaps taps{};
        for (const SDL_Event& e : events) note_shortcut_event(e, s, &taps);
        InputSnapshot snap;
        std::memset(&snap, 0, sizeof snap);
        for (int k : keys_down) snap.keys[k] = 1;
        const MappedInput m = map_input(snap, s);
        bool fire[kShortcutCount];
        shortcut_edges(taps, m.shortcuts, before, fire);
        std::memcpy(before, m.shortcuts, sizeof before);
        std::vector<int> fired;
        for (int k = 0; k < kShortcutCount; ++k)
            if (fire[k]) fired.push_back(k);
        return fired;
    }
};

constexpr int kF11 = 68, kF12 = 69, kZ = 29;
using Fired = std::vector<int>;

TEST(ShortcutEdges, QuickTapBetweenFramesFiresOnce) {
    ShortcutFrames f;
    EXPECT_EQ(f.frame({}, {}), Fired{});
    // F12 went down and up again before the frame looked at the keyboard.
    EXPECT_EQ(f.frame({f.key(SDL_KEYDOWN, kF12), f.key(SDL_KEYUP, kF12)}, {}), Fired{kShortcutScreenshot});
    EXPECT_EQ(f.frame({}, {}), Fired{});
    // Two taps of different shortcuts in one frame both fire.
    EXPECT_EQ(f.frame({f.key(SDL_KEYDOWN, kF11), f.key(SDL_KEYUP, kF11), f.key(SDL_KEYDOWN, kF12),
                       f.key(SDL_KEYUP, kF12)},
                      {}),
              (Fired{kShortcutScreenshot, kShortcutFullscreen}));
    // A controller button tap: right shoulder (button 10) is the menu.
    EXPECT_EQ(f.frame({f.button(SDL_CONTROLLERBUTTONDOWN, 10), f.button(SDL_CONTROLLERBUTTONUP, 10)}, {}),
              Fired{kShortcutMenu});
    EXPECT_EQ(f.frame({}, {}), Fired{});
}

TEST(ShortcutEdges, HeldKeyFiresOnItsFirstFrameOnly) {
    ShortcutFrames f;
    // Pressed and still down: the event and the key state are the same press.
    EXPECT_EQ(f.frame({f.key(SDL_KEYDOWN, kF12)}, {kF12}), Fired{kShortcutScreenshot});
    // Auto-repeat while held is not a new press.
    EXPECT_EQ(f.frame({f.key(SDL_KEYDOWN, kF12, true)}, {kF12}), Fired{});
    EXPECT_EQ(f.frame({}, {kF12}), Fired{});
    // Let go and pressed again within one frame: a second press.
    EXPECT_EQ(f.frame({f.key(SDL_KEYUP, kF12), f.key(SDL_KEYDOWN, kF12)}, {kF12}), Fired{kShortcutScreenshot});
    EXPECT_EQ(f.frame({f.key(SDL_KEYUP, kF12)}, {}), Fired{});
    // Releases, unbound keys and unbound buttons press nothing.
    EXPECT_EQ(f.frame({f.key(SDL_KEYDOWN, kZ), f.key(SDL_KEYUP, kZ), f.button(SDL_CONTROLLERBUTTONDOWN, 0)}, {}),
                      Fired{});
}

TEST(ShortcutEdges, UnboundShortcutIgnoresScancodeZero) {
    ShortcutFrames f;
    // Fast-forward has no key by default; an unknown key (scancode 0) must not match it.
    EXPECT_EQ(f.frame({f.key(SDL_KEYDOWN, 0)}, {}), Fired{});
    f.s.shortcuts[kShortcutFastForward].key = kZ;
    EXPECT_EQ(f.frame({f.key(SDL_KEYDOWN, kZ), f.key(SDL_KEYUP, kZ)}, {}), Fired{kShortcutFastForward});
}

// The host's one set of controllers follows hot-plug: a controller attached
// after start is opened on its device event and read, one pulled out is
// dropped, and the same device attached again is read again. SDL's virtual
// controller stands in for a real one.
class ControllerHotPlug : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        open_controllers();
    }
    void TearDown() override {
        close_controllers();
        SDL_Quit();
    }
    // The device event the window loop reacts to, as it reacts to it.
    bool device_event(Uint32 type) {
        bool seen = false;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type != type) continue;
            seen = true;
            open_controllers();
        }
        return seen;
    }
    int attach() {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "Virtual Pad";
        return SDL_JoystickAttachVirtualEx(&d);
    }
};

TEST_F(ControllerHotPlug, AttachedReadAndDropped) {
    const int base = open_controller_count();  // a real controller on the test machine stays first
    PadSnapshot pad{};
    EXPECT_FALSE(controller_state(base, &pad));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "attached while running" : "attached again");
        const int device = attach();
        ASSERT_GE(device, 0) << SDL_GetError();
        SDL_Joystick* joy = SDL_JoystickOpen(device);
        ASSERT_NE(joy, nullptr);
        ASSERT_TRUE(device_event(SDL_CONTROLLERDEVICEADDED));
        ASSERT_EQ(open_controller_count(), base + 1);

        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_B, 1);
        SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
        SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, -20000);
        SDL_PumpEvents();
        ASSERT_TRUE(controller_state(base, &pad));
        EXPECT_EQ(pad.buttons, (1u << SDL_CONTROLLER_BUTTON_B) | (1u << SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
        EXPECT_EQ(pad.axes[SDL_CONTROLLER_AXIS_LEFTY], -20000);
        EXPECT_EQ(pad.axes[SDL_CONTROLLER_AXIS_LEFTX], 0);
        EXPECT_EQ(std::strlen(pad.guid), 32u);
        // The snapshot the frame takes reads the same controllers.
        InputSnapshot snap;
        take_snapshot(&snap);
        ASSERT_EQ(snap.pad_count, base + 1);
        EXPECT_EQ(snap.pads[base].buttons, pad.buttons);

        SDL_JoystickClose(joy);
        ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0) << SDL_GetError();
        ASSERT_TRUE(device_event(SDL_CONTROLLERDEVICEREMOVED));
        EXPECT_EQ(open_controller_count(), base);
        EXPECT_FALSE(controller_state(base, &pad));
    }
}

}  // namespace
