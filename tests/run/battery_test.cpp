// Battery saves and the crash-safe file replacement behind them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/platform.h"
#include "cartridge/cartridge.h"
#include "run/battery.h"
#include "tests/support/portable.h"

namespace fs = std::filesystem;

namespace {

// An iNES MMC1 image with a battery and 8 KiB of work RAM (byte 8 = 1).
std::vector<u8> mmc1_battery_image() {
    // The size is the 16-byte header plus 32768 bytes of PRG, all zero. That is enough here
    // because these tests load the image but do not run it.
    std::vector<u8> img(16 + 32768, 0);
    // Byte 4 counts 16 KiB PRG banks, so 2 matches the 32768 bytes above. Byte 6 = 0x12 holds the
    // low half of the mapper number (1) in its upper four bits and the battery flag in bit 1.
    const u8 header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x12, 0x00, 1, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(img.data(), header, 16);
    return img;
}

// A file that cannot be opened reads as an empty string, so the tests check absence with
// fs::exists and not with this.
std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Replaces what the file held before. Binary mode keeps the byte count exact on Windows, and the
// stream closes on return, so the code under test sees the finished file.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary);
    f << bytes;
}

// Gives each test an empty directory of its own and a loaded cartridge whose save region 0 holds
// 8192 bytes. The process id in the name keeps test processes that run side by side apart.
class BatteryTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("cyc_battery_" + std::to_string(getpid()));
        // A run that died before TearDown may have left a directory under the same process id.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The override outlasts a test, so a name set by one that stopped early must not reach the
        // next.
        set_save_name_override("");
        const auto img = mmc1_battery_image();
        ASSERT_TRUE(cart_load_image(img.data(), img.size()));
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely
        // on these 8192 bytes.
        ASSERT_EQ(cart_battery_size(0), 8192u);
    }
    // Only the temporary directory goes. Tests that write to the saves directory beside the
    // program have to remove their files themselves.
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(BatteryTest, SavePathLivesInSavesBesideTheProgram) {
    std::string path;
    // Only the last extension is dropped: "My Game.v2.nes" keeps its ".v2".
    ASSERT_TRUE(save_path_for("/some/where/My Game.v2.nes", "sav", &path));
    // Joined with the system's separator ('/' here, '\\' on Windows).
    const std::string saves = platform::path_join(platform::executable_dir(), "saves");
    EXPECT_EQ(path, platform::path_join(saves, "My Game.v2.sav"));
    // The directory has to exist after the call, so that a save can be written to the returned
    // path straight away.
    EXPECT_TRUE(fs::is_directory(saves));
    // A backslash separates directories on every system, so this path gives "abbey" on POSIX too.
    ASSERT_TRUE(save_path_for("C:\\games\\abbey.nes", "fdssave", &path));
    EXPECT_EQ(path, platform::path_join(saves, "abbey.fdssave"));
    // The override replaces the stem taken from the image; the extension still comes from the
    // caller.
    set_save_name_override("DuskAbbey_retail");
    ASSERT_TRUE(save_path_for("/x/whatever.nes", "sav", &path));
    EXPECT_EQ(path, platform::path_join(saves, "DuskAbbey_retail.sav"));
    set_save_name_override("");
    // An overlong name is refused with false and not shortened, since two long names could
    // otherwise end up at one save.
    EXPECT_FALSE(save_path_for(std::string(1100, 'a').c_str(), "sav", &path));
}

TEST_F(BatteryTest, SameFile) {
    const fs::path a = dir / "img.nes";
    write_file(a, "x");
#if !defined(_WIN32)
    // Windows links need a privilege a player does not have: not tried there.
    fs::create_symlink(a, dir / "link.nes");
#endif
    EXPECT_TRUE(same_file(path_text(a).c_str(), path_text((dir / "." / "img.nes")).c_str()));
    // On a case-sensitive file system IMG.NES does not exist, so the match cannot come from asking
    // the system about both files.
    EXPECT_TRUE(same_file(path_text(a).c_str(), path_text((dir / "IMG.NES")).c_str()));  // letter case is ignored
#if !defined(_WIN32)
    EXPECT_TRUE(same_file(path_text(a).c_str(), path_text((dir / "link.nes")).c_str()));
#endif
    EXPECT_FALSE(same_file(path_text(a).c_str(), path_text((dir / "other.nes")).c_str()));
}

TEST_F(BatteryTest, StoreThenLoadRoundTrip) {
    // The pointer leads to the live cartridge memory: what is written through it is what
    // battery_store saves, and battery_load fills it again.
    WorkRam wram = cart_work_ram();
    ASSERT_NE(wram.bytes, nullptr);
    const fs::path save = dir / "game.sav";
    // The product is cut to a byte, so neighbouring bytes differ and a shifted load would show.
    // Byte 100 is 700 mod 256 = 188.
    for (u32 i = 0; i < 8192; ++i) wram.bytes[i] = static_cast<u8>(i * 7);
    ASSERT_TRUE(battery_store(path_text(save).c_str(), 0));
    EXPECT_EQ(fs::file_size(save), 8192u);

    // Without this the check after the load would pass on the bytes left from before.
    std::memset(wram.bytes, 0, 8192);
    ASSERT_TRUE(battery_load(path_text(save).c_str(), 0));
    EXPECT_EQ(wram.bytes[100], static_cast<u8>(700));
    // A missing file is the first run: success, memory untouched.
    EXPECT_TRUE(battery_load(path_text((dir / "none.sav")).c_str(), 0));
    EXPECT_TRUE(battery_load(nullptr, 0));
}

// A start from the command line used to keep the save under the image's own
// name, the launcher under the release's: the release's name now holds it,
// and a save under the old name is renamed once, never lost or replaced.
TEST_F(BatteryTest, ASaveUnderTheImagesOwnNameIsTakenOverOnce) {
    // These files lie in the real saves directory, outside the fixture's own, hence the names that
    // only this test uses and the removals by hand.
    const std::string saves = platform::path_join(platform::executable_dir(), "saves");
    const fs::path old_save = platform::path_from_utf8(platform::path_join(saves, "cyc-takeover-test.sav"));
    const fs::path new_save = platform::path_from_utf8(platform::path_join(saves, "DuskAbbey_takeover_test.sav"));
    const std::string image = "/games/cyc-takeover-test.nes";
    struct Case {
        const char* what;
        bool old_there, new_there, link;
        // True in every row below; the case where the old path is used follows after the loop,
        // without an override.
        bool expect_new_path;  // else the old file is used where it is
        const char* old_after;  // nullptr: gone
        const char* new_after;  // nullptr: missing
    };
    const Case cases[] = {
        {"only the old name: renamed", true, false, false, true, nullptr, "progress"},
        {"both: both kept, the release's used", true, true, false, true, "progress", "newer"},
        {"neither: the release's name", false, false, false, true, nullptr, nullptr},
        {"only the release's name", false, true, false, true, nullptr, "newer"},
        {"a link under the old name is not a save", false, false, true, true, "link", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // write_file does not create directories, and this runs before the first save_path_for of
        // the test.
        fs::create_directories(old_save.parent_path());
        // Leftovers of an earlier run would turn one row into another. For a link this removes the
        // link and not its target.
        fs::remove(old_save);
        fs::remove(new_save);
        if (c.old_there) write_file(old_save, "progress");
        if (c.new_there) write_file(new_save, "newer");
#if defined(_WIN32)
        if (c.link) continue;
#else
        // The target is never created. fs::exists follows links and would report false here, which
        // is why the check below uses is_symlink.
        if (c.link) fs::create_symlink(dir / "elsewhere", old_save);
#endif
        // Has to come before save_path_for, which builds the new path from it.
        set_save_name_override("DuskAbbey_takeover_test");
        std::string path;
        ASSERT_TRUE(save_path_for(image.c_str(), "sav", &path));
        const std::string used = take_over_save(image.c_str(), "sav", path);
        EXPECT_EQ(used, c.expect_new_path ? path_text(new_save) : path_text(old_save));
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(old_save));
        } else if (c.old_after) {
            EXPECT_EQ(read_file(old_save), c.old_after);
        } else {
            EXPECT_FALSE(fs::exists(old_save));
        }
        if (c.new_after) {
            EXPECT_EQ(read_file(new_save), c.new_after);
        } else {
            EXPECT_FALSE(fs::exists(new_save));
        }
        // Once: the next start finds the release's save and nothing else.
        EXPECT_EQ(take_over_save(image.c_str(), "sav", path), path);
        fs::remove(old_save);
        fs::remove(new_save);
    }
    // Without an override (the prototype keeps the image's own name)
    // nothing moves.
    set_save_name_override("");
    write_file(old_save, "progress");
    std::string path;
    ASSERT_TRUE(save_path_for(image.c_str(), "sav", &path));
    // Here the image's own name and the wanted path are the same file, which has to survive the
    // call.
    EXPECT_EQ(take_over_save(image.c_str(), "sav", path), path_text(old_save));
    EXPECT_EQ(read_file(old_save), "progress");
    fs::remove(old_save);
}

TEST_F(BatteryTest, WrongSizedFilesAreRefusedAndLeftAlone) {
    WorkRam wram = cart_work_ram();
    std::memset(wram.bytes, 0x5A, 8192);
    // One byte short, one byte long and empty. An empty file is an error, although a missing one
    // counts as a first run.
    for (size_t size : {8191u, 8193u, 0u}) {
        const fs::path save = dir / "bad.sav";
        const std::string content(size, '\x11');
        write_file(save, content);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(battery_load(path_text(save).c_str(), 0)) << size;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "invalid save " + save.string() + ": expected exactly 8192 bytes\n");
        EXPECT_EQ(read_file(save), content);
        // The file is filled with 0x11 and the memory with 0x5A, so a single byte copied before
        // the size check would show here.
        EXPECT_EQ(wram.bytes[0], 0x5A) << "never loaded partly";
    }
    testing::internal::CaptureStderr();
    // The file does not exist either, which would be a success for region 0: the region has to be
    // checked before the file.
    EXPECT_FALSE(battery_load(path_text((dir / "x.sav")).c_str(), 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "save region 1 has no nonvolatile storage\n");
}

TEST_F(BatteryTest, StaleTemporaryFileIsSkipped) {
    const fs::path target = dir / "t.sav";
    // Occupies one of the temporary names this process could pick, as a crashed process with the
    // same id would have left it.
    const std::string stale = target.string() + ".tmp-" + std::to_string(platform::process_id()) + "-0";
    write_file(stale, "stale");
    const u8 data[] = {1, 2, 3};
    ASSERT_TRUE(replace_file_atomically(path_text(target).c_str(), data, sizeof data));
    EXPECT_EQ(read_file(target), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(read_file(stale), "stale");
    // The temporary file used in its place must be gone once the target has its new content.
    EXPECT_FALSE(fs::exists(target.string() + ".tmp-" + std::to_string(platform::process_id()) + "-1"));
}

TEST_F(BatteryTest, FailedStoreKeepsThePreviousFile) {
    // A directory in the target's place cannot be replaced by a file.
    const fs::path target = dir / "blocked.sav";
    // The child makes the directory non-empty, so that even a plain remove of the target would
    // fail.
    fs::create_directories(target / "keep");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(battery_store(path_text(target).c_str(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot write save " + target.string() + "; previous file retained\n");
    EXPECT_TRUE(fs::is_directory(target / "keep"));
    // A failed store has to clean up its temporary file as well.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();

    // A target in a missing directory: creation fails, nothing is written.
    EXPECT_FALSE(replace_file_atomically(path_text((dir / "no" / "such.sav")).c_str(), nullptr, 0));

#if !defined(_WIN32)
    // A save the player made read-only stays as it is.
    const fs::path locked = dir / "locked.sav";
    write_file(locked.string(), "kept");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    testing::internal::CaptureStderr();
    // On POSIX a rename over a read-only file succeeds if the directory is writable, so the
    // refusal has to come from a look at the file itself.
    EXPECT_FALSE(battery_store(locked.c_str(), 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cannot write save " + locked.string() + "; previous file retained\n");
    EXPECT_EQ(read_file(locked), "kept");
    EXPECT_EQ(fs::status(locked).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);
#endif
}

}  // namespace
