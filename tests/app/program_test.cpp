// Program entry: argument reduction, the usage text, the identity check and
// its refusals, the disk-image road, and whole runs of the window loop on
// SDL's dummy video and audio drivers.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/program.h"
#include "base/hash.h"
#include "base/platform.h"
#include "cartridge/cartridge.h"
#include "host/host.h"
#include "host/shell_hooks.h"
#include "host/window.h"
#include "run/hook_point.h"
#include "tests/support/portable.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text, so a test that needs the file to exist has to
// check the contents or the size.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces an existing file; an empty vector leaves a file of zero bytes.
void write_bytes(const fs::path& p, const std::vector<u8>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// NROM, 16 KiB PRG at $C000 (mirrored at $8000), 8 KiB CHR. The program
// starts a square wave on pulse 1 and then loops, so that sound reaches the
// output; `tag` changes one PRG byte and with it the PRG hash.
std::vector<u8> nrom_image(u8 tag = 0, u8 flags6 = 0) {
    std::vector<u8> img(16 + 16384 + 8192, 0);
    // The two ones are the bank counts: one 16 KiB PRG bank and one 8 KiB CHR bank, matching the
    // image's size. flags6 carries mirroring in bit 0, battery in bit 1 and the mapper's low four
    // bits on top, so 0x12 is mapper 1 with a battery.
    const u8 header[16] = {'N', 'E', 'S', 0x1A, 1, 1, flags6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(img.data(), header, 16);
    u8* prg = img.data() + 16;
    // Four load-and-store pairs of five bytes each fill offsets 0 to 19, which puts the jump at
    // offset 20, address $C014. Adding code before it means changing the jump's target and the two
    // interrupt vectors below.
    const u8 code[] = {
        0xA9, 0x01, 0x8D, 0x15, 0x40,  // LDA #$01, STA $4015: pulse 1 on
        0xA9, 0xBF, 0x8D, 0x00, 0x40,  // LDA #$BF, STA $4000: duty 2, constant volume 15
        0xA9, 0x80, 0x8D, 0x02, 0x40,  // LDA #$80, STA $4002
        0xA9, 0x01, 0x8D, 0x03, 0x40,  // LDA #$01, STA $4003: period $180, length loaded
        0x4C, 0x14, 0xC0,              // $C014: JMP $C014
    };
    std::memcpy(prg, code, sizeof code);
    // Offset 0x100 lies beyond the code and is never executed, so two images with different tags
    // hash differently but behave alike.
    prg[0x100] = tag;
    // The vectors sit at $FFFA to $FFFF, which is offset 0x3FFA onward in a bank that starts at
    // $C000.
    prg[0x3FFA] = 0x14;  // NMI -> $C014
    prg[0x3FFB] = 0xC0;
    prg[0x3FFC] = 0x00;  // RESET -> $C000
    prg[0x3FFD] = 0xC0;
    prg[0x3FFE] = 0x14;  // IRQ -> $C014
    prg[0x3FFF] = 0xC0;
    return img;
}

// cart_prg_hash takes no argument and reports on the cartridge just loaded, so the load must come
// first. 0 stands for an image that was refused.
u32 prg_hash_of(const std::vector<u8>& img) {
    if (!cart_load_image(img.data(), img.size())) return 0;
    return cart_prg_hash();
}

CartridgeInfo info_of(const std::vector<u8>& img) {
    CartridgeInfo info{};
    cart_describe_image(img.data(), img.size(), &info);
    return info;
}

// A test game module: accepts the image with tag 0 by its PRG hash.
ProgramIdentity test_identity(u32 accepted, u32 expected, u32 metadata) {
    // Tests that run a whole program pass 0 as the metadata hash when the image's own hash is in
    // the accepted list, since an accepted hash passes whatever the header says.
    ProgramIdentity id{};
    id.name = "abbey-test";
    id.expected_prg_hash = expected;
    id.accepted_prg_hashes[0] = accepted;
    id.metadata_hash = metadata;
    id.catalog_game_id = "test-game";
    id.catalog_rom_crc = "0badf00d";
    return id;
}

struct RunResult {
    int code;
    std::string out, err;
};

// Takes the arguments by value because argv needs writable characters; the pointers stay valid
// while args lives, which is until the return.
RunResult run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = run_program(static_cast<int>(argv.size()), argv.data());
    // Ends both captures whatever the exit code was, so the next run can start its own; gtest
    // allows one capture per stream at a time.
    RunResult r{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return r;
}

class ProgramTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // Set again for every test, which also undoes a driver that an earlier test chose and
        // failed to put back.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The process id keeps test programs running side by side out of each other's directory.
        dir = fs::temp_directory_path() / ("cyc_program_" + std::to_string(getpid()));
        // Clears what an aborted run with the same process id may have left, so each test starts
        // without a config.ini.
        fs::remove_all(dir);
        fs::create_directories(dir);
        host_set_program_dir(dir.string());
        // The hooks, chosen image, accepted hashes and identity belong to the process, not to the
        // fixture, so each is put back before every test.
        host_set_shell_hooks(nullptr);
        program_set_chosen_image("");
        program_clear_accepted_hashes();
        ProgramIdentity none{};  // no identity check, but a mod catalog identity
        none.catalog_game_id = "test-game";
        none.catalog_rom_crc = "0badf00d";
        program_set_identity(none);
    }
    void TearDown() override {
        // The hooks' user pointer refers to a local of the test body, which is gone by now, so
        // nothing may call through it again.
        host_set_shell_hooks(nullptr);
        fs::remove_all(dir);
    }
};

TEST(ProgramEntry, ArgumentReduction) {
    struct Case {
        std::vector<std::string> args;
        const char* image;
    };
    // The values after --scale and --frames must not be taken for the image, and of two plain
    // names the last wins. An option left without its value gives null even when an image was
    // named before it.
    const Case cases[] = {
        {{"dusk-abbey"}, nullptr},
        {{"dusk-abbey", "game.nes"}, "game.nes"},
        {{"dusk-abbey", "--scale", "2", "--frames", "9", "game.nes"}, "game.nes"},
        {{"dusk-abbey", "game.nes", "--scale"}, nullptr},
        {{"dusk-abbey", "game.nes", "extra"}, "extra"},
        {{"dusk-abbey", "-"}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        // The table is const, while reduce_arguments needs writable strings.
        std::vector<std::string> args = c.args;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        const char* got = reduce_arguments(static_cast<int>(argv.size()), argv.data());
        if (c.image) {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.image);
        } else {
            EXPECT_EQ(got, nullptr);
        }
    }
}

TEST(ProgramEntry, UsageTextHas22LinesWithTheProgramName) {
    const std::string text = usage_text("/opt/da/dusk-abbey");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "usage: /opt/da/dusk-abbey <rom.nes | disk.fds> [--interp-only] [--align N] [--scale N]");
    EXPECT_NE(text.find("\n       [--extra-scanlines N] MMC1/MMC3 CPU budget enhancement, 0..262 (0: stock)\n"),
              std::string::npos);
    // Starting at size - 2 steps over the final newline, so rfind lands on the newline before the
    // last line and + 1 is that line's first character.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1),
              "       [--present-out FILE [--present-every N] [--present-size WxH]]\n");
}

TEST(ProgramEntry, MetadataHashIsFnv1aOverLittleEndianWords) {
    // 15 words of zero: FNV-1a of 60 zero bytes.
    CartridgeInfo zero{};
    // The FNV-1a start value and prime. XOR with a zero byte changes nothing, so hashing 60 zero
    // bytes comes down to 60 multiplications.
    u32 h = 2166136261u;
    for (int i = 0; i < 60; ++i) h *= 16777619u;
    EXPECT_EQ(cartridge_metadata_hash(zero, 0, 0), h);
    // The fields are hashed in their own order: moving a value changes the hash.
    CartridgeInfo a{}, b{};
    // The same value in two different fields: a hash that merely summed its inputs would not tell
    // them apart.
    a.prg_rom_size = 1;
    b.chr_rom_size = 1;
    EXPECT_NE(cartridge_metadata_hash(a, 0, 0), cartridge_metadata_hash(b, 0, 0));
    EXPECT_NE(cartridge_metadata_hash(zero, 1, 0), cartridge_metadata_hash(zero, 0, 1));
}

TEST(ProgramEntry, MetadataCandidatesFollowTheRegion) {
    CartridgeInfo ines{};
    ines.prg_rom_size = 131072;
    ines.mapper = 1;
    ines.battery = 1;
    struct Case {
        const char* name;
        u8 header_nes2, header_timing;
        u16 mapper;
        bool pal;
        u32 expected_n, expected_t;
        bool match;
    };
    // The header columns are what the image says; the expected columns are what the module was
    // hashed with. The two pre-check rows use the 0, 0 form that matches in the third row, so only
    // the header's timing can refuse them. The rows for board 71 differ only in expected_n, which
    // shows that its iNES form is not tried.
    const Case cases[] = {
        {"iNES image, module hashed as NES 2.0 NTSC", 0, 0, 1, false, 1, 0, true},
        {"iNES image, module hashed as multi-region", 0, 0, 1, false, 1, 2, true},
        {"NES 2.0 image, module hashed as iNES", 1, 0, 1, false, 0, 0, true},
        {"NTSC never tries PAL timing", 0, 0, 1, false, 1, 1, false},
        {"PAL image, module hashed as NES 2.0 PAL", 1, 1, 1, true, 1, 1, true},
        {"PAL image, module hashed as NES 2.0 multi-region", 1, 1, 1, true, 1, 2, true},
        {"PAL image never tries NTSC with N = 1", 1, 1, 1, true, 1, 0, false},
        {"pre-check: NTSC run of a PAL header", 1, 1, 1, false, 0, 0, false},
        {"pre-check: a Dendy header", 1, 3, 1, false, 0, 0, false},
        {"board 71 tries only its own header form", 1, 0, 71, false, 0, 0, false},
        {"board 71 with its own header form", 1, 0, 71, false, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CartridgeInfo info = ines;
        info.mapper = c.mapper;
        info.nes2 = c.header_nes2;
        info.timing = c.header_timing;
        // Built from the same cartridge values the match sees, so only the two extra words can
        // make a row fail.
        const u32 expected = cartridge_metadata_hash(info, c.expected_n, c.expected_t);
        EXPECT_EQ(cartridge_metadata_matches(info, c.pal, expected), c.match);
    }
}

TEST(ProgramEntry, IdentityVerdicts) {
    CartridgeInfo info{};
    info.prg_rom_size = 131072;
    info.mapper = 1;
    const u32 meta = cartridge_metadata_hash(info, 0, 0);
    ProgramIdentity id = test_identity(0x11111111, 0x22222222, meta);
    // The second slot shows that the search goes past the first accepted hash.
    id.accepted_prg_hashes[1] = 0x33333333;
    CartridgeInfo other = info;
    other.mapper = 4;
    // A hash registered earlier in the process would turn one of the refusals below into an
    // acceptance.
    program_clear_accepted_hashes();
    struct Case {
        const char* name;
        u32 hash;
        const CartridgeInfo* info;
        IdentityVerdict verdict;
    };
    // For a hash that is neither accepted nor expected, the metadata picks the refusal: a matching
    // header gives PrgDiffers, any other gives MetadataDiffers.
    const Case cases[] = {
        {"an accepted release passes whatever its header", 0x33333333, &other, IdentityVerdict::Accepted},
        {"the expected hash with matching metadata", 0x22222222, &info, IdentityVerdict::Accepted},
        {"the expected hash with other metadata", 0x22222222, &other, IdentityVerdict::MetadataDiffers},
        {"another program with the game's header", 0x44444444, &info, IdentityVerdict::PrgDiffers},
        {"another game", 0x44444444, &other, IdentityVerdict::MetadataDiffers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_identity(id, c.hash, *c.info, false), c.verdict);
    }
    // A modified copy the ROM chooser registered is accepted too.
    ASSERT_TRUE(program_accept_prg_hash(0x44444444));
    EXPECT_EQ(check_identity(id, 0x44444444, other, false), IdentityVerdict::Accepted);
    // With 0x44444444 already held, these seven bring the list to eight entries, and the next one,
    // 99, is refused.
    for (u32 i = 1; i < 8; ++i) EXPECT_TRUE(program_accept_prg_hash(i));
    EXPECT_FALSE(program_accept_prg_hash(99));
    program_clear_accepted_hashes();
}

TEST_F(ProgramTest, DeveloperVariablesAreRemoved) {
    for (const char* name : kDeveloperVariables) setenv(name, "1", 1);
    // A variable outside the list, to show that the removal goes by name and does not empty the
    // environment.
    setenv("CYC_PROGRAM_TEST_KEEP", "kept", 1);
    // The absent image ends the run early with code 2, so the test needs no window loop to see the
    // variables gone.
    const RunResult r = run({"dusk-abbey", (dir / "absent.nes").string()});
    EXPECT_EQ(r.code, 2);
    for (const char* name : kDeveloperVariables) EXPECT_EQ(std::getenv(name), nullptr) << name;
    ASSERT_NE(std::getenv("CYC_PROGRAM_TEST_KEEP"), nullptr);
    EXPECT_STREQ(std::getenv("CYC_PROGRAM_TEST_KEEP"), "kept");
}

TEST_F(ProgramTest, NoImageGivesTheUsageAndWritesTheSettings) {
    // --scale without its value reduces to no image at all, the same path as a bare command line.
    const RunResult r = run({"./dusk-abbey", "--scale"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, usage_text("./dusk-abbey"));
    // config.ini was missing: it is written at once.
    EXPECT_NE(read_file(dir / "config.ini").find("[Display]\nWindowScale = 3\n"), std::string::npos);
}

TEST_F(ProgramTest, UnknownImagesAreRefusedWithExitCode2) {
    write_bytes(dir / "text.nes", {'h', 'e', 'l', 'l', 'o'});
    write_bytes(dir / "empty.nes", {});
    // Too short for a header, empty and absent: three different causes must give the same message
    // and leave stdout empty.
    for (const char* name : {"text.nes", "empty.nes", "absent.nes"}) {
        SCOPED_TRACE(name);
        const RunResult r = run({"dusk-abbey", (dir / name).string()});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "cannot load selected ROM (invalid or unsupported cartridge)\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ProgramTest, AnotherGameGetsExactlyOneOfTheTwoMessages) {
    const std::vector<u8> game = nrom_image(0);
    const std::vector<u8> other = nrom_image(1);
    const u32 game_hash = prg_hash_of(game);
    const u32 other_hash = prg_hash_of(other);
    ASSERT_NE(game_hash, other_hash);
    write_bytes(dir / "other.nes", other);
    // Flag bit 0 changes the mirroring, so this image differs in metadata as well as in its PRG
    // byte, while other.nes differs in the PRG byte alone.
    write_bytes(dir / "otherboard.nes", nrom_image(1, 0x01));  // vertical mirroring: other metadata

    const u32 meta = cartridge_metadata_hash(info_of(game), 0, 0);
    // The accepted hash belongs to neither file, so the verdict has to come from the expected hash
    // and the metadata.
    program_set_identity(test_identity(0x12345678, game_hash, meta));
    RunResult r = run({"dusk-abbey", (dir / "other.nes").string()});
    EXPECT_EQ(r.code, 2);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "PRG ROM does not match the ROM 'abbey-test' was recompiled from (hash %08X, expected %08X)\n",
                  other_hash, game_hash);
    // Comparing the whole of stderr proves that the other message was not printed too.
    EXPECT_EQ(r.err, expected);

    r = run({"dusk-abbey", (dir / "otherboard.nes").string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "Cartridge metadata differs from the compiled program; regenerate native code\n");
}

TEST_F(ProgramTest, DiskImagesNeedTheBiosAndEndInTheMetadataRefusal) {
    // A 16-byte header and one side of 65500 bytes; the header's fifth byte gives the side count,
    // and the side opens with block code 1 and its signature text.
    std::vector<u8> disk(16 + 65500, 0);
    std::memcpy(disk.data(), "FDS\x1A\x01", 5);
    disk[16] = 0x01;
    std::memcpy(disk.data() + 17, "*NINTENDO-HVC*", 14);
    write_bytes(dir / "side.fds", disk);
    DiskImage d{};
    ASSERT_TRUE(disk_image_accept(disk.data(), disk.size(), false, &d));
    EXPECT_EQ(d.sides, 1u);
    // One byte short of a whole side is refused.
    EXPECT_FALSE(disk_image_accept(disk.data(), disk.size() - 1, false, &d));
    EXPECT_FALSE(disk_image_accept(disk.data() + 16, disk.size() - 16, true, &d));  // not a QD side size

    const std::string image = (dir / "side.fds").string();
    RunResult r = run({"dusk-abbey", image});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, image +
                         " needs the Famicom Disk System BIOS, and none is selected.\nTo provide it, choose it with "
                         "Select BIOS... in the launcher, or set [FDS] Bios = <file> in config.ini beside the "
                         "program.\n");

    // A BIOS-sized file that is not the BIOS.
    write_bytes(dir / "bios.rom", std::vector<u8>(8192, 0));
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // the next run reads them. The name is relative, and the message expected below shows it
    // resolved against the program directory.
    std::ofstream(dir / "config.ini") << "[FDS]\nBios = bios.rom\n";
    r = run({"dusk-abbey", image});
    EXPECT_EQ(r.code, 2);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "%s (config.ini [FDS] Bios) is not the FDS BIOS: 8192 bytes, CRC32 %08X; expected 8192 bytes, "
                  "CRC32 5E607DCF.\n",
                  path_text(dir / "bios.rom").c_str(), crc32_bytes(std::vector<u8>(8192, 0).data(), 8192));
    // Only the text before "To use" is compared. If that phrase were missing, find would return
    // npos and the whole message would be compared.
    EXPECT_EQ(r.err.substr(0, r.err.find("To use")), expected);
}

TEST_F(ProgramTest, HostPreparationTakesOnlyTheZapperValuesFromKeybinds) {
    // Sets Crosshair but leaves Mouse out, while keybinds.ini gives both. Mouse must therefore
    // come from keybinds.ini, Crosshair must stay on, and the WindowScale of 5 there must be
    // ignored in favour of the default 3.
    std::ofstream(dir / "config.ini") << "[Zapper]\nCrosshair = on\n[Game]\nViewMode = 2\nFilter = 4\n";
    std::ofstream(dir / "keybinds.ini") << "[Zapper]\nMouse = off\nCrosshair = off\n[Display]\nWindowScale = 5\n";
    // The hooks are plain function pointers, so static members get the object back through the
    // user pointer.
    struct Shell {
        int view_mode = -1;
        std::string filter;
        static void view(void* user, int mode) { static_cast<Shell*>(user)->view_mode = mode; }
        static void read(void* user, const char* key, const char* value) {
            if (std::strcmp(key, "Filter") == 0) static_cast<Shell*>(user)->filter = value;
        }
    } shell;
    ShellHooks hooks{};
    hooks.user = &shell;
    hooks.view_mode_changed = &Shell::view;
    hooks.read_setting = &Shell::read;
    host_set_shell_hooks(&hooks);
    FdsOptions fds{};
    EXPECT_EQ(prepare_host("x.nes", CatalogIdentity{"test-game", "0badf00d"}, &fds), 0);
    EXPECT_FALSE(g_host.settings.zapper_mouse);     // config.ini left it unset
    EXPECT_TRUE(g_host.settings.zapper_crosshair);  // config.ini set it
    EXPECT_EQ(g_host.settings.window_scale, 3);     // nothing else comes from keybinds.ini
    EXPECT_EQ(shell.view_mode, 2);
    EXPECT_EQ(shell.filter, "4");
    EXPECT_EQ(fds.auto_swap, -1);
    EXPECT_EQ(g_host.config_path, (dir / "config.ini").string());
    // config.ini existed: preparation does not rewrite it.
    EXPECT_EQ(read_file(dir / "config.ini").rfind("[Zapper]", 0), 0u);
}

// A config.ini that exists but cannot be read (here: beyond the size a
// settings file can have) is reported and kept; the run goes on with the
// defaults and never writes over it, while a missing one is created.
TEST_F(ProgramTest, UnreadableConfigIsReportedAndNeverRewritten) {
    // The filler takes the file past 1 MiB. WindowScale is 4, not the default 3, so a partial read
    // would show in the check on the settings.
    const std::string big = "[Display]\nWindowScale = 4\n[Game]\nRomPath = /roms/mine.nes\n# " +
                            std::string((1u << 20) + 10, 'n') + "\n";
    std::ofstream(dir / "config.ini", std::ios::binary) << big;
    FdsOptions fds{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(prepare_host("x.nes", CatalogIdentity{"test-game", "0badf00d"}, &fds), 0);
    // Saving must report failure here, because a write would replace the player's values with
    // defaults.
    EXPECT_FALSE(host_save_settings());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("cannot read the settings file"), std::string::npos) << errors;
    EXPECT_EQ(g_host.settings.window_scale, 3) << "the run goes on with the defaults";
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of a megabyte each.
    EXPECT_TRUE(read_file(dir / "config.ini") == big) << "the player's file is kept as it was";

    // The same call with the file gone must create it, so the earlier refusal does not outlast the
    // unreadable file.
    fs::remove(dir / "config.ini");
    EXPECT_EQ(prepare_host("x.nes", CatalogIdentity{"test-game", "0badf00d"}, &fds), 0);
    EXPECT_NE(read_file(dir / "config.ini").find("WindowScale = 3"), std::string::npos);
}

// A shell that counts frames, asks to quit after a few and refuses the first
// quit request.
struct QuitShell {
    int frames = 0;
    int quit_requests = 0;
    int quit_after = 5;
    std::vector<u8> pad1;
    static void frame_input(void* user, const u8* bytes) {
        auto* s = static_cast<QuitShell*>(user);
        s->pad1.push_back(bytes[0]);
        // The remainder makes the request repeat: with quit_after at 5 it is pushed in frames 5
        // and 10, so a refused first request is followed by a second.
        if (++s->frames % s->quit_after == 0) {
            SDL_Event e{};
            e.type = SDL_QUIT;
            SDL_PushEvent(&e);
        }
    }
    // Counts before comparing: the first call sees 1 and refuses, the second sees 2 and agrees.
    static bool confirm_quit(void* user) { return ++static_cast<QuitShell*>(user)->quit_requests > 1; }
};

TEST_F(ProgramTest, AcceptedImageRunsTheWindowLoopUntilQuitIsConfirmed) {
    const std::vector<u8> game = nrom_image(0);
    const u32 hash = prg_hash_of(game);
    write_bytes(dir / "game.nes", game);
    program_set_identity(test_identity(hash, hash, 0));
    // Lower-case names without blanks around the equals sign must be read as well; the file saved
    // at the end has the usual spelling with the same value.
    std::ofstream(dir / "config.ini") << "[display]\nwindowscale=2\n[Game]\nViewMode = 1\n";

    QuitShell shell;
    ShellHooks hooks{};
    hooks.user = &shell;
    hooks.frame_input = &QuitShell::frame_input;
    hooks.confirm_quit = &QuitShell::confirm_quit;
    host_set_shell_hooks(&hooks);

    const RunResult r = run({"dusk-abbey", (dir / "game.nes").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "ppu: implementation=LLE (build-fixed)\n");
    EXPECT_EQ(shell.quit_requests, 2);
    // The request pushed during frame 5 was refused and the loop went on; the
    // one pushed during frame 10 is seen at the start of frame 11, which still
    // runs to its end.
    EXPECT_EQ(shell.frames, 11);
    EXPECT_EQ(g_window.host_frames, 11u);
    EXPECT_FALSE(g_window.window_pending_show);
    // The loop's end rewrote config.ini completely, keeping the values read.
    const std::string ini = read_file(dir / "config.ini");
    EXPECT_EQ(ini.rfind("# Hexloom cycle-backend settings", 0), 0u);
    EXPECT_NE(ini.find("WindowScale = 2\n"), std::string::npos);
    EXPECT_NE(ini.find("[Game]\nViewMode = 1\n"), std::string::npos);
    // NROM has no battery: no save file.
    EXPECT_FALSE(fs::exists(platform::executable_dir() + "/saves/game.sav"));
}

TEST_F(ProgramTest, SoundReachesTheDeviceAndAMissingDeviceOnlyPrintsItsMessage) {
    const std::vector<u8> game = nrom_image(0);
    const u32 hash = prg_hash_of(game);
    write_bytes(dir / "game.nes", game);
    program_set_identity(test_identity(hash, hash, 0));
    QuitShell shell;
    // No confirm_quit hook is set here, so the first request ends the loop: it is pushed in frame
    // 30 and acted on at the start of frame 31, which still runs.
    shell.quit_after = 30;
    ShellHooks hooks{};
    hooks.user = &shell;
    hooks.frame_input = &QuitShell::frame_input;
    host_set_shell_hooks(&hooks);

    // SDL's disk driver writes what the device plays to a file.
    const fs::path raw = dir / "out.raw";
    // Set after SetUp chose the dummy driver and before the run opens the device.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_text(raw).c_str(), 1);
    RunResult r = run({"dusk-abbey", (dir / "game.nes").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("SDL audio"), std::string::npos) << r.err;
    const std::string played = read_file(raw);
    // Guards the count below against a file that was never written, which would read as empty.
    ASSERT_GT(played.size(), 1000u);
    size_t loud = 0;
    for (size_t i = 0; i + 1 < played.size(); i += 2) {
        // Joins two bytes into a signed sample, low byte first: 0xE8 then 0x03 gives 0x03E8, which
        // is 1000 and just misses the threshold.
        const i16 v = static_cast<i16>(static_cast<u8>(played[i]) | static_cast<u8>(played[i + 1]) << 8);
        loud += v > 1000 || v < -1000;
    }
    EXPECT_GT(loud, 100u) << "the square wave did not reach the device";

    // Audio switched off in the settings: the game runs on, nothing audible
    // is queued.
    std::ofstream(dir / "config.ini") << "[Audio]\nEnabled = 0\n";
    // Without this, sound left from the first run could be counted as output of the muted one.
    fs::remove(raw);
    // frames drives the remainder test in frame_input. Carried on from 31, the next request would
    // come at 60 and the count of 31 expected below would be wrong.
    shell.frames = 0;
    r = run({"dusk-abbey", (dir / "game.nes").string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(shell.frames, 31);
    const std::string muted = read_file(raw);
    size_t nonzero = 0;
    // A file that was never created reads as empty and counts as silence too.
    for (const char c : muted) nonzero += c != 0;
    EXPECT_EQ(nonzero, 0u);

    // A device that cannot open: one message, and the game still runs.
    setenv("SDL_DISKAUDIOFILE", path_text(dir / "no_dir" / "out.raw").c_str(), 1);
    shell.frames = 0;
    shell.quit_after = 5;
    r = run({"dusk-abbey", (dir / "game.nes").string()});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.rfind("SDL audio: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(" (continuing without sound)\n"), std::string::npos);
    // Five frames up to the request and one more to act on it, just as with a working device.
    EXPECT_EQ(shell.frames, 6);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // SetUp resets the driver for each test but not this variable, so it has to be removed here.
    unsetenv("SDL_DISKAUDIOFILE");
}

}  // namespace

namespace {

// Battery saves on the program's road: the save beside the program must
// never be the image itself, and a save file of the wrong size stops the run
// before power-on without touching the file.
TEST_F(ProgramTest, BatterySaveRoadRefusesTheImageAndWrongSizedSaves) {
    const std::vector<u8> game = nrom_image(0, 0x12);  // MMC1 with battery work RAM
    const u32 hash = prg_hash_of(game);
    program_set_identity(test_identity(hash, hash, 0));
    // The saves lie beside the test executable, outside the fixture's directory, so TearDown does
    // not remove them. That is why the names carry the process id and the test deletes its own
    // files.
    const fs::path saves = fs::path(platform::executable_dir()) / "saves";
    fs::create_directories(saves);
    const std::string base = "cyc_program_test_" + std::to_string(getpid());

    const fs::path inside = saves / (base + ".sav");
    // The save's name comes from the image's stem, so an image stored in the saves directory as
    // .sav is its own save path.
    write_bytes(inside, game);
    RunResult r = run({"dusk-abbey", inside.string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "save files must be different from the ROM image\n");
    // The image must survive the refusal at its full size.
    EXPECT_EQ(read_file(inside).size(), game.size());
    fs::remove(inside);

    // The same stem in another directory leads to the same save path, which now holds 100 bytes
    // instead of 32768.
    write_bytes(dir / (base + ".nes"), game);
    const std::vector<u8> short_save(100, 0x42);
    write_bytes(inside, short_save);
    r = run({"dusk-abbey", (dir / (base + ".nes")).string()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "invalid save " + inside.string() + ": expected exactly 32768 bytes\n");
    EXPECT_EQ(read_file(inside).size(), 100u);
    fs::remove(inside);
}

}  // namespace

namespace {

// Needed only so that there is something to register; the run ends before any frame.
int decline(u16) { return 0; }

// A plugin registered at an address one byte off its declared site stops the
// run before any frame, with exit code 2 and the hook messages.
TEST_F(ProgramTest, HookRegisteredAtAWrongAddressEndsTheRunWithCode2) {
    const std::vector<u8> game = nrom_image(0);
    const u32 hash = prg_hash_of(game);
    write_bytes(dir / "game.nes", game);
    // Static because the identity keeps a pointer to the array and stays set after this test body
    // returns.
    static const HookSite sites[] = {{"test.site", 0xC014, 3, 0, 0}};
    ProgramIdentity id = test_identity(hash, hash, 0);
    id.hook_sites = sites;
    id.hook_site_count = 1;
    program_set_identity(id);

    // Registered hooks outlast a test, so they are cleared before use and again after the run,
    // ahead of the checks.
    cyc_mod_clear_hooks();
    // Earlier runs in this process may have left a count, so the check compares with this value
    // rather than with zero.
    const u64 frames_before = g_window.host_frames;
    // Registration itself accepts the wrong address; the mismatch with the declared $C014 is
    // reported only when the program starts.
    ASSERT_TRUE(cyc_mod_register_hook("test.site", 0xC015, decline));
    ASSERT_TRUE(cyc_mod_enable_hook("test.site", true));
    const RunResult r = run({"dusk-abbey", (dir / "game.nes").string()});
    cyc_mod_clear_hooks();
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("[cyc hooks] a mod plugin is registered for a hook site this program does not declare"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(g_window.host_frames, frames_before) << "no frame may run";
}

}  // namespace
