// Starts a program the way Explorer does: no standard handles (nothing
// inherited, no console), then waits for it and returns its exit code. The
// game program's tests use it to reach the paths a double-click takes.
//
//   start_detached.exe TIMEOUT_SECONDS PROGRAM [ARG...]
//
// Exit code: the program's; 124 when it ran past the timeout (it is then
// ended), 125 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// One argument quoted for CommandLineToArgvW's rules: backslashes are
// literal except before a quote, where they double.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: start_detached TIMEOUT_SECONDS PROGRAM [ARG...]\n");
        return 125;
    }
    const DWORD timeout_ms = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)) * 1000;
    std::wstring command;
    for (int i = 2; i < argc; ++i) command += (i > 2 ? L" " : L"") + quoted(argv[i]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(argv[2], command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si,
                        &pi)) {
        std::fprintf(stderr, "cannot start the program (error %lu)\n", GetLastError());
        return 125;
    }
    CloseHandle(pi.hThread);
    if (WaitForSingleObject(pi.hProcess, timeout_ms) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "the program ran past %lu s; ended\n", timeout_ms / 1000);
        TerminateProcess(pi.hProcess, 124);
        WaitForSingleObject(pi.hProcess, 5000);
        return 124;
    }
    DWORD code = 125;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}
