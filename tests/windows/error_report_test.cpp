// The text the start-up failure box shows for what the program wrote to its
// error stream (app/error_report.h).
#include <gtest/gtest.h>

#include <string>

#include "app/error_report.h"

namespace {

TEST(ErrorReportBoxText, ShowsTheEndOfTheTextFromALineStart) {
    struct Case {
        const char* what;
        std::string kept;
        size_t max;
        std::string shown;
    };
    const std::string usage = "usage: dusk-abbey <rom.nes>\n       [--scale N]\n";
    std::string long_line(100, 'x');
    long_line += "END\n";
    const Case cases[] = {
        {"nothing written", "", 64, "The game stopped with exit code 2."},
        {"only blank lines", "\r\n\n", 64, "The game stopped with exit code 2."},
        {"short text whole", usage, 64, usage},
        {"exactly the limit", usage, usage.size(), usage},
        // The refusal comes last; earlier warnings give way, whole lines only.
        {"warnings before the refusal", "[cyc mods] one\n[cyc mods] two\ncannot create cartridge save path\n", 40,
         "cannot create cartridge save path\n"},
        {"cut falls right after a line end", "abc\ndefgh\n", 6, "defgh\n"},
        // One line longer than the box: its end rather than nothing.
        {"one long line", long_line, 10, "xxxxxxEND\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_report_box_text(c.kept, 2, c.max), c.shown) << c.what;
}

}  // namespace
