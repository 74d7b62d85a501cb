/*
 * Reports whether Shift is held and shows a system file dialog, with one set of bodies for Windows
 * and one for other systems. Outside Windows, open_file_dialog asks the portal first and then
 * tries each dialog program through run_dialog_program, which passes the exit state and both
 * captured outputs to dialog_outcome. Unavailable is the one result that moves on to the next
 * candidate, so a player's cancel ends the search. The path argument is written only together with
 * Chosen, and nothing is kept between calls.
 */
#include "shell/launcher/launcher_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#include <commdlg.h>
#else
#include <dlfcn.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/launcher/portal_chooser.h"

extern char** environ;
#endif

namespace launcher_platform {

std::vector<std::string> zenity_arguments(const char* title, const char* filter_name, const char* pattern) {
    // Each element reaches zenity as one argument, so spaces need no quoting: "Saves" and "*.sav"
    // give "--file-filter=Saves | *.sav".
    return {"zenity", "--file-selection", std::string("--title=") + title,
            std::string("--file-filter=") + filter_name + " | " + pattern};
}

std::vector<std::string> kdialog_arguments(const char* title, const char* filter_name, const char* pattern) {
    // kdialog wants the pattern before the name, as in "*.sav|Saves"; the "." is the directory the
    // dialog starts in.
    return {"kdialog", "--title", title, "--getopenfilename", ".", std::string(pattern) + "|" + filter_name};
}

DialogRun dialog_outcome(bool exited, int exit_code, const std::string& out, const std::string& err,
                         std::string* path) {
    if (!exited || exit_code == 126 || exit_code == 127) return DialogRun::Unavailable;
    // The error output is searched only after a non-zero exit, so a toolkit warning printed beside
    // a chosen path does no harm.
    if (exit_code != 0) {
        // GTK's and Qt's words when no display can be reached.
        for (const char* sign : {"cannot open display", "could not connect to display", "failed to start"})
            if (err.find(sign) != std::string::npos) return DialogRun::Unavailable;
        return DialogRun::Cancelled;
    }
    std::string text = out;
    // Cuts at the first line break of either kind, so "/a/b.sav\n" gives "/a/b.sav", and output
    // that starts with a line break counts as empty.
    const size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) text.resize(end);
    if (text.empty()) return DialogRun::Cancelled;
    *path = text;
    return DialogRun::Chosen;
}

#if defined(_WIN32)

// The top bit means the key is down now; masking drops the low bit, which tells of earlier
// presses.
bool shift_held() { return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; }

DialogRun run_dialog_program(const std::vector<std::string>&, std::string*) { return DialogRun::Unavailable; }

namespace {

std::wstring widen(const std::string& text) {
    // Returns early because MultiByteToWideChar treats a length of zero as an error.
    if (text.empty()) return {};
    // The first call only measures. With an explicit length no terminator is counted or written,
    // so n is exactly the string's size.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace

DialogRun open_file_dialog(const char* title, const char* filter_name, const char* pattern, std::string* path) {
    // The filter is "name\0pattern\0\0".
    std::wstring filter = widen(filter_name);
    // The zeros are pushed one at a time, since appending them as a literal would stop at the
    // first one.
    filter.push_back(L'\0');
    filter += widen(pattern);
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    const std::wstring wide_title = widen(title);
    // A zero first character means the dialog opens with no file name filled in; the chosen path
    // comes back in this same buffer.
    wchar_t file[32768] = {0};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = filter.c_str();
    ofn.lpstrFile = file;
    ofn.nMaxFile = static_cast<DWORD>(sizeof file / sizeof file[0]);
    ofn.lpstrTitle = wide_title.c_str();
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn)) {
        // Zero: the player closed it; anything else: it could not be shown.
        return CommDlgExtendedError() == 0 ? DialogRun::Cancelled : DialogRun::Unavailable;
    }
    // With -1 as length the count includes the terminator, so 1 is an empty name and 0 a failed
    // conversion.
    const int n = WideCharToMultiByte(CP_UTF8, 0, file, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return DialogRun::Cancelled;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, file, -1, out.data(), n, nullptr, nullptr);
    // Drops the terminator that the conversion wrote into the string.
    out.resize(static_cast<size_t>(n - 1));
    *path = out;
    return DialogRun::Chosen;
}

#else

bool shift_held() {
    // libX11 is looked up at run time so that the launcher needs no X
    // library when it runs without X (and links none).
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!x11) return false;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using QueryKeymap = int (*)(void*, char*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    auto query = reinterpret_cast<QueryKeymap>(dlsym(x11, "XQueryKeymap"));
    auto keycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
    bool held = false;
    // All four functions must be found before any is called; a null name makes XOpenDisplay use
    // the DISPLAY variable.
    void* display = (open && close && query && keycode) ? open(nullptr) : nullptr;
    if (display) {
        // One bit per keycode, 256 in all: keycode 50 is bit 2 of byte 6.
        char keys[32] = {0};
        query(display, keys);
        for (unsigned long sym : {0xFFE1ul, 0xFFE2ul}) {  // Shift_L, Shift_R
            // Keycode 0 means that the keyboard has no such key, so it is not looked up in the
            // bits.
            const unsigned code = keycode(display, sym);
            if (code && (keys[code / 8] & (1 << (code % 8)))) held = true;
        }
        // The display must be closed while the library that holds the closing code is still
        // loaded.
        close(display);
    }
    dlclose(x11);
    return held;
}

DialogRun run_dialog_program(const std::vector<std::string>& args, std::string* path) {
    int out[2], err[2];
    // In each pair, index 0 is the end read here and index 1 the end the child writes to.
    if (pipe(out) != 0) return DialogRun::Unavailable;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return DialogRun::Unavailable;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child closes the original descriptors after the copies onto its standard outputs are
    // made, so the copies alone keep the pipes open.
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv;
    // The pointers borrow from args, which outlives the spawn call; the cast only satisfies the
    // function's signature.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or the reads below would never see end of file after
    // the child exits.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return DialogRun::Unavailable;
    }
    // Both outputs at once, so that neither pipe fills while the other is read.
    std::string text, messages;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&text, &messages};
    int open_pipes = 2;
    char buf[4096];
    while (open_pipes > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // A closed pipe has fd -1, which poll skips. POLLHUP counts as readable because the
            // end of a pipe may be reported without POLLIN, and the read then returns 0.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                // Messages are kept only as far as telling a failure needs.
                if (k == 0 || sinks[k]->size() < 65536) sinks[k]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_pipes;
            }
        }
    }
    // Closes what is still open when poll failed and ended the loop early.
    for (const pollfd& p : fds)
        if (p.fd >= 0) close(p.fd);
    int status = 0;
    // Reaps the child so that no zombie stays behind, retrying when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return dialog_outcome(WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : -1, text, messages, path);
}

DialogRun open_file_dialog(const char* title, const char* filter_name, const char* pattern, std::string* path) {
    switch (portal_open_file(title, filter_name, pattern, path)) {
        case PortalResult::Chosen: return DialogRun::Chosen;
        case PortalResult::Cancelled: return DialogRun::Cancelled;
        case PortalResult::Unavailable: break;
    }
    for (const auto& args : {zenity_arguments(title, filter_name, pattern),
                             kdialog_arguments(title, filter_name, pattern)}) {
        const DialogRun r = run_dialog_program(args, path);
        if (r != DialogRun::Unavailable) return r;
        std::fprintf(stderr, "file dialog: %s could not be shown\n", args[0].c_str());
    }
    std::fprintf(stderr, "no file dialog is available (desktop portal, zenity or kdialog)\n");
    return DialogRun::Unavailable;
}

#endif

}  // namespace launcher_platform
