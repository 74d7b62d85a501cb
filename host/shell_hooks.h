// ShellHooks: the table of optional callbacks through which the game shell
// joins the window loop. Every slot may be null and the loop works with an
// empty table: it then shows the machine's picture, plays the machine's sound
// and maps keyboard and controllers to the console's ports. The slot order is
// fixed; reserved words keep it.
#pragma once

#include <cstddef>
#include <string>

#include "base/types.h"

union SDL_Event;
struct SDL_Renderer;
struct SDL_Texture;

struct ShellHooks {
    void* user;  // passed back as the first argument of every call

    // 32-bit ARGB pixels, rows packed; the size counts only when both
    // dimensions are 1..8192.
    const u32* (*provide_picture)(void* user, int* width, int* height);
    void* reserved_a[2];
    // Once at the end of host preparation when the stored ViewMode is not 0.
    void (*view_mode_changed)(void* user, int view_mode);
    // Around taking a screenshot's picture (true, then false): the shell
    // leaves its passing on-screen message out of it.
    void (*screenshot_taking)(void* user, bool taking);
    // The screenshot shortcut wrote this file (its name, without a folder).
    void (*screenshot_saved)(void* user, const char* name);
    void* reserved_b;
    // The shell's keys of config.ini's [Game] section.
    void (*read_setting)(void* user, const char* key, const char* value);
    void (*write_settings)(void* user, std::string* out);
    // The mod plugins have been attached.
    void (*mods_attached)(void* user);
    void (*before_frame)(void* user);
    void (*after_frame)(void* user);
    const void* game_options;
    size_t game_option_count;
    // Comment lines config.ini carries above the players' controller
    // bindings (a game that reads its own controls says so there).
    const char* bindings_note;
    void* reserved_c;
    // The controller bytes of players 1 and 2 used for the coming frame.
    void (*frame_input)(void* user, const u8* bytes);
    // player: 0 or 1 for an axis motion of that player's controller, else -1.
    void (*handle_event)(void* user, const SDL_Event* event, int player);
    u32 audio_rate;  // 0 means 48000
    // May change a chunk of signed 16-bit mono samples in place.
    void (*filter_audio)(void* user, i16* samples, size_t count);
    // A texture holding the finished picture, or null to let the loop compose it.
    SDL_Texture* (*render_frame)(void* user, SDL_Renderer* renderer, int* width, int* height);
    // False refuses a window-close request.
    bool (*confirm_quit)(void* user);
    // Each host frame after input, before the emulated frame: the shortcut
    // states in their order (disk ... rewind), held now and fired on this
    // frame. True when the shell has put a picture of its own in the
    // machine instead (rewind): the emulated frame and its before_frame and
    // after_frame calls are then skipped.
    bool (*shortcut_frame)(void* user, const bool* held, const bool* fired);
};

// The game shell hands its table over during start-up; null removes it.
void host_set_shell_hooks(const ShellHooks* hooks);

// The table in use: never null (an empty table when no shell is present).
const ShellHooks& host_shell_hooks();
