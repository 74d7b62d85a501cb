#include "shell/plugins/plugins.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "host/input.h"
#include "host/video.h"
#include "machine/machine.h"
#include "run/hook_point.h"
#include "run/run_ahead.h"
#include "shell/crt/crt_filter.h"
#include "session/game_memory.h"
#include "session/play_area.h"
#include "shell/shell_state.h"

PluginState g_plugins;

namespace {

PluginInputSource g_source = nullptr;

// The input of the last real poll: frames run ahead see it again, held
// still (no new relative motion), and leave SDL alone.
PadInput g_last_in{};
PointerInput g_last_pointer{};

// What the plugins keep outside the machine, kept before frames run ahead
// and put back after them.
struct RunAheadKeep {
    PluginState plugins;
    bool game_started;
    bool unsaved_progress;
};
RunAheadKeep g_keep;

constexpr int kRectRefreshFrames = 30;
constexpr int kLoggedPolls = 10;

// --- SDL input -------------------------------------------------------------------

// Whether the renderer shows a picture the shell scaled itself, and where the
// machine picture lies in it.
bool shell_scaled(ContentRect* content) {
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(g_video.renderer, &lw, &lh);
    if (lw <= 0 || lh <= 0 || (lw == 256 && lh == 240)) return false;
    *content = crt_content_rect(g_crt_display, 256, 240, lw, lh);
    return content->w > 0 && content->h > 0;
}

// Picture units per window pixel: 100 window pixels through the renderer.
float picture_units_per_pixel() {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    SDL_RenderWindowToLogical(g_video.renderer, 0, 0, &x0, &y0);
    SDL_RenderWindowToLogical(g_video.renderer, 100, 0, &x1, &y1);
    float unit = (x1 - x0) / 100.0f;
    ContentRect content{};
    if (shell_scaled(&content)) unit *= 256.0f / static_cast<float>(content.w);
    return unit > 0 ? unit : 0.3f;
}

void sdl_input(PadInput* in, PointerInput* pointer, bool relative) {
    *in = {};
    *pointer = {};
    SDL_Window* window = g_video.window;
    if (!window) return;
    in->focus = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    in->pointer_inside = SDL_GetMouseFocus() == window;
    int wx = 0, wy = 0;
    const u32 buttons = SDL_GetMouseState(&wx, &wy);
    in->mouse_left = buttons & SDL_BUTTON(SDL_BUTTON_LEFT);
    in->mouse_right = buttons & SDL_BUTTON(SDL_BUTTON_RIGHT);
    in->mouse_middle = buttons & SDL_BUTTON(SDL_BUTTON_MIDDLE);
    const u8* keys = SDL_GetKeyboardState(nullptr);
    const PluginKeys& k = kPluginKeys;
    in->up = keys[k.up];
    in->down = keys[k.down];
    in->left = keys[k.left];
    in->right = keys[k.right];
    in->space = keys[k.start];
    in->enter = keys[k.start_alt];
    in->keypad_enter = keys[k.start_keypad];
    in->tab = keys[k.select];
    in->escape = keys[k.escape];
    for (int v = 0; v < kVerbKeyCount; ++v) in->verb_keys[v] = keys[kVerbKeys[v].key];
    in->q = keys[k.listen];
    // The host owns the controllers and follows hot-plug; the game's
    // pointer follows the first one.
    PadSnapshot pad{};
    if (controller_state(0, &pad)) {
        const PluginButtons& b = kPluginButtons;
        const auto held = [&](SDL_GameControllerButton button) { return (pad.buttons >> button & 1u) != 0; };
        in->pad_present = true;
        in->pad_a = held(b.act);
        in->pad_b = held(b.verb);
        in->pad_x = held(b.select);
        in->pad_left_shoulder = held(b.start);
        in->pad_up = held(b.up);
        in->pad_down = held(b.down);
        in->pad_left = held(b.left);
        in->pad_right = held(b.right);
        in->stick_x = pad.axes[kStickAxisX];
        in->stick_y = pad.axes[kStickAxisY];
    }
    if (!g_video.renderer) return;
    if (relative) {
        int dx = 0, dy = 0;
        SDL_GetRelativeMouseState(&dx, &dy);
        const float unit = picture_units_per_pixel();
        pointer->dx = static_cast<float>(dx) * unit;
        pointer->dy = static_cast<float>(dy) * unit;
        return;
    }
    if (!in->pointer_inside) return;
    float lx = 0, ly = 0;
    SDL_RenderWindowToLogical(g_video.renderer, wx, wy, &lx, &ly);
    ContentRect content{};
    const bool scaled = shell_scaled(&content);
    pointer->known = true;
    picture_from_logical(lx, ly, scaled, content, &pointer->x, &pointer->y);
}

// Keeps the pointer inside the picture while the window has focus; the
// first poll brings the window to the front.
void capture_mouse(bool focus) {
    SDL_Window* window = g_video.window;
    if (!window || !g_video.renderer || g_source) return;
    if (!g_plugins.raised) {
        g_plugins.raised = true;
        SDL_RaiseWindow(window);
    }
    if (!focus) return;
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(g_video.renderer, &lw, &lh);
    int ox = 0, oy = 0;
    SDL_GetRendererOutputSize(g_video.renderer, &ox, &oy);
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    // The picture's corners in window coordinates.
    int x0 = 0, y0 = 0, x1 = ww, y1 = wh;
    if (lw > 0 && lh > 0) {
        ContentRect content{0, 0, lw, lh};
        shell_scaled(&content);
        SDL_RenderLogicalToWindow(g_video.renderer, static_cast<float>(content.x), static_cast<float>(content.y),
                                  &x0, &y0);
        SDL_RenderLogicalToWindow(g_video.renderer, static_cast<float>(content.x + content.w),
                                  static_cast<float>(content.y + content.h), &x1, &y1);
    }
    const SDL_Rect rect{x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
    const bool changed = rect.x != g_plugins.rect_x || rect.y != g_plugins.rect_y || rect.w != g_plugins.rect_w ||
                         rect.h != g_plugins.rect_h;
    if (changed || ++g_plugins.rect_frames >= kRectRefreshFrames) {
        g_plugins.rect_frames = 0;
        g_plugins.rect_x = rect.x;
        g_plugins.rect_y = rect.y;
        g_plugins.rect_w = rect.w;
        g_plugins.rect_h = rect.h;
        SDL_SetWindowGrab(window, SDL_TRUE);
        SDL_SetWindowMouseRect(window, &rect);
    }
    if (SDL_ShowCursor(SDL_QUERY) != SDL_DISABLE) SDL_ShowCursor(SDL_DISABLE);
}

void set_relative(bool relative) {
    if (g_plugins.relative == relative) return;
    g_plugins.relative = relative;
    if (!g_source && g_video.window && SDL_GetRelativeMouseMode() != (relative ? SDL_TRUE : SDL_FALSE))
        SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);
    g_plugins.rel_x = static_cast<float>(g_plugins.mouse_x);
    g_plugins.rel_y = static_cast<float>(g_plugins.mouse_y);
}

// --- Cursor by mouse ---------------------------------------------------------------

void clamp_to_picture(int* x, int* y) {
    *x = std::clamp(*x, 0, 255);
    *y = std::clamp(*y, 0, 238);
    PlayArea area{};
    if (plugins_play_area(&area)) play_area_clamp(area, x, y);
}

void write_cursor(const GameFacts& f, int x, int y) {
    wram_set(f.cursor_x, static_cast<u8>(x));
    wram_set(f.cursor_y, static_cast<u8>(y));
}

void mouse_cursor(const GameFacts& f, const PointerInput& p) {
    PluginState& s = g_plugins;
    if (!wram_present(f.cursor_y)) return;
    if (!s.relative) {
        if (!p.known) return;
        const bool moved = !s.pointer_known || p.x != s.pointer_x || p.y != s.pointer_y;
        s.pointer_known = true;
        s.pointer_x = p.x;
        s.pointer_y = p.y;
        if (moved) s.pad.mouse_drives = true;
        if (!s.pad.mouse_drives) return;
        int x = p.x, y = p.y;
        clamp_to_picture(&x, &y);
        s.mouse_x = x;
        s.mouse_y = y;
        write_cursor(f, x, y);
        return;
    }
    if (p.dx == 0 && p.dy == 0 && !s.pad.mouse_drives) return;
    if (!s.pad.mouse_drives) {
        // Taking the cursor back: start from where the game has it.
        s.rel_x = wram_get(f.cursor_x);
        s.rel_y = wram_get(f.cursor_y);
        s.pad.mouse_drives = true;
    }
    const float factor = static_cast<float>(g_shell.options.mouse_speed) / 100.0f;
    s.rel_x += p.dx * factor;
    s.rel_y += p.dy * factor;
    int x = static_cast<int>(s.rel_x), y = static_cast<int>(s.rel_y);
    clamp_to_picture(&x, &y);
    s.rel_x = std::clamp(s.rel_x, static_cast<float>(x), static_cast<float>(x) + 0.999f);
    s.rel_y = std::clamp(s.rel_y, static_cast<float>(y), static_cast<float>(y) + 0.999f);
    s.mouse_x = x;
    s.mouse_y = y;
    write_cursor(f, x, y);
}

// --- Verbs in play --------------------------------------------------------------

// The game can take the context action's click: no click of its own pending
// and nothing busy.
bool ready_for_click(const GameFacts& f) {
    return wram_get(f.a_latch) == 0 && wram_get(f.busy) == 0 && wram_get(f.hover) == f.hover_value;
}

bool context_click(const GameFacts& f, const PadInput& in, const ComposeResult& r) {
    ContextInput ci{};
    ci.press = r.context_press;
    ci.held = (in.pointer_inside && in.mouse_right) || (in.pad_present && in.pad_b);
    ci.default_verb = wram_get(f.hover) == f.hover_value
                          ? default_verb_of_entry(f, object_entry_under_cursor(f))
                          : f.verb_none;
    ci.current_verb = wram_get(f.verb);
    ci.request_pending = wram_get(f.verb_request) == 1;
    ci.ready = ready_for_click(f);
    const ContextOutput out = context_step(g_plugins.context, ci, f.verb_none);
    if (out.select_verb) {
        request_verb(f, out.select_verb);
        g_plugins.verb_display = out.select_verb;
    }
    return out.click;
}

}  // namespace

void plugins_register() {
    struct Plugin {
        const char* site;  // the game module holds its address
        HookCallback callback;
    };
    static constexpr Plugin kPlugins[] = {
        {"dusk-abbey.mouse-cursor.joypad-read", &joypad_plugin},
        {"dusk-abbey.mouse-cursor.joypad-read-bank0", &joypad_plugin},
        {"dusk-abbey.mouse-cursor.joypad-read-hackdriver", &joypad_plugin},
        {"dusk-abbey.cursor-unclamp", &cursor_speed_plugin},
    };
    // All four may run in frames run ahead: what they change outside the
    // machine is put back after them (plugins_run_ahead_end), and they
    // write no files there.
    for (const Plugin& p : kPlugins) {
        const HookSite* site = game_hook_site(p.site);
        if (site && cyc_mod_register_hook(site->name, site->address, p.callback)) {
            cyc_mod_enable_hook(site->name, true);
            cyc_mod_mark_run_ahead_safe(site->name);
        }
    }
}

void plugins_set_input_source(PluginInputSource source) {
    g_source = source;
    plugins_reset();
}

void plugins_run_ahead_begin(void*) {
    g_keep = {g_plugins, g_shell.game_started, g_shell.unsaved_progress};
}

void plugins_run_ahead_end(void*) {
    g_plugins = g_keep.plugins;
    g_shell.game_started = g_keep.game_started;
    g_shell.unsaved_progress = g_keep.unsaved_progress;
}

void plugins_reset() { g_plugins = {}; }

int joypad_plugin(u16 address) {
    const GameFacts& f = game_facts();
    PluginState& s = g_plugins;
    cpu_ram_set(f.pad1_previous, cpu_ram_get(f.pad1));
    cpu_ram_set(f.pad2_previous, cpu_ram_get(f.pad2));
    const u8 previous = cpu_ram_get(f.pad1_previous);

    set_relative(g_shell.options.mouse_speed != 100);
    PadInput in{};
    PointerInput pointer{};
    const bool unseen = run_ahead_unseen();
    if (unseen) {
        in = g_last_in;
        pointer = g_last_pointer;
        pointer.dx = pointer.dy = 0;
    } else {
        (g_source ? g_source : sdl_input)(&in, &pointer, s.relative);
        g_last_in = in;
        g_last_pointer = pointer;
    }

    const bool blocked = g_shell.menu_open || g_shell.splash_showing;
    const bool visible = cursor_sprite_visible(f);
    if (!blocked && !unseen) capture_mouse(in.focus);
    ComposeResult r = compose_pad(s.pad, in, blocked, visible, g_shell.game_started);
    u8 c = r.byte;
    if (!blocked && !s.pad.gate) {
        if (visible && !r.direction_used) mouse_cursor(f, pointer);
        if (visible) {
            keyboard_verbs_step(s.keys, in, f);
            if (context_click(f, in, r)) c |= kPadA;
            smart_verb_step(s.smart, f);
            if (s.smart.shown) s.verb_display = s.smart.shown;
        }
    }
    if (visible) g_shell.game_started = true;

    cpu_ram_set(f.pad1, c);
    cpu_ram_set(f.pad2, 0);
    const u8 fresh = static_cast<u8>(c & ~previous);
    if (fresh & 0x70) cpu_ram_set(f.new_presses, c & 0x70);
    if (fresh & kPadA) wram_set(f.a_latch, c & kPadA);
    if (g_shell.game_started && (fresh & (kPadA | kPadB))) g_shell.unsaved_progress = true;

    ++s.polls;
    // The first polls show the hook working; after them a byte with a button
    // is logged when it changes, so a held button gives one line, not one
    // per frame (a player holding an arrow key for two minutes wrote about
    // 7200 lines).
    if (!unseen && (s.polls <= kLoggedPolls || (c != 0 && c != s.logged_byte)))
        std::fprintf(stderr, "[mouse-cursor] poll #%u at $%04X -> pad1=$%02X pad2=$%02X\n", s.polls, address,
                     cpu_ram_get(f.pad1), cpu_ram_get(f.pad2));
    s.logged_byte = c;
    return 1;
}

int cursor_speed_plugin(u16) {
    const GameFacts& f = game_facts();
    PluginState& s = g_plugins;
    if (!wram_present(f.cursor_y)) return 0;
    if (s.pad.mouse_drives) {
        write_cursor(f, s.mouse_x, s.mouse_y);
        s.speed = {};
        return 0;
    }
    if (g_shell.menu_open) return 0;
    int x = wram_get(f.cursor_x), y = wram_get(f.cursor_y);
    if (g_shell.options.pad_speed == 100) {
        s.speed = {true, x, y, 0, 0};
        return 0;
    }
    cursor_speed_step(s.speed, g_shell.options.pad_speed, &x, &y);
    write_cursor(f, x, y);
    return 0;
}

void plugins_state_restored() {
    const GameFacts& f = game_facts();
    g_plugins.verb_display = wram_get(f.verb_request) == 1 ? f.verb_none : wram_get(f.verb);
    // The restored work RAM holds the verb but not who put it there. A verb
    // that the hover would show at the restored cursor is taken as the smart
    // verb's, so that it goes again when the cursor leaves; forgetting that
    // made the next click use the last object's verb on another one ("TAKE
    // DOOR" after the menu, a slot load or a rewind). Any other verb stays
    // the player's choice.
    g_plugins.smart = {};
    const u8 verb = wram_get(f.verb);
    if (wram_get(f.verb_request) != 1 && verb != f.verb_none && wram_get(f.hover) == f.hover_value &&
        default_verb_of_entry(f, object_entry_under_cursor(f)) == verb)
        g_plugins.smart.shown = verb;
    g_plugins.context = {};
    g_plugins.speed = {};
}

void plugins_wheel(int steps) { wheel_add(g_plugins.wheel, steps); }

void plugins_after_frame() {
    WheelSum& w = g_plugins.wheel;
    if (w.steps != 0 && inventory_wheel(game_facts(), w.steps)) {
        w = {};
        return;
    }
    wheel_tick(w);
}

bool plugins_context_busy() { return g_plugins.context.state != kContextIdle; }

bool plugins_play_area(PlayArea* out) {
    const GameFacts& f = game_facts();
    return play_area_query(g_machine.lines, wram_get(f.room_shown), wram_get(f.room_width), out);
}
