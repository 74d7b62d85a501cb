/*
 * Holds the shared shell state and its message, a text buffer with a countdown.
 */
#include "shell/shell_state.h"

Shell g_shell;

void message_set(OnScreenMessage& m, const char* text, int frames) {
    size_t n = 0;
    // A null text gives an empty message; the last byte is kept for the terminator.
    for (; text && text[n] && n < sizeof m.text - 1; ++n) {
        const char c = text[n];
        m.text[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    m.text[n] = '\0';
    m.timer = frames;
}

void message_tick(OnScreenMessage& m) {
    if (m.timer > 0) --m.timer;
}

bool message_showing(const OnScreenMessage& m) { return m.timer > 0; }

void shell_show_message(const char* text, int frames) {
    message_set(g_shell.message, text, frames);
    // screenshot_saved sets this again after the call.
    g_shell.screenshot_message = false;
}
