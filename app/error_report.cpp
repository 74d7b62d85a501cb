#include "app/error_report.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/platform.h"
#include "host/host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// A message box shows the start of the kept text; more is never read.
constexpr size_t kMaxKeptText = size_t{1} << 20;
constexpr size_t kMaxShownText = 4096;

std::string g_kept_path;

}  // namespace

void error_report_begin() {
#if defined(_WIN32)
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN) return;
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) return;
    const std::wstring path =
        std::wstring(dir, n) + L"dusk-abbey-" + std::to_wstring(platform::process_id()) + L".log";
    if (!_wfreopen(path.c_str(), L"w+", stderr)) return;
    setvbuf(stderr, nullptr, _IONBF, 0);
    g_kept_path = platform::utf8_of_path(path);
#endif
}

void error_report_end(int exit_code) {
    if (g_kept_path.empty()) return;
    std::fflush(stderr);
    std::vector<u8> bytes;
    std::string text;
    if (read_whole_file(g_kept_path, kMaxKeptText, &bytes))
        text.assign(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), kMaxShownText)));
    std::fclose(stderr);
    platform::remove_file(g_kept_path);
    g_kept_path.clear();
    if (exit_code == 0 || error_box_shown()) return;
    if (text.empty()) text = "The game ended at start-up with exit code " + std::to_string(exit_code) + ".";
    show_error("Dusk Abbey", text.c_str());
}
