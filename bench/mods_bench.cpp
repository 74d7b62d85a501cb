// Speed of the mods subsystem: opening a catalog of 200 packages with its
// conflict pass (goal: well under 100 ms), and the cost of the per-instruction
// hook-point test (frames per second without hooks and with hooks at
// addresses the program never reaches should not differ measurably).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "mods/catalog.h"
#include "mods/manifest.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// A mods folder of 200 packages, each with features, options, conditional
// plugins, an exclusive group, an HD pack and an optional external ROM.

struct ModsFolder {
    fs::path root;

    ModsFolder() {
        root = fs::temp_directory_path() / ("cyc-mods-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        std::string state = "format_version = 1\n";
        for (int p = 0; p < 200; ++p) {
            const std::string id = "pkg" + std::to_string(p);
            const fs::path dir = root / "packages" / id / "1.0";
            fs::create_directories(dir / "hd");
            std::ofstream(dir / "hd" / "hires.txt") << "pack\n";
            std::string m = "format_version = 1\nid = \"" + id +
                            "\"\nversion = \"1.0\"\nname = \"Package\"\nresolver = \"declarative\"\n"
                            "[[target]]\ngame_id = \"dusk-abbey-proto\"\nrom_crc32 = \"1234abcd\"\n";
            for (int f = 0; f < 4; ++f) {
                const std::string fid = "feature" + std::to_string(f);
                m += "[[feature]]\nid = \"" + fid + "\"\nname = \"Feature # " + std::to_string(f) +
                     "\"\ndescription = \"A feature that changes how things look and sound.\"\n"
                     "exclusive_group = \"" + id + "-look-" + std::to_string(f % 2) + "\"\n";
                m += "[[option]]\nfeature = \"" + fid + "\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                     "default = \"calm\"\n[[option.choice]]\nvalue = \"calm\"\nlabel = \"Calm\"\n"
                     "[[option.choice]]\nvalue = \"wild\"\nlabel = \"Wild\"\n";
                m += "[[option]]\nfeature = \"" + fid + "\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                     "max = 100\nstep = 5\ndefault = 50\n";
                m += "[[plugin]]\nfeature = \"" + fid + "\"\nid = \"hexloom.diagnostics\"\nwhen_option = \"mode\"\n"
                     "when_value = \"wild\"\n";
                m += "[[external_rom]]\nfeature = \"" + fid + "\"\nid = \"rom" + std::to_string(f) +
                     "\"\nlabel = \"ROM\"\nformat = \"n64\"\nidentity = \"Stock\"\nsize = 8388608\n"
                     "normalized_sha1 = \"a9993e364706816aba3e25717850c26c9cd0d89d\"\n";
            }
            m += "[[hd_pack]]\nfeature = \"feature3\"\ndirectory = \"hd\"\n";
            std::ofstream(dir / "manifest.toml") << m;
            // Features 0 and 1 on: distinct groups, no plugin claimed (mode is calm).
            for (int f = 0; f < 2; ++f)
                state += "[[feature]]\npackage_id = \"" + id + "\"\nid = \"feature" + std::to_string(f) +
                         "\"\nenabled = true\n";
        }
        std::ofstream(root / "state.toml") << state;
    }
    ~ModsFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

const ModsFolder& mods_folder() {
    static const ModsFolder folder;
    return folder;
}

void BM_OpenCatalogAndConflictPass(benchmark::State& state) {
    const ModsFolder& folder = mods_folder();
    for (auto _ : state) {
        std::string message;
        if (!open_mod_catalog(folder.root, "dusk-abbey-proto", "1234abcd", &message)) {
            state.SkipWithError(message.c_str());
            return;
        }
        const ConflictPassResult pass = run_mod_conflict_pass(g_mod_catalog);
        benchmark::DoNotOptimize(pass.ok);
        if (!pass.ok) {
            state.SkipWithError("the fixture's selection should have no conflicts");
            return;
        }
    }
    close_mod_catalog();
}
BENCHMARK(BM_OpenCatalogAndConflictPass)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// One manifest of very many features, each with an option and a conditional
// plugin: validation must stay close to linear in their number.

std::string wide_manifest(int features) {
    std::string m = "format_version = 1\nid = \"wide\"\nversion = \"1\"\nname = \"Wide\"\n"
                    "[[target]]\ngame_id = \"dusk-abbey-proto\"\nrom_crc32 = \"1234abcd\"\n";
    for (int f = 0; f < features; ++f) {
        const std::string fid = "f" + std::to_string(f);
        m += "[[feature]]\nid = \"" + fid + "\"\nname = \"F\"\n[[option]]\nfeature = \"" + fid +
             "\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\n[[plugin]]\nfeature = \"" + fid +
             "\"\nid = \"hexloom.diagnostics\"\nwhen_option = \"on\"\nwhen_value = \"true\"\n";
    }
    return m;
}

void BM_ValidateWideManifest(benchmark::State& state) {
    const std::string text = wide_manifest(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string message;
        const std::optional<ModPackage> pkg = parse_mod_manifest_text(text, &message);
        if (!pkg) {
            state.SkipWithError(message.c_str());
            return;
        }
        benchmark::DoNotOptimize(pkg->features.size());
    }
}
BENCHMARK(BM_ValidateWideManifest)->Arg(1000)->Arg(80000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Opening a catalog whose one package has very many features: half of them
// enabled, each with an option that a conditional plugin use looks up, the
// other half off with an HD pack each, and every sixteenth with an optional
// external ROM (the manifest stays under the reader's 16 MiB). The start-up's
// resource checks and conflict pass must stay linear in the number of
// features (goal: 80,000 features in under a second).

struct WideModsFolder {
    fs::path root;
    explicit WideModsFolder(int features) {
        root = fs::temp_directory_path() /
               ("cyc-mods-wide-bench-" + std::to_string(::getpid()) + "-" + std::to_string(features));
        fs::remove_all(root);
        const fs::path dir = root / "packages" / "wide" / "1";
        fs::create_directories(dir / "hd");
        std::ofstream(dir / "hd" / "hires.txt") << "pack\n";
        std::string m = "format_version = 1\nid = \"wide\"\nversion = \"1\"\nname = \"Wide\"\n"
                        "[[target]]\ngame_id = \"dusk-abbey-proto\"\nrom_crc32 = \"1234abcd\"\n";
        for (int f = 0; f < features; ++f) {
            const std::string fid = "\"f" + std::to_string(f) + "\"\n";
            m += "[[feature]]\nid = " + fid + "name = \"F\"\n";
            // An HD pack needs a plugin this program does not trust: those
            // features stay off, and the enabled ones must not walk them all.
            if (f % 2 == 0)
                m += "default_enabled = true\n[[option]]\nfeature = " + fid +
                     "id = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = false\n[[plugin]]\nfeature = " + fid +
                     "id = \"hexloom.diagnostics\"\nwhen_option = \"o\"\nwhen_value = \"true\"\n";
            else
                m += "[[hd_pack]]\nfeature = " + fid + "directory = \"hd\"\n";
            if (f % 16 == 1)
                m += "[[external_rom]]\nfeature = " + fid + "id = \"r" + std::to_string(f) +
                     "\"\nlabel = \"R\"\nformat = \"n64\"\nidentity = \"S\"\nsize = 8\nrequired = false\n"
                     "normalized_sha1 = \"a9993e364706816aba3e25717850c26c9cd0d89d\"\n";
        }
        std::ofstream(dir / "manifest.toml") << m;
    }
    ~WideModsFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_OpenCatalogOfManyFeatures(benchmark::State& state) {
    const WideModsFolder folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string message;
        if (!open_mod_catalog(folder.root, "dusk-abbey-proto", "1234abcd", &message)) {
            state.SkipWithError(message.c_str());
            return;
        }
        const ConflictPassResult pass = run_mod_conflict_pass(g_mod_catalog);
        benchmark::DoNotOptimize(pass.ok);
        if (!pass.ok) {
            const std::string why = pass.conflicts.empty() ? std::string("no conflict listed")
                                                           : pass.conflicts[0].feature_id + ": " + pass.conflicts[0].message;
            state.SkipWithError(("the wide package's features should have no conflicts; " + why).c_str());
            return;
        }
    }
    close_mod_catalog();
}
BENCHMARK(BM_OpenCatalogOfManyFeatures)->Arg(10000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------------------
// Frames of a busy synthetic MMC1 program:
//
//   8000 SEI / CLD / LDX #$FF / TXS
//   8005 loop: INC $10 / LDA $10 / CLC / ADC $11 / STA $11 / JSR $9000 / JMP loop
//   9000 LDX #8 / inner: DEX / BNE inner / RTS

std::vector<u8> busy_image() {
    std::vector<u8> image(16 + 32768, 0xEA);
    const u8 header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::copy(header, header + 16, image.begin());
    auto put = [&](u16 addr, std::initializer_list<u8> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + 16 + (addr - 0x8000));
    };
    put(0x8000, {0x78, 0xD8, 0xA2, 0xFF, 0x9A, 0xE6, 0x10, 0xA5, 0x10, 0x18, 0x65, 0x11, 0x85, 0x11, 0x20, 0x00,
                 0x90, 0x4C, 0x05, 0x80, 0x40});
    put(0x9000, {0xA2, 0x08, 0xCA, 0xD0, 0xFD, 0x60});
    put(0xFFFA, {0x14, 0x80, 0x00, 0x80, 0x14, 0x80});
    return image;
}

int decline(u16) { return 0; }

// Sites like the game's five, at addresses this program never executes.
const HookSite kUnreachedSites[] = {
    {"bench.a", 0xC000, 16, 0, 0}, {"bench.b", 0xC400, 16, 0, 0}, {"bench.c", 0xD000, 16, 0, 0},
    {"bench.d", 0xE000, 16, 0, 0}, {"bench.e", 0xF000, 16, 0, 0},
};

void run_frames(benchmark::State& state, int hooks) {
    const std::vector<u8> image = busy_image();
    if (!cart_load_image(image.data(), image.size())) {
        state.SkipWithError("the synthetic image does not load");
        return;
    }
    cyc_mod_clear_hooks();
    if (hooks == 1) {
        for (const HookSite& s : kUnreachedSites) {
            cyc_mod_register_hook(s.name, s.address, &decline);
            cyc_mod_enable_hook(s.name, true);
        }
    }
    machine_power_on();
    if (hooks == 2) {
        // A declining plugin on the routine the loop calls: every call pays
        // the content check and the callback once.
        u8 bytes[16];
        for (u16 i = 0; i < 16; ++i) bus_peek(static_cast<u16>(0x9000 + i), &bytes[i]);
        static HookSite reached;
        reached = {"bench.reached", 0x9000, 16, 0, crc32_bytes(bytes, 16)};
        cyc_mod_register_hook(reached.name, reached.address, &decline);
        cyc_mod_enable_hook(reached.name, true);
        if (!cyc_mod_check_hook_sites(&reached, 1, nullptr)) state.SkipWithError("hook check failed");
    } else if (!cyc_mod_check_hook_sites(kUnreachedSites, 5, nullptr)) {
        state.SkipWithError("hook check failed");
    }
    if (g_hooks.active != (hooks != 0)) state.SkipWithError("hooks not in the intended state");
    constexpr int kFrames = 60;
    for (auto _ : state)
        for (int f = 0; f < kFrames; ++f) cyc_run_frame();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
    cyc_mod_clear_hooks();
}

void BM_FramesWithoutHooks(benchmark::State& state) { run_frames(state, 0); }
void BM_FramesWithUnreachedHooks(benchmark::State& state) { run_frames(state, 1); }
void BM_FramesWithReachedDecliningHook(benchmark::State& state) { run_frames(state, 2); }
BENCHMARK(BM_FramesWithoutHooks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesWithUnreachedHooks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramesWithReachedDecliningHook)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
