// The shell's [Game] keys: how each value is read (limits, fallbacks) and the
// fixed order in which they are written back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "host/settings.h"
#include "shell/launcher/launcher.h"
#include "shell/options.h"
#include "shell/shell.h"
#include "tests/support/portable.h"

namespace {

// These tests call the shell's option reader and writer directly on a ShellOptions, then again
// through the callbacks the host's settings code takes. The reader applies one key at a time to an
// existing object, so fields no key has touched keep their defaults, and several expectations rest
// on that. Written output is fed back in three ways: split by hand, through a config.ini in a
// temporary folder, and as settings text built with the shell's hooks in g_host.
TEST(ShellOptions, ReadingRules) {
    struct Case {
        const char* key;
        const char* value;
        // A pointer to member lets one table cover different int fields; the loop applies it with
        // o.*c.field.
        int ShellOptions::*field;
        int expected;
    };
    // Out-of-range values are not all treated alike. Volumes and RunAhead move to the nearest
    // limit (150 gives 100, -1 gives 0), but Scale 1 and 7 both fall back to 0. MouseSpeed does
    // both: 401 is cut to 400, while 24 becomes 100 and not 25.
    const Case cases[] = {
        {"Filter", "4", &ShellOptions::filter, kFilterCrtStrong},
        {"Filter", "3", &ShellOptions::filter, kFilterCrt},
        {"Filter", "2", &ShellOptions::filter, kFilterCrt},
        {"Filter", "1", &ShellOptions::filter, kFilterSharp},
        {"filter", "4", &ShellOptions::filter, kFilterCrtStrong},  // keys in any case
        {"MusicVolume", "150", &ShellOptions::music_volume, 100},
        {"MusicVolume", "-3", &ShellOptions::music_volume, 0},
        {"SfxVolume", "37", &ShellOptions::sfx_volume, 37},
        {"Scale", "6", &ShellOptions::scale, 6},
        {"Scale", "7", &ShellOptions::scale, 0},
        {"Scale", "1", &ShellOptions::scale, 0},
        {"Aspect", "1", &ShellOptions::aspect, kShapeTv},
        {"Aspect", "2", &ShellOptions::aspect, kShapeSquare},
        {"MouseSpeed", "24", &ShellOptions::mouse_speed, 100},
        {"MouseSpeed", "25", &ShellOptions::mouse_speed, 25},
        {"MouseSpeed", "401", &ShellOptions::mouse_speed, 400},
        {"PadSpeed", "110", &ShellOptions::pad_speed, 110},
        {"RunAhead", "0", &ShellOptions::run_ahead, 0},
        {"RunAhead", "2", &ShellOptions::run_ahead, 2},
        {"RunAhead", "3", &ShellOptions::run_ahead, 2},
        {"RunAhead", "-1", &ShellOptions::run_ahead, 0},
        {"RunAhead", "x", &ShellOptions::run_ahead, kRunAheadDefault},
        {"MusicVolume", "12abc", &ShellOptions::music_volume, 100},  // not a number: unchanged
        {"MusicVolume", "55  ", &ShellOptions::music_volume, 55},    // trailing blanks allowed
    };
    for (const Case& c : cases) {
        // A fresh object for each row keeps one row's result from leaking into the next, and makes
        // the default visible where a value is rejected.
        ShellOptions o;
        shell_option_read(o, c.key, c.value);
        EXPECT_EQ(o.*c.field, c.expected) << c.key << " = " << c.value;
    }
}

TEST(ShellOptions, SwitchesAndTexts) {
    ShellOptions o;
    // Splash and UpdateCheck are on by default, as the text written in the next test shows, so
    // reading "0" has to change them.
    shell_option_read(o, "Splash", "0");
    shell_option_read(o, "UpdateCheck", "0");
    shell_option_read(o, "Achievements", "7");
    EXPECT_FALSE(o.splash);
    EXPECT_FALSE(o.update_check);
    EXPECT_TRUE(o.achievements);

    struct RomCase {
        const char* value;
        const char* expected;
    };
    // Rom keeps only the first word, and a value without one, empty or starting with a blank, ends
    // as "ask". The longest row is cut after 26 letters and the five digits 01234.
    const RomCase roms[] = {
        {"retail", "retail"},
        {"retail and more", "retail"},  // ends at the first blank
        {" retail", "ask"},             // starts with a blank
        {"", "ask"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz01234"},  // 31 characters
    };
    for (const RomCase& c : roms) {
        ShellOptions r;
        shell_option_read(r, "Rom", c.value);
        EXPECT_EQ(r.rom, c.expected) << c.value;
    }
    ShellOptions p;
    // Unlike Rom, RomPath takes the whole value, so the blank inside the file name stays.
    shell_option_read(p, "RomPath", "/home/player/roms/dusk abbey.nes");
    EXPECT_EQ(p.rom_path, "/home/player/roms/dusk abbey.nes");
    shell_option_read(p, "Unknown", "1");  // ignored
}

TEST(ShellOptions, WrittenInOrderAndReadBack) {
    ShellOptions o;
    o.filter = kFilterCrtStrong;
    o.music_volume = 40;
    o.aspect = kShapeTv;
    o.mouse_speed = 125;
    o.rom = "retail";
    std::string text;
    shell_options_write(o, &text);
    // Fields not set above appear with their defaults, so changing a default changes this string
    // too. There is no RomPath line until rom_path is set below.
    EXPECT_EQ(text,
              "Filter = 4\nMusicVolume = 40\nSfxVolume = 100\nScale = 0\nAspect = 1\nSplash = 1\n"
              "UpdateCheck = 1\nMouseSpeed = 125\nPadSpeed = 100\nAchievements = 1\nRunAhead = 1\nRom = retail\n");

    o.rom_path = "/tmp/x.nes";
    o.filter = kFilterCrt;
    text.clear();
    shell_options_write(o, &text);
    // The reader accepts both 2 and 3 for kFilterCrt, but the writer produces 2.
    EXPECT_NE(text.find("Filter = 2\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - std::string("RomPath = /tmp/x.nes\n").size()), "RomPath = /tmp/x.nes\n");

    // Every written line reads back to the same options.
    ShellOptions back;
    size_t start = 0;
    // Relies on each line, the last included, ending in a newline: end + 1 is then the next line's
    // start, and after the last line it equals text.size(), which ends the loop.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // Splits at the first " = ", so a later one would stay in the value. For "RomPath =
        // /tmp/x.nes" eq is 7 and the value starts at 10.
        const size_t eq = line.find(" = ");
        shell_option_read(back, line.substr(0, eq).c_str(), line.substr(eq + 3).c_str());
        start = end + 1;
    }
    EXPECT_EQ(back.filter, o.filter);
    EXPECT_EQ(back.music_volume, o.music_volume);
    EXPECT_EQ(back.aspect, o.aspect);
    EXPECT_EQ(back.mouse_speed, o.mouse_speed);
    EXPECT_EQ(back.rom, o.rom);
    EXPECT_EQ(back.rom_path, o.rom_path);
}

}  // namespace

namespace {

// Adapts the two option functions to the callback form, with the object passed as an untyped
// pointer. The user pointer must be a live ShellOptions, since the cast cannot check it.
struct OptionsHook {
    static void read(void* user, const char* key, const char* value) {
        shell_option_read(*static_cast<ShellOptions*>(user), key, value);
    }
    static void write(void* user, std::string* out) { shell_options_write(*static_cast<ShellOptions*>(user), out); }
};

// RomPath as the launcher stores it goes through the settings reader and the
// writer (the window program rewrites config.ini at its end) and is what the
// launcher reads at the next start: long paths and trailing blanks included.
TEST(ShellOptions, RomPathSurvivesTheSettingsRoundTrip) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cyc_rompath_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string config = path_text(dir / "config.ini");
    // The first path is exactly kLauncherPathMax characters, the slash plus the rest; the second
    // is 6 + 1500 + 4 = 1510.
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"the launcher's longest path", "/" + std::string(kLauncherPathMax - 1, 'p')},
        {"over 1023 characters", "/roms/" + std::string(1500, 'q') + ".nes"},
        {"trailing blanks", "/roms/dusk abbey.nes  "},
        {"a trailing tab", "/roms/dusk abbey.nes\t"},
        {"plain", "/roms/dusk abbey.nes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.path.size(), kLauncherPathMax);
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before store_rom_path runs. It holds no RomPath line, and truncation drops the previous
        // case's.
        std::ofstream(config, std::ios::trunc) << "[Display]\nWindowScale = 2\n[Game]\nRom = ask\n";
        ASSERT_TRUE(store_rom_path(path_text(dir), c.path));
        ShellOptions options;
        const SettingsShellHook hook{&options, &OptionsHook::read, &OptionsHook::write, nullptr};
        HostSettings settings;
        default_settings(&settings);
        ASSERT_TRUE(read_settings(&settings, config.c_str(), nullptr, &hook));
        EXPECT_EQ(options.rom_path, c.path);
        ASSERT_TRUE(write_settings_file(settings, config.c_str(), &hook));
        // Compares with the original path, not options.rom_path, so a loss in storing, reading or
        // rewriting shows up.
        EXPECT_EQ(read_config_value(path_text(dir), "RomPath", kLauncherPathMax + 1), c.path);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// The game reads its own fixed controls, so config.ini says so above the
// players' binding sections it offers, names the keys the game uses, and
// still reads back to the same settings.
namespace {

TEST(ShellSettingsFile, SaysThePlayerBindingsDoNotApplyAndWhichKeysDo) {
    // The hook as the host hands it to the settings writer.
    const ShellHooks kept = g_host.hooks;
    g_host.hooks = shell_hooks();
    const SettingsShellHook hook = host_settings_hook();
    HostSettings s;
    default_settings(&s);
    const std::string text = settings_text(s, &hook);
    g_host.hooks = kept;
    const size_t note = text.find("# Dusk Abbey does not use the [Keyboard.Player1]");
    // The newline makes this match the section's header line, not a mention of its name inside a
    // sentence.
    const size_t bindings = text.find("[Keyboard.Player1]\n");
    ASSERT_NE(note, std::string::npos) << text;
    ASSERT_NE(bindings, std::string::npos);
    EXPECT_LT(note, bindings) << "the note comes before the sections it is about";
    const std::string said = text.substr(note, bindings - note);
    for (const char* part : {"[Gamepad.Player1]", "no effect in this game", "arrow keys", "left button or pad A",
                             "right button or pad B", "Space, Return", "Tab or pad X",
                             "W E R A S D F Z X C V", "[Keyboard.Shortcuts] and [Gamepad.Shortcuts] sections do apply"})
        EXPECT_NE(said.find(part), std::string::npos) << part;
    // Moves from line start to line start until it reaches the header; blank lines pass as well.
    for (size_t at = note; at < bindings;) {  // every line of it a comment
        EXPECT_TRUE(text.compare(at, 1, "#") == 0 || text.compare(at, 1, "\n") == 0) << text.substr(at, 40);
        at = text.find('\n', at) + 1;
    }

    HostSettings back;
    default_settings(&back);
    read_settings_text(&back, text.data(), text.size(), "config.ini", stderr, nullptr);
    // Without a hook both texts hold only the host's side, so this compares every host setting the
    // writer puts out.
    EXPECT_EQ(settings_text(back, nullptr), settings_text(s, nullptr));
}

}  // namespace
