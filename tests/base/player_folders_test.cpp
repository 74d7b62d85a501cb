// Where the player's files go: portable beside the executable, or, for an
// installed copy, the XDG folders of the player's home, never the prefix.
#include "base/player_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The install prefix is /usr here, so a folder that leaked into it would be caught by the prefix
// check further down. An XDG argument left out stays empty, which the cases below treat as not
// set.
FolderFacts installed(std::string home, std::string config_home = "", std::string data_home = "") {
    FolderFacts f;
    f.executable_dir = "/usr/games";
    f.installed_marker = true;
    f.home = std::move(home);
    f.xdg_config_home = std::move(config_home);
    f.xdg_data_home = std::move(data_home);
    return f;
}

}  // namespace

TEST(PlayerFolders, PortableKeepsEverythingBesideTheExecutable) {
    // The marker is left at its default; only installed() sets it, and that is what separates the
    // two modes in these tests.
    FolderFacts f;
    f.executable_dir = "/home/p/games/dusk";
    f.home = "/home/p";
    f.xdg_config_home = "/home/p/.cfg";  // not consulted: the folder is the program's
    const PlayerFolders p = decide_folders(f);
    EXPECT_EQ(p.mode, FolderMode::Portable);
    EXPECT_EQ(p.config, "/home/p/games/dusk");
    EXPECT_EQ(p.data, "/home/p/games/dusk");
    EXPECT_EQ(p.pictures, "");  // screenshots: the current directory, as always
    EXPECT_EQ(p.problem, "");
}

TEST(PlayerFolders, InstalledUsesTheXdgFoldersOfTheHome) {
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows edition is always portable; these are the Linux folders";
#endif
    struct Case {
        const char* what;
        FolderFacts facts;
        const char* config;
        const char* data;
    };
    // With only a home of /home/p, config becomes /home/p + /.config + /dusk-abbey. An absolute
    // XDG value replaces the first two parts, while "cfg" or "./data" falls back to them, since a
    // relative path would depend on the current directory.
    const Case cases[] = {
        {"defaults below the home", installed("/home/p"), "/home/p/.config/dusk-abbey",
         "/home/p/.local/share/dusk-abbey"},
        {"XDG folders as set", installed("/home/p", "/cfg", "/var/lib/p/data"), "/cfg/dusk-abbey",
         "/var/lib/p/data/dusk-abbey"},
        {"relative XDG values are ignored", installed("/home/p", "cfg", "./data"), "/home/p/.config/dusk-abbey",
         "/home/p/.local/share/dusk-abbey"},
        {"an administrator's own home", installed("/root"), "/root/.config/dusk-abbey",
         "/root/.local/share/dusk-abbey"},
        {"no home, but both XDG folders", installed("", "/x/cfg", "/x/data"), "/x/cfg/dusk-abbey",
         "/x/data/dusk-abbey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PlayerFolders p = decide_folders(c.facts);
        EXPECT_EQ(p.mode, FolderMode::Installed);
        EXPECT_EQ(p.config, c.config);
        EXPECT_EQ(p.data, c.data);
        EXPECT_EQ(p.pictures, std::string(c.data) + "/screenshots");
        EXPECT_EQ(p.problem, "");
        // rfind with position 0 can match only at the start, so it returns 0 exactly when the path
        // begins with /usr, and npos otherwise.
        for (const std::string& dir : {p.config, p.data, p.pictures}) EXPECT_NE(dir.rfind("/usr", 0), 0u) << dir;
    }
}

TEST(PlayerFolders, InstalledWithoutAHomeWritesNowhere) {
    // One XDG folder is not enough: in the second case config could be placed but data has no
    // base, so both must come back empty.
    for (const FolderFacts& f : {installed(""), installed("", "/x/cfg", ""), installed("relative/home")}) {
        const PlayerFolders p = decide_folders(f);
        EXPECT_EQ(p.mode, FolderMode::Installed);
        EXPECT_NE(p.problem, "");
        // No folder at all, so no path formed from one can land in the
        // prefix or the current directory unnoticed: the program refuses first.
        EXPECT_EQ(p.config, "");
        EXPECT_EQ(p.data, "");
    }
}

TEST(PlayerFolders, FoldersAreMadeWithTheirParents) {
    const fs::path root = fs::temp_directory_path() / ("player_folders_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The name can repeat between runs, so leftovers go first; otherwise the call below might find
    // the folder instead of creating it.
    fs::remove_all(root);
    const fs::path nested = root / ".local" / "share" / "dusk-abbey";
    EXPECT_TRUE(make_folder_with_parents(nested.string()));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(make_folder_with_parents(nested.string()));  // already there
    // The temporary stream closes at the end of this statement, so a regular file stands where the
    // next call needs a parent folder.
    std::ofstream(root / "file") << "x";
    EXPECT_FALSE(make_folder_with_parents((root / "file" / "below").string()));
    EXPECT_FALSE(make_folder_with_parents(""));
    fs::remove_all(root);
}

TEST(PlayerFolders, ThisTestRunsPortable) {
    // The build's own programs (and this test) have no marker beside them.
    const PlayerFolders& p = player_folders();
    EXPECT_EQ(p.mode, FolderMode::Portable);
    EXPECT_EQ(player_folder_prefix(PlayerFolder::Pictures), "");
    const std::string data = player_folder_prefix(PlayerFolder::Data);
    // Stops the test here on an empty string, because calling back() on one is undefined.
    ASSERT_FALSE(data.empty());
#if defined(_WIN32)
    EXPECT_TRUE(data.back() == '\\' || data.back() == '/') << data;
#else
    // The prefix ends in a separator so that a file name can be appended directly.
    EXPECT_EQ(data.back(), '/');
#endif
}
