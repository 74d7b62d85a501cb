// Run-ahead on the stand-in's walkthrough with the shell's window-free frame
// work, as `cyc-headless --shell` runs it: the picture shown at frame t with
// N frames run ahead is the picture of frame t + N without, wherever the
// input holds still; the sound, the achievements, the autosave and the
// machine's memory are those of the real frames alone; a game that cannot
// run ahead safely falls back with one message and the real picture.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"
#include "cartridge/cartridge.h"
#include "game/game_module.h"
#include "machine/apu/apu.h"
#include "machine/machine.h"
#include "run/hook_point.h"
#include "run/run_ahead.h"
#include "run/state.h"
#include "tools/headless_run.h"
#include "tools/headless_shell.h"
#include "tools/input_script.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kWalkFrames = 4800;

std::string standin_image() { return platform::executable_dir() + "/dusk-abbey-prototype.nes"; }
std::string walkthrough() { return std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/walkthrough.txt"; }

struct Play {
    std::vector<u32> shown;   // picture hash after each host frame
    std::vector<i16> sound;
    std::vector<HeadlessShell::Unlock> earned;
    int autosaves = 0;
    std::vector<u8> ram, work_ram;
    std::string log;          // standard error of the run
    bool fell_back = false;
    u32 fell_back_at = 0;     // the host frame whose run_ahead_frame fell back
};

struct RunAheadWalk : testing::Test {
    fs::path root;
    InputScript input;
    void SetUp() override {
        root = fs::temp_directory_path() / ("cyc_run_ahead_" + std::to_string(::getpid()));
        fs::remove_all(root);
        std::string error;
        ASSERT_TRUE(load_input_file(walkthrough(), &input.changes, &error)) << error;
        // The first run of a process with sound on is heard a little
        // differently from the later ones (the mixer was still off at its
        // power-on); a short run first makes every play below start alike.
        play(0, 30, "warm-up");
    }
    void TearDown() override {
        cyc_mod_clear_hooks();
        cyc_state_set_host_section(nullptr, nullptr);
        apu_set_output(false, 0);
        fs::remove_all(root);
    }

    // before_start runs once the shell's hooks are checked, before frame 0.
    Play play(int run_ahead, u32 frames, const char* name, void (*before_start)() = nullptr) {
        Play p;
        cyc_mod_clear_hooks();
        std::vector<u8> image;
        std::string error;
        EXPECT_TRUE(read_file_bytes(standin_image(), 1 << 20, &image, &error)) << error;
        EXPECT_TRUE(headless_start(std::move(image), false, &error)) << error;
        headless_set_state_identity();
        HeadlessShell shell;
        EXPECT_TRUE(headless_shell_start(shell, (root / name).string(), &error)) << error;
        if (before_start) before_start();
        EXPECT_TRUE(apu_set_output(true, 48000));
        RunAhead ra;
        run_ahead_configure(ra, run_ahead);
        const FrameCalls calls{&shell, nullptr,
                               [](void* user) { headless_shell_frame(*static_cast<HeadlessShell*>(user)); }};
        testing::internal::CaptureStderr();
        for (u32 f = 0; f < frames; ++f) {
            u8 pad1 = 0, pad2 = 0;
            input_pads_for_frame(input, f, &pad1, &pad2);
            if (!run_ahead_frame(ra, pad1, pad2, &calls)) p.fell_back_at = f;
            p.shown.push_back(pixel_frame_crc());
            i16 chunk[4096];
            for (u32 n; (n = apu_read_samples(chunk, 4096)) > 0;) p.sound.insert(p.sound.end(), chunk, chunk + n);
        }
        p.log = testing::internal::GetCapturedStderr();
        p.earned = shell.earned;
        p.autosaves = shell.autosaves;
        p.ram.assign(g_machine.bus.ram, g_machine.bus.ram + sizeof g_machine.bus.ram);
        const WorkRam w = cart_work_ram();
        p.work_ram.assign(w.bytes, w.bytes + w.size);
        p.fell_back = ra.fell_back;
        return p;
    }

    bool input_still(u32 from, u32 to) const {
        u8 a1, a2, b1, b2;
        input_pads_for_frame(input, from, &a1, &a2);
        for (u32 f = from + 1; f <= to; ++f) {
            input_pads_for_frame(input, f, &b1, &b2);
            if (a1 != b1 || a2 != b2) return false;
        }
        return true;
    }
};

// "" when equal, else where and how two sounds first differ.
std::string sound_difference(const std::vector<i16>& a, const std::vector<i16>& b) {
    if (a == b) return "";
    size_t first = 0, count = 0;
    int largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] == b[i]) continue;
        if (count++ == 0) first = i;
        largest = std::max(largest, std::abs(a[i] - b[i]));
    }
    return std::to_string(a.size()) + " against " + std::to_string(b.size()) + " samples, " + std::to_string(count) +
           " differ, the first at " + std::to_string(first) + ", by up to " + std::to_string(largest);
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(RunAheadWalk, ShowsTheLaterPictureAndKeepsOnlyTheRealFrames) {
    const Play base = play(0, kWalkFrames, "base");
    ASSERT_EQ(base.earned.size(), 47u) << "the walkthrough no longer earns the whole table";
    ASSERT_GT(base.autosaves, 0);
    for (int n = 1; n <= kRunAheadMax; ++n) {
        SCOPED_TRACE("RunAhead " + std::to_string(n));
        const Play ahead = play(n, kWalkFrames, n == 1 ? "ahead1" : "ahead2");
        EXPECT_FALSE(ahead.fell_back) << ahead.log;
        EXPECT_EQ(ahead.log.find("run-ahead"), std::string::npos) << ahead.log;
        u32 compared = 0, first_differing = 0, differing = 0;
        for (u32 t = 0; t + n < kWalkFrames; ++t) {
            if (!input_still(t, t + n)) continue;
            ++compared;
            if (ahead.shown[t] != base.shown[t + n] && differing++ == 0) first_differing = t;
        }
        EXPECT_EQ(differing, 0u) << "first at host frame " << first_differing;
        EXPECT_GT(compared, kWalkFrames * 8 / 10);
        // Only the real frames count.
        EXPECT_EQ(sound_difference(ahead.sound, base.sound), "");
        ASSERT_EQ(ahead.earned.size(), base.earned.size());
        for (size_t i = 0; i < base.earned.size(); ++i) {
            EXPECT_EQ(ahead.earned[i].frame, base.earned[i].frame);
            EXPECT_EQ(ahead.earned[i].row, base.earned[i].row);
        }
        EXPECT_EQ(ahead.autosaves, base.autosaves);
        EXPECT_TRUE(ahead.ram == base.ram);
        EXPECT_TRUE(ahead.work_ram == base.work_ram);
    }
}

// --- Falling back -----------------------------------------------------------------

int g_observer_calls = 0;

// A hook that would write a file each time the game saves: not marked safe.
int writing_hook(u16) {
    ++g_observer_calls;
    return 0;
}
void add_writing_hook() {
    g_observer_calls = 0;
    for (size_t i = 0; i < game_module().hook_site_count; ++i) {
        const HookSite& s = game_module().hook_sites[i];
        if (s.name && std::strcmp(s.name, "dusk-abbey.mouse-cursor.joypad-read") == 0) {
            ASSERT_TRUE(cyc_mod_register_hook(s.name, s.address, &writing_hook));
            ASSERT_TRUE(cyc_mod_enable_hook(s.name, true));
        }
    }
    std::string report;
    ASSERT_TRUE(cyc_mod_check_hook_sites(game_module().hook_sites, u32(game_module().hook_site_count), &report))
        << report;
}

size_t refusing_writer(u8* buffer, size_t) { return buffer ? 0 : 16; }
bool any_reader(const u8*, size_t, bool) { return true; }
void add_unsaveable_state() { cyc_state_set_host_section(&refusing_writer, &any_reader); }

TEST_F(RunAheadWalk, AnUnsafeGameFallsBackWithOneMessageAndTheRealPicture) {
    constexpr u32 kFrames = 900;
    struct Case {
        const char* name;
        void (*setup)();
        const char* says;
    };
    const Case cases[] = {
        {"hook", &add_writing_hook, "the hook dusk-abbey.mouse-cursor.joypad-read"},
        {"state", &add_unsaveable_state, "the state will not save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Play base = play(0, kFrames, (std::string(c.name) + "0").c_str(), c.setup);
        const int base_calls = g_observer_calls;
        const Play ahead = play(2, kFrames, (std::string(c.name) + "2").c_str(), c.setup);
        ASSERT_TRUE(ahead.fell_back);
        EXPECT_EQ(count_of(ahead.log, "[cyc run-ahead]"), 1u) << ahead.log;
        EXPECT_NE(ahead.log.find(c.says), std::string::npos) << ahead.log;
        // Running ahead until the game showed it could not, then never a
        // wrong picture: from that host frame on, every one is the real one.
        const u32 at = ahead.fell_back_at;
        for (u32 t = 0; t < at; ++t) {
            if (input_still(t, t + 2)) {
                ASSERT_EQ(ahead.shown[t], base.shown[t + 2]) << "host frame " << t;
            }
        }
        for (u32 t = at; t < kFrames; ++t) ASSERT_EQ(ahead.shown[t], base.shown[t]) << "host frame " << t;
        EXPECT_EQ(sound_difference(ahead.sound, base.sound), "");
        EXPECT_EQ(g_observer_calls, base_calls) << "the unsafe hook ran in a frame nobody sees";
    }
}

// --- The headless runner's option -------------------------------------------------

struct Result {
    int exit_code;
    std::string out;
};

Result run_headless(const std::string& args) {
    const std::string cmd = platform::executable_dir() + "/cyc-headless " + args + " 2>&1";
    Result r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string hash_of(const std::string& out) {
    const size_t at = out.rfind("hash: ");
    return at == std::string::npos ? std::string() : out.substr(at + 6, 8);
}

TEST_F(RunAheadWalk, HeadlessRunnerPrintsAndShootsThePictureAPlayerSees) {
    // A frame of the walkthrough whose next two frames keep its input.
    u32 t = 700;
    while (!input_still(t, t + 2)) ++t;
    fs::create_directories(root);
    const std::string common = "\"" + standin_image() + "\" --input \"" + walkthrough() + "\"";
    const std::string shell = " --shell \"" + (root / "shell").string() + "\"";
    const Result later = run_headless(common + " --frames " + std::to_string(t + 2) + shell + " --screenshot \"" +
                                      (root / "later.png").string() + "\"");
    const Result ahead = run_headless(common + " --frames " + std::to_string(t) + " --run-ahead 2" + shell +
                                      " --screenshot \"" + (root / "ahead.png").string() + "\"");
    ASSERT_EQ(later.exit_code, 0) << later.out;
    ASSERT_EQ(ahead.exit_code, 0) << ahead.out;
    EXPECT_EQ(hash_of(ahead.out), hash_of(later.out)) << ahead.out;
    EXPECT_NE(ahead.out.find("frames: " + std::to_string(t) + " "), std::string::npos) << ahead.out;
    std::vector<u8> a, b;
    std::string error;
    ASSERT_TRUE(read_file_bytes((root / "ahead.png").string(), 1 << 20, &a, &error)) << error;
    ASSERT_TRUE(read_file_bytes((root / "later.png").string(), 1 << 20, &b, &error)) << error;
    EXPECT_TRUE(a == b);

    for (const char* bad : {"3", "-1", "x", "1 --trace-out /tmp/cyc_run_ahead_trace.txt"}) {
        const Result r = run_headless(common + " --frames 1 --run-ahead " + bad);
        EXPECT_EQ(r.exit_code, 2) << bad << ": " << r.out;
    }
}

}  // namespace
