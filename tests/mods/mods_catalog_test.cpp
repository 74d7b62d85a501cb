// The mod catalog over fixture mods folders: scanning, selected versions, the
// state file (reading, writing, safe replacement), the load-time resource
// check, the conflict pass and the start with its commit check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/toml_subset.h"
#include "mods/catalog.h"
#include "mods/resources.h"
#include "mods_fixture.h"

namespace fs = std::filesystem;

namespace {

// Builds throwaway mods folders out of small TOML text helpers and drives the global mod catalog
// through its life cycle: write files, open, start, run plugins, close. The fixture turns the
// outcome of opening or starting into "ok" or the message, so one comparison checks both success
// and wording. Results are then read from g_mod_catalog, from state.toml on disk and from captured
// standard error. The catalog, the verification cache and the plugin registry are shared by the
// whole process, so the fixture resets the first two around each test, while registered plugins
// stay for later tests.
const std::string kGame = "dusk-abbey-proto";
const std::string kCrc = "1234abcd";

// A manifest for packages/<id>/<version> that targets this game, with the
// given sections after the package fields.
std::string manifest(const std::string& id, const std::string& version, const std::string& body,
                     bool with_target = true) {
    // The body goes last because it opens its own sections; top-level keys placed after a
    // [[target]] header would belong to that target. Without with_target the manifest still
    // carries a well-formed target, but for another game, so the package opens normally and its
    // features fail later, in the conflict pass.
    std::string text = "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
                       "\"\n";
    if (with_target) text += "[[target]]\ngame_id = \"" + kGame + "\"\nrom_crc32 = \"" + kCrc + "\"\n";
    else text += "[[target]]\ngame_id = \"another-game\"\nrom_crc32 = \"" + kCrc + "\"\n";
    return text + body;
}

// Whether a temporary of state.toml's replacement is left in the folder.
bool state_temporary_left(const TempTree& tree, std::string_view folder) {
    // With the error code, a folder that cannot be opened gives an empty iteration instead of an
    // exception, so the answer is then false.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tree.path(folder), ec))
        if (e.path().filename().string().starts_with("state.toml.tmp")) return true;
    return false;
}

// The extra text lands inside this [[feature]] table, so it has to be whole key lines ending in a
// newline, placed before any new section header.
std::string feature(const std::string& id, bool enabled, const std::string& extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (enabled ? "true" : "false") +
           "\n" + extra;
}

// Ties a plugin to a feature by the feature's id within the same manifest. The extra text is for
// further keys of this table, such as the when_option and when_value pair that makes the
// activation conditional.
std::string plugin(const std::string& feature_id, const std::string& plugin_id, const std::string& extra = "") {
    return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + plugin_id + "\"\n" + extra;
}

// The registry takes plain function pointers, which cannot carry state, so calls are counted in a
// global. A test that reads the count has to reset it first.
int g_counter_calls = 0;
void counter_start() { ++g_counter_calls; }
// Does nothing, but has an address different from counter_start, which the registry test needs to
// tell two callbacks apart.
void other_start() {}

// One mods folder plus control of the global catalog. The tree must be declared before root,
// because root is initialised from tree.path. Two of these may live in one test, but they share
// the one g_mod_catalog: constructing the second closes what the first had open.
struct Catalog {
    TempTree tree;
    fs::path root;

    Catalog() : root(tree.path("mods")) {
        // Leftovers from an earlier test would otherwise leak in: an open catalog with its
        // committed activations, or a cached checksum result that hides a changed ROM file.
        close_mod_catalog();
        clear_verification_cache();
    }
    // The destructor body runs before the members are destroyed, so the catalog is closed while
    // the tree object still exists.
    ~Catalog() { close_mod_catalog(); }

    void package(const std::string& id, const std::string& version, const std::string& body, bool target = true) {
        tree.write("mods/packages/" + id + "/" + version + "/manifest.toml", manifest(id, version, body, target));
    }
    void state(const std::string& text) { tree.write("mods/state.toml", text); }
    std::string state() const { return tree.read("mods/state.toml"); }

    // Opens with the matching game and checksum. Tests for a bad identity or another root call
    // open_mod_catalog directly.
    std::string open() {
        std::string message;
        return open_mod_catalog(root, kGame, kCrc, &message) ? "ok" : message;
    }
    // Starts the selection; returns "ok" or the message, and the conflict
    // lines printed on standard error.
    std::string start(std::string* printed = nullptr) {
        std::string message;
        // The capture has to be ended by GetCapturedStderr whatever the result, so the start's
        // result is held in a local and returned afterwards.
        testing::internal::CaptureStderr();
        const bool ok = start_mod_selection(&message);
        const std::string err = testing::internal::GetCapturedStderr();
        if (printed) *printed = err;
        return ok ? "ok" : message;
    }
    // Flattens the committed list into lines such as "test.counter <- alpha/a", keeping its order
    // so that tests can check the order as well as the content.
    std::vector<std::string> activations() const {
        std::vector<std::string> out;
        for (const ModActivation& a : g_mod_catalog.committed)
            out.push_back(a.plugin_id + " <- " + a.package_id + "/" + a.feature_id);
        return out;
    }
};

using Lines = std::vector<std::string>;

// Nothing is written beforehand, so the packages folder found after opening was created by the
// opening. The exact comparison of the state shows that a selection without packages is stored as
// the format line alone.
TEST(ModCatalog, EmptyFolderStartsAndWritesAnEmptyState) {
    Catalog c;
    EXPECT_EQ(c.open(), "ok");
    EXPECT_TRUE(fs::is_directory(c.root / "packages"));
    EXPECT_TRUE(g_mod_catalog.packages.empty());
    EXPECT_EQ(c.start(), "ok");
    EXPECT_EQ(c.state(), "format_version = 1\n");
    EXPECT_FALSE(state_temporary_left(c.tree, "mods"));
    EXPECT_TRUE(c.activations().empty());
}

TEST(ModCatalog, OpeningFailures) {
    {
        Catalog c;
        std::string message;
        // The checksum must be exactly eight lower-case hex digits: the cases are an empty game
        // id, upper-case letters, seven digits and nine digits.
        for (const auto& [game, crc] : std::vector<std::pair<std::string, std::string>>{
                 {"", kCrc}, {kGame, "1234ABCD"}, {kGame, "1234abc"}, {kGame, "1234abcde"}}) {
            EXPECT_FALSE(open_mod_catalog(c.root, game, crc, &message));
            EXPECT_EQ(message, "invalid NES mod target identity") << game << " " << crc;
        }
        // The identity is checked before the disk is touched, so a refused call does not leave
        // even an empty mods folder.
        EXPECT_FALSE(c.tree.exists("mods"));
    }
    {
        Catalog c;
        // A regular file as the parent makes creating the directory fail. The reason after the
        // prefix comes from the system and varies, so the test checks the prefix and that
        // something follows it.
        c.tree.write("file", "x");
        std::string message;
        EXPECT_FALSE(open_mod_catalog(c.tree.path("file/mods"), kGame, kCrc, &message));
        EXPECT_EQ(message.rfind("cannot create mods directory: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("cannot create mods directory: ").size());
    }
    const struct {
        const char* what;
        const char* dir;
        std::string text;
        std::string expected;  // after the mods root
    } cases[] = {
        {"id differs from the directory", "alpha/1.0", manifest("beta", "1.0", feature("f", false)),
         "package directory does not match manifest: "},
        {"version differs from the directory", "alpha/1.0", manifest("alpha", "1.1", feature("f", false)),
         "package directory does not match manifest: "},
        {"manifest refused", "alpha/1.0", manifest("alpha", "1.0", ""), "manifest is missing required package fields"},
    };
    // Each package sits in alpha/1.0, and the manifest either disagrees with that path or has no
    // feature at all. The state file is written first so that any rewrite by the failed opening,
    // or by the start after it, would show.
    for (const auto& k : cases) {
        Catalog c;
        c.tree.write(std::string("mods/packages/") + k.dir + "/manifest.toml", k.text);
        c.state("[[package]]\nid = \"alpha\"\n");
        const std::string before = c.state();
        std::string expected = k.expected;
        // An expected text ending in ": " is completed with the manifest's path, which is known
        // only once the temporary tree exists.
        if (expected.ends_with(": ")) expected += (c.root / "packages" / k.dir / "manifest.toml").string();
        EXPECT_EQ(c.open(), expected) << k.what;
        EXPECT_FALSE(g_mod_catalog.open) << k.what;
        // Starting with no catalog open counts as success with nothing to do. It must not write a
        // state, since that would replace the player's file with an empty selection after a failed
        // opening.
        EXPECT_EQ(c.start(), "ok") << "no catalog open: " << k.what;
        EXPECT_EQ(c.state(), before) << k.what;
    }
    {
        Catalog c;
        // Something that exists but is no regular file is an error, unlike an absent state file,
        // which simply means an empty selection.
        c.tree.mkdir("mods/state.toml");
        EXPECT_EQ(c.open(), "cannot read mod state");
        EXPECT_TRUE(fs::is_directory(c.tree.path("mods/state.toml")));
    }
    {
        Catalog c;
        // The link text comes first and the link's own place second. Resolving it never ends, so
        // the system reports an error other than "not found", and that must not pass for an absent
        // state.
        c.tree.symlink("state.toml", "mods/state.toml");  // a link to itself
        EXPECT_EQ(c.open(), "cannot read mod state");
    }
}

TEST(ModCatalog, ScanFollowsLinksAndSkipsOtherEntries) {
    Catalog c;
    c.package("alpha", "1.0", feature("f", false));
    c.tree.write("mods/packages/alpha/notes.txt", "a file beside the versions");
    c.tree.mkdir("mods/packages/alpha/2.0");  // no manifest.toml
    // The name is right but it is a directory, so this version is passed over without failing the
    // scan.
    c.tree.mkdir("mods/packages/alpha/3.0/manifest.toml");  // not a regular file
    c.tree.write("mods/packages/stray.toml", "x");
    c.tree.symlink("loop", "mods/packages/loop");          // a link to itself
    // Resolved from mods/packages this is the tree's root, so "up" looks like a package whose
    // versions are "mods" and "store". Neither holds a manifest.toml directly, so nothing is
    // found, and the scan does not descend any further.
    c.tree.symlink("../..", "mods/packages/up");            // leads back above packages
    c.tree.symlink("missing", "mods/packages/dangling");
    // A package installed elsewhere and linked in.
    c.tree.write("store/beta/0.1/manifest.toml", manifest("beta", "0.1", feature("g", false)));
    // Relative link text is resolved from the folder holding the link, so two steps up from
    // mods/packages reach the tree's root. The id is compared with the link's name, beta, not with
    // where it leads.
    c.tree.symlink("../../store/beta", "mods/packages/beta");
    EXPECT_EQ(c.open(), "ok");
    Lines found;
    for (const auto& [id, versions] : g_mod_catalog.packages)
        for (const auto& [version, pkg] : versions) found.push_back(id + " " + version);
    // Comparing the complete list also proves that the stray entries added nothing and that none
    // of them stopped the scan.
    EXPECT_EQ(found, (Lines{"alpha 1.0", "beta 0.1"}));
}

TEST(ModCatalog, SelectedVersions) {
    const struct {
        const char* state;
        const char* selected;
        const char* written;
    } cases[] = {
        {"", "1.9", "1.9"},  // byte-wise: "1.9" > "1.10"
        {"[[package]]\nid = \"alpha\"\nversion = \"1.10\"\n", "1.10", "1.10"},
        {"[[package]]\nid = \"alpha\"\nversion = \"2.0\"\n", "1.9", "2.0"},  // not installed: kept as written
        {"[[package]]\nid = \"alpha\"\nversion = \"\"\n", "1.9", "1.9"},
    };
    // Selected and written versions are checked apart because they can differ: with 2.0 in the
    // state but not installed, this run uses 1.9, yet 2.0 is written back so the player's choice
    // is not lost.
    for (const auto& k : cases) {
        Catalog c;
        c.package("alpha", "1.9", feature("f", false));
        c.package("alpha", "1.10", feature("f", false));
        // The empty text stands for no state file at all, not for an empty one.
        if (*k.state) c.state(k.state);
        ASSERT_EQ(c.open(), "ok");
        EXPECT_EQ(selected_package_version(g_mod_catalog, "alpha")->version, k.selected) << k.state;
        ASSERT_EQ(c.start(), "ok");
        EXPECT_NE(c.state().find(std::string("[[package]]\nid = \"alpha\"\nversion = \"") + k.written + "\"\n"),
                  std::string::npos)
            << c.state();
    }
}

// In a clash the later feature is printed first, then the one that already holds the claim. For
// the group "look", a takes it, b clashes and prints b then a, and c clashes and prints c then a:
// four lines. Naming a group twice within one feature neither clashes with itself nor repeats the
// report.
TEST(ModCatalog, ConflictsStopTheStartAndKeepTheState) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> packages;  // id, body
        Lines printed;
    } cases[] = {
        {"feature without a target for this game",
         {{"alpha", "!" + feature("f", true)}},
         {"[Mods] alpha/f: This feature does not support the selected stock ROM. (target:dusk-abbey-proto)"}},
        {"HD pack whose files are present",
         {{"alpha", feature("f", true) + "[[hd_pack]]\nfeature = \"f\"\ndirectory = \"hd\"\n"}},
         {"[Mods] alpha/f: The executable does not provide this trusted plugin. (plugin:hexloom.hd-pack)"}},
        {"three features in one exclusive group",
         {{"alpha", feature("a", true, "exclusive_group = \"look\"\n") +
                        feature("b", true, "exclusive_groups = [\"look\", \"look\"]\n")},
          {"beta", feature("c", true, "exclusive_group = \"look\"\nexclusive_groups = [\"look\"]\n")}},
         {"[Mods] alpha/b: Only one feature in this exclusive group may be enabled. (exclusive-group:look)",
          "[Mods] alpha/a: Only one feature in this exclusive group may be enabled. (exclusive-group:look)",
          "[Mods] beta/c: Only one feature in this exclusive group may be enabled. (exclusive-group:look)",
          "[Mods] alpha/a: Only one feature in this exclusive group may be enabled. (exclusive-group:look)"}},
        {"groups taken in byte-wise order",
         {{"alpha", feature("a", true, "exclusive_groups = [\"zz\", \"aa\"]\n") +
                        feature("b", true, "exclusive_groups = [\"zz\", \"aa\"]\n")}},
         {"[Mods] alpha/b: Only one feature in this exclusive group may be enabled. (exclusive-group:aa)",
          "[Mods] alpha/a: Only one feature in this exclusive group may be enabled. (exclusive-group:aa)",
          "[Mods] alpha/b: Only one feature in this exclusive group may be enabled. (exclusive-group:zz)",
          "[Mods] alpha/a: Only one feature in this exclusive group may be enabled. (exclusive-group:zz)"}},
        {"two features claim one plugin",
         {{"alpha", feature("a", true) + plugin("a", "hexloom.diagnostics")},
          {"beta", feature("b", true) + plugin("b", "hexloom.diagnostics")}},
         {"[Mods] beta/b: Two enabled features claim the same trusted plugin. (plugin:hexloom.diagnostics)",
          "[Mods] alpha/a: Two enabled features claim the same trusted plugin. (plugin:hexloom.diagnostics)"}},
        {"plugin the program lacks",
         {{"alpha", feature("a", true) + plugin("a", "someone.else")}},
         {"[Mods] alpha/a: The executable does not provide this trusted plugin. (plugin:someone.else)"}},
        {"required ROM without a file is switched off, its target problem still shows",
         {{"alpha", "!" + feature("a", true) + feature("b", true) +
                        "[[external_rom]]\nfeature = \"a\"\nid = \"cart\"\nlabel = \"Cart\"\nformat = \"raw\"\n"
                        "identity = \"x\"\nsize = 4\nrequired = true\n"
                        "normalized_sha1 = \"a9993e364706816aba3e25717850c26c9cd0d89d\"\n"}},
         {"[Mods] alpha/b: This feature does not support the selected stock ROM. (target:dusk-abbey-proto)"}},
    };
    for (const auto& k : cases) {
        Catalog c;
        for (const auto& [id, body] : k.packages) {
            // A leading "!" in the table marks a package whose target is another game; it is
            // stripped before the manifest is written.
            const bool targets = body.empty() || body[0] != '!';
            c.package(id, "1.0", targets ? body : body.substr(1), targets);
        }
        // The hd folder has to exist for the HD pack case. Without it the feature would be
        // switched off at opening and there would be no conflict to report.
        c.tree.write("mods/packages/alpha/1.0/hd/hires.txt", "present");
        // A lone comment selects nothing, so features follow default_enabled. It is also text the
        // writer would not produce, so any rewrite of the file shows up.
        c.state("# kept as it is\n");
        ASSERT_EQ(c.open(), "ok") << k.what;
        std::string printed;
        EXPECT_EQ(c.start(&printed), "Resolve the highlighted mod conflicts before Play.") << k.what;
        // The lines are compared whole and in order. In the last case only b is printed: a was
        // switched off for lack of its ROM, and a disabled feature is not reported.
        std::string expected;
        for (const std::string& line : k.printed) expected += line + "\n";
        EXPECT_EQ(printed, expected) << k.what;
        EXPECT_EQ(c.state(), "# kept as it is\n") << k.what;
        EXPECT_FALSE(state_temporary_left(c.tree, "mods")) << k.what;
        EXPECT_EQ(g_mod_catalog.error, "Resolve the highlighted mod conflicts before Play.");
        g_counter_calls = 0;
        // A refused start commits nothing, so this run has no activation to call.
        run_trusted_plugins();
        EXPECT_TRUE(c.activations().empty());
    }
}

// All three features are on by default, but pack has no hd folder and rom has no file chosen.
// Opening switches those two off, which is why the start meets no conflict and succeeds.
TEST(ModCatalog, UnavailableFilesSwitchFeaturesOffAtOpening) {
    Catalog c;
    c.package("alpha", "1.0",
              feature("pack", true) + "[[hd_pack]]\nfeature = \"pack\"\ndirectory = \"hd\"\n" + feature("rom", true) +
                  "[[external_rom]]\nfeature = \"rom\"\nid = \"cart\"\nlabel = \"Cart\"\nformat = \"raw\"\n"
                  "identity = \"x\"\nsize = 4\nrequired = true\n"
                  "normalized_sha1 = \"a9993e364706816aba3e25717850c26c9cd0d89d\"\n" +
                  feature("plain", true));
    ASSERT_EQ(c.open(), "ok");
    EXPECT_EQ(c.start(), "ok");
    // The start writes the selection as it stands after opening, so the file shows the
    // switched-off features as explicitly false. The untouched one, plain, proves that a missing
    // file affects just the feature that needs it.
    const std::string s = c.state();
    EXPECT_NE(s.find("[[feature]]\npackage_id = \"alpha\"\nid = \"pack\"\nenabled = false\n"), std::string::npos) << s;
    EXPECT_NE(s.find("[[feature]]\npackage_id = \"alpha\"\nid = \"rom\"\nenabled = false\n"), std::string::npos) << s;
    EXPECT_NE(s.find("[[feature]]\npackage_id = \"alpha\"\nid = \"plain\"\nenabled = true\n"), std::string::npos) << s;
}

TEST(ModCatalog, PluginsActivateInPluginOrderAndRunOnce) {
    // Registrations outlast the test. Repeating one with the same callback is accepted, so these
    // assertions also hold when the test runs again in the same process.
    ASSERT_TRUE(register_trusted_plugin("test.counter", &counter_start));
    ASSERT_TRUE(register_trusted_plugin("aaa.first", &other_start));
    const std::string option = "[[option]]\nfeature = \"a\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\n"
                               "default = \"calm\"\n[[option.choice]]\nvalue = \"calm\"\nlabel = \"Calm\"\n"
                               "[[option.choice]]\nvalue = \"wild\"\nlabel = \"Wild\"\n";
    const struct {
        const char* state;
        Lines activations;
    } cases[] = {
        // The condition holds with the default value.
        {"", {"aaa.first <- beta/b", "test.counter <- alpha/a"}},
        {"[[feature]]\npackage_id = \"alpha\"\nid = \"a\"\n[feature.values]\nmode = \"wild\"\n",
         {"aaa.first <- beta/b", "hexloom.diagnostics <- alpha/a"}},
        {"[[feature]]\npackage_id = \"beta\"\nid = \"b\"\nenabled = false\n", {"test.counter <- alpha/a"}},
    };
    // Activations are ordered by plugin id, not by package: aaa.first from beta precedes
    // test.counter from alpha. The second state sets a value but has no enabled line, so feature a
    // keeps its default of on while its option changes.
    for (const auto& k : cases) {
        Catalog c;
        // The two plugins of feature a have opposite conditions on one option, so exactly one is
        // active: "calm" gives test.counter and "wild" gives hexloom.diagnostics.
        c.package("alpha", "1.0",
                  feature("a", true) + plugin("a", "test.counter", "when_option = \"mode\"\nwhen_value = \"calm\"\n") +
                      plugin("a", "hexloom.diagnostics", "when_option = \"mode\"\nwhen_value = \"wild\"\n") + option);
        c.package("beta", "1.0", feature("b", true) + plugin("b", "aaa.first"));
        if (*k.state) c.state(k.state);
        ASSERT_EQ(c.open(), "ok");
        g_counter_calls = 0;
        run_trusted_plugins();  // not started yet: nothing runs
        EXPECT_EQ(g_counter_calls, 0);
        std::string printed;
        ASSERT_EQ(c.start(&printed), "ok") << printed;
        EXPECT_EQ(printed, "");
        EXPECT_EQ(c.activations(), k.activations) << k.state;
        run_trusted_plugins();
        // The second call is deliberate: the count must stay at 1, so a start's plugins run once
        // however often this is called.
        run_trusted_plugins();
        const bool counted = std::find(k.activations.begin(), k.activations.end(), "test.counter <- alpha/a") !=
                             k.activations.end();
        EXPECT_EQ(g_counter_calls, counted ? 1 : 0) << k.state;
    }
}

// Ids that are null, empty, upper-case or end in a dot are refused, as is a missing callback. The
// id hexloom.hd-pack is not provided, which is what makes an enabled HD pack a conflict elsewhere
// in these tests.
TEST(ModCatalog, TrustedPluginRegistry) {
    EXPECT_TRUE(find_trusted_plugin("hexloom.diagnostics"));
    EXPECT_FALSE(find_trusted_plugin("hexloom.hd-pack"));
    EXPECT_FALSE(register_trusted_plugin(nullptr, &other_start));
    EXPECT_FALSE(register_trusted_plugin("", &other_start));
    EXPECT_FALSE(register_trusted_plugin("Capital", &other_start));
    EXPECT_FALSE(register_trusted_plugin("trailing.", &other_start));
    EXPECT_FALSE(register_trusted_plugin("test.nocallback", nullptr));
    EXPECT_FALSE(find_trusted_plugin("test.nocallback"));
    EXPECT_TRUE(register_trusted_plugin("test.again", &other_start));
    // Registering the same pair again succeeds, but another callback under a taken id is refused
    // and the first one stays. The same protects the built-in diagnostics plugin.
    EXPECT_TRUE(register_trusted_plugin("test.again", &other_start));
    EXPECT_FALSE(register_trusted_plugin("test.again", &counter_start));
    EXPECT_EQ(find_trusted_plugin("test.again"), &other_start);
    EXPECT_FALSE(register_trusted_plugin("hexloom.diagnostics", &counter_start));
}

TEST(ModCatalog, CommitCheckReadsRomFilesAgain) {
    // Both texts are four bytes, matching the manifest's size, so the size check cannot tell them
    // apart and only the hash can.
    const std::string good = "GOOD", bad = "EVIL";
    const std::string body = feature("a", true) + plugin("a", "hexloom.diagnostics") +
                             "[[external_rom]]\nfeature = \"a\"\nid = \"cart\"\nlabel = \"Cart\"\nformat = \"raw\"\n"
                             "identity = \"Stock\"\nsize = 4\nrequired = true\nnormalized_sha1 = \"" +
                             sha1_hex(good.data(), 4) + "\"\n";
    Catalog c;
    c.package("alpha", "1.0", body);
    c.tree.write("mods/roms/cart.bin", good);
    // The path is relative to the mods root, not to the package's folder.
    c.state("[[resource]]\npackage_id = \"alpha\"\nid = \"cart\"\npath = \"roms/cart.bin\"\n");
    const std::string before = c.state();
    // Opening verifies the good file and leaves its result in the cache, so the swap has to come
    // after this line.
    ASSERT_EQ(c.open(), "ok");
    // Swapped behind the cache's back: same size, same time stamp.
    const auto stamp = fs::last_write_time(c.tree.path("mods/roms/cart.bin"));
    c.tree.write("mods/roms/cart.bin", bad);
    // Rewriting the file changed its time stamp; putting the old one back makes the cached result
    // still look valid.
    fs::last_write_time(c.tree.path("mods/roms/cart.bin"), stamp);
    std::string printed;
    // The commit check hashes the file itself instead of using the cache. The message begins with
    // the ROM's label, and the escaped bytes are a UTF-8 em dash.
    EXPECT_EQ(c.start(&printed), "Cart: Checksum mismatch \xE2\x80\x94 unsupported ROM revision");
    EXPECT_EQ(printed, "");  // the pass itself used the cached result and found no conflict
    // The check comes before the state is written, so a refused start leaves the file untouched.
    EXPECT_EQ(c.state(), before);

    // With the right file the start succeeds and keeps the choice.
    Catalog d;
    d.package("alpha", "1.0", body);
    d.tree.write("mods/roms/cart.bin", good);
    d.state(before);
    ASSERT_EQ(d.open(), "ok");
    EXPECT_EQ(d.start(), "ok");
    EXPECT_EQ(d.activations(), Lines{"hexloom.diagnostics <- alpha/a"});
    EXPECT_NE(d.state().find("[[resource]]\npackage_id = \"alpha\"\nid = \"cart\"\npath = \"roms/cart.bin\"\n"),
              std::string::npos);
}

TEST(ModCatalog, StateFileReadingRules) {
    // The text feeds the reader keys that come too early, values of the wrong type and unknown
    // sections. None of these is fatal: a bad line is dropped and reading goes on.
    ModSelection s;
    read_mod_state_text(
        "format_version = 1\n"
        "id = \"before-any-section\"\n"
        "[[package]]\nversion = \"0.1\"\nid = \"alpha\"\nversion = \"1.0\"\n"
        "[[feature]]\nid = \"early\"\nenabled = true\npackage_id = \"alpha\"\nenabled = false\n"
        "[[feature]]\npackage_id = \"alpha\"\nid = \"f\"\nenabled = yes\n"
        "[[feature]]\npackage_id = \"alpha\"\nid = \"g\" # comment\nenabled = true\n"
        "[feature.values]\nmode = \"wild # not a comment\"\nlevel = 3\n\"odd key\" = \"v\"\n"
        "[[package]]\n[feature.values]\nlost = \"x\"\n"
        "[[resource]]\nid = \"r0\"\npath = \"lost\"\npackage_id = \"beta\"\nid = \"r1\"\npath = \"a \\\"b\\\"\"\n"
        "[[unknown]]\n"
        "just words\n",
        s);
    // Just alpha and beta. Neither the id before any section nor the [[package]] without an id
    // creates an entry.
    ASSERT_EQ(s.size(), 2u);
    const PackageSelection& alpha = s.at("alpha");
    EXPECT_EQ(alpha.version, "1.0");
    ASSERT_EQ(alpha.features.size(), 3u);
    EXPECT_TRUE(alpha.features.at("early").is_explicit);   // package_id and id both came before enabled
    EXPECT_FALSE(alpha.features.at("early").enabled);
    EXPECT_FALSE(alpha.features.at("f").is_explicit);      // "yes" is not a boolean
    EXPECT_TRUE(alpha.features.at("g").enabled);
    // The number 3 is not a quoted string, so level is dropped. The quoted key keeps its quotes as
    // part of the name. "lost" is missing because the [[package]] before it ended feature g, so
    // the values that followed had no feature to belong to.
    EXPECT_EQ(alpha.features.at("g").values,
              (std::map<std::string, std::string>{{"mode", "wild # not a comment"}, {"\"odd key\"", "v"}}));
    const PackageSelection& beta = s.at("beta");
    // The path given before package_id was known is dropped along with r0; the later id and path
    // apply, with the escaped quotes decoded.
    EXPECT_EQ(beta.resources, (std::map<std::string, std::string>{{"r1", "a \"b\""}}));
    EXPECT_TRUE(beta.version.empty());
}

TEST(ModCatalog, StateFileWritingAndReplacement) {
    ModSelection s;
    // Entries are added out of order on purpose: the writer sorts by id and puts packages first,
    // then features with their values, then resources.
    s["zeta"].version = "2";
    s["alpha"].version = "1.0";
    s["alpha"].features["b"] = {true, true, {{"z", "1"}, {"a", "tab\there"}}};
    s["alpha"].features["a"] = {false, false, {}};
    s["alpha"].resources["rom"] = "roms/my \"best\" dump.z64";
    // An empty path means no file is chosen, so no [[resource]] section is written for it.
    s["alpha"].resources["unused"] = "";
    EXPECT_EQ(format_mod_state(s),
              "format_version = 1\n"
              "\n[[package]]\nid = \"alpha\"\nversion = \"1.0\"\n"
              "\n[[package]]\nid = \"zeta\"\nversion = \"2\"\n"
              "\n[[feature]]\npackage_id = \"alpha\"\nid = \"a\"\nenabled = false\n"
              "\n[[feature]]\npackage_id = \"alpha\"\nid = \"b\"\nenabled = true\n"
              "\n[feature.values]\na = \"tab\\there\"\nz = \"1\"\n"
              "\n[[resource]]\npackage_id = \"alpha\"\nid = \"rom\"\npath = \"roms/my \\\"best\\\" dump.z64\"\n");
    // What is written reads back to the same text.
    ModSelection back;
    read_mod_state_text(format_mod_state(s), back);
    // The texts are compared rather than the selections, because the resource with the empty path
    // is not written and so cannot come back.
    EXPECT_EQ(format_mod_state(back), format_mod_state(s));

    TempTree tree;
    std::string message;
    // A link planted at the first temporary name is passed over, not followed.
    tree.write("victim.txt", "untouched");
    // From mods/ the link leads to victim.txt in the tree's root. A writer that opened this first
    // candidate name and followed the link would overwrite that file.
    tree.symlink("../victim.txt", temporary_name("mods/state.toml", 0));
    tree.write("mods/state.toml", "old");
    ASSERT_TRUE(write_mod_state(tree.path("mods"), s, &message)) << message;
    EXPECT_EQ(tree.read("victim.txt"), "untouched");
    EXPECT_EQ(tree.read("mods/state.toml"), format_mod_state(s));
    EXPECT_TRUE(fs::is_symlink(tree.path(temporary_name("mods/state.toml", 0))));
    // The next candidate name must not remain either: a temporary that was used becomes
    // state.toml.
    EXPECT_FALSE(tree.exists(temporary_name("mods/state.toml", 1)));

    // The same selection again leaves the file itself in place (a
    // replacement would give it a new inode); a change replaces it.
    const auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(tree.path("mods/state.toml").c_str(), &st), 0);
        return st.st_ino;
    };
    const auto before = inode();
    ASSERT_TRUE(write_mod_state(tree.path("mods"), s, &message)) << message;
    EXPECT_EQ(inode(), before);
    s["zeta"].version = "3";
    ASSERT_TRUE(write_mod_state(tree.path("mods"), s, &message)) << message;
    // A replacement is created while the old file still exists, so the two cannot share an inode
    // number.
    EXPECT_NE(inode(), before);
    EXPECT_EQ(tree.read("mods/state.toml"), format_mod_state(s));

    // Nothing can replace a directory: the message names the system's reason
    // and what was there stays.
    tree.write("mods2/state.toml/keep.txt", "kept");
    EXPECT_FALSE(write_mod_state(tree.path("mods2"), s, &message));
    EXPECT_EQ(message.rfind("cannot publish mod state: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("cannot publish mod state: ").size());
    EXPECT_EQ(tree.read("mods2/state.toml/keep.txt"), "kept");
    EXPECT_FALSE(state_temporary_left(tree, "mods2"));

    // No temporary name can be created (every one is taken).
    for (unsigned n = 0; n < kTemporaryNameAttempts; ++n) tree.mkdir(temporary_name("mods3/state.toml", n));
    tree.write("mods3/state.toml", "old");
    EXPECT_FALSE(write_mod_state(tree.path("mods3"), s, &message));
    EXPECT_EQ(message, "cannot write mod state");
    EXPECT_EQ(tree.read("mods3/state.toml"), "old");
}

// An entry for a package that is not installed is kept whole, and its ROM path does not stop the
// start. For alpha, "maybe" is not a boolean, so the default applies and is written out as false,
// and the missing [[package]] entry is added with the installed version.
TEST(ModCatalog, StartKeepsEntriesOfMissingPackagesAndQuotesPaths) {
    Catalog c;
    c.package("alpha", "1.0", feature("f", false));
    c.state("[[package]]\nid = \"gone\"\nversion = \"3\"\n"
            "[[feature]]\npackage_id = \"gone\"\nid = \"x\"\nenabled = true\n[feature.values]\nk = \"v\"\n"
            "[[resource]]\npackage_id = \"gone\"\nid = \"rom\"\npath = \"C:\\\\roms\\\\a \\\"b\\\".nes\"\n"
            "[[feature]]\npackage_id = \"alpha\"\nid = \"f\"\nenabled = maybe\n");
    ASSERT_EQ(c.open(), "ok");
    ASSERT_EQ(c.start(), "ok");
    EXPECT_EQ(c.state(),
              "format_version = 1\n"
              "\n[[package]]\nid = \"alpha\"\nversion = \"1.0\"\n"
              "\n[[package]]\nid = \"gone\"\nversion = \"3\"\n"
              "\n[[feature]]\npackage_id = \"alpha\"\nid = \"f\"\nenabled = false\n"
              "\n[[feature]]\npackage_id = \"gone\"\nid = \"x\"\nenabled = true\n"
              "\n[feature.values]\nk = \"v\"\n"
              "\n[[resource]]\npackage_id = \"gone\"\nid = \"rom\"\npath = \"C:\\\\roms\\\\a \\\"b\\\".nes\"\n");
}

TEST(ModCatalog, HostileStateFile) {
    Catalog c;
    c.package("alpha", "1.0", feature("f", false));
    // A line far over the cap is skipped whole; the lines around it count.
    c.state("[[feature]]\npackage_id = \"alpha\"\nid = \"f\"\n" + std::string(kMaxTextLine + 100, '[') +
            "\nenabled = true\n");
    ASSERT_EQ(c.open(), "ok");
    // Had any part of the long run of "[" been taken for a section header, feature f would have
    // ended there and the enabled line after it would be lost.
    EXPECT_TRUE(g_mod_catalog.selection.at("alpha").features.at("f").enabled);
    EXPECT_TRUE(g_mod_catalog.selection.at("alpha").features.at("f").is_explicit);

    // Pipes where files belong are never opened (opening one would wait for
    // a writer forever): as the state file it is refused, as a manifest it
    // is passed over.
    Catalog d;
    d.package("alpha", "1.0", feature("f", false));
    // This pipe lies beside a real manifest under another name and must not disturb alpha; the one
    // in beta has the manifest's own name.
    ASSERT_EQ(::mkfifo(d.tree.path("mods/packages/alpha/1.0/manifest.toml.fifo").c_str(), 0644), 0);
    d.tree.mkdir("mods/packages/beta/1.0");
    ASSERT_EQ(::mkfifo(d.tree.path("mods/packages/beta/1.0/manifest.toml").c_str(), 0644), 0);
    EXPECT_EQ(d.open(), "ok");
    EXPECT_EQ(g_mod_catalog.packages.count("beta"), 0u);
    // Made after the first opening, which had to succeed without a state file.
    ASSERT_EQ(::mkfifo(d.tree.path("mods/state.toml").c_str(), 0644), 0);
    EXPECT_EQ(d.open(), "cannot read mod state");
    d.tree.symlink("missing.toml", "mods/state.toml.link");
    fs::remove(d.tree.path("mods/state.toml"));
    // Renaming moves the link itself, not what it points to, so state.toml is now a link to a
    // missing file. That is refused rather than taken for an absent state, which a later start
    // would replace.
    fs::rename(d.tree.path("mods/state.toml.link"), d.tree.path("mods/state.toml"));
    EXPECT_EQ(d.open(), "cannot read mod state") << "a dangling link";
}

TEST(ModCatalog, UnreadableFilesGiveMessages) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser; run as another user to check";
    {
        Catalog c;
        c.package("alpha", "1.0", feature("f", false));
        const fs::path manifest_path = c.root / "packages/alpha/1.0/manifest.toml";
        fs::permissions(manifest_path, fs::perms::none);
        EXPECT_EQ(c.open(), "cannot open manifest: " + manifest_path.string());
    }
    {
        Catalog c;
        c.package("alpha", "1.0", feature("f", false));
        // Without permissions the package folder cannot be listed. That fails the whole opening,
        // where a version without a manifest is merely skipped.
        fs::permissions(c.root / "packages/alpha", fs::perms::none);
        const std::string result = c.open();
        EXPECT_EQ(result.rfind("cannot scan mods directory: ", 0), 0u) << result;
        // Restored before the fixture goes away, since a folder without permissions could not be
        // emptied when the tree is cleaned up.
        fs::permissions(c.root / "packages/alpha", fs::perms::owner_all);
    }
    {
        Catalog c;
        c.state("[[package]]\nid = \"alpha\"\n");
        fs::permissions(c.root / "state.toml", fs::perms::none);
        EXPECT_EQ(c.open(), "cannot read mod state");
        // The file must be readable again for the next check, which shows that the failed opening
        // left its content alone.
        fs::permissions(c.root / "state.toml", fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(c.state(), "[[package]]\nid = \"alpha\"\n");
    }
}

TEST(ModCatalog, HostReportsAreCut) {
    EXPECT_EQ(mod_catalog_open_report("/x/mods", "cannot read mod state"),
              "cannot read the mod catalog /x/mods: cannot read mod state");
    EXPECT_EQ(mod_selection_start_report("Resolve the highlighted mod conflicts before Play."),
              "mods: Resolve the highlighted mod conflicts before Play.");
    const std::string long_message(1000, 'm');
    // A report is cut to 599 bytes including its prefix: "mods: " takes 6, leaving 593 of the 1000
    // letters. The opening report below is cut to the same total although its prefix is longer.
    EXPECT_EQ(mod_selection_start_report(long_message), "mods: " + long_message.substr(0, 593));
    EXPECT_EQ(mod_catalog_open_report("/r", long_message).size(), 599u);

    Catalog c;
    c.tree.mkdir("mods/state.toml");
    EXPECT_EQ(c.open(), "cannot read mod state");
    // A failed opening also keeps its message in the catalog, so it can be read later without the
    // caller's string.
    EXPECT_EQ(g_mod_catalog.error, "cannot read mod state");
    EXPECT_FALSE(g_mod_catalog.open);
}

// The program's file name is cut after the last slash or backslash, whichever comes later, and the
// separators before it stay as written. On POSIX a backslash is an ordinary character to
// std::filesystem, so its parent_path would not split the Windows paths. A bare program name gives
// a relative "mods".
TEST(ModCatalog, ModsRootBesideTheExecutable) {
    EXPECT_EQ(mods_root_beside("/opt/game/dusk"), "/opt/game/mods");
    EXPECT_EQ(mods_root_beside("C:\\Games\\Dusk\\dusk.exe"), "C:\\Games\\Dusk\\mods");
    EXPECT_EQ(mods_root_beside("C:\\Games/mixed\\dusk.exe"), "C:\\Games/mixed\\mods");
    EXPECT_EQ(mods_root_beside("dusk"), "mods");
}

}  // namespace
