// cyc-conformance: runs one row of the test-ROM collection's suite.tsv and
// judges it by the row's report protocol. One CTest test per row calls it.
//
// Exit codes: 0 passed, 1 failed (or a known failure that now passes),
// 77 skipped (collection or ROM absent, or a known failure that still fails).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/headless_run.h"
#include "tools/suite.h"

namespace {

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitSkip = 77;

int usage() {
    std::fputs(
        "usage: cyc-conformance --testroms DIR [--known STATUS REASON] ROW\n"
        "  ROW is a path column value of DIR/suite.tsv. With --known the row is listed\n"
        "  in the known-failures file: a failure is reported and skipped, a pass is an\n"
        "  error so that the entry gets removed.\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, row_path, known_status, known_reason;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--testroms") == 0 && i + 1 < argc) {
            root = argv[++i];
        } else if (std::strcmp(argv[i], "--known") == 0 && i + 2 < argc) {
            known_status = argv[++i];
            known_reason = argv[++i];
        } else if (argv[i][0] != '-' && row_path.empty()) {
            row_path = argv[i];
        } else {
            return usage();
        }
    }
    if (root.empty() || row_path.empty()) return usage();

    std::vector<u8> tsv;
    std::string error;
    if (!read_file_bytes(root + "/suite.tsv", &tsv, &error)) {
        std::printf("SKIP: test-ROM collection absent (%s); set CYC_TESTROMS\n", error.c_str());
        return kExitSkip;
    }
    std::vector<SuiteRow> rows;
    if (!parse_suite_tsv(std::string(tsv.begin(), tsv.end()), &rows, &error)) {
        std::printf("FAIL: %s/suite.tsv: %s\n", root.c_str(), error.c_str());
        return kExitFail;
    }
    const SuiteRow* row = nullptr;
    for (const SuiteRow& r : rows)
        if (r.path == row_path) row = &r;
    if (!row) {
        std::printf("FAIL: no row \"%s\" in %s/suite.tsv\n", row_path.c_str(), root.c_str());
        return kExitFail;
    }
    RowPlan plan;
    if (!plan_row(*row, &plan, &error)) {
        std::printf("FAIL: %s: %s\n", row_path.c_str(), error.c_str());
        return kExitFail;
    }
    std::vector<u8> image;
    if (!read_file_bytes(root + "/" + row_path, &image, &error)) {
        std::printf("SKIP: ROM absent: %s\n", error.c_str());
        return kExitSkip;
    }

    std::printf("%s: %s, up to %u frames\n", row_path.c_str(), row->protocol.c_str(), row->max_frames);
    const Verdict v = run_row(plan, image);
    std::printf("%s: %s\n", v.passed ? "PASS" : "FAIL", v.detail.c_str());
    if (known_status.empty()) return v.passed ? kExitPass : kExitFail;
    if (v.passed) {
        std::printf("this row is listed in tests/known_failures.tsv (%s: %s) but passes now: remove it there\n",
                    known_status.c_str(), known_reason.c_str());
        return kExitFail;
    }
    std::printf("KNOWN FAILURE (%s): %s\n", known_status.c_str(), known_reason.c_str());
    return kExitSkip;
}
