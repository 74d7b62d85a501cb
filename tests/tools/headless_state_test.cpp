// cyc-headless's save-state and battery-save options, run as a player or a
// test script would run them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/platform.h"

namespace fs = std::filesystem;

namespace {

// Runs the built cyc-headless through a shell, once per command line, and judges it by its exit
// code, its merged output and the files it leaves. The fixture sets up a scratch folder named
// after the process and the path of the game image, and skips the test if that image is absent.
// Runs that should end in the same machine state are compared by the last line they print, so
// differences earlier in the output do not matter.
struct Result {
    int exit_code;
    std::string out;  // standard output and standard error
};

Result run(const std::string& args) {
    const std::string cmd = platform::executable_dir() + "/cyc-headless " + args + " 2>&1";
    // Stays -1 if the pipe cannot be opened, which matches neither the 0 nor the 2 the tests look
    // for.
    Result r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 512> buf;
    while (fgets(buf.data(), buf.size(), p)) r.out += buf.data();
    const int status = pclose(p);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string last_line(const std::string& s) {
    // For "a\nb\n" end is 2 and start is 1, giving "b". For an empty string end is npos, and the
    // length below wraps round to 0.
    const size_t end = s.find_last_not_of('\n');
    const size_t start = s.rfind('\n', end);
    return s.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

class HeadlessStateTest : public ::testing::Test {
protected:
    fs::path dir;
    std::string game;
    void SetUp() override {
        game = platform::executable_dir() + "/dusk-abbey-retail.nes";
        if (!fs::exists(game)) GTEST_SKIP() << "the stand-in game image is not built";
        dir = fs::temp_directory_path() / ("cyc_headless_state_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // A skip leaves SetUp before dir is set, yet TearDown still runs.
        if (!dir.empty()) fs::remove_all(dir);
    }
    std::string path(const char* name) const { return (dir / name).string(); }
};

TEST_F(HeadlessStateTest, LoadedStateContinuesExactlyAsTheStraightRun) {
    // All three runs end at the same point: 200 straight, 100 + 100 and 150 + 50. The press at 130
    // becomes 130 - 100 = 30 after the first load.
    const Result straight = run(game + " --frames 200 --press 130:START:5 --save-state 100:" + path("a.state") +
                                " --state-frame 150 --state-out " + path("b.state"));
    ASSERT_EQ(straight.exit_code, 0) << straight.out;
    ASSERT_TRUE(fs::exists(path("a.state")) && fs::exists(path("b.state")));

    // Frame numbers of --press count from the load.
    const Result from_a = run(game + " --frames 100 --press 30:START:5 --load-state " + path("a.state"));
    const Result from_b = run(game + " --frames 50 --load-state " + path("b.state"));
    EXPECT_EQ(from_a.exit_code, 0);
    EXPECT_EQ(last_line(from_a.out), last_line(straight.out));
    EXPECT_EQ(last_line(from_b.out), last_line(straight.out));
}

TEST_F(HeadlessStateTest, RefusedStatesAndOptions) {
    { std::ofstream(path("bad.state")) << "not a state at all, but long enough to have a header"; }
    Result r = run(game + " --load-state " + path("bad.state"));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("not a save state"), std::string::npos) << r.out;

    r = run(game + " --load-state " + path("missing.state"));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("no save state there"), std::string::npos) << r.out;

    // These two lack a part: an output path for the state, then the path after the frame number.
    EXPECT_EQ(run(game + " --state-frame 3").exit_code, 2);
    EXPECT_EQ(run(game + " --save-state 12").exit_code, 2);
}

TEST_F(HeadlessStateTest, BatterySaveIsWrittenAndAWrongSizedOneLeftAlone) {
    const std::string sav = path("game.sav");
    Result r = run(game + " --frames 5 --save-file " + sav);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(fs::file_size(sav), 8192u);

    { std::ofstream(path("short.sav"), std::ios::binary) << std::string(100, '\x42'); }
    r = run(game + " --frames 5 --save-file " + path("short.sav"));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("expected exactly 8192 bytes"), std::string::npos) << r.out;
    // Still the 100 bytes written above, so the refused run neither padded nor replaced the file.
    EXPECT_EQ(fs::file_size(path("short.sav")), 100u);
}

}  // namespace
