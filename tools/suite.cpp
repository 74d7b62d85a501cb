// Conformance rows: parsing suite.tsv and judging each report protocol.
#include "tools/suite.h"

#include <algorithm>
#include <cstdio>

#include "machine/machine.h"
#include "run/frame_loop.h"
#include "tools/headless_run.h"
#include "tools/test_result.h"

namespace {

// Turns rows of the conformance list into verdicts on test programs. The text goes through
// parse_suite_tsv to rows, plan_row turns a row's protocol string and notes into a RowPlan, and
// run_row picks the runner for the plan's kind. A runner starts the image, then for each frame
// looks up the pads, runs the frame and inspects memory or the screen. It stops at a verdict or
// when its frame budget is used up. The runners work on the one global machine, so rows have to
// run one after another.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    while (true) {
        const size_t p = s.find(sep);
        out.push_back(s.substr(0, p));
        if (p == std::string_view::npos) break;
        s.remove_prefix(p + 1);
    }
    return out;
}

std::string hex8(u32 v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string hex2(u8 v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", v);
    return b;
}

// Frames the result must stay unchanged before it counts (text still being
// printed is not a result yet).
constexpr u32 kSettleFrames = 2;

// Feeds the four bytes at $6000 to watch_status6000 after each frame and obeys its answer. A reset
// does not restart the frame count, so max_frames covers the time before and after all resets
// together.
Verdict run_status6000(const RowPlan& plan, const std::vector<u8>& image) {
    std::string error;
    if (!headless_start(image, true, &error)) return {false, 0, error};
    InputScript input{{}, plan.presses};
    Status6000Watch watch{};
    for (u32 frame = 0; frame < plan.max_frames; ++frame) {
        u8 p1, p2;
        input_pads_for_frame(input, frame, &p1, &p2);
        cyc_run_frame_with_pads(p1, p2);
        u8 status, sig[3];
        // While the bytes cannot be read the watch is left as it was, so a pending reset or a seen
        // running state survives the gap.
        if (!peek_status6000(&status, sig)) continue;
        // The watch counts frames already run, so frame 0 is reported to it as 1.
        const Watch6000Action act = watch_status6000(&watch, frame + 1, status, sig);
        if (act == Watch6000Action::PressReset) machine_soft_reset();
        if (act == Watch6000Action::Finished) {
            std::string detail = "result " + std::to_string(status) + " after " + std::to_string(frame + 1) +
                                 " frames";
            if (watch.resets) detail += " and " + std::to_string(watch.resets) + " reset(s)";
            const std::string text = peek_text6000();
            if (!text.empty()) {
                std::string flat = text;
                // Verdict::detail is one line, so the program's line breaks become spaces.
                std::replace(flat.begin(), flat.end(), '\n', ' ');
                detail += ": " + flat;
            }
            return {status == 0, frame + 1, detail};
        }
    }
    // Reads the bytes once more after the timeout, so that the message can tell unreadable memory,
    // a missing signature and a program still at some status apart.
    u8 status = 0, sig[3] = {};
    const bool visible = peek_status6000(&status, sig);
    std::string detail = "no result after " + std::to_string(plan.max_frames) + " frames";
    if (!visible)
        detail += " (no work RAM at $6000)";
    else if (decode_status6000(status, sig) == Status6000::Absent)
        detail += " (no DE B0 61 signature at $6001)";
    else
        detail += " ($6000 = $" + hex2(status) + ")";
    const std::string screen = screen_summary(machine_screen_text());
    if (!screen.empty()) detail += "; screen: " + screen;
    return {false, plan.max_frames, detail};
}

Verdict run_zero_page(const RowPlan& plan, const std::vector<u8>& image) {
    std::string error;
    if (!headless_start(image, false, &error)) return {false, 0, error};
    InputScript input{{}, plan.presses};
    u32 stopped_frames = 0;
    for (u32 frame = 0; frame < plan.max_frames; ++frame) {
        u8 p1, p2;
        input_pads_for_frame(input, frame, &p1, &p2);
        cyc_run_frame_with_pads(p1, p2);
        // Counts consecutive frames that end in the final loop. One frame that ends elsewhere sets
        // the count back to 0.
        stopped_frames = machine_in_final_loop() ? stopped_frames + 1 : 0;
        // With kSettleFrames at 2, a program found stopped after frames 9 and 10 is judged after
        // frame 10.
        if (stopped_frames >= kSettleFrames) {
            const u8 v = g_machine.bus.ram[plan.zp_addr];
            std::string detail =
                "$" + hex2(static_cast<u8>(plan.zp_addr)) + " = " + std::to_string(v) + " when the program stopped after " +
                std::to_string(frame + 1) + " frames";
            if (v != 1) {
                const std::string screen = screen_summary(machine_screen_text());
                if (!screen.empty()) detail += "; screen: " + screen;
            }
            return {v == 1, frame + 1, detail};
        }
    }
    std::string detail = "the program did not stop within " + std::to_string(plan.max_frames) + " frames ($" +
                         hex2(static_cast<u8>(plan.zp_addr)) + " = " +
                         std::to_string(g_machine.bus.ram[plan.zp_addr]) + ")";
    const std::string screen = screen_summary(machine_screen_text());
    if (!screen.empty()) detail += "; screen: " + screen;
    return {false, plan.max_frames, detail};
}

// Lines the test programs print when something went wrong.
bool screen_shows_failure(const std::vector<std::string>& rows) {
    // The search is case-sensitive: "Failed" and "FAIL" match, a lower-case "failed" does not.
    static const char* const kMarkers[] = {"Failed", "FAIL", "Internal error", "UNKNOWN ERROR", "TIMING WRONG"};
    for (const std::string& r : rows) {
        for (const char* m : kMarkers)
            if (r.find(m) != std::string::npos) return true;
        // "Error 3", "Errors: 2" (a count of 0 would not be an error).
        for (size_t p = r.find("Error"); p != std::string::npos; p = r.find("Error", p + 1)) {
            // Steps over "Error", an optional "s", an optional colon and spaces to the number. In
            // "Errors: 2" q goes 5, 6, 7, 8 and finds '2', a failure; "Errors: 0" stops at '0' and
            // is none.
            size_t q = p + 5;
            if (q < r.size() && r[q] == 's') ++q;
            if (q < r.size() && r[q] == ':') ++q;
            while (q < r.size() && r[q] == ' ') ++q;
            if (q < r.size() && r[q] >= '1' && r[q] <= '9') return true;
        }
    }
    return false;
}

// Judges both screen protocols. The counter "same" means frames with a message present for
// ScreenText, and repeats of an unchanged CRC list for ScreenCrc; the kind is fixed for a run, so
// the two uses never mix.
Verdict run_screen(const RowPlan& plan, const std::vector<u8>& image) {
    std::string error;
    if (!headless_start(image, false, &error)) return {false, 0, error};
    InputScript input{{}, plan.presses};
    std::vector<u32> last_crcs;
    u32 same = 0;
    for (u32 frame = 0; frame < plan.max_frames; ++frame) {
        u8 p1, p2;
        input_pads_for_frame(input, frame, &p1, &p2);
        cyc_run_frame_with_pads(p1, p2);
        const std::vector<std::string> rows = machine_screen_text();
        if (plan.kind == ReportKind::ScreenText) {
            const bool failed = screen_shows_failure(rows);
            if (screen_has(rows, plan.text) || failed) {
                // Let the rest of the message reach the screen before judging.
                if (++same < kSettleFrames) continue;
                // A failure marker outweighs the expected text, so a screen that shows both fails.
                // The rows are those of the current frame, not of the frame where the message
                // first appeared.
                const bool pass = !failed && screen_has(rows, plan.text);
                return {pass, frame + 1,
                        std::string(pass ? "\"" + plan.text + "\" on screen" : "failure on screen") + " after " +
                            std::to_string(frame + 1) + " frames: " + screen_summary(rows)};
            }
            // Neither text is on screen in this frame, so the settling starts over.
            same = 0;
        } else {
            std::vector<u32> crcs = screen_hex8(rows);
            // The first sight of a list only stores it. With kSettleFrames at 2, a list that
            // appears in frame 50 counts 1 in frame 51 and 2 in frame 52, where it is judged. An
            // empty list never counts.
            if (!crcs.empty() && crcs == last_crcs) {
                if (++same >= kSettleFrames) {
                    // One matching number is enough, even if the program prints others beside it.
                    const bool pass = std::any_of(crcs.begin(), crcs.end(), [&](u32 c) {
                        return std::find(plan.crcs.begin(), plan.crcs.end(), c) != plan.crcs.end();
                    });
                    std::string shown;
                    for (u32 c : crcs) shown += (shown.empty() ? "" : ",") + hex8(c);
                    return {pass, frame + 1,
                            "CRC " + shown + (pass ? " is" : " is not") + " one of the expected values after " +
                                std::to_string(frame + 1) + " frames: " + screen_summary(rows)};
                }
            } else {
                same = 0;
            }
            // Must come after the comparison and the message, because the move empties crcs.
            last_crcs = std::move(crcs);
        }
    }
    return {false, plan.max_frames,
            "no verdict on screen after " + std::to_string(plan.max_frames) +
                " frames: " + screen_summary(machine_screen_text())};
}

// nestest's menu: START on "Run all tests" runs the page of official
// opcodes; SELECT turns to the page of unofficial ones. After a page has run,
// $00 holds 0 when every test passed and $D8 the last error code.
Verdict run_nestest_menu(const std::vector<u8>& image) {
    struct Run {
        const char* page;
        std::vector<PressEvent> presses;
        // Number of frames to run before the two result bytes are read; no earlier end is looked
        // for.
        u32 read_at;
    };
    // The second run repeats the START of the first, turns the page with SELECT in frames 200 to
    // 203 and presses START again in frames 260 to 263.
    const Run runs[] = {
        {"official", {{60, kPadStart, 4}}, 180},
        {"unofficial", {{60, kPadStart, 4}, {200, kPadSelect, 4}, {260, kPadStart, 4}}, 400},
    };
    std::string detail;
    bool pass = true;
    u32 frames = 0;
    for (const Run& run : runs) {
        std::string error;
        // Each run starts the image again, and its press frames count from that start.
        if (!headless_start(image, false, &error)) return {false, 0, error};
        InputScript input{{}, run.presses};
        for (u32 frame = 0; frame < run.read_at; ++frame) {
            u8 p1, p2;
            input_pads_for_frame(input, frame, &p1, &p2);
            cyc_run_frame_with_pads(p1, p2);
        }
        // Holds the length of the latest run, so a full pass reports 400 and not the sum of 580.
        frames = run.read_at;
        const u8 ok = g_machine.bus.ram[0x00];
        const u8 code = g_machine.bus.ram[0xD8];
        if (!detail.empty()) detail += "; ";
        detail += std::string(run.page) + " page: $00 = $" + hex2(ok) + ", $D8 = $" + hex2(code);
        // $00 alone decides; the code at $D8 is just shown. A failed page does not stop the loop,
        // so the detail covers both pages.
        if (ok != 0) pass = false;
    }
    return {pass, frames, detail};
}

}  // namespace

bool parse_suite_tsv(std::string_view text, std::vector<SuiteRow>* out, std::string* error) {
    // Rows collect here and reach *out at the end, so a bad line leaves the caller's list
    // untouched.
    std::vector<SuiteRow> rows;
    const std::vector<std::string_view> lines = split(text, '\n');
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Accepts files with CRLF line ends; otherwise the '\r' would stick to the last field.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string_view> f = split(line, '\t');
        if (f.size() >= 1 && f[0] == "path") continue;  // header
        // Skipped blank and comment lines still count, so the number is the one an editor shows.
        const std::string where = "suite line " + std::to_string(i + 1) + ": ";
        // Four fields are required; the notes may be absent and then stay empty.
        if (f.size() < 4) {
            *error = where + "expected path, protocol, max_frames, reset_needed, notes";
            return false;
        }
        SuiteRow r;
        r.path = std::string(f[0]);
        r.protocol = std::string(f[1]);
        // Zero is refused because the runners would give up without running a frame.
        if (!parse_u32(f[2], &r.max_frames) || r.max_frames == 0) {
            *error = where + "bad max_frames \"" + std::string(f[2]) + "\"";
            return false;
        }
        if (f[3] != "yes" && f[3] != "no") {
            *error = where + "reset_needed must be yes or no";
            return false;
        }
        r.reset_needed = f[3] == "yes";
        if (f.size() >= 5) r.notes = std::string(f[4]);
        rows.push_back(std::move(r));
    }
    *out = std::move(rows);
    return true;
}

bool plan_row(const SuiteRow& row, RowPlan* out, std::string* error) {
    RowPlan p{};
    p.max_frames = row.max_frames;
    const std::string& proto = row.protocol;
    auto starts = [&](const char* prefix) { return proto.rfind(prefix, 0) == 0; };
    if (proto == "blargg6000") {
        p.kind = ReportKind::Status6000;
    } else if (starts("zp:")) {
        p.kind = ReportKind::ZeroPage;
        unsigned long v = 0;
        size_t used = 0;
        try {
            // Base 0 takes "0xF0" as well as "240". Text without a number or out of range throws,
            // and used = 0 then marks the failure.
            v = std::stoul(proto.substr(3), &used, 0);
        } catch (...) {
            used = 0;
        }
        // The 3 is the length of "zp:". For "zp:0xF0" used is 4 and 3 + 4 equals the size of 7;
        // trailing characters make the size larger and are refused.
        if (used == 0 || 3 + used != proto.size() || v > 0xFF) {
            *error = "bad zero-page address in \"" + proto + "\"";
            return false;
        }
        p.zp_addr = static_cast<u16>(v);
    } else if (starts("other:screen-text ")) {
        p.kind = ReportKind::ScreenText;
        // 18 is the length of the prefix with its space. The rest is taken as it stands, inner and
        // trailing spaces included.
        p.text = proto.substr(18);
    } else if (starts("other:screen-crc ")) {
        p.kind = ReportKind::ScreenCrc;
        for (std::string_view c : split(std::string_view(proto).substr(17), ',')) {
            // Exactly 8 hex digits always fit a u32 and keep the stoul below from throwing. A
            // trailing comma yields an empty piece, which is refused here.
            if (c.size() != 8 || c.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                *error = "bad CRC \"" + std::string(c) + "\" in \"" + proto + "\"";
                return false;
            }
            p.crcs.push_back(static_cast<u32>(std::stoul(std::string(c), nullptr, 16)));
        }
    } else if (proto == "other:nestest-menu") {
        p.kind = ReportKind::NestestMenu;
    } else {
        *error = "unknown protocol \"" + proto + "\"";
        return false;
    }
    // Scripted input in the notes: "input=60:A:10,120:B:10".
    if (const size_t at = row.notes.find("input="); at != std::string::npos) {
        std::string_view list = std::string_view(row.notes).substr(at + 6);
        // The list ends at the first semicolon, space or tab, so "input=60:A:10; slow" gives
        // "60:A:10". Without one of them it runs to the end of the notes.
        list = list.substr(0, list.find_first_of("; \t"));
        if (!parse_press_list(list, &p.presses, error)) return false;
    }
    *out = std::move(p);
    return true;
}

// Expects a plan filled by plan_row. The NestestMenu runner takes just the image: its presses and
// frame counts are fixed, so the plan's max_frames and presses have no effect there.
Verdict run_row(const RowPlan& plan, const std::vector<u8>& image) {
    switch (plan.kind) {
        case ReportKind::Status6000:
            return run_status6000(plan, image);
        case ReportKind::ZeroPage:
            return run_zero_page(plan, image);
        case ReportKind::ScreenText:
        case ReportKind::ScreenCrc:
            return run_screen(plan, image);
        case ReportKind::NestestMenu:
            return run_nestest_menu(image);
    }
    return {false, 0, "unknown protocol"};
}
