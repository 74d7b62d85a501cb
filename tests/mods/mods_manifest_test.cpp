// Package manifests: the text rules, the value forms, the records in
// declaration order, and every validation message in its order.
#include <gtest/gtest.h>

#include <string>

#include "base/toml_subset.h"
#include "mods/manifest.h"
#include "mods_fixture.h"

namespace {

const std::string kHead =
    "format_version = 1\n"
    "id = \"alpha\"\n"
    "version = \"1.0\"\n"
    "name = \"Alpha\"\n"
    "resolver = \"declarative\"\n"
    "\n"
    "[[target]]\n"
    "game_id = \"dusk-abbey-proto\"\n"
    "rom_crc32 = \"0123abcd\"\n";

// Added to kHead, this gives a minimal manifest that parses. Its leading blank line is counted
// too, so the four lines become 10 to 13 and whatever follows starts at 14. Keys appended directly
// after it belong to this feature until another section header appears.
const std::string kFeature =
    "\n[[feature]]\n"
    "id = \"brighter\"\n"
    "name = \"Brighter\"\n";

// Folds both outcomes into one string, so a table can compare them the same way: a parsed package
// gives "ok", a refusal gives its message. A refusal that set no message would come back as an
// empty string, which no case expects.
std::string parse_error(const std::string& text) {
    std::string message;
    const std::optional<ModPackage> pkg = parse_mod_manifest_text(text, &message);
    return pkg ? std::string("ok") : message;
}

// Two different digests in the accepted form, 40 lowercase hex digits. No ROM is read while a
// manifest is parsed, so just their form and their being distinct matter in this test.
const std::string kSha1a = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kSha1b = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

struct ManifestCase {
    const char* what;
    // An owned string, since the texts are joined at run time from kHead, kFeature and smaller
    // pieces.
    std::string text;
    std::string expected;  // "ok" or the message
};

// Cases with two faults at once pin the order of the checks: a bad target is reported ahead of a
// duplicate feature, and a bad option ahead of an incomplete external ROM. Others pin what may
// refer forward. A plugin must come after its feature, but the option named in its condition may
// be declared later, since the case with the value "yes" gets as far as judging that value.
TEST(ModManifest, ValidationMessages) {
    // The range 0 to 10 in steps of 3 allows 0, 3, 6 and 9. So a default of 9 passes, 10 is within
    // the limits but off the steps, and 12 is above max. Cases append the default, and can also
    // repeat min, max or step, because a later assignment replaces the earlier one.
    const std::string option_int =
        "\n[[option]]\nfeature = \"brighter\"\nid = \"steps\"\nlabel = \"Steps\"\ntype = \"integer\"\n"
        "min = 0\nmax = 10\nstep = 3\n";
    // Leaves out normalized_sha1 on purpose: each case adds its own, and the last case uses the
    // gap as a second fault that must stay unreported behind the option error. The trailing line
    // feed lets more keys of the same record follow directly.
    const std::string rom = "\n[[external_rom]]\nfeature = \"brighter\"\nid = \"cart\"\nlabel = \"Cart\"\n"
                            "format = \"raw\"\nidentity = \"Stock\"\nsize = 4\n";
    // The huge-range option guards the step arithmetic. Its default minus its min is
    // 18446744073709551614, which overflows a signed 64-bit integer but fits an unsigned one, and
    // it is even, so the default lies on a step of 2 and must be accepted.
    const ManifestCase cases[] = {
        {"minimal package", kHead + kFeature, "ok"},
        {"blanks inside the header brackets", kHead + "[[ feature ]]\n", "unsupported manifest section [[ feature ]]"},
        {"unknown section", kHead + "[[features]]\n", "unsupported manifest section [[features]]"},
        {"empty section name", kHead + "[[]]\n", "unsupported manifest section [[]]"},
        {"single-bracket table", kHead + "[feature]\n", "invalid manifest line 10"},
        {"line without =", kHead + "\n  # comment only\nname\n", "invalid manifest line 12"},
        {"unknown package key", kHead.substr(0, 19) + "colour = \"red\"\n",
         "invalid or unsupported manifest field 'colour' on line 2"},
        {"string key given an integer", "format_version = 1\nid = 7\n",
         "invalid or unsupported manifest field 'id' on line 2"},
        {"integer key given a string", "format_version = \"1\"\n",
         "invalid or unsupported manifest field 'format_version' on line 1"},
        {"unknown escape", "name = \"a\\qb\"\n", "invalid or unsupported manifest field 'name' on line 1"},
        {"text after the closing quote", "name = \"a\" b\n", "invalid or unsupported manifest field 'name' on line 1"},
        {"escaped closing quote", "name = \"abc\\\"\n", "invalid or unsupported manifest field 'name' on line 1"},
        {"integer overflow", "format_version = 9223372036854775808\n",
         "invalid or unsupported manifest field 'format_version' on line 1"},
        {"boolean in capitals", kHead + kFeature + "default_enabled = True\n",
         "invalid or unsupported manifest field 'default_enabled' on line 14"},
        {"resolver other than declarative", "resolver = \"imperative\"\n",
         "invalid or unsupported manifest field 'resolver' on line 1"},
        {"option type unknown", kHead + kFeature + "[[option]]\ntype = \"slider\"\n",
         "invalid or unsupported manifest field 'type' on line 15"},
        {"feature key in a target", kHead + "name = \"x\"\n",
         "invalid or unsupported manifest field 'name' on line 10"},
        {"format_version 2", "format_version = 2" + kHead.substr(18) + kFeature,
         "manifest is missing required package fields"},
        {"format_version missing", kHead.substr(19) + kFeature, "manifest is missing required package fields"},
        {"no feature", kHead, "manifest is missing required package fields"},
        {"no target", kHead.substr(0, kHead.find("[[target]]")) + kFeature,
         "manifest is missing required package fields"},
        {"package id with a capital", kHead.substr(0, 19) + "id = \"Alpha\"" + kHead.substr(kHead.find("\nversion")) + kFeature,
         "manifest is missing required package fields"},
        {"second target", kHead + kFeature + "[[target]]\ngame_id = \"x\"\nrom_crc32 = \"00000000\"\n",
         "ok"},
        {"target CRC in capitals", kHead + "[[target]]\ngame_id = \"x\"\nrom_crc32 = \"0123ABCD\"\n" + kFeature,
         "manifest has an invalid target"},
        {"target without game id", kHead + "[[target]]\nrom_crc32 = \"00000000\"\n" + kFeature,
         "manifest has an invalid target"},
        {"target checked before features", kHead + "[[target]]\n" + kFeature + kFeature,
         "manifest has an invalid target"},
        {"duplicate feature", kHead + kFeature + kFeature, "manifest has an invalid or duplicate feature"},
        {"duplicate feature far down a long list", [] {
             std::string text = kHead;
             // Produces the ids f0 to f4999, all different, so the f17 added after the loop is the
             // only fault. It clashes with an entry near the start of the list, which a comparison
             // of neighbouring features would miss.
             for (int f = 0; f < 5000; ++f) text += "[[feature]]\nid = \"f" + std::to_string(f) + "\"\nname = \"F\"\n";
             return text + "[[feature]]\nid = \"f17\"\nname = \"Again\"\n";
         }(),
         "manifest has an invalid or duplicate feature"},
        {"feature id with a capital", kHead + "[[feature]]\nid = \"Bright\"\nname = \"B\"\n",
         "manifest has an invalid or duplicate feature"},
        {"feature id ending in a dot", kHead + "[[feature]]\nid = \"bright.\"\nname = \"B\"\n",
         "manifest has an invalid or duplicate feature"},
        {"feature id of 97 characters", kHead + "[[feature]]\nid = \"" + std::string(97, 'a') + "\"\nname = \"B\"\n",
         "manifest has an invalid or duplicate feature"},
        {"feature id of 96 characters", kHead + "[[feature]]\nid = \"" + std::string(96, 'a') + "\"\nname = \"B\"\n",
         "ok"},
        {"feature without name", kHead + "[[feature]]\nid = \"bright\"\n", "manifest has an invalid or duplicate feature"},
        {"invalid exclusive group", kHead + kFeature + "exclusive_group = \"\"\n",
         "manifest has an invalid or duplicate feature"},
        {"invalid name in exclusive groups", kHead + kFeature + "exclusive_groups = [\"ok\", \"Not ok\"]\n",
         "manifest has an invalid or duplicate feature"},
        {"integer option default 9 with step 3", kHead + kFeature + option_int + "default = 9\n", "ok"},
        {"integer option default 10 with step 3", kHead + kFeature + option_int + "default = 10\n",
         "Steps is outside its allowed range"},
        {"integer option default above max", kHead + kFeature + option_int + "default = 12\n",
         "Steps is outside its allowed range"},
        {"integer option with step 0", kHead + kFeature + option_int + "default = 0\nstep = 0\n",
         "Steps is outside its allowed range"},
        {"integer option with huge range", kHead + kFeature + option_int +
         "min = -9223372036854775808\nmax = 9223372036854775807\nstep = 2\ndefault = 9223372036854775806\n", "ok"},
        {"boolean option default false", kHead + kFeature + "[[option]]\nfeature = \"brighter\"\nid = \"on\"\nlabel = \"On\"\n",
         "ok"},
        {"boolean option default 1", kHead + kFeature + "[[option]]\nfeature = \"brighter\"\nid = \"on\"\nlabel = \"On\"\ndefault = 1\n",
         "On must be true or false"},
        {"choice option without choices",
         kHead + kFeature + "[[option]]\nfeature = \"brighter\"\nid = \"tint\"\nlabel = \"Tint\"\ntype = \"choice\"\n",
         "choice option has no valid choices"},
        {"choice without label",
         kHead + kFeature + "[[option]]\nfeature = \"brighter\"\nid = \"tint\"\nlabel = \"Tint\"\ntype = \"choice\"\n"
         "default = \"red\"\n[[option.choice]]\nvalue = \"red\"\n",
         "choice option has no valid choices"},
        {"choice default not a choice",
         kHead + kFeature + "[[option]]\nfeature = \"brighter\"\nid = \"tint\"\nlabel = \"Tint\"\ntype = \"choice\"\n"
         "default = \"blue\"\n[[option.choice]]\nvalue = \"red\"\nlabel = \"Red\"\n",
         "Tint has an unknown choice"},
        {"option of an unknown feature", kHead + kFeature + "[[option]]\nfeature = \"other\"\nid = \"on\"\nlabel = \"On\"\n",
         "manifest has an invalid option"},
        {"duplicate option", kHead + kFeature + "[[option]]\nfeature = \"brighter\"\nid = \"on\"\nlabel = \"On\"\n"
         "[[option]]\nfeature = \"brighter\"\nid = \"on\"\nlabel = \"On again\"\n",
         "manifest has an invalid option"},
        {"option without label", kHead + kFeature + "[[option]]\nfeature = \"brighter\"\nid = \"on\"\n",
         "manifest has an invalid option"},
        {"option.choice before any option", kHead + kFeature + "[[option.choice]]\n", "option.choice appears before option"},
        {"plugin before its feature", kHead + "[[plugin]]\nfeature = \"brighter\"\nid = \"hexloom.diagnostics\"\n" + kFeature,
         "plugin has an invalid feature or id"},
        {"plugin with an invalid id", kHead + kFeature + "[[plugin]]\nfeature = \"brighter\"\nid = \"Diag\"\n",
         "plugin has an invalid feature or id"},
        {"empty plugin record is dropped", kHead + kFeature + "[[plugin]]\n[[plugin]]\n", "ok"},
        {"plugin condition half given", kHead + kFeature + "[[plugin]]\nfeature = \"brighter\"\nid = \"diag\"\nwhen_option = \"on\"\n",
         "plugin condition requires both when_option and when_value"},
        {"plugin condition on unknown option", kHead + kFeature +
         "[[plugin]]\nfeature = \"brighter\"\nid = \"diag\"\nwhen_option = \"on\"\nwhen_value = \"true\"\n",
         "plugin condition references unknown option 'on'"},
        {"plugin condition with a bad value", kHead + kFeature +
         "[[plugin]]\nfeature = \"brighter\"\nid = \"diag\"\nwhen_option = \"on\"\nwhen_value = \"yes\"\n"
         "[[option]]\nfeature = \"brighter\"\nid = \"on\"\nlabel = \"On\"\n",
         "On must be true or false"},
        {"external ROM", kHead + kFeature + rom + "normalized_sha1 = \"" + kSha1a + "\"\n", "ok"},
        {"external ROM with a list", kHead + kFeature + rom + "normalized_sha1 = [\"" + kSha1a + "\", \"" + kSha1b + "\"]\n",
         "ok"},
        {"external ROM with a duplicate identity", kHead + kFeature + rom + "normalized_sha1 = [\"" + kSha1a + "\", \"" + kSha1a + "\"]\n",
         "manifest has an invalid external ROM resource"},
        {"external ROM without identity", kHead + kFeature + rom + "normalized_sha1 = []\n",
         "manifest has an invalid external ROM resource"},
        {"external ROM with a capital SHA-1", kHead + kFeature + rom + "normalized_sha1 = \"A9993e364706816aba3e25717850c26c9cd0d89d\"\n",
         "manifest has an invalid external ROM resource"},
        {"external ROM of format zip", kHead + kFeature + rom + "normalized_sha1 = \"" + kSha1a + "\"\nformat = \"zip\"\n",
         "manifest has an invalid external ROM resource"},
        {"external ROM of size 0", kHead + kFeature + rom + "normalized_sha1 = \"" + kSha1a + "\"\nsize = 0\n",
         "manifest has an invalid external ROM resource"},
        {"two external ROMs with one id", kHead + kFeature + rom + "normalized_sha1 = \"" + kSha1a + "\"\n" + rom +
         "normalized_sha1 = \"" + kSha1a + "\"\n",
         "manifest has an invalid external ROM resource"},
        {"HD pack", kHead + kFeature + "[[hd_pack]]\nfeature = \"brighter\"\ndirectory = \"hd/pack\"\n", "ok"},
        {"HD pack patch without CRC", kHead + kFeature + "[[hd_pack]]\nfeature = \"brighter\"\ndirectory = \"hd\"\npatch = \"p.ips\"\n",
         "manifest has an invalid HD pack descriptor"},
        {"HD pack CRC without patch", kHead + kFeature +
         "[[hd_pack]]\nfeature = \"brighter\"\ndirectory = \"hd\"\npatched_rom_crc32 = \"00000000\"\n",
         "manifest has an invalid HD pack descriptor"},
        {"HD pack with patch and CRC", kHead + kFeature +
         "[[hd_pack]]\nfeature = \"brighter\"\ndirectory = \"hd\"\npatch = \"p.ips\"\npatched_rom_crc32 = \"00000000\"\n",
         "ok"},
        {"HD pack leaving its package", kHead + kFeature + "[[hd_pack]]\nfeature = \"brighter\"\ndirectory = \"hd/../..\"\n",
         "manifest has an invalid HD pack descriptor"},
        {"second HD pack of a feature", kHead + kFeature + "[[hd_pack]]\nfeature = \"brighter\"\ndirectory = \"a\"\n"
         "[[hd_pack]]\nfeature = \"brighter\"\ndirectory = \"b\"\n",
         "manifest has an invalid HD pack descriptor"},
        {"option checked before external ROM", kHead + kFeature + rom + "[[option]]\nfeature = \"nope\"\n",
         "manifest has an invalid option"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure. The case name and
    // the full text are printed because most messages don't tell which manifest caused them.
    for (const ManifestCase& c : cases) EXPECT_EQ(parse_error(c.text), c.expected) << c.what << "\n" << c.text;
}

// Parses one manifest that uses most record kinds and then checks the result field by field. The
// features are declared as zeta, then alpha, so a parser that sorted them by id would fail here.
TEST(ModManifest, RecordsKeepDeclarationOrderAndValues) {
    std::string text = kHead;
    // The new lines must go in ahead of [[target]], where keys still belong to the package; after
    // that header, name would be refused as a target key. The first # stands inside the quotes and
    // belongs to the value, while the second starts a comment. The second name assignment repeats
    // a key that kHead has already set.
    text.insert(text.find("[[target]]"),
                "description = \"Says \\\"hi\\\" # not a comment\" # a comment\n"
                "name = \"Alpha again\"\n");
    // Several keys are left out so that their defaults show: zeta has no group, and the integer
    // option has neither min nor step. The two option.choice records attach to the option declared
    // just before them, and the later [[option]] header ends that list.
    text += "[[feature]]\nid = \"zeta\"\nname = \"Zeta\"\ndefault_enabled = true\n"
            "exclusive_group = \"look\"\nexclusive_groups = [\"b\" , \"c\"]\n"
            "[[plugin]]\nfeature = \"zeta\"\nid = \"hexloom.diagnostics\"\n"
            "[[feature]]\nid = \"alpha\"\nname = \"A\"\ngroup = \"Looks\"\n"
            "[[option]]\nfeature = \"alpha\"\nid = \"tint\"\nlabel = \"Tint\"\ntype = \"choice\"\n"
            "default = \"red\"\n"
            "[[option.choice]]\nvalue = \"red\"\nlabel = \"Red\"\n"
            "[[option.choice]]\nvalue = \"blue\"\nlabel = \"Blue\\tish\"\n"
            "[[option]]\nfeature = \"alpha\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
            "max = 100\ndefault = +7\n"
            "[[hd_pack]]\nfeature = \"alpha\"\ndirectory = \"hd\"\n"
            "[[plugin]]\nfeature = \"alpha\"\nid = \"hexloom.diagnostics\"\nwhen_option = \"tint\"\n"
            "when_value = \"blue\"\n";
    std::string message;
    const std::optional<ModPackage> pkg = parse_mod_manifest_text(text, &message);
    // Has to be an ASSERT, because everything below dereferences pkg. The same holds for the size
    // checks that come before an element is indexed.
    ASSERT_TRUE(pkg) << message;
    EXPECT_EQ(pkg->name, "Alpha again");  // the last assignment wins
    EXPECT_EQ(pkg->description, "Says \"hi\" # not a comment");
    ASSERT_EQ(pkg->features.size(), 2u);
    const ModFeature& zeta = pkg->features[0];
    EXPECT_EQ(zeta.id, "zeta");
    // The manifest gives zeta no group, so this is the default.
    EXPECT_EQ(zeta.group, "General");
    EXPECT_TRUE(zeta.default_enabled);
    ASSERT_TRUE(zeta.exclusive_group);
    EXPECT_EQ(*zeta.exclusive_group, "look");
    // The single exclusive_group and the list stay separate: "look" is not merged into the list,
    // and the blank before the comma in the manifest leaves no trace in "b".
    EXPECT_EQ(zeta.exclusive_groups, (std::vector<std::string>{"b", "c"}));
    ASSERT_EQ(zeta.plugins.size(), 1u);
    EXPECT_EQ(zeta.plugins[0].id, "hexloom.diagnostics");

    const ModFeature& alpha = pkg->features[1];
    EXPECT_EQ(alpha.group, "Looks");
    // The manifest's plugin first, then the one the HD pack switches on.
    ASSERT_EQ(alpha.plugins.size(), 2u);
    // The manifest declares the HD pack before this plugin, yet the plugin comes first. The order
    // of the list therefore doesn't follow the text when an HD pack adds its own entry.
    EXPECT_EQ(alpha.plugins[0].when_option, "tint");
    EXPECT_EQ(alpha.plugins[0].when_value, "blue");
    EXPECT_EQ(alpha.plugins[1].id, "hexloom.hd-pack");
    // The plugin added for the HD pack carries no condition, so it doesn't depend on the tint
    // option as the one before it does.
    EXPECT_TRUE(alpha.plugins[1].when_option.empty());

    // Options of all features are held in one list on the package, each naming its feature, rather
    // than inside the feature records.
    ASSERT_EQ(pkg->options.size(), 2u);
    EXPECT_EQ(pkg->options[0].type, ModOptionType::Choice);
    ASSERT_EQ(pkg->options[0].choices.size(), 2u);
    // The manifest text holds a backslash followed by t, and the parser turns the pair into one
    // real tab.
    EXPECT_EQ(pkg->options[0].choices[1].label, "Blue\tish");
    // The manifest writes +7, and the sign is gone from the stored text, so the value was parsed
    // and formatted again, not copied.
    EXPECT_EQ(pkg->options[1].default_value, "7");  // integers are held as their decimal text
    EXPECT_EQ(pkg->options[1].min, 0);
    EXPECT_EQ(pkg->options[1].step, 1);
}

// Guards against splitting a list at every comma. That would turn "a,b" into the two valid names a
// and b, and the manifest would wrongly be accepted.
TEST(ModManifest, ExclusiveGroupNamesMustBeIdentifiers) {
    // "a,b" is one string (the comma inside it does not separate), and it is
    // not a valid group name.
    const std::string text = kHead + kFeature + "exclusive_groups = [\"a,b\"]\n";
    EXPECT_EQ(parse_error(text), "manifest has an invalid or duplicate feature");
}

// Covers the entry point that reads from disk, then texts of extreme size or nesting. A failure
// must come back as an empty result with a message, not as a crash or an exception.
TEST(ModManifest, FilesAndHostileInput) {
    TempTree tree;
    std::string message;
    EXPECT_FALSE(parse_mod_manifest(tree.path("missing/manifest.toml"), &message));
    EXPECT_EQ(message, "cannot open manifest: " + tree.path("missing/manifest.toml").string());

    // A directory takes the place of the file. On Linux a directory can be opened for reading and
    // only the read fails, so without a check of its own this could pass for an empty manifest and
    // give a different message.
    tree.mkdir("dir/manifest.toml");
    EXPECT_FALSE(parse_mod_manifest(tree.path("dir/manifest.toml"), &message));
    EXPECT_EQ(message, "cannot open manifest: " + tree.path("dir/manifest.toml").string());

    tree.write("ok/manifest.toml", kHead + kFeature);
    const std::optional<ModPackage> pkg = parse_mod_manifest(tree.path("ok/manifest.toml"), &message);
    ASSERT_TRUE(pkg) << message;
    // The package directory is the one that holds the manifest, without the file name; paths
    // inside the package are resolved from it.
    EXPECT_EQ(pkg->dir, tree.path("ok"));

    // CRLF line ends and a missing final line feed.
    std::string crlf = kHead + kFeature;
    // After each replacement the line feed sits at i + 1, so the search goes on at i + 2. In
    // "a\nb" the match is at 1, the text becomes "a\r\nb" and the next search starts at 3. Without
    // the skip, the same line feed would be found again and the loop would never end.
    for (std::size_t i = 0; (i = crlf.find('\n', i)) != std::string::npos; i += 2) crlf.replace(i, 1, "\r\n");
    // Added with no line feed, so the parser must also accept a last line that simply ends. The
    // feature is the last open section, which is why the value is checked on the feature and not
    // on the package.
    crlf += "description = \"last\"";
    tree.write("crlf/manifest.toml", crlf);
    const std::optional<ModPackage> crlf_pkg = parse_mod_manifest(tree.path("crlf/manifest.toml"), &message);
    ASSERT_TRUE(crlf_pkg) << message;
    // An exact match also proves that no carriage return was left in a value.
    EXPECT_EQ(crlf_pkg->features[0].description, "last");

    // A line far longer than any real one is refused by number, not stored.
    tree.write("huge/manifest.toml", kHead + "description = \"" + std::string(kMaxTextLine + 10, 'x') + "\"\n");
    EXPECT_FALSE(parse_mod_manifest(tree.path("huge/manifest.toml"), &message));
    EXPECT_EQ(message, "invalid manifest line 10");

    // Deeply bracketed values and headers are just invalid text.
    EXPECT_EQ(parse_error(kHead + std::string(5000, '[') + std::string(5000, ']') + "\n"),
              "unsupported manifest section [[" + std::string(4998, '[') + std::string(4998, ']') + "]]");
    EXPECT_EQ(parse_error(kHead + kFeature + "exclusive_groups = " + std::string(5000, '[') + std::string(5000, ']') + "\n"),
              "invalid or unsupported manifest field 'exclusive_groups' on line 14");
    // The explicit length of 11 keeps the zero byte and what follows it; without it the string
    // would end right after the opening quote. The zero byte is accepted inside a value, so the
    // text gets past the field check and fails only because other package fields are absent.
    EXPECT_EQ(parse_error(std::string("name = \"\0\"\n", 11)), "manifest is missing required package fields");
}

// An empty integer means that the text must be refused, which keeps a refusal apart from a valid
// zero.
struct ValueCase {
    const char* text;
    std::optional<std::int64_t> integer;
};

TEST(TomlSubset, IntegerForms) {
    // The lowest 64-bit value is one further from zero than the highest, so parsing the digits as
    // a positive number and then negating would refuse it. A sign without digits is no number, and
    // "12 " shows that this function doesn't trim: blanks have to be removed by its caller.
    const ValueCase cases[] = {
        {"0", 0}, {"+5", 5}, {"-0", 0}, {"-12", -12}, {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", std::nullopt}, {"", std::nullopt},
        {"+", std::nullopt}, {"1.5", std::nullopt}, {"1e3", std::nullopt}, {"0x10", std::nullopt},
        {"12 ", std::nullopt}, {"--1", std::nullopt},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(parse_integer_value(c.text), c.integer) << c.text;
}

TEST(TomlSubset, StringsListsAndQuoting) {
    // In the raw literal each escape is still two characters, as it would be in a manifest; the
    // expected value holds the single decoded characters.
    EXPECT_EQ(parse_string_value(R"("a\"b\\c\nd\re\tf")"), std::string("a\"b\\c\nd\re\tf"));
    EXPECT_EQ(parse_string_value(R"("")"), std::string());
    // One quote is both the first and the last character, so looking at the two ends is not
    // enough: the length has to be checked as well. The line above shows the shortest valid
    // string, whose result is an empty value and not a refusal.
    EXPECT_FALSE(parse_string_value(R"(")"));
    EXPECT_FALSE(parse_string_value(R"("a"")"));
    EXPECT_FALSE(parse_string_value(R"("a\u0041")"));
    EXPECT_FALSE(parse_string_value("abc"));

    using List = std::vector<std::string>;
    EXPECT_EQ(parse_string_list_value("[]"), List{});
    // Commas and brackets inside quotes are content. The last item also holds an escaped quote, so
    // a scanner that took it for the end of the string would see the bracket after it as the end
    // of the list.
    EXPECT_EQ(parse_string_list_value(R"([ "a" ,"b,c","d\"]" ])"), (List{"a", "b,c", "d\"]"}));
    // A trailing comma is refused, although full TOML allows it in arrays.
    EXPECT_FALSE(parse_string_list_value(R"(["a",])"));
    EXPECT_FALSE(parse_string_list_value(R"(["a" "b"])"));
    EXPECT_FALSE(parse_string_list_value(R"([a])"));
    EXPECT_FALSE(parse_string_list_value(R"(["a"]])"));
    // The string never closes and so swallows the bracket, leaving the list without an end.
    EXPECT_FALSE(parse_string_list_value(R"(["a])"));

    // What the state-file writer quotes reads back unchanged, whatever the bytes.
    std::string all;
    // The counter is an int because an unsigned char can't reach 256, and the loop would not end.
    // The result holds every byte value once, including zero, line feed, quote and backslash.
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
    EXPECT_EQ(parse_string_value(quote_string(all)), all);
    EXPECT_EQ(quote_string("C:\\roms\\\"x\"\t"), R"("C:\\roms\\\"x\"\t")");

    // Only the comment goes; the blank before it stays, so trimming is a separate step.
    EXPECT_EQ(strip_comment(R"(a = "x # y" # z)"), R"(a = "x # y" )");
    // The escaped quote must not end the string. If it did, the first # would count as outside the
    // quotes and the value would be cut in the middle.
    EXPECT_EQ(strip_comment(R"(a = "x \" # y" # z)"), R"(a = "x \" # y" )");
    EXPECT_EQ(strip_comment("# all"), "");
}

// Identifiers allow lowercase letters, digits and inner separators. Path rules are judged on the
// text alone: no directory is created here, and none of the paths has to exist.
TEST(TomlSubset, IdentifierAndPathRules) {
    EXPECT_TRUE(is_mod_identifier("hexloom.hd-pack"));
    EXPECT_TRUE(is_mod_identifier("a_b-9"));
    EXPECT_FALSE(is_mod_identifier(""));
    EXPECT_FALSE(is_mod_identifier(".a"));
    EXPECT_FALSE(is_mod_identifier("a."));
    EXPECT_FALSE(is_mod_identifier("a b"));
    EXPECT_FALSE(is_mod_identifier("Ab"));

    // Segments are compared whole, so "..a" and "b." are ordinary names while "." and ".." are
    // refused anywhere, even where "a/../b" would stay inside the package. An empty segment as in
    // "a//b" is accepted. Colon and backslash are refused because they form drive names and
    // separators on Windows.
    const std::pair<const char*, bool> paths[] = {
        {"hd/pack", true},   {"a/./b", false}, {"a/../b", false}, {"..", false},   {".", false},
        {"/abs", false},     {"c:x", false},   {"a\\b", false},   {"", false},     {"a//b", true},
        {"..a/b.", true},    {"a/..", false},
    };
    for (const auto& [p, ok] : paths) EXPECT_EQ(is_relative_asset_path(p), ok) << p;
}

}  // namespace
