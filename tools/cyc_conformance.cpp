// cyc-conformance: runs one row of the test-ROM collection's suite.tsv and
// judges it by the row's report protocol. One CTest test per row calls it.
//
// Exit codes: 0 passed, 1 failed (or a known failure that now passes),
// 77 skipped (collection or ROM absent, or a known failure that still fails).
#include <signal.h>
#if defined(_WIN32)
#include <io.h>

#include <chrono>
#include <thread>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run/frame_loop.h"
#include "run/image_file.h"
#include "tools/headless_run.h"
#include "tools/suite.h"

namespace {

constexpr int kExitPass = 0;
constexpr int kExitFail = 1;
constexpr int kExitSkip = 77;

int usage() {
    std::fputs(
        "usage: cyc-conformance --testroms DIR [--known STATUS REASON] [--time-limit SECONDS] ROW\n"
        "  ROW is a path column value of DIR/suite.tsv. With --known the row is listed\n"
        "  in the known-failures file: a failure is reported and skipped, a pass is an\n"
        "  error so that the entry gets removed. --time-limit ends a run that hangs\n"
        "  (for example inside one frame) as a failure.\n",
        stderr);
    return 2;
}

// The watchdog: a run that hangs inside a frame never returns to the driver,
// so the alarm reports it (with async-signal-safe calls only) and ends the
// process as a failure, or as a skip for a known failure.
int g_hang_exit = kExitFail;

void put_number(char* buf, size_t* at, u32 v) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) buf[(*at)++] = digits[--n];
}

void on_alarm(int) {
    char msg[160];
    size_t at = 0;
    const char* a = "FAIL: time limit reached (a hang, or far too slow) while running frame ";
    for (const char* p = a; *p; ++p) msg[at++] = *p;
    put_number(msg, &at, g_frame_counter);
    msg[at++] = '\n';
    if (g_hang_exit == kExitSkip) {
        const char* k = "KNOWN FAILURE: see tests/known_failures.tsv\n";
        for (const char* p = k; *p; ++p) msg[at++] = *p;
    }
#if defined(_WIN32)
    _write(1, msg, static_cast<unsigned>(at));
#else
    ssize_t ignored = write(STDOUT_FILENO, msg, at);
    (void)ignored;
#endif
    _exit(g_hang_exit);
}

// Windows has no alarm signal: a watchdog thread sleeps out the limit
// instead and ends the process the same way.
void start_watchdog(u32 seconds) {
#if defined(_WIN32)
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        on_alarm(0);
    }).detach();
#else
    signal(SIGALRM, on_alarm);
    alarm(seconds);
#endif
}

void stop_watchdog() {
#if !defined(_WIN32)
    alarm(0);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    std::string root, row_path, known_status, known_reason;
    u32 time_limit = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--testroms") == 0 && i + 1 < argc) {
            root = argv[++i];
        } else if (std::strcmp(argv[i], "--time-limit") == 0 && i + 1 < argc) {
            if (!parse_u32(argv[++i], &time_limit)) return usage();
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
    if (!read_file_bytes(root + "/suite.tsv", kMaxSuiteFileSize, &tsv, &error)) {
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
    if (!read_file_bytes(root + "/" + row_path, kMaxImageFileSize, &image, &error)) {
        std::printf("SKIP: ROM absent: %s\n", error.c_str());
        return kExitSkip;
    }

    std::printf("%s: %s, up to %u frames\n", row_path.c_str(), row->protocol.c_str(), row->max_frames);
    if (!known_status.empty()) std::printf("listed as a known failure (%s): %s\n", known_status.c_str(), known_reason.c_str());
    std::fflush(stdout);
    if (time_limit) {
        g_hang_exit = known_status.empty() ? kExitFail : kExitSkip;
        start_watchdog(time_limit);
    }
    const Verdict v = run_row(plan, image);
    stop_watchdog();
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
