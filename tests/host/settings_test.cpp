// config.ini: the tolerant reader, the complete writer and its replacement.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "host/settings.h"
#include "tests/support/portable.h"

namespace fs = std::filesystem;

namespace {

// Checks that config.ini text turns into the right HostSettings record and that the record turns
// back into the right text. Most tests fill a record with defaults, apply some text, and compare
// settings_text of the result with that of an expected record, so a change in another written
// field shows up too. The fixture gives each test an empty directory, and its read() helper puts
// the text through a real file and collects the messages. Lines of the [Game] section pass through
// a hook made of two callbacks and a user pointer. The last tests cover replacing the file on
// disk: what it holds afterwards, what stays beside it, and when the writer must refuse.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Binary mode writes the bytes as the case gives them, without newline translation. The stream
// closes on return, so the text is on disk before the reader opens the file.
void write_file(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// The shell's side of the hook: read() collects the keys handed over, and write() adds two fixed
// lines to the file being written.
struct ShellKeys {
    std::map<std::string, std::string> seen;
    // A static member has no this, so the object comes back through user, which must point to the
    // ShellKeys placed in the hook. A key seen twice keeps its last value.
    static void read(void* user, const char* key, const char* value) {
        static_cast<ShellKeys*>(user)->seen[key] = value;
    }
    // Appends and must not assign: out already holds the host's own sections, and these lines
    // follow ViewMode at the end of [Game].
    static void write(void*, std::string* out) { *out += "Filter = 2\nRom = retail\n"; }
};

class SettingsTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The process id keeps two test programs running at once out of each other's files.
        dir = fs::temp_directory_path() / ("cyc_settings_" + std::to_string(getpid()));
        // Clears what an earlier run with the same process id may have left; the tests that count
        // or look for files rely on an empty directory.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads text as config.ini; returns what went to the error stream.
    std::string read(const std::string& text, HostSettings* s, const SettingsShellHook* shell = nullptr) {
        const fs::path path = dir / "config.ini";
        write_file(path, text);
        // Resets the record first, so callers can pass one they have not initialised.
        default_settings(s);
        FILE* errors = std::tmpfile();
        // Must hold for the cases with bad lines too: a refused value gives a message, not a
        // failed read.
        EXPECT_TRUE(read_settings(s, path_text(path).c_str(), errors, shell));
        // The stream was just written. C requires a reposition before reading from it, and the
        // messages start at its beginning.
        std::rewind(errors);
        std::string out;
        char buf[512];
        while (std::fgets(buf, sizeof buf, errors)) out += buf;
        std::fclose(errors);
        return out;
    }
};

// One config text with the changes and messages it should cause. A null text means the loop builds
// it, as it does for the long player name.
struct ReadCase {
    const char* name;
    const char* text;
    std::function<void(HostSettings* expected)> change;  // applied to the defaults
    const char* message;                                 // expected error output (with the path cut)
};

// The expected record is the defaults plus the case's own change, so a field altered by accident
// fails as surely as one left unset.
TEST_F(SettingsTest, ReaderCasesChangeOnlyWhatTheyName) {
    const std::string long_name(100, 'n');
    const ReadCase cases[] = {
        {"scale above the range clamps", "[Display]\nWindowScale = 12\n", [](HostSettings* s) { s->window_scale = 8; },
         ""},
        {"scale below the range clamps", "[Display]\nWindowScale = -3\n", [](HostSettings* s) { s->window_scale = 1; },
         ""},
        {"section and key in any case", "[display]\nwindowscale = 5\nVSYNC=1\n",
         [](HostSettings* s) {
             // Names match in any letter case, and VSYNC=1 shows that the blanks around the equals
             // sign are optional.
             s->window_scale = 5;
             s->vsync = true;
         },
         ""},
        {"rewind limits", "[Rewind]\nDepth = 2\nInterval = 0\nEnabled = 0\n",
         [](HostSettings* s) {
             // Numbers outside the limits move to the nearest one without a message: a depth of 2
             // becomes 4 and an interval of 0 becomes 1.
             s->rewind_depth = 4;
             s->rewind_interval = 1;
             s->rewind_enabled = false;
         },
         ""},
        {"a unit after the number is refused", "[Audio]\nVolume = 50 dB\n", [](HostSettings*) {},
         ":2: cannot read Volume = 50 dB (kept the default)\n"},
        {"blanks after the number are fine", "[Audio]\nVolume = 50   \t\n", [](HostSettings* s) { s->volume = 50; },
         ""},
        {"booleans are any non-zero integer", "[Display]\nIntegerScale = 0\nLinearFilter = -7\n",
         [](HostSettings* s) {
             s->integer_scale = false;
             s->linear_filter = true;
         },
         ""},
        {"one keyboard binding", "[Keyboard.Player1]\na = Space\n",
         [](HostSettings* s) { s->buttons[0][0].key = 44; }, ""},
        {"key aliases and none", "[Keyboard.Shortcuts]\nmenu = esc\nscreenshot = none\n[Keyboard.Player2]\nstart = ENTER\n",
         [](HostSettings* s) {
             // Keys are stored as SDL scancodes: esc gives 41, ENTER gives 40, and none gives 0.
             s->shortcuts[kShortcutMenu].key = 41;
             s->shortcuts[kShortcutScreenshot].key = 0;
             // The first index is the player less one, the second the button's place in the order
             // a, b, select, start, so start of Player2 is [1][3].
             s->buttons[1][3].key = 40;
         },
         ""},
        {"an unknown key name is reported", "[Keyboard.Player1]\n\nb = NoSuchKey\n", [](HostSettings*) {},
         ":3: cannot read b = NoSuchKey (kept the default)\n"},
        {"pad chords and axes", "[Gamepad.Shortcuts]\nfast_forward = righttrigger+\n[Gamepad.Player2]\nb = B+A\n",
         [](HostSettings* s) {
             // A pad binding is one number, even for a chord of two buttons such as B+A.
             s->shortcuts[kShortcutFastForward].pad = 111;
             s->buttons[1][1].pad = 1003;
         },
         ""},
        {"an unknown pad name is reported", "[Gamepad.Player1]\na = x+q\n", [](HostSettings*) {},
         ":2: cannot read a = x+q (kept the default)\n"},
        {"zapper words", "[Zapper]\nMouse = off\nCrosshair = TRUE\n",
         [](HostSettings* s) {
             s->zapper_mouse = false;
             // Expected when both Mouse and Crosshair are given, whatever their values; the loop
             // compares this field separately.
             s->zapper_seen = 3;
         },
         ""},
        {"zapper words only in the zapper section", "[Display]\nVSync = on\n", [](HostSettings*) {},
         ":2: cannot read VSync = on (kept the default)\n"},
        {"fds tristates", "[FDS]\nAutoSwap = ON\nFastLoad = 0\nBios = /x/disksys.rom\n",
         [](HostSettings* s) {
             // Here 0 and 1 mean off and on, and the third state is written as default. A 2 is
             // therefore refused, as the next case shows, and not taken as true like the [Display]
             // switches.
             s->fds_auto_swap = 1;
             s->fds_fast_load = 0;
             std::snprintf(s->fds_bios, sizeof s->fds_bios, "/x/disksys.rom");
         },
         ""},
        {"an fds tristate of 2 is refused", "[FDS]\nFastLoad = 2\n", [](HostSettings*) {},
         ":2: cannot read FastLoad = 2 (kept the default)\n"},
        {"input limits and only players 1 and 2",
         "[Input]\nPlayer2Source = 5\nPlayer1Deadzone = 150\nPlayer3Source = 0\n"
         "Player1Device = 0123456789abcdef0123456789abcdef0123456789\n",
         [](HostSettings* s) {
             // A source of 5 becomes 2 and a deadzone of 150 becomes 100, while Player3Source is
             // passed over without a message.
             s->player_source[1] = 2;
             s->player_deadzone[0] = 100;
             // The 42 characters given come back as no more than the first 39.
             std::snprintf(s->player_device[0], sizeof s->player_device[0], "%s",
                           "0123456789abcdef0123456789abcdef0123456");
         },
         ""},
        {"unknown sections, a third player and keys before any section are ignored",
         "WindowScale = 1\n[Whatever]\nWindowScale = 1\n[Keyboard.Player3]\na = Space\n[Display]\nNoSuchKey = x\n",
         [](HostSettings*) {}, ""},
        {"comments, blank lines and lines without =", "# WindowScale = 1\n; [Audio]\n\n[Display]\nWindowScale 2\n",
         [](HostSettings*) {}, ""},
        {"long text values are cut", nullptr,
         [](HostSettings* s) { std::snprintf(s->player_name, sizeof s->player_name, "%s", std::string(63, 'n').c_str()); },
         ""},
        {"view mode clamps", "[Game]\nViewMode = 7\n", [](HostSettings* s) { s->view_mode = 2; }, ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the player name case has a null text, because its value is put together at run time
        // and the table holds plain C strings.
        const std::string text = c.text ? c.text : "[Netplay]\nPlayerName = " + long_name + "\n";
        HostSettings got;
        std::string errors = read(text, &got);
        HostSettings expected;
        default_settings(&expected);
        c.change(&expected);
        EXPECT_EQ(settings_text(got, nullptr), settings_text(expected, nullptr));
        EXPECT_EQ(got.zapper_seen, expected.zapper_seen);
        // Removes the path from the front only, which is enough because no case in this table
        // expects more than one message.
        const std::string prefix = (dir / "config.ini").string();
        if (errors.rfind(prefix, 0) == 0) errors = errors.substr(prefix.size());
        EXPECT_EQ(errors, c.message);
    }
}

// Lines as the player's editor may leave them: overlong, after a byte-order
// mark, or many bad ones in a row. Messages name real line numbers.
TEST_F(SettingsTest, LongLinesByteOrderMarkAndManyMessages) {
    std::string many_bad = "[Audio]\n";
    // Five lines past the limit: the first kSettingsMessageMax are reported one by one, and the
    // rest only as a count.
    for (int i = 0; i < kSettingsMessageMax + 5; ++i) many_bad += "Volume = loud\n";
    std::string many_messages;
    for (int i = 0; i < kSettingsMessageMax; ++i)
        many_messages += ":" + std::to_string(i + 2) + ": cannot read Volume = loud (kept the default)\n";
    // The closing count belongs to no single line, so it carries the path but no line number.
    many_messages += ": 5 more messages not shown\n";
    const std::string overlong =
        "line longer than " + std::to_string(kSettingsLineMax) + " characters (the rest of it ignored)";
    // Holds std::string where ReadCase holds C strings, since these texts and messages are built
    // from the limits.
    const struct {
        const char* name;
        std::string text;
        std::function<void(HostSettings* expected)> change;
        std::string message;
    } cases[] = {
        {"byte-order mark before the first section", "\xEF\xBB\xBF[Display]\nWindowScale = 5\n",
         [](HostSettings* s) { s->window_scale = 5; }, ""},
        // The tail past kSettingsLineMax characters would read as a line of its own.
        {"the rest of an overlong line is not a line",
         "[Display]\n#" + std::string(kSettingsLineMax - 1, 'x') + "WindowScale = 7\n[Audio]\nVolume = oops\n",
         [](HostSettings*) {}, ":2: " + overlong + "\n:4: cannot read Volume = oops (kept the default)\n"},
        {"an overlong value keeps its first characters",
         "[Netplay]\nPlayerName = " + std::string(kSettingsLineMax + 100, 'n') + "\n[Display]\nWindowScale = 3\n",
         [](HostSettings* s) {
             // Two cuts apply here: the line stops at kSettingsLineMax characters, then the name
             // at its field. The [Display] section after it must still be read.
             std::snprintf(s->player_name, sizeof s->player_name, "%s", std::string(63, 'n').c_str());
             s->window_scale = 3;
         },
         ":2: " + overlong + "\n"},
        {"messages stop after a few with a count", many_bad, [](HostSettings*) {}, many_messages},
    };
    const std::string path = (dir / "config.ini").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostSettings got;
        std::string errors = read(c.text, &got);
        HostSettings expected;
        default_settings(&expected);
        c.change(&expected);
        EXPECT_EQ(settings_text(got, nullptr), settings_text(expected, nullptr));
        // Every message starts with the path, so all occurrences go. Each erase shortens the
        // string, which ends the loop.
        for (size_t at; (at = errors.find(path)) != std::string::npos;) errors.erase(at, path.size());
        EXPECT_EQ(errors, c.message);
    }
}

TEST_F(SettingsTest, GameSectionGoesToTheShellExceptViewMode) {
    ShellKeys keys;
    const SettingsShellHook hook{&keys, &ShellKeys::read, &ShellKeys::write, nullptr};
    HostSettings s;
    // Rom stands under [Display] here, so the hook must not get it, and as an unknown key it gives
    // no message either.
    EXPECT_EQ(read("[Game]\nViewMode = 1\nFilter = 3\nmousespeed = 10\n[Display]\nRom = x\n", &s, &hook), "");
    EXPECT_EQ(s.view_mode, 1);
    // Keys arrive spelled as in the file, with mousespeed still in lower case. Comparing the whole
    // map also shows that ViewMode and Rom were not passed on.
    const std::map<std::string, std::string> want{{"Filter", "3"}, {"mousespeed", "10"}};
    EXPECT_EQ(keys.seen, want);
}

TEST_F(SettingsTest, MissingFileKeepsTheRecord) {
    HostSettings s;
    default_settings(&s);
    s.volume = 7;
    // A missing file returns false and leaves the record as it was, so a caller has to fill in the
    // defaults beforehand.
    EXPECT_FALSE(read_settings(&s, path_text(dir / "absent.ini").c_str(), stderr, nullptr));
    EXPECT_EQ(s.volume, 7);
}

TEST_F(SettingsTest, DefaultFileNamesKeysAndPadsBySdlNames) {
    HostSettings s;
    default_settings(&s);
    const std::string text = settings_text(s, nullptr);
    // Each part is searched for as one unbroken block, which fixes the key order and spacing
    // inside it but not the order of the sections.
    for (const char* part : {
             "# Hexloom cycle-backend settings: the launcher, the in-game menu and the\n"
             "# window write this file. Keys are SDL key and controller names.\n",
             "[Display]\nWindowScale = 3\nFullscreen = 0\nIntegerScale = 1\nLinearFilter = 0\nVSync = 0\n"
             "HdPackEnabled = 1\nHdPackDir = \n",
             "[Input]\nPlayer1Source = 1\nPlayer1Device = \nPlayer1Deadzone = 30\nPlayer2Source = 2\n",
             "[FDS]\n# on, off, or default (the game's own setting)\nAutoSwap = default\nFastLoad = default\n"
             "# the FDS BIOS file, any name (checked by size and CRC); empty: the launcher asks for it\nBios = \n",
             "[Keyboard.Player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\ndown = Down\nleft = Left\n"
             "right = Right\n",
             "[Gamepad.Player1]\na = a\nb = x\nselect = back\nstart = start\nup = dpup\n",
             "[Keyboard.Player2]\na = None\n",
             "[Keyboard.Shortcuts]\ndisk = D\nmenu = Escape\nfast_forward = None\nscreenshot = F12\n"
             "fullscreen = F11\nstate_menu = F7\nrewind = F8\n",
             "[Gamepad.Shortcuts]\ndisk = leftshoulder\nmenu = rightshoulder\nfast_forward = none\n"
             "screenshot = none\nfullscreen = none\nstate_menu = back+leftstick\nrewind = back+rightstick\n",
         }) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    // The last 20 characters are exactly these two lines: with no hook, nothing follows ViewMode.
    EXPECT_EQ(text.substr(text.size() - 20), "[Game]\nViewMode = 0\n");
}

TEST_F(SettingsTest, WrittenFileReadsBackAndRewritesByteForByte) {
    HostSettings s;
    default_settings(&s);
    s.window_scale = 5;
    s.fullscreen = 2;
    s.volume = 42;
    s.fds_auto_swap = 0;
    s.fds_fast_load = 1;
    std::snprintf(s.player_name, sizeof s.player_name, "abbot");
    // The value itself contains backslashes and an equals sign with blanks, so the reader must
    // split the line at the first equals sign and take the backslashes literally.
    std::snprintf(s.hd_pack_dir, sizeof s.hd_pack_dir, "C:\\packs\\hd = 1");
    std::snprintf(s.player_device[1], sizeof s.player_device[1], "030000005e0400008e02000014010000");
    s.player_deadzone[1] = 0;
    // The key comes first and the pad code second; 44 is Space, as in the reader cases.
    s.buttons[1][0] = {44, 109};
    s.shortcuts[kShortcutFastForward] = {43, 1003};
    s.shortcuts[kShortcutRewind] = {65, 100};

    ShellKeys keys;
    const SettingsShellHook hook{&keys, &ShellKeys::read, &ShellKeys::write, nullptr};
    const fs::path path = dir / "config.ini";
    ASSERT_TRUE(write_settings_file(s, path_text(path).c_str(), &hook));
    const std::string first = read_file(path);
    // 20 characters for the host's two lines, 11 for Filter and 13 for Rom make 44.
    EXPECT_EQ(first.substr(first.size() - 44), "[Game]\nViewMode = 0\nFilter = 2\nRom = retail\n");

    HostSettings back;
    default_settings(&back);
    ASSERT_TRUE(read_settings(&back, path_text(path).c_str(), stderr, &hook));
    EXPECT_EQ(settings_text(back, nullptr), settings_text(s, nullptr));
    EXPECT_EQ(keys.seen.at("Rom"), "retail");

    // This time the file already exists, so the write has to replace it.
    ASSERT_TRUE(write_settings_file(back, path_text(path).c_str(), &hook));
    EXPECT_EQ(read_file(path), first);
    // Nothing of the temporary files stays behind.
    int entries = 0;
    // Any other name adds 100, so a single leftover gives 101 instead of 1, and a missing
    // config.ini gives 0.
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename() != "config.ini" ? 100 : 1;
    EXPECT_EQ(entries, 1);
}

// A text value longer than its field is cut; the cut keeps whole UTF-8
// characters and leaves no blank at the end, so the file written from it reads
// back the same (a blank there was read back trimmed, a changed setting).
TEST_F(SettingsTest, CutTextValuesReadBackTheSame) {
    // One byte short of the limit, so just one more byte fits. In the cases below that byte is a
    // blank, the first half of a two-byte character, or a plain letter.
    const std::string pad(kPlayerNameMax - 1, 'a');
    const struct {
        std::string value;  // past the 63-byte field
        std::string kept;
    } cases[] = {
        {pad + " b", pad},                    // a blank at the cut
        {pad + "\xC3\xA9", pad},              // an accented letter across the cut
        {pad + "bc", pad + "b"},              // a plain cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string text = "[Netplay]\nPlayerName = " + c.value + "\n";
        HostSettings s;
        default_settings(&s);
        read_settings_text(&s, text.data(), text.size(), "config.ini", stderr, nullptr);
        EXPECT_EQ(std::string(s.player_name), c.kept);
        const std::string written = settings_text(s, nullptr);
        HostSettings back;
        default_settings(&back);
        read_settings_text(&back, written.data(), written.size(), "config.ini", stderr, nullptr);
        // Writing, reading and writing again must give the same text, or a cut name would change
        // at the next start.
        EXPECT_EQ(settings_text(back, nullptr), written);
    }
}

TEST_F(SettingsTest, FailedReplacementLeavesNoFile) {
    HostSettings s;
    default_settings(&s);
    // The writer does not create missing directories; it fails and leaves nothing behind.
    const fs::path path = dir / "no_such_dir" / "config.ini";
    EXPECT_FALSE(write_settings_file(s, path_text(path).c_str(), nullptr));
    EXPECT_FALSE(fs::exists(dir / "no_such_dir"));

#if !defined(_WIN32)  // POSIX permission bits and named pipes
    // A config.ini the player made read-only is kept; a writable one keeps
    // its permission bits when it is rewritten.
    const fs::path config = dir / "config.ini";
    // Modes 0444 and 0640: the first must be refused, the second rewritten with its bits
    // unchanged.
    for (const auto mode : {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
        // [Video] is not a section the writer produces, so finding this exact text later means
        // that the file was left alone.
        std::ofstream(config) << "[Video]\n";
        fs::permissions(config, mode);
        const bool writable = (mode & fs::perms::owner_write) != fs::perms::none;
        EXPECT_EQ(write_settings_file(s, config.c_str(), nullptr), writable);
        std::ifstream in(config);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text == "[Video]\n", !writable);
        EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, mode);
        // Gives the owner write permission back, since the next round opens the same file for
        // writing.
        fs::permissions(config, fs::perms::owner_all);
    }

    // A named pipe in the file's place is neither waited on nor replaced.
    const fs::path pipe = dir / "keybinds.ini";
    // Mode 0600 lets the owner read and write, so a refusal comes from the file type and not from
    // its permissions. A plain blocking open for reading would wait here for a writer and hang the
    // test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    HostSettings read_back;
    default_settings(&read_back);
    EXPECT_FALSE(read_settings(&read_back, pipe.c_str(), nullptr, nullptr));
    EXPECT_FALSE(write_settings_file(s, pipe.c_str(), nullptr));
    EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
#endif
}

}  // namespace
