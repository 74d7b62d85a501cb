// The shell's own work per frame on the stand-in game's first room, next to
// one emulated frame for scale:
//
//   BM_Frame/0        one emulated frame, no plugins registered
//   BM_Frame/1        the same frame with the five plugins registered and the
//                     pointer alternating between two objects (the joypad
//                     composition at every controller read, the smart verb's
//                     hover lookup, the cursor speed plugin)
//   BM_ComposePad     one controller read's composition alone
//   BM_PlayArea       the play-area query on the room's line record
//   BM_SoundMix       one drained 4096-sample chunk with the game's sound,
//                     the splash jingle and the achievement chime all mixed
//   BM_AchievementRows/0  one frame's evaluation of the game's 47 achievement
//                     rows in the first room, none earned (most rows stop at
//                     their first condition)
//   BM_AchievementRows/1  the same just before the bell is rung, with an empty
//                     record: most rows (counter "marked") were already true
//                     when tracking began, so every condition of each is read
//                     every frame
//
//   build/bin/shell_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cartridge/cartridge.h"
#include "game/achievement_sound.h"
#include "game/game_module.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"
#include "run/image_file.h"
#include "session/achievements.h"
#include "session/game_memory.h"
#include "shell/launcher/launcher.h"
#include "session/play_area.h"
#include "shell/plugins/plugins.h"
#include "shell/shell.h"
#include "shell/sound/sound.h"
#include "tools/headless_run.h"

namespace {

constexpr u16 kGameMode = 0x15;
constexpr u8 kButtonStart = 0x10;  // the controller byte's Start bit

PadInput g_in;
PointerInput g_pointer;

void scripted_input(PadInput* in, PointerInput* pointer, bool) {
    *in = g_in;
    *pointer = g_pointer;
}

void run(int frames) {
    for (int i = 0; i < frames; ++i) cyc_run_frame_with_pads(0, 0);
}

// Power-on, title screen, Space, the first room, with the plugins registered
// as the program registers them (or none). Empty on success.
std::string start_in_first_room(bool plugins) {
    cyc_mod_clear_hooks();
    if (plugins) shell_register_plugins();
    g_shell.options = {};
    g_shell.menu_open = g_shell.splash_showing = false;
    g_shell.game_started = g_shell.unsaved_progress = false;
    g_shell.session.autosave.armed = -1;
    g_in = {};
    g_in.focus = g_in.pointer_inside = true;
    g_pointer = {};
    plugins_set_input_source(&scripted_input);
    std::vector<u8> image;
    std::string error;
    if (!read_file_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes", kMaxImageFileSize, &image, &error))
        return error;
    if (!cart_load_image(image.data(), image.size())) return "the stand-in image does not load";
    machine_power_on();
    cyc_reset_dispatch();
    g_frame_counter = 0;
    if (plugins && !cyc_mod_check_hook_sites(game_module().hook_sites, u32(game_module().hook_site_count), &error))
        return error;
    run(120);
    // The title screen takes Start from the pad when no plugin reads the keys.
    g_in.space = true;
    for (int i = 0; i < 6; ++i) cyc_run_frame_with_pads(plugins ? 0 : kPadStart, 0);
    g_in.space = false;
    run(46);
    if (cpu_ram_get(kGameMode) != 2) return "play never began";
    return "";
}

void finish() {
    plugins_set_input_source(nullptr);
    cyc_mod_clear_hooks();
}

// Argument: 1 with the plugins registered.
void BM_Frame(benchmark::State& state) {
    const bool plugins = state.range(0) != 0;
    const std::string error = start_in_first_room(plugins);
    if (!error.empty()) {
        finish();
        return state.SkipWithError(error.c_str());
    }
    g_pointer.known = true;
    bool lantern = false;
    for (auto _ : state) {
        // The lantern (TAKE) and the door (OPEN): the hover changes every frame.
        lantern = !lantern;
        g_pointer.x = lantern ? 52 : 200;
        g_pointer.y = lantern ? 140 : 108;
        cyc_run_frame_with_pads(0, 0);
    }
    finish();
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ComposePad(benchmark::State& state) {
    PadCompose pad{};
    PadInput in{};
    in.focus = in.pointer_inside = true;
    int i = 0;
    for (auto _ : state) {
        in.left = (i & 1) != 0;
        in.space = (i & 2) != 0;
        in.stick_x = (i & 4) ? 20000 : 0;
        ++i;
        ComposeResult r = compose_pad(pad, in, false, true, true);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ComposePad);

void BM_PlayArea(benchmark::State& state) {
    const std::string error = start_in_first_room(true);
    if (!error.empty()) {
        finish();
        return state.SkipWithError(error.c_str());
    }
    PlayArea area{};
    if (!plugins_play_area(&area)) {
        finish();
        return state.SkipWithError("no play area in the first room");
    }
    for (auto _ : state) {
        const bool found = plugins_play_area(&area);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(area);
    }
    finish();
}
BENCHMARK(BM_PlayArea);

void BM_SoundMix(benchmark::State& state) {
    constexpr size_t kChunk = 4096;
    const std::vector<i16>& jingle = jingle_samples();
    const std::vector<i16>& chime = game_achievement_sound();
    MixInputs in{};
    in.splash_showing = true;
    in.music_volume = 80;
    in.sfx_volume = 60;
    in.jingle = jingle.data();
    in.jingle_length = jingle.size();
    in.chime = chime.data();
    in.chime_length = chime.size();
    std::vector<i16> game(kChunk);
    for (size_t i = 0; i < kChunk; ++i) game[i] = static_cast<i16>((i * 97) % 8000 - 4000);
    std::vector<i16> samples(kChunk);
    for (auto _ : state) {
        state.PauseTiming();
        samples = game;
        ShellSounds sounds;
        sounds.jingle_pos = 1000;
        sounds.chime_pos = 0;
        state.ResumeTiming();
        sound_mix(sounds, in, samples.data(), kChunk);
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["chime_samples"] = static_cast<double>(chime.size());
}
BENCHMARK(BM_SoundMix)->Unit(benchmark::kMicrosecond);

// Argument: 0 the first room, 1 the tower just before the rope is pulled.
void BM_AchievementRows(benchmark::State& state) {
    constexpr u32 kFirstRoom = 200, kBeforeTheRope = 4460;
    cyc_mod_clear_hooks();
    std::vector<u8> image;
    std::string error;
    // The walkthrough's "FRAME PAD1" lines, each held until the next.
    std::vector<std::pair<u32, u8>> changes;
    std::ifstream in(std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/walkthrough.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        u32 frame;
        std::string pad;
        if (fields >> frame >> pad) changes.emplace_back(frame, static_cast<u8>(std::stoul(pad, nullptr, 16)));
    }
    if (changes.empty()) return state.SkipWithError("walkthrough.txt is missing");
    if (!read_file_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes", kMaxImageFileSize, &image, &error))
        return state.SkipWithError(error.c_str());
    if (!cart_load_image(image.data(), image.size())) return state.SkipWithError("the stand-in image does not load");
    machine_power_on();
    cyc_reset_dispatch();
    g_frame_counter = 0;
    const u32 frames = state.range(0) ? kBeforeTheRope : kFirstRoom;
    u8 pad = 0;
    size_t next = 0;
    for (u32 frame = 0; frame < frames; ++frame) {
        while (next < changes.size() && changes[next].first <= frame) pad = changes[next++].second;
        cyc_run_frame_with_pads(pad, 0);
    }
    size_t count = 0;
    const AchievementRow* rows = game_achievements(&count);
    Achievements a;
    achievements_init(a, rows, count, game_achievement_keys(), "retail");
    if (!achievements_in_normal_play(a)) return state.SkipWithError("the game is not in normal play");
    // The first evaluation after tracking begins sets the markers; the game
    // stands still from then on, so nothing is earned and no file is written.
    evaluate_achievements(a, 0);
    int marked = 0;
    for (const AchievementState& s : a.state) marked += s.marker;
    int earned = 0;
    for (auto _ : state) earned += evaluate_achievements(a, 0);
    if (earned != 0) return state.SkipWithError("a row was earned while the game stood still");
    state.counters["rows"] = static_cast<double>(count);
    state.counters["marked"] = marked;
}
BENCHMARK(BM_AchievementRows)->Arg(0)->Arg(1);

}  // namespace

// The launcher's look at the *.nes files beside the program, at every start:
// 100 files of 4 MiB that are no image (sparse, so the folder costs no disk)
// are turned down by their size and header without being read whole.
void BM_IdentifyJunkImages(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cyc-launcher-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i) {
        const std::filesystem::path p = dir / ("junk" + std::to_string(i) + ".nes");
        std::ofstream(p, std::ios::binary) << "not an image";
        std::filesystem::resize_file(p, 4u << 20);
        paths.push_back(p.string());
    }
    for (auto _ : state) {
        int found = 0;
        for (const std::string& p : paths) found += identify_image(p) != nullptr;
        if (found != 0) state.SkipWithError("a junk file passed for an image");
        benchmark::DoNotOptimize(found);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_IdentifyJunkImages)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
