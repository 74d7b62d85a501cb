// Run-ahead with the game's plugins on the stand-in cartridge: a session of
// mouse moves, a hover, a verb key, a context action and the arrow keys,
// played with and without frames run ahead. After every host frame the
// plugins' state (cursor, verbs, context action), the shell's flags, the poll
// log and the machine's memory are the same; the picture shown is the one the
// session shows that many frames later wherever the input holds still; and a
// mouse move shows up as many host frames earlier.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hash.h"
#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"
#include "run/run_ahead.h"
#include "run/state.h"
#include "shell/plugins/plugins.h"
#include "shell/shell.h"

namespace {

struct Input {
    PadInput in;
    PointerInput pointer;
};

Input g_now;

void scripted_input(PadInput* in, PointerInput* pointer, bool) {
    *in = g_now.in;
    *pointer = g_now.pointer;
}

std::vector<u8> read_bytes(const std::string& path) {
    std::vector<u8> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        u8 buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

// The session, one entry per host frame.
std::vector<Input> session() {
    std::vector<Input> s;
    Input i{};
    i.in.focus = i.in.pointer_inside = true;
    const auto hold = [&](int frames) { s.insert(s.end(), frames, i); };
    const auto point = [&](int x, int y, int frames) {
        i.pointer.known = true;
        i.pointer.x = x;
        i.pointer.y = y;
        hold(frames);
    };
    hold(120);
    i.in.space = true;  // title screen: Space starts
    hold(6);
    i.in.space = false;
    hold(46);
    point(100, 100, 20);
    point(130, 110, 20);
    point(52, 140, 30);  // over the lantern: the smart verb
    point(128, 60, 20);  // over nothing
    i.in.verb_keys[0] = true;  // W
    hold(6);
    i.in.verb_keys[0] = false;
    hold(20);
    point(52, 140, 20);
    i.in.mouse_right = true;  // the context action on the lantern
    hold(6);
    i.in.mouse_right = false;
    hold(120);
    i.in.right = true;  // the arrows take the cursor back
    hold(12);
    i.in.right = false;
    hold(20);
    point(120, 90, 30);
    return s;
}

bool same(const Input& a, const Input& b) {
    return std::memcmp(&a.in, &b.in, sizeof a.in) == 0 && a.pointer.known == b.pointer.known &&
           a.pointer.x == b.pointer.x && a.pointer.y == b.pointer.y;
}

// What a host frame leaves outside the picture.
std::string state_text() {
    const PluginState& p = g_plugins;
    char text[512];
    std::snprintf(text, sizeof text,
                  "polls %u drives %d gate %d ctxheld %d pointer %d %d,%d mouse %d,%d verb %u smart %u "
                  "context %d/%d/%d/%u speed %d %d,%d wheel %d/%d keys %d%d%d q %d%d "
                  "started %d unsaved %d autosave %d ram %08X wram %08X",
                  p.polls, p.pad.mouse_drives, p.pad.gate, p.pad.context_held, p.pointer_known, p.pointer_x,
                  p.pointer_y, p.mouse_x, p.mouse_y, p.verb_display, p.smart.shown, p.context.state,
                  p.context.shown, p.context.frames, p.context.verb, p.speed.known, p.speed.x, p.speed.y,
                  p.wheel.steps, p.wheel.frames, p.keys.previous[0], p.keys.previous[1], p.keys.previous[2],
                  p.keys.q_previous, p.keys.q_selected, g_shell.game_started, g_shell.unsaved_progress,
                  g_shell.session.autosave.armed, crc32_bytes(g_machine.bus.ram, sizeof g_machine.bus.ram),
                  crc32_bytes(cart_work_ram().bytes, cart_work_ram().size));
    return text;
}

struct Played {
    std::vector<std::string> states;
    std::vector<u32> shown;
    std::string log;
    bool fell_back;
};

struct ShellRunAhead : testing::Test {
    RunAheadCalls side{};
    void SetUp() override {
        cyc_mod_clear_hooks();
        shell_register_plugins();
        shell_install();  // wires the window program's run-ahead to the plugins
        side = g_run_ahead.side;
        ASSERT_TRUE(side.begin && side.end);
    }
    void TearDown() override {
        plugins_set_input_source(nullptr);
        cyc_mod_clear_hooks();
    }

    Played play(const std::vector<Input>& script, int run_ahead) {
        g_shell.options = {};
        g_shell.menu_open = g_shell.splash_showing = false;
        g_shell.game_started = g_shell.unsaved_progress = false;
        g_shell.session.autosave.armed = -1;
        plugins_set_input_source(&scripted_input);
        const std::vector<u8> image = read_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes");
        EXPECT_TRUE(cart_load_image(image.data(), image.size()));
        machine_power_on();
        cyc_reset_dispatch();
        g_frame_counter = 0;
        cyc_state_set_program_identity(game_module().metadata_hash, game_module().name);
        std::string report;
        EXPECT_TRUE(cyc_mod_check_hook_sites(game_module().hook_sites, u32(game_module().hook_site_count), &report))
            << report;
        RunAhead ra;
        ra.side = side;
        run_ahead_configure(ra, run_ahead);
        Played p;
        testing::internal::CaptureStderr();
        for (const Input& i : script) {
            g_now = i;
            run_ahead_frame(ra, 0, 0);
            p.states.push_back(state_text());
            p.shown.push_back(crc32_bytes(reinterpret_cast<const u8*>(g_machine.pixels.data()),
                                          sizeof g_machine.pixels));
        }
        p.log = testing::internal::GetCapturedStderr();
        p.fell_back = ra.fell_back;
        return p;
    }
};

TEST_F(ShellRunAhead, PluginsSeeOnlyRealFramesAndThePictureComesEarlier) {
    const std::vector<Input> script = session();
    const Played base = play(script, 0);
    ASSERT_NE(base.log.find("[mouse-cursor] poll #1 "), std::string::npos) << "the plugins never ran";
    for (int n = 1; n <= kRunAheadMax; ++n) {
        SCOPED_TRACE("RunAhead " + std::to_string(n));
        const Played ahead = play(script, n);
        ASSERT_FALSE(ahead.fell_back) << ahead.log;
        EXPECT_EQ(ahead.log, base.log) << "the poll log counts real polls only";
        for (size_t t = 0; t < script.size(); ++t) {
            ASSERT_EQ(ahead.states[t], base.states[t]) << "host frame " << t;
        }
        size_t compared = 0;
        for (size_t t = 0; t + n < script.size(); ++t) {
            bool still = true;
            for (int k = 1; k <= n; ++k) still = still && same(script[t], script[t + k]);
            if (!still) continue;
            ++compared;
            ASSERT_EQ(ahead.shown[t], base.shown[t + n]) << "host frame " << t;
        }
        EXPECT_GT(compared, script.size() * 3 / 4);
    }
}

// Host frames from the one that takes a mouse move to the first picture that
// differs from the resting one.
int frames_to_show(const Played& p, size_t move) {
    for (size_t t = move; t < p.shown.size(); ++t)
        if (p.shown[t] != p.shown[move - 1]) return static_cast<int>(t - move) + 1;
    return -1;
}

TEST_F(ShellRunAhead, AMouseMoveShowsAsManyFramesEarlier) {
    std::vector<Input> script = session();
    script.resize(120 + 6 + 46 + 60);  // in the first room, the pointer resting at 100,100
    Input moved = script.back();
    const size_t move = script.size();
    moved.pointer.x = 160;
    script.insert(script.end(), 20, moved);
    const int base = frames_to_show(play(script, 0), move);
    ASSERT_GT(base, 0);
    for (int n = 1; n <= kRunAheadMax; ++n) EXPECT_EQ(frames_to_show(play(script, n), move), std::max(1, base - n));
}

}  // namespace
