// cyc-headless --shell DIR: the stand-in's scripts played with the shell's
// frame work leave the achievement record file and the autosave's files in
// DIR; the record file is read back with the achievement engine.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/platform.h"
#include "session/achievement_play.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    int exit_code;
    std::string out;
};

Result run(const std::string& args) {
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

std::string image(const char* release) {
    return "\"" + platform::executable_dir() + "/dusk-abbey-" + release + ".nes\"";
}

std::string script(const char* name) {
    return "\"" + std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/" + name + "\"";
}

// The ids of the rows the record file in dir holds for a release.
std::set<std::string> earned_ids(const fs::path& dir, const std::string& release_tag) {
    Achievements a;
    achievements_start(a, dir.string() + "/", release_tag);
    std::set<std::string> ids;
    for (size_t i = 0; i < a.count; ++i)
        if (a.state[i].earned) ids.insert(a.rows[i].id);
    return ids;
}

class HeadlessShell : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("cyc_headless_shell_" + std::to_string(::getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(HeadlessShell, WalkthroughEarnsTheWholeTableOnce) {
    const Result r = run(image("prototype") + " --frames 4800 --input " + script("walkthrough.txt") + " --shell \"" +
                         dir.string() + "\"");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("shell: 47 achievements earned, 47 of 47 held"), std::string::npos) << r.out;
    ASSERT_TRUE(fs::exists(dir / "DuskAbbey.dat"));
    // The game starts in the cloister, so tracking begins with its row
    // already true: it is earned only when the walk comes back to it.
    const std::set<std::string> earned = earned_ids(dir, "");
    EXPECT_EQ(earned.size(), 47u);
    EXPECT_TRUE(earned.count("enter_cloister"));
    EXPECT_LT(r.out.find("earned enter_scriptorium"), r.out.find("earned enter_cloister"));
    EXPECT_TRUE(earned_ids(dir, "retail").empty()) << "another release's list stays apart";

    // A second run keeps what the first earned and earns nothing twice.
    const Result again = run(image("prototype") + " --frames 4800 --input " + script("walkthrough.txt") +
                             " --shell \"" + dir.string() + "\"");
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_NE(again.out.find("shell: 0 achievements earned, 47 of 47 held"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("shell: frame"), std::string::npos) << "no row is announced again";
}

TEST_F(HeadlessShell, GameSaveIsFollowedByTheAutosave) {
    const Result r = run(image("prototype") + " --frames 600 --input " + script("take_and_save.txt") + " --shell \"" +
                         dir.string() + "\"");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("1 autosaves"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(dir / "DuskAbbey.slot1.state"));
    EXPECT_TRUE(fs::exists(dir / "DuskAbbey.slot1.thumb"));
    EXPECT_EQ(earned_ids(dir, ""), std::set<std::string>{"take_lantern"});
}

// Two runners at once on one folder, the prototype and the retail release,
// each earning a row after both have read the record file: both releases'
// records are in the file afterwards.
TEST_F(HeadlessShell, TwoReleasesRunningTogetherKeepBothRecords) {
    fs::create_directories(dir);
    const std::string args = " --frames 600 --input " + script("take_and_save.txt") + " --shell \"" + dir.string() +
                             "\" 2>&1";
    FILE* a = popen((platform::executable_dir() + "/cyc-headless " + image("prototype") + args).c_str(), "r");
    FILE* b = popen((platform::executable_dir() + "/cyc-headless " + image("retail") + args).c_str(), "r");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::string out;
    std::array<char, 512> buf;
    for (FILE* p : {a, b}) {
        while (fgets(buf.data(), buf.size(), p)) out += buf.data();
        EXPECT_EQ(pclose(p), 0) << out;
    }
    EXPECT_EQ(earned_ids(dir, ""), std::set<std::string>{"take_lantern"}) << out;
    EXPECT_EQ(earned_ids(dir, "retail"), std::set<std::string>{"take_lantern"}) << out;
}

// A run killed while it replaced one of the shell's files left a temporary
// named after a process that is gone: the next run sweeps it (and nothing
// that is not the shell's).
TEST_F(HeadlessShell, StaleTemporariesOfTheShellsFilesAreSwept) {
    fs::create_directories(dir);
    // Above the largest process id Linux hands out (4194304).
    const char* stale[] = {"DuskAbbey.slot1.state.tmp-999999999-0", "DuskAbbey.dat.tmp-999999999-3"};
    const char* kept[] = {"notes.txt.tmp-999999999-0", "DuskAbbey.slot2.state"};
    for (const char* name : stale) std::ofstream(dir / name) << std::string(4096, 's');
    for (const char* name : kept) std::ofstream(dir / name) << "k";
    const Result r = run(image("prototype") + " --frames 2 --shell \"" + dir.string() + "\"");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const char* name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// A record file that cannot be written: the run says so once on standard
// error and in its summary, and the file is left as it was.
TEST_F(HeadlessShell, FailedAchievementSaveIsReportedOnce) {
    fs::create_directories(dir);
    std::ofstream(dir / "DuskAbbey.dat", std::ios::binary) << "DKA1";
    fs::permissions(dir / "DuskAbbey.dat", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const Result r = run(image("prototype") + " --frames 600 --input " + script("take_and_save.txt") + " --shell \"" +
                         dir.string() + "\"");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string said = "cannot save the achievements";
    const size_t first = r.out.find(said);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(said, first + 1), std::string::npos) << "once: " << r.out;
    EXPECT_NE(r.out.find("1 of 47 held (not saved"), std::string::npos) << r.out;
    std::ifstream in(dir / "DuskAbbey.dat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "DKA1");
}

TEST_F(HeadlessShell, WithoutTheOptionNoShellFiles) {
    fs::create_directories(dir);
    const fs::path old = fs::current_path();
    fs::current_path(dir);
    const Result r = run(image("prototype") + " --frames 600 --input " + script("take_and_save.txt"));
    fs::current_path(old);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("shell:"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(HeadlessShellLink, RunnerDoesNotLinkSdl) {
    const std::string cmd = "ldd \"" + platform::executable_dir() + "/cyc-headless\" 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), p)) out += buf.data();
    ASSERT_EQ(pclose(p), 0) << out;
    ASSERT_NE(out.find("libc"), std::string::npos) << out;
    EXPECT_EQ(out.find("SDL"), std::string::npos) << out;
}

}  // namespace
