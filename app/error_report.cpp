#include "app/error_report.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/file_io.h"
#include "host/host.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#if defined(_WIN32)
namespace {

// The box shows the end of what was written: a refusal's message comes last,
// after any warnings of the start-up before it.
constexpr size_t kMaxShownText = 4096;
// What the drain keeps at most; older text is dropped in halves.
constexpr size_t kMaxKeptText = 64 * 1024;
constexpr const char* kBoxTitle = "Dusk Abbey";

// The process started without an error stream (from Explorer, a shortcut, a
// file dropped on the program): a failure must reach the player as a box.
bool g_no_stream = false;

// The error stream goes into a pipe that a thread drains into memory. A
// pipe, not a file: nothing depends on a writable folder, and a run that
// lasts for hours never fills it, as the thread keeps reading.
HANDLE g_pipe_read = nullptr;
HANDLE g_drain_thread = nullptr;
std::mutex g_kept_lock;
std::string g_kept;

DWORD WINAPI drain_error_stream(void*) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(g_pipe_read, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        const std::lock_guard<std::mutex> hold(g_kept_lock);
        g_kept.append(buffer, n);
        if (g_kept.size() > kMaxKeptText) g_kept.erase(0, g_kept.size() - kMaxKeptText / 2);
    }
    return 0;
}

// Points the C runtime's descriptor 2 and the stderr stream at the pipe.
// The runtime's reopen cannot be used: a GUI process without standard
// handles gets a stderr stream whose descriptor is -2 (no console), and
// wine's msvcrt refuses to reopen such a stream. Duplicating onto
// descriptor 2 works for every descriptor; the stream is then given that
// descriptor, which msvcrt's public FILE record holds.
bool redirect_error_stream(HANDLE pipe_write) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(pipe_write), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(pipe_write);
        return false;
    }
    const bool ok = _dup2(fd, 2) == 0;
    _close(fd);
    if (!ok) return false;
#if defined(_UCRT)
#error "the error stream's redirection relies on msvcrt's FILE record (the build's C runtime)"
#else
    stderr->_file = 2;
#endif
    setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void write_box_file(const char* path, const std::string& text) {
    const std::string content = std::string(kBoxTitle) + "\n" + text;
    FileError error;
    if (!replace_file_atomically(path, reinterpret_cast<const u8*>(content.data()), content.size(), &error))
        std::fprintf(stderr, "cannot write %s\n", path);
}

}  // namespace
#endif

std::string error_report_box_text(const std::string& kept, int exit_code, size_t max_bytes) {
    if (kept.find_first_not_of(" \r\n\t") == std::string::npos)
        return "The game stopped with exit code " + std::to_string(exit_code) + ".";
    if (kept.size() <= max_bytes) return kept;
    size_t start = kept.size() - max_bytes;
    // Whole lines only; a single line longer than the box keeps its tail.
    const size_t line = kept.find('\n', start - 1);
    if (line != std::string::npos && line + 1 < kept.size()) start = line + 1;
    return kept.substr(start);
}

void error_report_begin() {
#if defined(_WIN32)
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN) return;
    g_no_stream = true;
    HANDLE pipe_write = nullptr;
    if (!CreatePipe(&g_pipe_read, &pipe_write, nullptr, 64 * 1024)) {
        g_pipe_read = nullptr;
        return;
    }
    if (!redirect_error_stream(pipe_write)) {
        CloseHandle(g_pipe_read);
        g_pipe_read = nullptr;
        return;
    }
    g_drain_thread = CreateThread(nullptr, 0, drain_error_stream, nullptr, 0, nullptr);
#endif
}

void error_report_end(int exit_code) {
#if defined(_WIN32)
    if (!g_no_stream) return;
    g_no_stream = false;
    if (g_pipe_read) {
        std::fflush(stderr);
        // Closing the last write end ends the drain once it has read
        // everything. The wait is bounded: a child process that inherited
        // the descriptor would keep the pipe open.
        _close(2);
        if (g_drain_thread) {
            WaitForSingleObject(g_drain_thread, 2000);
            CloseHandle(g_drain_thread);
        }
    }
    std::string kept;
    {
        const std::lock_guard<std::mutex> hold(g_kept_lock);
        kept = g_kept;
    }
    if (exit_code == 0 || error_box_shown()) return;
    const std::string text = error_report_box_text(kept, exit_code, kMaxShownText);
    if (const char* box_file = std::getenv("DUSK_ABBEY_BOX_FILE"); box_file && *box_file) {
        write_box_file(box_file, text);
        return;
    }
    show_error(kBoxTitle, text.c_str());
#else
    (void)exit_code;
#endif
}
