// The launcher: which files are the game, which image a start picks, what it
// remembers in config.ini, and the roads to the system's file dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "game/game_module.h"
#include "shell/draw/canvas.h"
#include "shell/launcher/launcher.h"
#include "shell/launcher/launcher_platform.h"
#include "shell/launcher/portal_chooser.h"
#include "session/slots.h"

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty vector and no error, so callers notice it through a
// size check or a refused image.
std::vector<u8> read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

// Replaces an existing file. The stream closes when the function returns, so the bytes are on disk
// before the launcher looks at them.
void write_bytes(const fs::path& p, const std::vector<u8>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Binary mode keeps CR LF, lone CR and a missing last line break as the test wrote them; the
// config.ini cases depend on that.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<u8> standin(const char* release) {
    return read_bytes(fs::path(CYC_STANDIN_DIR) / (std::string("dusk-abbey-") + release + ".nes"));
}

// A modified copy of the retail image: the same code where the signatures
// look, one changed byte in an empty bank (so a new PRG hash).
std::vector<u8> modified_copy(u8 tweak) {
    std::vector<u8> b = standin("retail");
    // The offset is the 16-byte header, four banks of 16384 bytes and 100 more: 65652. Flipping
    // bits with different tweaks gives different bytes and so distinct PRG contents; a tweak of 0
    // would leave the retail image unchanged.
    b[16 + 4 * 16384 + 100] ^= tweak;
    return b;
}

// The result counts from the start of the PRG, so callers add 16 for the header. The PRG size is
// needed because a signature may be placed relative to the end.
size_t signature_at(int index, size_t prg_size) {
    size_t offset = 0;
    EXPECT_TRUE(signature_offset(game_module().signatures[index], prg_size, &offset));
    return offset;
}

// A folder of its own for each process and test, emptied on creation and removed at the end. The
// name depends on nothing else, so a second instance in the same test uses the same path and
// clears what the first one put there.
struct ScratchDir {
    fs::path path;
    ScratchDir() {
        path = fs::temp_directory_path() / ("launcher_test_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
};

// The registered copies and the current release live in the launcher's global state. Resetting
// before and after each test keeps one test's copies from counting towards the next one's limit of
// eight.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override { launcher_reset(); }
    void TearDown() override { launcher_reset(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Identification

TEST_F(Launcher, IdentifiesReleasesAndAcceptsOnlyGameShapedCopies) {
    // The whole table is built by changing bytes at fixed places in these images. Stopping here
    // when the file has another size than 262160 bytes gives a clear message instead of a string
    // of odd failures.
    ASSERT_EQ(standin("retail").size(), 16u + 16 * 16384) << "stand-in images missing from " CYC_STANDIN_DIR;
    const size_t prg = 16 * 16384;
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        const char* id;  // nullptr: refused; "custom": a registered modified copy
    };
    std::vector<Case> cases;
    cases.push_back({"prototype", standin("prototype"), "prototype"});
    cases.push_back({"retail", standin("retail"), "retail"});
    cases.push_back({"uncensored", standin("uncensored"), "uncensored"});
    {
        // A known release is known by its PRG alone, whatever the header says.
        auto b = standin("retail");
        b[6] = 0x40;
        cases.push_back({"retail with another board in the header", b, "retail"});
    }
    {
        // The trainer comes before the PRG and is not part of its hash.
        auto b = standin("uncensored");
        b[6] |= 0x04;
        // With the flag set, 512 bytes stand between header and PRG, so the PRG begins at 528
        // instead of 16. Hashing from 16 would give an unknown value and the release would not be
        // found.
        b.insert(b.begin() + 16, 512, 0xEA);
        cases.push_back({"uncensored with a trainer", b, "uncensored"});
        auto c = standin("uncensored");
        // The flag moves the PRG's end to 16 + 512 + 262144 = 262672, but the file ends at 262160,
        // so it is too short for what its header announces.
        c[6] |= 0x04;
        cases.push_back({"trainer flag without the trainer's bytes", c, nullptr});
    }
    {
        auto b = modified_copy(1);
        // The upper half of header byte 6 is the low part of the board number and the lower half
        // holds flags. 0x12 is board 1 with the battery flag; 0x1B is board 1 with bits 0, 1 and 3
        // set, leaving out the trainer bit 0x04.
        b[6] = 0x12;
        cases.push_back({"modified copy, board 1 with battery", b, "custom"});
        b[6] = 0x10;
        cases.push_back({"modified copy, board 1 plain", b, "custom"});
        b[6] = 0x1B;
        cases.push_back({"modified copy, board 1 all flags but the trainer", b, "custom"});
        b[6] = 0x40;
        // The same byte was accepted above for the unchanged retail image. The board is held
        // against a copy only when its PRG is not one of the known releases.
        cases.push_back({"modified copy, board 4", b, nullptr});
        b[6] = 0x02;
        cases.push_back({"modified copy, board 0", b, nullptr});
        b[6] = 0x12;
        // The upper half of byte 7 is the high part of the board number, so 0x10 turns board 1
        // into board 17. Byte 6 is put back to an accepted value first, so that byte 7 is the sole
        // reason for the refusal.
        b[7] = 0x10;
        cases.push_back({"modified copy, header byte 7 above 15", b, nullptr});
    }
    {
        // 32 banks: the game twice over keeps every signature in place.
        auto b = standin("retail");
        // The PRG is copied out first, because inserting a vector's own range into itself is not
        // allowed: growing it would invalidate the iterators being read.
        std::vector<u8> prg_data(b.begin() + 16, b.end());
        b.insert(b.end(), prg_data.begin(), prg_data.end());
        b[4] = 32;
        cases.push_back({"modified copy with 32 banks", b, "custom"});
        // 8 banks: a copy of another size is not the game.
        auto c = modified_copy(2);
        // The file shrinks to 16 + 131072 = 131088 bytes and the bank count follows, so header and
        // length agree and the file can't be refused as cut short.
        c.resize(16 + 8 * 16384);
        c[4] = 8;
        // Keep the signature counted from the end where the game has it.
        const size_t from_end_full = signature_at(0, prg);
        const size_t from_end_small = signature_at(0, 8 * 16384);
        auto full = standin("retail");
        // Moving these 16 bytes to where an 8-bank image would be searched rules out a missing
        // end-relative signature as the cause of the refusal.
        std::copy_n(full.begin() + 16 + from_end_full, 16, c.begin() + 16 + from_end_small);
        cases.push_back({"modified copy with 8 banks", c, nullptr});
    }
    // One signature is broken at a time, by inverting one byte inside it. Each of the four has to
    // match; three good ones are not enough.
    for (int s = 0; s < 4; ++s) {
        auto b = modified_copy(3);
        b[16 + signature_at(s, prg) + 7] ^= 0xFF;
        cases.push_back({"modified copy with a broken signature", b, nullptr});
    }
    {
        auto b = standin("retail");
        cases.push_back({"header only", std::vector<u8>(b.begin(), b.begin() + 16), nullptr});
        // One byte less than the 16 banks in the header call for: 262159 instead of 262160.
        cases.push_back({"one PRG byte short", std::vector<u8>(b.begin(), b.end() - 1), nullptr});
        auto c = b;
        c[3] = 0x1B;
        cases.push_back({"no NES<1A> mark", c, nullptr});
        auto d = b;
        d[4] = 0;
        cases.push_back({"no PRG banks", d, nullptr});
        auto e = b;
        // The added zeros come after an intact retail PRG, so its hash would still match. The size
        // limit has to refuse the file regardless of its contents.
        e.resize(kMaxImageBytes + 1, 0);
        cases.push_back({"above 4 MiB", e, nullptr});
        cases.push_back({"empty", {}, nullptr});
    }

    // A null id means the image must be refused, "custom" that it must be registered under a name
    // made from its hash, and other ids name a known release. The refused rows must leave no
    // registration behind, which the count after the loop shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LauncherRelease* r = identify_image_bytes(c.bytes);
        if (!c.id) {
            EXPECT_EQ(r, nullptr);
        } else if (std::strcmp(c.id, "custom") == 0) {
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->custom);
            char id[16], name[64];
            // The hash is padded to eight digits, so 0x1A2B gives x00001A2B. The id has a fixed
            // length of nine characters whatever the hash.
            std::snprintf(id, sizeof id, "x%08X", r->prg_hash);
            std::snprintf(name, sizeof name, "Dusk Abbey (custom ROM %08X)", r->prg_hash);
            EXPECT_EQ(r->id, id);
            EXPECT_EQ(r->display_name, name);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->id, c.id);
            EXPECT_FALSE(r->custom);
        }
    }
    // The three header variants of one modified PRG are one registration;
    // the 32-bank copy is the second.
    EXPECT_EQ(launcher_custom_releases().size(), 2u);
}

TEST_F(Launcher, RegistersAtMostEightModifiedCopies) {
    std::vector<const LauncherRelease*> seen;
    for (u8 i = 1; i <= 8; ++i) {
        const LauncherRelease* r = identify_image_bytes(modified_copy(i));
        ASSERT_NE(r, nullptr) << int(i);
        seen.push_back(r);
    }
    EXPECT_EQ(launcher_custom_releases().size(), 8u);
    // The ninth copy has all signatures in place, like the eight before it. It is refused because
    // the list is full, not because of its contents.
    EXPECT_EQ(identify_image_bytes(modified_copy(9)), nullptr);
    // Those registered before are still recognised, and keep their records.
    for (u8 i = 1; i <= 8; ++i) EXPECT_EQ(identify_image_bytes(modified_copy(i)), seen[i - 1]);
    // Known releases don't take a place in the list of modified copies, so a full list does not
    // keep them out.
    EXPECT_EQ(identify_image_bytes(standin("retail"))->id, "retail");
}

TEST_F(Launcher, BatterySaveBaseNames) {
    auto base_of = [](const char* release) { return release_save_base(*identify_image_bytes(standin(release))); };
    // The prototype's saves keep the image's own name, as they always had.
    EXPECT_EQ(base_of("prototype"), "");
    EXPECT_EQ(base_of("retail"), "DuskAbbey_retail");
    char uncensored[32];
    // The third built-in release gets its save name from the PRG hash and not from its id, in the
    // same form as a modified copy: DuskAbbey_x and eight hex digits.
    std::snprintf(uncensored, sizeof uncensored, "DuskAbbey_x%08X", game_module().releases[2].prg_hash);
    EXPECT_EQ(base_of("uncensored"), uncensored);
    const LauncherRelease* custom = identify_image_bytes(modified_copy(5));
    ASSERT_NE(custom, nullptr);
    // The id of a modified copy already begins with x, so nothing is added between the prefix and
    // the id.
    EXPECT_EQ(release_save_base(*custom), "DuskAbbey_" + custom->id);
}

// ---------------------------------------------------------------------------
// config.ini

TEST_F(Launcher, ReadConfigValue) {
    ScratchDir dir;
    struct Case {
        const char* what;
        const char* text;
        const char* key;
        size_t size;
        const char* value;
    };
    // The size counts the closing zero, as for a C buffer: with 32, at most 31 characters come
    // back, which is where the long value is cut. The last matching line wins even when its value
    // is empty.
    const Case cases[] = {
        {"plain", "[Game]\nRom = retail\n", "Rom", 32, "retail"},
        {"last line wins, anywhere in the file", "Rom=prototype\n[Other]\nRom = retail\n[Game]\n", "Rom", 32,
         "retail"},
        {"blanks around =", "Rom \t=\t  retail", "Rom", 32, "retail"},
        {"trailing blanks are the value's", "Rom = retail  \n", "Rom", 32, "retail  "},
        {"CR LF line ends", "Rom = retail\r\nVolume = 3\r\n", "Rom", 32, "retail"},
        {"lone CR ends the value", "Rom = retail\rrest\n", "Rom", 32, "retail"},
        {"cut to size - 1", "Rom = retail-edition-with-a-very-long-name-indeed\n", "Rom", 32,
         "retail-edition-with-a-very-long"},
        {"exact case", "rom = retail\nROM = retail\n", "Rom", 32, ""},
        {"a longer key is another key", "RomPath = /x.nes\n", "Rom", 32, ""},
        {"indented lines do not start with the key", "  Rom = retail\n", "Rom", 32, ""},
        {"no = sign", "Rom retail\n", "Rom", 32, ""},
        {"empty value", "Rom = retail\nRom =\n", "Rom", 32, ""},
        {"missing key", "[Game]\nVolume = 3\n", "Rom", 32, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(dir.path / "config.ini", c.text);
        EXPECT_EQ(read_config_value(dir.path.string(), c.key, c.size), c.value);
        // The directory may be given with its separator.
        EXPECT_EQ(read_config_value(dir.path.string() + "/", c.key, c.size), c.value);
    }
    // A missing config.ini reads the same as a missing key: an empty string, so callers need no
    // separate case for a first start.
    fs::remove(dir.path / "config.ini");
    EXPECT_EQ(read_config_value(dir.path.string(), "Rom", 32), "");
}

TEST_F(Launcher, RomPathInsertion) {
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    // Well past 64 KiB of other settings and comments before [Game].
    std::string notes;
    // Each line carries its number, so a line that is lost, doubled or moved while the text is
    // rebuilt changes the comparison.
    for (int i = 0; notes.size() <= 70000; ++i) notes += "; note " + std::to_string(i) + " keep me\n";
    // The new line goes right below the first [Game] line and ends in a plain LF, even where the
    // file uses CR LF. Old RomPath lines are removed wherever they stand, so that a later one
    // can't win when the value is read back.
    const Case cases[] = {
        {"a large file keeps every other line", "[Display]\n" + notes + "[Game]\nRom = x\n",
         "[Display]\n" + notes + "[Game]\nRomPath = /roms/a b.nes\nRom = x\n"},
        {"after the first [Game] line", "[Display]\nScale = 3\n[Game]\nRom = retail\n[Game]\n",
         "[Display]\nScale = 3\n[Game]\nRomPath = /roms/a b.nes\nRom = retail\n[Game]\n"},
        {"old RomPath lines dropped everywhere", "RomPath=/old.nes\n[Game]\nRomPath  =  /older.nes\nRom = x\n",
         "[Game]\nRomPath = /roms/a b.nes\nRom = x\n"},
        {"RomPathX and indented lines are not RomPath lines", "[Game]\nRomPathX = 1\n RomPath = 2\n",
         "[Game]\nRomPath = /roms/a b.nes\nRomPathX = 1\n RomPath = 2\n"},
        {"[Game] with CR LF", "[Game]\r\nRom = x\r\n", "[Game]\r\nRomPath = /roms/a b.nes\nRom = x\r\n"},
        {"[Game] as the last line without a break", "[Audio]\n[Game]", "[Audio]\n[Game]\nRomPath = /roms/a b.nes\n"},
        {"no [Game]: appended", "[Audio]\nVolume = 3\n", "[Audio]\nVolume = 3\n[Game]\nRomPath = /roms/a b.nes\n"},
        {"no [Game], no final break", "[Audio]\nVolume = 3",
         "[Audio]\nVolume = 3\n[Game]\nRomPath = /roms/a b.nes\n"},
        {"empty file", "", "[Game]\nRomPath = /roms/a b.nes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(config_with_rom_path(c.before, "/roms/a b.nes"), c.after);
    }
}

TEST_F(Launcher, StoreRomPathRewritesConfigWhole) {
    ScratchDir dir;
    const fs::path config = dir.path / "config.ini";
    // There is no config.ini yet: the file is created with its section. The second call below must
    // replace the line and not add another.
    ASSERT_TRUE(store_rom_path(dir.path.string(), "/first.nes"));
    EXPECT_EQ(read_text(config), "[Game]\nRomPath = /first.nes\n");
    ASSERT_TRUE(store_rom_path(dir.path.string(), "/second.nes"));
    EXPECT_EQ(read_text(config), "[Game]\nRomPath = /second.nes\n");
    EXPECT_EQ(read_config_value(dir.path.string(), "RomPath", 4096), "/second.nes");
    // No temporary is left beside it.
    size_t files = 0;
    // Counting the regular files catches a temporary with any name. One file left means config.ini
    // itself and nothing else.
    for (const auto& e : fs::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    // A config.ini past 64 KiB is still read whole and rewritten.
    std::string large = "[Game]\nRom = retail\n";
    // The text has to pass 64 KiB, so that a reader with a buffer of that size would lose its end.
    // The last line, "Volume = 3", stands beyond that point and is read back below.
    for (int i = 0; large.size() <= 70000; ++i) large += "; note " + std::to_string(i) + "\n";
    large += "Volume = 3";
    write_text(config, large);
    ASSERT_TRUE(store_rom_path(dir.path.string(), "/third.nes"));
    // The first 7 characters are "[Game]" and its line break. The rest must follow the new line
    // byte for byte, including the missing line break at the very end.
    EXPECT_EQ(read_text(config), "[Game]\nRomPath = /third.nes\n" + large.substr(7));
    EXPECT_EQ(read_config_value(dir.path.string(), "RomPath", 4096), "/third.nes");
    EXPECT_EQ(read_config_value(dir.path.string(), "Volume", 16), "3");

    // A file too large to be config.ini is left alone.
    const std::string big((1u << 20) + 1, '#');
    write_text(config, big);
    // The file is one byte above 1 MiB. The refusal must come before anything is written, as the
    // comparison with the old contents shows.
    EXPECT_FALSE(store_rom_path(dir.path.string(), "/fourth.nes"));
    EXPECT_EQ(read_text(config), big);
}

// ---------------------------------------------------------------------------
// The start-up sequence

namespace {

// Plays the player and the system: the answers are set beforehand, and what the launcher asks or
// shows is recorded for the checks. The services refer back to this object, so it has to outlive
// the launcher run that uses them.
struct FakeSystem {
    explicit FakeSystem(std::string d) : dir(std::move(d)) {}
    std::string dir;
    bool shift = false;
    // The index of the row picked, or -1 for Quit. As -1 is the default, a chooser that opens
    // unexpectedly ends the start instead of passing unnoticed.
    int chooser_answer = -1;
    bool chooser_remember = false;
    // One entry for each time the chooser opened, holding the names it offered in their order.
    std::vector<std::vector<std::string>> chooser_calls;
    static constexpr const char* kNoDialog = "<no dialog>";
    std::vector<std::string> dialog_answers;  // "" cancels, kNoDialog: none could be shown
    size_t dialog_calls = 0;
    std::vector<std::string> boxes;

    LauncherServices services() {
        LauncherServices s;
        s.program_dir = dir;
        s.shift_held = [this] { return shift; };
        s.choose = [this](const std::vector<std::string>& names, bool* remember) {
            chooser_calls.push_back(names);
            *remember = chooser_remember;
            return chooser_answer;
        };
        s.file_dialog = [this](std::string* path) {
            // Once the prepared answers are used up, the dialog counts as cancelled. A launcher
            // that asks again after a refused file therefore comes to an end.
            const std::string answer = dialog_calls < dialog_answers.size() ? dialog_answers[dialog_calls] : "";
            ++dialog_calls;
            if (answer == kNoDialog) return FileDialogResult::Unavailable;
            if (answer.empty()) return FileDialogResult::Cancelled;
            *path = answer;
            return FileDialogResult::Chosen;
        };
        s.message_box = [this](bool warning, const char* title, const char* text) {
            // The title is checked for every box here, so the tests compare only the kind and the
            // text.
            EXPECT_STREQ(title, "Dusk Abbey NES PC");
            boxes.push_back(std::string(warning ? "warning: " : "info: ") + text);
        };
        return s;
    }
};

// A start with no arguments beyond the program's name. The name is an array because argv needs
// writable characters, and the list ends in a null pointer as main's does.
LauncherOutcome start(FakeSystem& sys) {
    char program[] = "dusk-abbey";
    char* argv[] = {program, nullptr};
    return launcher_run(1, argv, sys.services());
}

}  // namespace

TEST_F(Launcher, TwoCopiesOfOneReleaseStartWithoutChooser) {
    ScratchDir dir;
    write_bytes(dir.path / "a.nes", standin("retail"));
    write_bytes(dir.path / "b.nes", standin("retail"));
    write_bytes(dir.path / "notes.txt", standin("prototype"));  // not "*.nes"
    // Three bytes are too short even for a header. Such a file has to be passed over without a
    // message and without making the chooser open.
    write_bytes(dir.path / "broken.nes", {'N', 'E', 'S'});
    FakeSystem sys{dir.path.string()};
    const LauncherOutcome out = start(sys);
    EXPECT_FALSE(out.exit);
    ASSERT_NE(out.release, nullptr);
    EXPECT_EQ(out.release->id, "retail");
    // The order in which a folder lists its files is not fixed, so either copy may be the one
    // taken. The two are the same release, which is why the player isn't asked.
    EXPECT_TRUE(out.image_path == (dir.path / "a.nes").string() || out.image_path == (dir.path / "b.nes").string())
        << out.image_path;
    EXPECT_EQ(out.save_base, "DuskAbbey_retail");
    EXPECT_TRUE(sys.chooser_calls.empty());
    EXPECT_EQ(sys.dialog_calls, 0u);
    // The pointers are compared, not the ids: the outcome refers to the very record that the
    // launcher holds as current.
    EXPECT_EQ(launcher_current_release(), out.release);
}

// One battery-save name per release whatever the way in: the command line
// (an image dropped on the program arrives so) gives the same base name as
// the folder scan or RomPath.
TEST_F(Launcher, TheSaveNameIsTheSameWhateverTheWayIn) {
    struct Case {
        const char* release;
        const char* file;
        const char* save_base;
    };
    const Case cases[] = {{"retail", "dusk-abbey-retail.nes", "DuskAbbey_retail"},
                          {"prototype", "my proto.nes", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        ScratchDir dir;
        write_bytes(dir.path / c.file, standin(c.release));
        FakeSystem sys{dir.path.string()};
        const LauncherOutcome scanned = start(sys);
        ASSERT_FALSE(scanned.exit);
        EXPECT_EQ(scanned.save_base, c.save_base);

        // Clears what the first start left behind, so the second one has to work out the release
        // from the command line by itself.
        launcher_reset();
        std::string image = (dir.path / c.file).string();
        char program[] = "dusk-abbey";
        char* argv[] = {program, image.data(), nullptr};
        const LauncherOutcome given = launcher_run(2, argv, sys.services());
        EXPECT_FALSE(given.exit);
        // An empty path tells the caller to use its own argument. The release is still identified,
        // since the save name depends on it.
        EXPECT_TRUE(given.image_path.empty()) << "program entry takes the image from the command line";
        EXPECT_EQ(given.save_base, scanned.save_base);
    }
}

// Images beside the program are found whatever the letter case of ".nes".
TEST_F(Launcher, TheExtensionIsMatchedInAnyCase) {
    struct Case {
        const char* file;
        bool found;
    };
    // The ending must be the last four characters, dot included: "abbey.nes.bak" has it in the
    // middle, "abbey.NESX" goes on after it, and "NES" has no dot.
    const Case cases[] = {{"ABBEY.NES", true}, {"Abbey.Nes", true}, {"abbey.nES", true}, {"abbey.nes", true},
                          {"abbey.nes.bak", false}, {"abbey.NESX", false}, {"NES", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        write_bytes(dir.path / c.file, standin("retail"));
        FakeSystem sys{dir.path.string()};
        const LauncherOutcome out = start(sys);
        if (c.found) {
            ASSERT_NE(out.release, nullptr);
            EXPECT_EQ(out.image_path, (dir.path / c.file).string());
            EXPECT_EQ(sys.dialog_calls, 0u);
        } else {
            // The one call is cancelled by the fake's default answer, so the start ends there
            // instead of asking again.
            EXPECT_EQ(sys.dialog_calls, 1u) << "not an image name: the dialog opens";
        }
        launcher_reset();
    }
}

// The chooser offers to remember the choice: ticked, the next start asks
// nothing; Shift at start brings the chooser back.
TEST_F(Launcher, TheChooserCanRememberTheChoice) {
    ScratchDir dir;
    write_bytes(dir.path / "retail.nes", standin("retail"));
    write_bytes(dir.path / "proto.nes", standin("prototype"));
    // Neither setting leads anywhere: "x" is no release id and /kept.nes is not an image. With two
    // releases in the folder the chooser has to open, and the surrounding lines show whether the
    // rewrite keeps them.
    write_text(dir.path / "config.ini", "[Display]\nScale = 2\n[Game]\nRom = x\nRomPath = /kept.nes\n");
    FakeSystem sys{dir.path.string()};
    sys.chooser_answer = 0;
    const LauncherOutcome first = start(sys);
    ASSERT_FALSE(first.exit);
    ASSERT_EQ(sys.chooser_calls.size(), 1u);
    EXPECT_EQ(read_text(dir.path / "config.ini"), "[Display]\nScale = 2\n[Game]\nRom = x\nRomPath = /kept.nes\n")
        << "not ticked: nothing stored";

    FakeSystem ticked{dir.path.string()};
    // Storing the choice changes the value of the Rom line and nothing else; RomPath and the
    // [Display] section stay where they are.
    ticked.chooser_answer = 1;
    ticked.chooser_remember = true;
    const LauncherOutcome second = start(ticked);
    ASSERT_FALSE(second.exit);
    ASSERT_EQ(ticked.chooser_calls.size(), 1u);
    const std::string id = second.release->id;
    EXPECT_EQ(read_text(dir.path / "config.ini"),
              "[Display]\nScale = 2\n[Game]\nRom = " + id + "\nRomPath = /kept.nes\n");

    // No answer is prepared, so an unexpected chooser would quit and leave no release. The start
    // can succeed only through the stored id.
    FakeSystem next{dir.path.string()};
    const LauncherOutcome third = start(next);
    EXPECT_TRUE(next.chooser_calls.empty()) << "remembered: no chooser";
    ASSERT_NE(third.release, nullptr);
    EXPECT_EQ(third.release->id, id);

    FakeSystem shift{dir.path.string()};
    // Shift overrides the stored id without deleting it. The chooser opens once and the prepared
    // -1 quits, hence the exit.
    shift.shift = true;
    shift.chooser_answer = -1;
    EXPECT_TRUE(start(shift).exit);
    EXPECT_EQ(shift.chooser_calls.size(), 1u) << "Shift at start: the chooser again";
}

TEST_F(Launcher, RememberedRomChoosesAmongSeveral) {
    ScratchDir dir;
    write_bytes(dir.path / "retail.nes", standin("retail"));
    write_bytes(dir.path / "proto.nes", standin("prototype"));
    struct Case {
        const char* config;
        bool shift;
        const char* id;  // nullptr: the chooser opens
    };
    // The stored value only has to begin with a release's id: "retail-from-last-year" finds
    // retail, while "retai" is shorter than the id and finds nothing. "uncensored" is a real id,
    // but no such image lies in the folder, so the player is asked.
    const Case cases[] = {
        {"[Game]\nRom = retail\n", false, "retail"},
        {"[Game]\nRom = retail-from-last-year\n", false, "retail"},  // a longer value with the id in front
        {"[Game]\nRom = prototype\n", false, "prototype"},
        {"[Game]\nRom = retail\n", true, nullptr},  // Shift at start: asked again
        {"[Game]\nRom = uncensored\n", false, nullptr},
        {"[Game]\nRom = retai\n", false, nullptr},
        {"[Game]\n", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.config) + (c.shift ? " with Shift" : ""));
        write_text(dir.path / "config.ini", c.config);
        FakeSystem sys{dir.path.string()};
        sys.shift = c.shift;
        sys.chooser_answer = 1;
        const LauncherOutcome out = start(sys);
        ASSERT_FALSE(out.exit);
        ASSERT_NE(out.release, nullptr);
        if (c.id) {
            EXPECT_EQ(out.release->id, c.id);
            EXPECT_TRUE(sys.chooser_calls.empty());
        } else {
            ASSERT_EQ(sys.chooser_calls.size(), 1u);
            // The rows follow the order in which the folder was read, which can differ between
            // systems. The test therefore checks the picked name against row 1 and accepts either
            // order.
            const auto& names = sys.chooser_calls[0];
            ASSERT_EQ(names.size(), 2u);
            // The chosen row is the candidate with that display name.
            EXPECT_EQ(out.release->display_name, names[1]);
            EXPECT_TRUE((names[0] == "Dusk Abbey (USA)" && names[1] == "Dusk Abbey (Prototype)") ||
                        (names[1] == "Dusk Abbey (USA)" && names[0] == "Dusk Abbey (Prototype)"));
        }
        // Release and path have to belong together: picking a row must not start the other file
        // under this release's name.
        EXPECT_EQ(out.image_path, (dir.path / (out.release->id == "retail" ? "retail.nes" : "proto.nes")).string());
    }
}

TEST_F(Launcher, QuitInTheChooserEndsTheStart) {
    ScratchDir dir;
    write_bytes(dir.path / "retail.nes", standin("retail"));
    write_bytes(dir.path / "unc.nes", standin("uncensored"));
    FakeSystem sys{dir.path.string()};
    sys.chooser_answer = -1;
    const LauncherOutcome out = start(sys);
    EXPECT_TRUE(out.exit);
    EXPECT_EQ(sys.chooser_calls.size(), 1u);
}

TEST_F(Launcher, AtMostEightCandidates) {
    ScratchDir dir;
    // Three releases and seven modified copies: ten different images.
    write_bytes(dir.path / "p.nes", standin("prototype"));
    write_bytes(dir.path / "r.nes", standin("retail"));
    write_bytes(dir.path / "u.nes", standin("uncensored"));
    // Seven copies stay under the limit of eight registrations, so what cuts the list from ten
    // images to eight is the limit on candidates alone.
    for (u8 i = 1; i <= 7; ++i) write_bytes(dir.path / ("m" + std::to_string(i) + ".nes"), modified_copy(i));
    FakeSystem sys{dir.path.string()};
    sys.chooser_answer = 7;
    const LauncherOutcome out = start(sys);
    ASSERT_EQ(sys.chooser_calls.size(), 1u);
    EXPECT_EQ(sys.chooser_calls[0].size(), 8u);
    ASSERT_NE(out.release, nullptr);
    // Row 7 is the last one offered. It has to lead to its own candidate, which also checks the
    // upper end of the list.
    EXPECT_EQ(out.release->display_name, sys.chooser_calls[0][7]);
}

TEST_F(Launcher, FileDialogRoadStoresRomPathAndTheNextStartUsesIt) {
    ScratchDir dir;
    fs::create_directories(dir.path / "elsewhere");
    // The name does not end in .nes and the file lies in a subfolder, so the folder scan does not
    // offer it. A file chosen in the dialog is judged by its contents alone.
    const fs::path good = dir.path / "elsewhere" / "my copy.rom";
    const fs::path bad = dir.path / "elsewhere" / "other.nes";
    write_bytes(good, standin("uncensored"));
    // Filled with the letter N, the file has the right first byte but not the full NES mark, so it
    // is refused in spite of its .nes name.
    write_bytes(bad, std::vector<u8>(40000, 0x4E));
    // An empty RomPath counts as none and brings up no message. Rom = retail does not help either,
    // because no image lies beside the program.
    write_text(dir.path / "config.ini", "[Display]\nScale = 2\n[Game]\nRomPath = \nRom = retail\n");

    FakeSystem sys{dir.path.string()};
    // The first answer is refused with a warning and the dialog opens again; the second is
    // accepted. That accounts for the two calls and the single box checked below.
    sys.dialog_answers = {bad.string(), good.string()};
    const LauncherOutcome out = start(sys);
    ASSERT_FALSE(out.exit);
    EXPECT_EQ(out.image_path, good.string());
    EXPECT_EQ(out.release->id, "uncensored");
    EXPECT_EQ(sys.dialog_calls, 2u);
    ASSERT_EQ(sys.boxes.size(), 1u);
    EXPECT_EQ(sys.boxes[0], std::string("warning: ") + kUnknownRomText);
    // The new line takes the place of the empty RomPath line. Of the refused file nothing is
    // stored.
    EXPECT_EQ(read_text(dir.path / "config.ini"),
              "[Display]\nScale = 2\n[Game]\nRomPath = " + good.string() + "\nRom = retail\n");

    FakeSystem again{dir.path.string()};
    const LauncherOutcome next = start(again);
    EXPECT_EQ(next.image_path, good.string());
    EXPECT_EQ(again.dialog_calls, 0u);
    EXPECT_TRUE(again.boxes.empty());

    // A stored path that no longer names the game asks again; cancel ends.
    fs::remove(good);
    // The stored path now points to nothing. The dialog opens without a warning about the path,
    // and cancelling it gives the one info box before the start ends.
    FakeSystem gone{dir.path.string()};
    const LauncherOutcome cancelled = start(gone);
    EXPECT_TRUE(cancelled.exit);
    EXPECT_EQ(gone.dialog_calls, 1u);
    ASSERT_EQ(gone.boxes.size(), 1u);
    EXPECT_EQ(gone.boxes[0], std::string("info: ") + kNoRomText);
}

TEST_F(Launcher, CommandLineImageIsLeftToProgramEntry) {
    ScratchDir dir;
    write_bytes(dir.path / "retail.nes", standin("retail"));
    const fs::path copy = dir.path / "copy.bin";
    write_bytes(copy, modified_copy(7));
    FakeSystem sys{dir.path.string()};
    std::string image = copy.string();
    char program[] = "dusk-abbey";
    char scale[] = "--scale";
    char two[] = "2";
    // The image comes after an option and that option's value, so it can't be taken from a fixed
    // position. The count passed below is 4 and leaves out the closing null.
    char* argv[] = {program, scale, two, image.data(), nullptr};
    const LauncherOutcome out = launcher_run(4, argv, sys.services());
    EXPECT_FALSE(out.exit);
    EXPECT_TRUE(out.image_path.empty());
    // The modified copy is registered, so program entry can accept its hash;
    // its saves carry the release's name as after any other way in.
    ASSERT_EQ(launcher_custom_releases().size(), 1u);
    // retail.nes in the program's folder would win if the folder were scanned. The image on the
    // command line goes first and becomes the current release.
    EXPECT_EQ(launcher_current_release(), &launcher_custom_releases()[0]);
    EXPECT_EQ(out.save_base, "DuskAbbey_" + launcher_custom_releases()[0].id);
    EXPECT_TRUE(sys.chooser_calls.empty());
    EXPECT_EQ(sys.dialog_calls, 0u);
}

// ---------------------------------------------------------------------------
// The chooser's geometry

TEST_F(Launcher, ChooserLayoutRowsAndFitting) {
    struct Case {
        size_t names;
        int scale, width, height, shown;
    };
    // The height is 64 + 16 * (shown + 2) units times the scale: 3 names give 144 units, or 432
    // pixels at scale 3. Fifteen names would need 1008 pixels at that scale, so the scale drops to
    // 2. More than 15 names are not shown, and the window stops growing.
    const Case cases[] = {
        {1, 3, 768, 336, 1}, {3, 3, 768, 432, 3}, {14, 3, 768, 960, 14}, {15, 2, 512, 672, 15}, {20, 2, 512, 672, 15},
    };
    for (const Case& c : cases) {
        const ChooserLayout l = chooser_layout(c.names);
        EXPECT_EQ(l.scale, c.scale) << c.names;
        EXPECT_EQ(l.width, c.width) << c.names;
        EXPECT_EQ(l.height, c.height) << c.names;
        EXPECT_EQ(l.shown, c.shown) << c.names;
        // Every row, Quit, the remember box and the Shift hint included,
        // fits inside the window's frame (4 units from the bottom).
        EXPECT_LE((40 + 16 * (l.shown + 2) + 2 + 8 + 4) * l.scale, l.height) << c.names;
    }
    // Rows are looked up in unscaled units. The first begins at 40 and each is 16 high, so 40 to
    // 55 is row 0 and 56 begins row 1. With three names, 88 to 103 is Quit, 104 to 119 the
    // remember box, and 120 belongs to nothing.
    const ChooserLayout three = chooser_layout(3);
    EXPECT_EQ(chooser_row_at(three, 39), -1);
    EXPECT_EQ(chooser_row_at(three, 40), 0);
    EXPECT_EQ(chooser_row_at(three, 55), 0);
    EXPECT_EQ(chooser_row_at(three, 56), 1);
    EXPECT_EQ(chooser_row_at(three, 40 + 16 * 3), 3);  // Quit
    EXPECT_EQ(chooser_row_at(three, 40 + 16 * 3 + 15), 3);
    EXPECT_EQ(chooser_row_at(three, 40 + 16 * 4), 4);  // the remember box
    EXPECT_EQ(chooser_row_at(three, 40 + 16 * 5), -1);
    // Texts have 228 units of width to fit into. The hint is measured with the narrower blank of 7
    // and must not be drawn with 8.
    EXPECT_LE(text_width(chooser_remember_text(true).c_str(), 8), 228);
    EXPECT_LE(text_width(kChooserShiftHint, 7), 228);

    EXPECT_EQ(chooser_fit("Dusk Abbey (USA, Uncensored)").space, 8);
    EXPECT_EQ(chooser_fit("Dusk Abbey (USA, Uncensored)").text, "Dusk Abbey (USA, Uncensored)");
    const std::string long_name = "Dusk Abbey (custom ROM 12345678) with a much longer description";
    // Makes sure that the name is really too wide; otherwise the checks below would pass without
    // anything being narrowed or cut.
    ASSERT_GT(text_width(long_name.c_str(), 8), 228);
    const ChooserText fit = chooser_fit(long_name);
    EXPECT_EQ(fit.space, 7);
    EXPECT_LE(text_width(fit.text.c_str(), 7), 228);
    // One more character would no longer fit, so the cut keeps the longest beginning that does.
    // Together with the comparison below, this shows that text is taken off the end only.
    EXPECT_GT(text_width((long_name.substr(0, fit.text.size() + 1)).c_str(), 7), 228);
    EXPECT_EQ(long_name.compare(0, fit.text.size(), fit.text), 0);
    // Without blanks the narrower spacing gains nothing, so the whole fit has to come from
    // cutting. The blank of 7 is still reported.
    const ChooserText wide = chooser_fit(std::string(200, 'W'));
    EXPECT_EQ(wide.space, 7);
    EXPECT_LE(text_width(wide.text.c_str(), 7), 228);
    EXPECT_GT(text_width((wide.text + "W").c_str(), 7), 228);
}

// ---------------------------------------------------------------------------
// Dialog programs

namespace {

// Puts a folder of scripts ahead of the real PATH, so that they are found before installed dialog
// programs. The object holds a reference to the scratch folder and must be declared after it; it
// then goes first and restores PATH while the folder still exists.
struct FakePath {
    ScratchDir& dir;
    std::string old_path;
    explicit FakePath(ScratchDir& d) : dir(d), old_path(std::getenv("PATH") ? std::getenv("PATH") : "") {
        fs::create_directories(dir.path / "fakebin");
        setenv("PATH", ((dir.path / "fakebin").string() + ":" + old_path).c_str(), 1);
    }
    ~FakePath() { setenv("PATH", old_path.c_str(), 1); }
    // Calling this again with the same name replaces the script, which lets one test run through
    // several behaviours. The owner's execute right is needed for the program to be started at
    // all.
    void program(const char* name, const std::string& body) {
        const fs::path p = dir.path / "fakebin" / name;
        write_text(p, "#!/bin/sh\n" + body);
        fs::permissions(p, fs::perms::owner_all);
    }
};

}  // namespace

TEST_F(Launcher, DialogProgramsRunWithoutAShell) {
    ScratchDir dir;
    FakePath path(dir);
    const std::string args_file = (dir.path / "args").string();
    // Each argument on its own line: a title with blanks and a filter with
    // '|', '*' and parentheses must arrive untouched.
    path.program("zenity", "for a in \"$@\"; do echo \"$a\"; done > '" + args_file +
                               "'\necho '/home/player/roms/Dusk Abbey (USA).nes'\necho second line\n");
    std::string chosen;
    // The program and its arguments are passed as a list. No shell splits or expands them, so
    // blanks, '*' and '|' need no quoting.
    const auto args = launcher_platform::zenity_arguments(kDialogTitle, kDialogFilter, "*.nes");
    EXPECT_EQ(launcher_platform::run_dialog_program(args, &chosen), launcher_platform::DialogRun::Chosen);
    // The script prints a second line after the path. Only the first line is the answer, without
    // its line break; the blank and the parentheses in it are kept.
    EXPECT_EQ(chosen, "/home/player/roms/Dusk Abbey (USA).nes");
    EXPECT_EQ(read_text(args_file),
              "--file-selection\n--title=Choose your Dusk Abbey ROM\n--file-filter=NES ROM (*.nes) | *.nes\n");

    path.program("zenity", "exit 1\n");
    chosen.clear();
    // Exit code 1 with nothing on the error output is a cancel, and the path stays empty.
    EXPECT_EQ(launcher_platform::run_dialog_program(args, &chosen), launcher_platform::DialogRun::Cancelled);
    EXPECT_TRUE(chosen.empty());
    path.program("zenity", "exit 0\n");  // OK with nothing printed
    EXPECT_EQ(launcher_platform::run_dialog_program(args, &chosen), launcher_platform::DialogRun::Cancelled);

    // kdialog wants the filter the other way round from zenity: first the pattern, then '|' and
    // the label. It also takes a starting folder, here the current one.
    const auto kd = launcher_platform::kdialog_arguments(kDialogTitle, kDialogFilter, "*.nes");
    EXPECT_EQ(kd, (std::vector<std::string>{"kdialog", "--title", "Choose your Dusk Abbey ROM", "--getopenfilename",
                                            ".", "*.nes|NES ROM (*.nes)"}));
    // A program that isn't installed must be told apart from a cancel, because the caller then
    // goes on to the next one.
    EXPECT_EQ(launcher_platform::run_dialog_program({"no-such-dialog-program-here"}, &chosen),
              launcher_platform::DialogRun::Unavailable);
}

// A dialog program that cannot show itself is no cancel: the next one is
// tried, and only when none could be shown does the player hear so.
TEST_F(Launcher, ADialogThatCannotStartIsNotACancel) {
    using launcher_platform::DialogRun;
    using launcher_platform::dialog_outcome;
    struct Case {
        const char* what;
        bool exited;
        int code;
        const char* out;
        const char* err;
        DialogRun expected;
    };
    // Exit code 1 stands for both a cancel and a missing display, so the error output has to
    // decide. Harmless GTK messages must not count as a failure. Codes 126 and 127 and an end by
    // signal mean that no dialog was shown, whatever was printed.
    const Case cases[] = {
        {"a path", true, 0, "/roms/a.nes\nmore\n", "", DialogRun::Chosen},
        {"OK with nothing", true, 0, "", "", DialogRun::Cancelled},
        {"cancel", true, 1, "", "", DialogRun::Cancelled},
        {"cancel with GTK chatter", true, 1, "", "Gtk-Message: GtkDialog mapped without a transient parent\n",
         DialogRun::Cancelled},
        {"zenity without a display", true, 1, "", "(zenity:7): Gtk-WARNING **: 03:22:31.871: cannot open display: :97\n",
         DialogRun::Unavailable},
        {"kdialog without a display", true, 1, "",
         "qt.qpa.xcb: could not connect to display :97\nThis application failed to start because no Qt platform "
         "plugin could be initialized.\n",
         DialogRun::Unavailable},
        {"ended by a signal (Qt aborts)", false, -1, "", "", DialogRun::Unavailable},
        {"not found by the shell's rule", true, 127, "", "", DialogRun::Unavailable},
        {"not executable", true, 126, "", "", DialogRun::Unavailable},
    };
    for (const Case& c : cases) {
        std::string path;
        EXPECT_EQ(dialog_outcome(c.exited, c.code, c.out, c.err, &path), c.expected) << c.what;
        // The path is filled in only for a chosen file, and then with the first line of the
        // output: "/roms/a.nes", without "more".
        EXPECT_EQ(path, c.expected == DialogRun::Chosen ? "/roms/a.nes" : "") << c.what;
    }

    // The real road: zenity fails as it does without a display, kdialog
    // answers. The desktop portal is kept out of reach.
    ScratchDir dir;
    FakePath path(dir);
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved_bus = bus ? bus : "";
    // The address names a socket that does not exist, so connecting to the portal fails at once.
    // Otherwise a desktop running the tests could open a real dialog and wait for an answer.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir.path / "no-bus").string()).c_str(), 1);
    path.program("zenity", "echo '(zenity:1): Gtk-WARNING **: cannot open display: :97' >&2\nexit 1\n");
    path.program("kdialog", "echo '/roms/from kdialog.nes'\n");
    std::string chosen;
    EXPECT_EQ(launcher_platform::open_file_dialog(kDialogTitle, kDialogFilter, "*.nes", &chosen), DialogRun::Chosen);
    EXPECT_EQ(chosen, "/roms/from kdialog.nes");
    // The script's shell ends itself with a signal, as a Qt program does when it aborts. With
    // zenity failing as before, no road is left, and the result must not be a cancel.
    path.program("kdialog", "kill -ABRT $$\n");
    chosen.clear();
    EXPECT_EQ(launcher_platform::open_file_dialog(kDialogTitle, kDialogFilter, "*.nes", &chosen),
              DialogRun::Unavailable);
    // A variable that was unset before must be removed again. Setting it to an empty string would
    // not be the same for later tests.
    if (bus) {
        setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // The launcher then says that no dialog could be shown and how else
    // the image gets in, and ends.
    ScratchDir empty;
    FakeSystem sys{empty.path.string()};
    // The dialog reports that it can't be shown, which leads to one warning and the end of the
    // start. Asking again, as after a refused file, would never get anywhere.
    sys.dialog_answers = {FakeSystem::kNoDialog};
    const LauncherOutcome out = start(sys);
    EXPECT_TRUE(out.exit);
    ASSERT_EQ(sys.boxes.size(), 1u);
    EXPECT_EQ(sys.boxes[0], std::string("warning: ") + kNoDialogText);
    // The player was not given a choice, so this text must not say that none was made.
    EXPECT_EQ(std::string(kNoDialogText).find("No Dusk Abbey ROM was chosen"), std::string::npos);
}

// Each text names only what the system showing it has.
TEST_F(Launcher, TheNoRomTextsAreTrueOnThisSystem) {
    for (const char* text : {kNoRomText, kNoDialogText}) {
        const std::string t = text;
#if defined(_WIN32)
        EXPECT_NE(t.find("README.txt"), std::string::npos) << "the Windows package carries it";
#else
        EXPECT_EQ(t.find("README.txt"), std::string::npos) << "nothing here ships a README.txt: " << t;
        EXPECT_NE(t.find("dusk-abbey /path/to/game.nes"), std::string::npos) << t;
#endif
        EXPECT_NE(t.find("same folder as this program"), std::string::npos) << t;
    }
}

// The Windows package's README.txt says where each file the game writes
// lives: the battery save in saves\, the slots and the achievements beside
// the program.
TEST_F(Launcher, TheWindowsReadmeSaysWhereTheFilesAre) {
    const std::string readme = read_text(fs::path(CYC_SOURCE_DIR) / "packaging" / "windows" / "README.txt");
    ASSERT_FALSE(readme.empty());
    // An empty directory makes slot_path return a bare file name, which can then be compared with
    // the names given in the README.
    slots_set_directory("");
    const std::string slot = slot_path(3, "state");  // "DuskAbbey.<release>.slot3.state", no folder
    ASSERT_EQ(slot.find_first_of("/\\"), std::string::npos) << slot;
    const size_t saves_line = readme.find("  saves\\");
    ASSERT_NE(saves_line, std::string::npos);
    // Cuts out the one line that describes saves\. If it were the last line without a break, the
    // length would simply reach the end of the text.
    const std::string saves = readme.substr(saves_line, readme.find('\n', saves_line) - saves_line);
    EXPECT_EQ(saves.find("slot"), std::string::npos) << "the slots are not in saves\\: " << saves;
    // The prototype's slots carry no release tag, the others' do.
    EXPECT_NE(readme.find("DuskAbbey.slotN.state"), std::string::npos);
    EXPECT_NE(readme.find("DuskAbbey.retail.slotN."), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix. The release part in the middle depends on what is current and is left open.
    EXPECT_EQ(slot.rfind("DuskAbbey.", 0), 0u);
    EXPECT_NE(slot.find(".slot3.state"), std::string::npos);
    EXPECT_NE(readme.find("DuskAbbey.dat"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The desktop portal client

TEST_F(Launcher, PortalMessages) {
    // The bus name's colon is dropped and its dot becomes an underscore, as object paths allow
    // neither: ":1.42" turns into 1_42.
    EXPECT_EQ(portal_request_path(":1.42", "tok"), "/org/freedesktop/portal/desktop/request/1_42/tok");

    DBusMessage* call = portal_open_file_call(kDialogTitle, kDialogFilter, "*.nes", "tok");
    ASSERT_NE(call, nullptr);
    EXPECT_STREQ(dbus_message_get_signature(call), "ssa{sv}");
    EXPECT_STREQ(dbus_message_get_interface(call), "org.freedesktop.portal.FileChooser");
    EXPECT_STREQ(dbus_message_get_member(call), "OpenFile");
    DBusMessageIter args, dict;
    ASSERT_TRUE(dbus_message_iter_init(call, &args));
    // Steps over the first string, the parent window, to reach the title. The options dictionary
    // is the third argument.
    ASSERT_TRUE(dbus_message_iter_next(&args));
    const char* title = nullptr;
    dbus_message_iter_get_basic(&args, &title);
    EXPECT_STREQ(title, "Choose your Dusk Abbey ROM");
    ASSERT_TRUE(dbus_message_iter_next(&args));
    dbus_message_iter_recurse(&args, &dict);
    std::vector<std::string> keys;
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, value;
        dbus_message_iter_recurse(&dict, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        keys.push_back(key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &value);
        // Each option's value sits in a variant, so its type shows only after stepping inside. The
        // signature string is allocated by the D-Bus library and has to be released with
        // dbus_free.
        char* sig = dbus_message_iter_get_signature(&value);
        if (keys.back() == "filters") {
            EXPECT_STREQ(sig, "a(sa(us))");
        } else if (keys.back() == "handle_token") {
            EXPECT_STREQ(sig, "s");
        }
        dbus_free(sig);
    }
    // Comparing the whole list checks that no option is missing, added or repeated; it also fixes
    // their order.
    EXPECT_EQ(keys, (std::vector<std::string>{"handle_token", "modal", "multiple", "filters"}));
    dbus_message_unref(call);

    struct Response {
        dbus_uint32_t code;
        const char* uri;  // nullptr: no "uris" entry
        PortalResult result;
        const char* path;
    };
    // Code 0 means that the player chose, and other codes give no path even when an address is
    // present. A file address loses its scheme and a "localhost" host, and %20, %28 and %29 become
    // a blank and parentheses. An address that is not a local file counts as a cancel.
    const Response responses[] = {
        {0, "file:///home/player/Dusk%20Abbey%20%28USA%29.nes", PortalResult::Chosen,
         "/home/player/Dusk Abbey (USA).nes"},
        {0, "file://localhost/r.nes", PortalResult::Chosen, "/r.nes"},
        {0, "https://example.invalid/r.nes", PortalResult::Cancelled, ""},
        {0, nullptr, PortalResult::Cancelled, ""},
        {1, "file:///r.nes", PortalResult::Cancelled, ""},
        {2, "file:///r.nes", PortalResult::Cancelled, ""},
    };
    for (const Response& r : responses) {
        DBusMessage* signal = dbus_message_new_signal("/org/freedesktop/portal/desktop/request/1_42/tok",
                                                      "org.freedesktop.portal.Request", "Response");
        DBusMessageIter it, results, entry, variant, uris;
        dbus_message_iter_init_append(signal, &it);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &r.code);
        // The dictionary is opened and closed even when nothing goes into it. The message then has
        // the same shape in every case, and the row without "uris" tests an empty dictionary, not
        // a missing argument.
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &results);
        if (r.uri) {
            const char* key = "uris";
            dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
            dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
            dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
            dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
            dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &r.uri);
            // Containers have to be closed from the inside out, each with the iterator it was
            // opened from; the message is not well formed otherwise.
            dbus_message_iter_close_container(&variant, &uris);
            dbus_message_iter_close_container(&entry, &variant);
            dbus_message_iter_close_container(&results, &entry);
        }
        dbus_message_iter_close_container(&it, &results);
        std::string path;
        EXPECT_EQ(portal_read_response(signal, &path), r.result) << (r.uri ? r.uri : "(none)") << " " << r.code;
        EXPECT_EQ(path, r.path);
        dbus_message_unref(signal);
    }
}

// A stand-in portal on a private session bus (the launcher_portal test runs
// this under dbus-run-session): it answers OpenFile with the request path
// and then emits the Response the way the desktop's portal does.
TEST_F(Launcher, PortalRoundTripOnASessionBus) {
    // Both variables are needed. A session bus alone may be the player's own desktop, where the
    // real portal already holds the name that this test wants to take.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("CYC_FAKE_PORTAL"))
        GTEST_SKIP() << "runs under dbus-run-session with CYC_FAKE_PORTAL=1 (the launcher_portal test)";
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* portal = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    ASSERT_NE(portal, nullptr) << error.message;
    // Without queueing, a name that is already taken gives an immediate failure. Waiting in the
    // queue would leave the client talking to another owner.
    ASSERT_EQ(dbus_bus_request_name(portal, kPortalService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);

    // The same address is sent with both codes, so in the second round the code alone makes it a
    // cancel.
    for (const dbus_uint32_t code : {0u, 1u}) {
        std::string seen_title, seen_token;
        std::thread server([&] {
            // Only polls that bring no message are counted. With up to 100 ms each, the thread
            // gives up after about ten seconds of silence, so a client that does not call can't
            // keep the join waiting for ever.
            for (int spins = 0; spins < 100 && dbus_connection_read_write(portal, 100);) {
                DBusMessage* m = dbus_connection_pop_message(portal);
                if (!m) {
                    ++spins;
                    continue;
                }
                if (dbus_message_is_method_call(m, kPortalChooser, "OpenFile")) {
                    DBusMessageIter args, dict;
                    dbus_message_iter_init(m, &args);
                    dbus_message_iter_next(&args);
                    const char* title = nullptr;
                    dbus_message_iter_get_basic(&args, &title);
                    seen_title = title;
                    dbus_message_iter_next(&args);
                    for (dbus_message_iter_recurse(&args, &dict);
                         dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
                        DBusMessageIter entry, value;
                        dbus_message_iter_recurse(&dict, &entry);
                        const char* key = nullptr;
                        dbus_message_iter_get_basic(&entry, &key);
                        // Only the token matters here. The continue still moves to the next entry,
                        // because the step is in the loop's own header.
                        if (std::strcmp(key, "handle_token") != 0) continue;
                        dbus_message_iter_next(&entry);
                        dbus_message_iter_recurse(&entry, &value);
                        const char* token = nullptr;
                        dbus_message_iter_get_basic(&value, &token);
                        seen_token = token;
                    }
                    // The path is built from the caller's bus name and the token it chose. Both
                    // sides can work it out, so the client can know where the Response will come
                    // from before the call is answered.
                    const std::string handle =
                        portal_request_path(dbus_message_get_sender(m), seen_token.c_str());
                    DBusMessage* reply = dbus_message_new_method_return(m);
                    const char* h = handle.c_str();
                    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &h, DBUS_TYPE_INVALID);
                    // The reply is queued ahead of the signal, so the client gets the request path
                    // first and the result afterwards. Sending only queues; the flush below pushes
                    // both out before the thread ends.
                    dbus_connection_send(portal, reply, nullptr);
                    dbus_message_unref(reply);

                    DBusMessage* signal = dbus_message_new_signal(h, kPortalRequest, "Response");
                    DBusMessageIter it, results, entry, variant, uris;
                    dbus_message_iter_init_append(signal, &it);
                    dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &code);
                    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &results);
                    const char* key = "uris";
                    const char* uri = "file:///tmp/picked%20rom.nes";
                    dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
                    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
                    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
                    dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &uri);
                    dbus_message_iter_close_container(&variant, &uris);
                    dbus_message_iter_close_container(&entry, &variant);
                    dbus_message_iter_close_container(&results, &entry);
                    dbus_message_iter_close_container(&it, &results);
                    dbus_connection_send(portal, signal, nullptr);
                    dbus_connection_flush(portal);
                    dbus_message_unref(signal);
                    dbus_message_unref(m);
                    return;
                }
                // Other traffic, such as the bus's own notice that the name was acquired, arrives
                // here too. It is released and the loop goes on waiting for the call.
                dbus_message_unref(m);
            }
        });
        std::string path;
        const PortalResult result = portal_open_file(kDialogTitle, kDialogFilter, "*.nes", &path);
        // The join comes before the strings are read; without it the thread might still be writing
        // them. It also keeps the next round from starting a second thread on the same connection.
        server.join();
        EXPECT_EQ(seen_title, "Choose your Dusk Abbey ROM");
        EXPECT_FALSE(seen_token.empty());
        if (code == 0) {
            EXPECT_EQ(result, PortalResult::Chosen);
            EXPECT_EQ(path, "/tmp/picked rom.nes");
        } else {
            EXPECT_EQ(result, PortalResult::Cancelled);
        }
    }
    dbus_connection_close(portal);
    dbus_connection_unref(portal);
    dbus_error_free(&error);
}

TEST_F(Launcher, PortalIsUnavailableWithoutASessionBus) {
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string keep = saved ? saved : "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep_runtime = runtime ? runtime : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Unsetting the address is not enough: the D-Bus library can also look for a bus socket in the
    // runtime directory. Pointing that to a folder that does not exist closes this road as well.
    setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
    std::string path;
    EXPECT_EQ(portal_open_file(kDialogTitle, kDialogFilter, "*.nes", &path), PortalResult::Unavailable);
    // The pointers from getenv may no longer be valid once the environment has changed, so they
    // serve only to tell whether the variables were set. The values come from the copies made
    // beforehand.
    if (saved) setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
    if (runtime) setenv("XDG_RUNTIME_DIR", keep_runtime.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}
