#include "shell/shell.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "base/platform.h"
#include "game/game_module.h"
#include "host/host.h"
#include "host/video.h"
#include "run/hook_point.h"
#include "shell/crt_filter.h"
#include "shell/crt_gpu.h"
#include "shell/menu.h"

Shell g_shell;

namespace {

constexpr int kSavedMessageFrames = 120;
constexpr int kOptionMessageFrames = 90;

CrtOptions crt_options() { return {g_shell.options.filter, g_shell.options.aspect, g_shell.options.scale}; }

// The picture the filters and the plain path start from: the machine
// picture, with the on-screen message drawn into a copy while it shows.
const u32* source_picture(int* width, int* height) {
    int w = 0, h = 0;
    const u32* machine = machine_picture(&w, &h);
    if (!message_showing(g_shell.message) || w != kMessagePictureWidth || h != kMessagePictureHeight) {
        *width = w;
        *height = h;
        return machine;
    }
    g_shell.picture.assign(machine, machine + static_cast<size_t>(w) * h);
    message_draw(g_shell.picture.data(), g_shell.message.text);
    *width = w;
    *height = h;
    return g_shell.picture.data();
}

void cycle_filter(int step) {
    g_shell.options.filter = crt_cycle_filter(g_shell.options.filter, step);
    shell_apply_display_setup();
    char text[64];
    std::snprintf(text, sizeof text, "Filter: %s", crt_filter_name(g_shell.options.filter));
    shell_show_message(text, kOptionMessageFrames);
    host_save_settings();
}

// --- the hooks ------------------------------------------------------------------

void read_setting(void*, const char* key, const char* value) { shell_option_read(g_shell.options, key, value); }

void write_settings(void*, std::string* out) { shell_options_write(g_shell.options, out); }

void handle_event(void*, const SDL_Event* event, int) {
    // F9 cycles the filter at any time, menu open or closed.
    if (event->type == SDL_KEYDOWN && !event->key.repeat && event->key.keysym.sym == SDLK_F9) cycle_filter(+1);
    menu_handle_event(event);
}

// Interim, until the joypad plugin keeps unsaved progress itself: once the
// game shows its cursor, a newly pressed A or B counts as progress the game
// has not saved.
u8 g_previous_pad = 0;
void frame_input(void*, const u8* bytes) {
    const u8 pressed = bytes[0] & ~g_previous_pad;
    g_previous_pad = bytes[0];
    if (g_shell.menu_open || !(pressed & 0xC0) || !cursor_visible(g_shell.facts)) return;
    g_shell.game_started = true;
    g_shell.unsaved_progress = true;
}

void after_frame(void*) {
    if (!g_shell.started) {
        g_shell.started = true;
        shell_apply_display_setup();
    }
    message_tick(g_shell.message);
    menu_after_frame();
    if (g_shell.menu_open) return;

    int slot = 0;
    switch (autosave_frame(g_shell.autosave, g_shell.facts, g_shell.slots, &slot)) {
        case AutosaveEvent::Saved: {
            g_shell.unsaved_progress = false;
            char text[48];
            std::snprintf(text, sizeof text, "SAVED TO SLOT %d", slot);
            shell_show_message(text, kSavedMessageFrames);
            break;
        }
        case AutosaveEvent::Failed:
        case AutosaveEvent::None:
            break;
    }
    if (autosave_thumbnail_due(g_shell.autosave, &slot)) {
        int w = 0, h = 0;
        const u32* picture = machine_picture(&w, &h);
        if (w == 256 && h == 240) write_thumbnail(slot, picture);
    }
}

const u32* provide_picture(void*, int* width, int* height) {
    if (g_shell.menu_open) return menu_picture(width, height);
    int sw = 0, sh = 0;
    const u32* source = source_picture(&sw, &sh);
    int rw = 0, rh = 0;
    if (crt_filter_active(g_crt_display) && crt_window_output_size(&rw, &rh)) {
        if (const u32* filtered = crt_play_picture(&g_crt_cpu, g_crt_display, rw, rh, source, sw, sh, width, height))
            return filtered;
    }
    // Unfiltered: the host shows the machine picture itself unless a message
    // is drawn into this frame's copy.
    if (source != g_shell.picture.data()) return nullptr;
    *width = sw;
    *height = sh;
    return source;
}

SDL_Texture* render_frame(void*, SDL_Renderer* renderer, int* width, int* height) {
    if (g_shell.menu_open || !crt_filter_active(g_crt_display)) return nullptr;
    int sw = 0, sh = 0;
    const u32* source = source_picture(&sw, &sh);
    return crt_gpu_frame(&g_crt_gpu, g_crt_display, renderer, source, sw, sh, width, height);
}

bool confirm_quit(void*) { return menu_confirm_quit(); }

void state_restored(void*) { after_load_step(g_shell.autosave, g_shell.facts); }

// The game's own save routine ran: the autosave follows once the game rests.
int save_observer(u16) {
    arm_autosave(g_shell.autosave);
    return 0;
}

ShellHooks make_hooks() {
    ShellHooks h{};
    h.read_setting = read_setting;
    h.write_settings = write_settings;
    h.after_frame = after_frame;
    h.handle_event = handle_event;
    h.frame_input = frame_input;
    h.provide_picture = provide_picture;
    h.render_frame = render_frame;
    h.confirm_quit = confirm_quit;
    h.state_restored = state_restored;
    return h;
}

const ShellHooks kHooks = make_hooks();

}  // namespace

const ShellHooks& shell_hooks() { return kHooks; }

void shell_install() {
    g_shell.facts = shell_autosave_facts();
    std::string dir = platform::executable_dir();
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    slots_set_directory(dir);
    host_set_shell_hooks(&kHooks);
}

void shell_register_plugins() {
    const char* const kSaveObserver = "dusk-abbey.game-save-observer";
    cyc_mod_register_hook(kSaveObserver, 0x9659, save_observer);
    cyc_mod_enable_hook(kSaveObserver, true);
}

void shell_show_message(const char* text, int frames) { message_set(g_shell.message, text, frames); }

void shell_apply_display_setup() { apply_display_setup(crt_options()); }

// The sound engineer fills this in with the APU channel gains.
void shell_apply_volumes() {}

// The game module's plugins say when the menu must wait; until then it may
// always open.
bool shell_menu_may_open() { return true; }

AutosaveFacts shell_autosave_facts() {
    const GameAutosaveFacts& g = game_module().autosave;
    AutosaveFacts f{};
    f.rest_flag_offset = g.rest_flag_offset;
    f.busy_offsets[0] = g.busy_offsets[0];
    f.busy_offsets[1] = g.busy_offsets[1];
    f.sprite_buffer = g.sprite_buffer;
    f.cursor_tile = g.cursor_tile;
    f.cursor_max_y = g.cursor_max_y;
    f.save_data_offset = g.save_data_offset;
    f.save_data_length = g.save_data_length;
    f.save_data_min_wram = g.save_data_min_wram;
    return f;
}
