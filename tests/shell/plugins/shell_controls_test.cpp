// The pure rules of the desktop controls: the controller byte composed from
// a plain input state, the stick's hysteresis, the release gate, the verb
// keys, the play area from crafted line records, PadSpeed's arithmetic, the
// context action's waits and the wheel's sum.
#include <gtest/gtest.h>

#include <vector>

#include "shell/plugins/cursor_speed.h"
#include "shell/plugins/joypad.h"
#include "session/play_area.h"
#include "shell/plugins/verbs.h"

namespace {

// Each test builds plain input and state structs by hand, calls one rule function and checks its
// result, so no game or window has to run. The controller byte, stick latch, context action, pad
// speed and wheel rules keep their memory in a struct the caller owns and passes in on every call.
// For those the order of calls is part of what is tested, and a fresh struct means no history. The
// key table, play area, clamp and mouse mapping tests depend on their arguments alone. This helper
// gives the usual starting input, a focused window with the pointer inside it and nothing pressed.
PadInput inside() {
    PadInput in{};
    in.focus = true;
    in.pointer_inside = true;
    return in;
}

// One row of the table below. `set` changes the input that inside() returns, so a row names only
// what differs from idle. It is a plain function pointer, so the lambdas in the table must not
// capture anything.
struct ComposeCase {
    const char* what;
    void (*set)(PadInput&);
    bool cursor_visible;
    bool started;
    u8 byte;
    bool context_press;
};

TEST(ComposePad, ButtonsKeysAndController) {
    const ComposeCase cases[] = {
        {"nothing", [](PadInput&) {}, true, true, 0, false},
        {"left button", [](PadInput& i) { i.mouse_left = true; }, true, true, kPadA, false},
        {"left button outside the window", [](PadInput& i) { i.mouse_left = true; i.pointer_inside = false; },
         true, true, 0, false},
        {"controller A", [](PadInput& i) { i.pad_present = true; i.pad_a = true; }, true, true, kPadA, false},
        {"controller A without a controller", [](PadInput& i) { i.pad_a = true; }, true, true, 0, false},
        {"right button over the cursor", [](PadInput& i) { i.mouse_right = true; }, true, true, 0, true},
        {"controller B over the cursor", [](PadInput& i) { i.pad_present = true; i.pad_b = true; }, true, true, 0,
         true},
        {"right button, no cursor, started", [](PadInput& i) { i.mouse_right = true; }, false, true, kPadA, false},
        {"right button, no cursor, not started", [](PadInput& i) { i.mouse_right = true; }, false, false,
         kPadStart, false},
        {"space", [](PadInput& i) { i.space = true; }, true, true, kPadStart, false},
        {"return", [](PadInput& i) { i.enter = true; }, true, true, kPadStart, false},
        {"middle button", [](PadInput& i) { i.mouse_middle = true; }, true, true, kPadStart, false},
        {"left shoulder", [](PadInput& i) { i.pad_present = true; i.pad_left_shoulder = true; }, true, true,
         kPadStart, false},
        {"tab", [](PadInput& i) { i.tab = true; }, true, true, kPadSelect, false},
        {"controller X", [](PadInput& i) { i.pad_present = true; i.pad_x = true; }, true, true, kPadSelect,
         false},
        {"arrows", [](PadInput& i) { i.up = i.left = true; }, true, true, kPadUp | kPadLeft, false},
        {"d-pad", [](PadInput& i) { i.pad_present = true; i.pad_down = i.pad_right = true; }, true, true,
         kPadDown | kPadRight, false},
        {"stick up-right", [](PadInput& i) { i.pad_present = true; i.stick_x = 20000; i.stick_y = -20000; },
         true, true, kPadUp | kPadRight, false},
        {"stick inside the dead zone", [](PadInput& i) { i.pad_present = true; i.stick_x = 15000; }, true, true,
         0, false},
        {"A with a direction", [](PadInput& i) { i.mouse_left = true; i.down = true; }, true, true,
         kPadA | kPadDown, false},
    };
    for (const ComposeCase& c : cases) {
        // The state is new for each row. A shared one would carry the context button's edge, the
        // stick latch or the gate into the next row, and results would depend on the table's
        // order.
        PadCompose state{};
        PadInput in = inside();
        c.set(in);
        const ComposeResult r = compose_pad(state, in, false, c.cursor_visible, c.started);
        EXPECT_EQ(r.byte, c.byte) << c.what;
        EXPECT_EQ(r.context_press, c.context_press) << c.what;
    }
}

// The context press is reported on the call where the button goes down, not while it stays down.
TEST(ComposePad, ContextPressIsAnEdge) {
    PadCompose state{};
    PadInput in = inside();
    in.mouse_right = true;
    EXPECT_TRUE(compose_pad(state, in, false, true, true).context_press);
    EXPECT_FALSE(compose_pad(state, in, false, true, true).context_press);
    in.mouse_right = false;
    // This call with the button up is needed although its result is ignored: the state must see
    // the release before the next press can count as a new one.
    compose_pad(state, in, false, true, true);
    in.mouse_right = true;
    EXPECT_TRUE(compose_pad(state, in, false, true, true).context_press);
}

TEST(ComposePad, DirectionsTakeTheCursorFromTheMouse) {
    PadCompose state{};
    state.mouse_drives = true;
    PadInput in = inside();
    // With no direction held, composing must leave the mouse in charge. This shows that the change
    // checked below comes from the direction and not from the call itself.
    compose_pad(state, in, false, true, true);
    EXPECT_TRUE(state.mouse_drives);
    in.right = true;
    EXPECT_TRUE(compose_pad(state, in, false, true, true).direction_used);
    EXPECT_FALSE(state.mouse_drives);
}

// Buttons held while input is blocked must not reach the game when the block ends. The third
// argument of compose_pad is the block, and the gate it sets outlives it until the buttons are up.
TEST(ComposePad, BlockedGivesZeroThenWaitsForRelease) {
    PadCompose state{};
    PadInput in = inside();
    in.enter = true;  // the key that closed the menu
    // Up stays held to the end of the test. It is silenced while the gate is closed but does not
    // keep it closed, which is why the byte becomes kPadUp once Return and the mouse button are
    // up.
    in.up = true;
    EXPECT_EQ(compose_pad(state, in, true, true, true).byte, 0);  // menu open
    EXPECT_TRUE(state.gate);
    EXPECT_EQ(compose_pad(state, in, false, true, true).byte, 0);  // closed, Return still down
    in.enter = false;
    in.mouse_left = true;
    in.pointer_inside = false;  // a button held outside the window still holds the gate
    EXPECT_EQ(compose_pad(state, in, false, true, true).byte, 0);
    in.mouse_left = false;
    EXPECT_EQ(compose_pad(state, in, false, true, true).byte, kPadUp);  // all let go: through
    EXPECT_FALSE(state.gate);
    in.enter = true;
    EXPECT_EQ(compose_pad(state, in, false, true, true).byte, kPadUp | kPadStart);  // a fresh press counts
}

TEST(StickLatch, Hysteresis) {
    struct Step {
        int x;
        bool right;
    };
    // Pressed beyond 16000, held down to 9000, released below it.
    const Step steps[] = {{10000, false}, {16000, false}, {16001, true},  {12000, true},
                          {9000, true},   {8999, false},  {12000, false}, {32767, true}};
    // One latch runs through all the steps, since the answer depends on the one before: 12000
    // counts as pressed after 16001, but not after 8999.
    StickLatch latch{};
    for (const Step& s : steps) {
        stick_update(latch, s.x, 0);
        EXPECT_EQ(latch.right, s.right) << s.x;
        EXPECT_FALSE(latch.left) << s.x;
    }
    StickLatch neg{};
    // Step is reused for the vertical axis: `x` is passed as the y value and `right` holds the
    // expected `up`. Negative y is up, and the thresholds mirror the positive side, so -9000 still
    // holds and -8999 lets go.
    const Step up_steps[] = {{-16001, true}, {-9000, true}, {-8999, false}, {-32768, true}, {0, false}};
    for (const Step& s : up_steps) {
        stick_update(neg, 0, s.x);
        EXPECT_EQ(neg.up, s.right) << s.x;
        EXPECT_FALSE(neg.down) << s.x;
    }
}

TEST(VerbKeys, KeyTable) {
    // W E R A S D F Z X C V
    const u8 expected[kVerbKeyCount] = {1, 14, 7, 10, 2, 11, 4, 3, 13, 12, 5};
    for (int k = 0; k < kVerbKeyCount; ++k) EXPECT_EQ(verb_for_key(k), expected[k]) << k;
    // Indexes just outside the table on either side give 0, which is not the number of a verb in
    // the table.
    EXPECT_EQ(verb_for_key(-1), 0);
    EXPECT_EQ(verb_for_key(kVerbKeyCount), 0);
}

// --- Play area ---------------------------------------------------------------------

// Line records of a screen scrolled by (sx, 0), background on from line
// `from` to `to`, show_bg8 as given.
std::vector<LineRecord> screen(int sx, int from, int to, bool bg8) {
    // There is one record for each screen line, so the array can be handed to play_area_query as a
    // bare pointer without a length.
    std::vector<LineRecord> lines(kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y) {
        // v at dot 1: coarse X two tiles ahead of the scroll, Y the line.
        const int coarse = ((sx >> 3) + 2) & 63;
        LineRecord& r = lines[y];
        // Packs the PPU's scroll address: coarse X in bits 0-4, the horizontal nametable in bit
        // 10, coarse Y in bits 5-9 and fine Y in bits 12-14. For sx = 250, coarse is 31 + 2 = 33,
        // which gives column 1 with bit 10 set. For y = 100, coarse Y is 12 and fine Y is 4.
        r.v = static_cast<u16>((coarse & 31) | ((coarse >> 5) & 1) << 10 | ((y >> 3) & 31) << 5 | (y & 7) << 12);
        r.scroll = static_cast<u16>(sx & 7);
        // Bit 0x08 turns the background on and 0x02 shows it in the leftmost 8 pixels. When `from`
        // is greater than `to`, no line has the background on.
        r.mask = static_cast<u8>((y >= from && y <= to ? 0x08 : 0) | (bg8 ? 0x02 : 0));
    }
    return lines;
}

TEST(PlayArea, FromLineRecords) {
    struct Case {
        const char* what;
        int sx, from, to;
        bool bg8;
        u8 shown, width;
        bool known;
        PlayArea area;
    };
    // At scroll 0 the area starts at x = 16 and is width * 8 pixels wide: 28 columns end at 16 +
    // 224 - 1 = 239, and 62 would end at 511, so the edge is cut to 255. Scrolling by 10 shifts
    // both edges to 6 and 229, and hiding the left column raises the left edge to 8. Scrolling by
    // 250 puts the right edge at -11, so no area is left.
    const Case cases[] = {
        {"the stand-in's screen", 0, 0, 239, true, 1, 28, true, {32, 159, 16, 239}},
        {"room not shown", 0, 0, 239, true, 0, 28, false, {}},
        {"width 0", 0, 0, 239, true, 1, 0, false, {}},
        {"width 63", 0, 0, 239, true, 1, 63, false, {}},
        {"background only from line 40", 0, 40, 239, true, 1, 28, true, {40, 159, 16, 239}},
        {"background off on every line", 0, 240, 239, true, 1, 28, false, {}},
        {"a wide room stops at the screen edge", 0, 0, 239, true, 1, 62, true, {32, 159, 16, 255}},
        {"scrolled 10: left edge 6, column 0 shown", 10, 0, 239, true, 1, 28, true, {32, 159, 6, 229}},
        {"scrolled 10 with the left column hidden", 10, 0, 239, false, 1, 28, true, {32, 159, 8, 229}},
        {"scrolled past the room", 250, 0, 239, true, 1, 28, false, {}},
    };
    for (const Case& c : cases) {
        const std::vector<LineRecord> lines = screen(c.sx, c.from, c.to, c.bg8);
        PlayArea area{};
        const bool known = play_area_query(lines.data(), c.shown, c.width, &area);
        ASSERT_EQ(known, c.known) << c.what;
        // When the query returns false, only that answer is checked, not what it leaves in `area`.
        if (!known) continue;
        EXPECT_EQ(area.first_line, c.area.first_line) << c.what;
        EXPECT_EQ(area.last_line, c.area.last_line) << c.what;
        EXPECT_EQ(area.left, c.area.left) << c.what;
        EXPECT_EQ(area.right, c.area.right) << c.what;
    }
}

TEST(PlayArea, Clamp) {
    const PlayArea area{32, 159, 16, 239};
    struct Case {
        int x, y, cx, cy;
    };
    const Case cases[] = {{0, 0, 16, 32}, {255, 100, 239, 100}, {100, 100, 100, 100}, {0, 200, 0, 200},
                          {255, 159, 239, 159}};
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        play_area_clamp(area, &x, &y);
        EXPECT_EQ(x, c.cx) << c.x << "," << c.y;
        EXPECT_EQ(y, c.cy) << c.x << "," << c.y;
    }
}

// --- PadSpeed ------------------------------------------------------------------------

TEST(CursorSpeed, ScalesTheGamesMovement) {
    struct Case {
        int speed;
        int steps;   // moves of +2 in x, +1 in y by the game
        int end_x, end_y;
    };
    // From (100, 100): the game moves 2 right and 1 down each frame.
    const Case cases[] = {
        {100, 10, 120, 110},
        {200, 10, 140, 120},  // twice as far
        {150, 10, 130, 115},  // the half steps add up
        {50, 10, 110, 105},
        {400, 10, 180, 140},
    };
    for (const Case& c : cases) {
        CursorSpeed s{};
        int x = 100, y = 100;
        // The first call only gives the state a position to measure from. Later calls scale the
        // difference between the new position and the last one.
        cursor_speed_step(s, c.speed, &x, &y);
        for (int i = 0; i < c.steps; ++i) {
            x += 2;
            y += 1;
            // The scaled position is written back into x and y, so the next move starts from it,
            // as it would in the game. At 150 the y move is 1.5 a frame, and the remainder must be
            // carried over for ten frames to give 15.
            cursor_speed_step(s, c.speed, &x, &y);
        }
        EXPECT_EQ(x, c.end_x) << c.speed;
        EXPECT_EQ(y, c.end_y) << c.speed;
    }
}

// Each axis is judged on its own: in the same frame x can count as a jump while y is scaled. Here
// y goes from 100 to 97, and doubling the move gives 94.
TEST(CursorSpeed, JumpsAreNotScaledAndTheCursorStaysInItsBox) {
    CursorSpeed s{};
    int x = 100, y = 100;
    cursor_speed_step(s, 200, &x, &y);
    x += 40;  // the game placed its cursor (room change)
    y -= 3;
    cursor_speed_step(s, 200, &x, &y);
    EXPECT_EQ(x, 140);  // x jumped: as the game put it
    EXPECT_EQ(y, 94);   // y moved: doubled
    x = 238;
    y = 221;
    cursor_speed_step(s, 400, &x, &y);  // the jump from (140, 94) is not scaled
    // Scaled by four, these moves would reach 258 and 241, so both axes must stop at the cursor's
    // limits.
    x += 5;
    y += 5;
    cursor_speed_step(s, 400, &x, &y);
    EXPECT_EQ(x, kCursorMaxX);
    EXPECT_EQ(y, kCursorMaxY);
}

// --- Context action -------------------------------------------------------------------

TEST(ContextAction, SelectsWaitsClicksAndReleases) {
    // The number that stands for no verb is passed to context_step on each call. It serves both as
    // the current verb before a choice and as the default verb when nothing is under the cursor.
    constexpr u8 kNone = 13;
    ContextAction s{};
    ContextInput in{};
    in.current_verb = kNone;
    in.default_verb = 4;

    // No object under the cursor: nothing starts.
    in.press = true;
    in.default_verb = kNone;
    EXPECT_EQ(context_step(s, in, kNone).select_verb, 0);
    EXPECT_EQ(s.state, kContextIdle);

    in.default_verb = 4;
    in.held = true;
    ContextOutput out = context_step(s, in, kNone);
    EXPECT_EQ(out.select_verb, 4);
    EXPECT_EQ(s.state, kContextWaiting);
    // `press` is true for one step only, while `held` stays true until the button is let go. The
    // machine starts on the first and leaves its release state on the second.
    in.press = false;
    in.request_pending = true;
    // Being ready is not enough: the requested verb is not current yet, and a click now would act
    // with the old one.
    in.ready = true;
    out = context_step(s, in, kNone);  // the game has not taken the request yet
    EXPECT_FALSE(out.click);
    in.request_pending = false;
    in.current_verb = 4;
    in.ready = false;
    EXPECT_FALSE(context_step(s, in, kNone).click);  // shown, but the game is busy
    EXPECT_TRUE(s.shown);
    in.ready = true;
    EXPECT_TRUE(context_step(s, in, kNone).click);
    EXPECT_EQ(s.state, kContextRelease);
    // The button is still held, so the machine stays in its release state and one press cannot
    // click twice.
    EXPECT_FALSE(context_step(s, in, kNone).click);  // once
    EXPECT_EQ(s.state, kContextRelease);
    in.held = false;
    context_step(s, in, kNone);
    EXPECT_EQ(s.state, kContextIdle);
}

TEST(ContextAction, GivesUpAfterItsWaits) {
    constexpr u8 kNone = 13;
    struct Case {
        const char* what;
        bool shown;      // the game shows the verb at once
        int wait;        // frames it then stays not ready
        // The step that carries the press is not counted. The second row has one frame in which
        // the verb is seen, then kContextAcceptWait frames of waiting for the game to be ready.
        int frames;      // frames until the machine gives up
    };
    const Case cases[] = {
        {"never shown", false, 0, kContextShowWait},
        {"shown, never ready", true, 1000, 1 + kContextAcceptWait},
    };
    for (const Case& c : cases) {
        ContextAction s{};
        ContextInput in{};
        in.press = true;
        in.held = true;
        in.default_verb = 2;
        in.current_verb = kNone;
        context_step(s, in, kNone);
        in.press = false;
        if (c.shown) in.current_verb = 2;
        int frames = 0;
        bool clicked = false;
        // The limit of 1000 frames makes a machine that never gives up fail the count below
        // instead of hanging the test.
        while (s.state == kContextWaiting && frames < 1000) {
            clicked |= context_step(s, in, kNone).click;
            ++frames;
        }
        EXPECT_FALSE(clicked) << c.what;
        EXPECT_EQ(frames, c.frames) << c.what;
        // Giving up leads to the release state, not to idle, because the button is still held
        // here.
        EXPECT_EQ(s.state, kContextRelease) << c.what;
    }
}

TEST(Wheel, SumIsLimitedAndExpires) {
    WheelSum w{};
    for (int i = 0; i < 9; ++i) wheel_add(w, 1);
    EXPECT_EQ(w.steps, kWheelLimit);
    // The limit applies to the sum and not to each step, so one large turn the other way swings it
    // from one end to the other.
    wheel_add(w, -20);
    EXPECT_EQ(w.steps, -kWheelLimit);
    // The sum survives exactly kWheelKeep ticks without a new step and is dropped whole on the
    // next one, not worn down bit by bit.
    for (int i = 0; i < kWheelKeep; ++i) wheel_tick(w);
    EXPECT_EQ(w.steps, -kWheelLimit);
    wheel_tick(w);
    EXPECT_EQ(w.steps, 0);
}

TEST(MouseMapping, PictureFromLogical) {
    int x = 0, y = 0;
    // Without scaling the content rectangle is not used, and the fractions are cut off, not
    // rounded: 100.7 becomes 100.
    picture_from_logical(100.7f, 50.2f, false, {}, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    // A 3x scaled picture inside a 1024 x 720 shell picture, 128 pixels in.
    const ContentRect content{128, 0, 768, 720};
    // The offset is taken off before dividing by the scale of 768 / 256 = 3. Here (249 - 128) / 3
    // is 40.3 and 602 / 3 is 200.7, so any point within a scaled pixel maps to that pixel.
    picture_from_logical(128.0f + 3 * 40 + 1, 3 * 200 + 2, true, content, &x, &y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 200);
    picture_from_logical(0, 0, true, content, &x, &y);
    EXPECT_LT(x, 0);  // left of the picture: the caller clamps
}

}  // namespace
