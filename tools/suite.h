// The conformance suite: rows of the test-ROM collection's suite.tsv, how
// each row's program reports, and running a row to a verdict.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/input_script.h"

struct SuiteRow {
    std::string path;      // relative to the collection folder
    std::string protocol;  // "blargg6000", "zp:0xF0", "other:screen-text TEXT", ...
    u32 max_frames;
    bool reset_needed;
    std::string notes;
};

// suite.tsv lists a few hundred rows; beyond this it is not the list.
constexpr size_t kMaxSuiteFileSize = size_t{16} << 20;

// Tab-separated, a header line first ("path protocol max_frames reset_needed notes").
bool parse_suite_tsv(std::string_view text, std::vector<SuiteRow>* out, std::string* error);

enum class ReportKind {
    Status6000,   // $6000 protocol
    ZeroPage,     // result byte in zero page, 1 = passed, final once the program stops
    ScreenText,   // expected text on screen
    ScreenCrc,    // one of the listed CRCs printed on screen
    NestestMenu,  // nestest driven through its menu
};

struct RowPlan {
    ReportKind kind;
    u32 max_frames;
    u16 zp_addr;                      // ZeroPage
    std::string text;                 // ScreenText
    std::vector<u32> crcs;            // ScreenCrc
    std::vector<PressEvent> presses;  // from "input=..." in the notes
};

// Decides how a row is judged; false with a reason for a protocol this
// driver does not know.
bool plan_row(const SuiteRow& row, RowPlan* out, std::string* error);

struct Verdict {
    bool passed;
    u32 frames;          // frames run (the last run for several runs)
    std::string detail;  // one line: the result and what the program showed
};

// Runs the image as the plan says. A refused image fails with the reason.
Verdict run_row(const RowPlan& plan, const std::vector<u8>& image);
