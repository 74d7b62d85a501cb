/*
 * Turns SDL events into changes of g_menu and calls to menu_actions. While the menu is closed,
 * menu_handle_event only records a request to open, which menu_after_frame acts on later. While it
 * is open, keys and mapped buttons go through menu_key, and the mouse is converted to output
 * pixels and then to a row. A left press on a volume bar starts a drag, which motion continues
 * until the button is released. Pointer handling depends on the grid scale, origin and output size
 * held in g_menu.
 */
#include "shell/menu/menu_input.h"

#include <SDL.h>

#include <algorithm>

#include "host/controls.h"
#include "shell/menu/menu_actions.h"
#include "shell/menu/menu_layout.h"
#include "shell/menu/menu_page.h"
#include "shell/shell_state.h"

namespace {

// The row under a pointer at output pixel (x, y), or -1.
int row_at(int x, int y) {
    // Without a scale there is no grid to hit, and the divisions below would divide by zero.
    if (g_menu.grid_scale < 1) return -1;
    const int gx = (x - g_menu.grid_x) / g_menu.grid_scale;
    const int gy = (y - g_menu.grid_y) / g_menu.grid_scale;
    // Compares pixels because division rounds toward zero: at scale 3 a pointer one pixel left of
    // the grid would give column 0, as if it were inside.
    if (x < g_menu.grid_x || y < g_menu.grid_y) return -1;
    return menu_row_at_grid(gx, gy);
}

// Window coordinates to the output picture's pixels.
void pointer_to_output(Uint32 window_id, int wx, int wy, int* x, int* y) {
    *x = wx;
    *y = wy;
    SDL_Window* window = SDL_GetWindowFromID(window_id);
    int ww = 0, wh = 0;
    if (window) SDL_GetWindowSize(window, &ww, &wh);
    // Window and output sizes can differ: at 480 in a window 960 wide with an output of 1920, x
    // becomes 960. If the window is gone or a size is unknown, the coordinates stay unscaled.
    if (ww > 0 && wh > 0 && g_menu.out_w > 0 && g_menu.out_h > 0) {
        *x = static_cast<int>(static_cast<i64>(wx) * g_menu.out_w / ww);
        *y = static_cast<int>(static_cast<i64>(wy) * g_menu.out_h / wh);
    }
}

void drag_volume(int x) {
    const int row = g_menu.dragging;
    int bar_x = 0, bar_w = 1;
    if (!menu_volume_bar(row, &bar_x, &bar_w)) return;
    const int gx_scaled = x - g_menu.grid_x - bar_x * g_menu.grid_scale;
    const int width = bar_w * g_menu.grid_scale;
    // Half the width is added to round to the nearest percent: at scale 3 the bar is 300 pixels
    // wide, and 152 pixels in gives (15200 + 150) / 300 = 51.
    int value = width > 0 ? (gx_scaled * 100 + width / 2) / width : 0;
    if (gx_scaled < 0) value = 0;
    // A drag may run past either end of the bar, and the value then stays at 0 or 100.
    value = std::clamp(value, 0, 100);
    menu_set_volume(row, value);
}

}  // namespace

void menu_key(int key) {
    const int count = menu_row_count(g_menu.page, g_shell.session.slots);
    const MenuMove move = menu_move_of_key(key);
    switch (move) {
        case MenuMove::Up:
        case MenuMove::Down:
            // Up adds count - 1 instead of subtracting 1, so the remainder is never negative: with
            // 5 rows, Up from row 0 gives 4 and Down from 4 gives 0. An empty page is skipped, as
            // it would divide by zero.
            if (count > 0) g_menu.selected = (g_menu.selected + (move == MenuMove::Up ? count - 1 : 1)) % count;
            g_menu.pending_overwrite = -1;
            // Must follow the new selection, since wrapping round can land far outside the rows in
            // view.
            menu_keep_selected_visible();
            break;
        case MenuMove::Activate:
            menu_activate();
            break;
        case MenuMove::Back:
            menu_back();
            break;
        case MenuMove::Left:
            menu_change(-1);
            break;
        case MenuMove::Right:
            menu_change(+1);
            break;
        case MenuMove::None:
            break;
    }
}

bool menu_handle_event(const SDL_Event* e) {
    if (!g_menu.open) {
        // Repeats are ignored, so holding Escape does not keep asking for the menu.
        if (e->type == SDL_KEYDOWN && !e->key.repeat && e->key.keysym.sym == SDLK_ESCAPE) {
            g_menu.open_requested = true;
            g_menu.request_by_back = false;
            return true;
        }
        // B is left out even if it maps to Escape, so its press is not taken while the menu is
        // closed.
        if (e->type == SDL_CONTROLLERBUTTONDOWN && menu_key_of_button(e->cbutton.button) == SDLK_ESCAPE &&
            e->cbutton.button != SDL_CONTROLLER_BUTTON_B) {
            g_menu.open_requested = true;
            g_menu.request_by_back = e->cbutton.button == SDL_CONTROLLER_BUTTON_BACK;
            return true;
        }
        // Once Back is up, the request no longer counts as one made by a held Back. The release
        // itself is not taken.
        if (e->type == SDL_CONTROLLERBUTTONUP && e->cbutton.button == SDL_CONTROLLER_BUTTON_BACK)
            g_menu.request_by_back = false;
        return false;
    }
    switch (e->type) {
        case SDL_KEYDOWN:
            // A key counts as something done in the menu, so a chord with Back no longer closes
            // it. The filter key is taken too but makes no move.
            g_menu.opened_by_held_back = false;
            if (e->key.keysym.sym != kFilterKey) menu_key(e->key.keysym.sym);
            return true;
        case SDL_CONTROLLERBUTTONDOWN:
            // A stick press has no meaning here and may complete Back's chord.
            if (const int key = menu_key_of_button(e->cbutton.button)) {
                g_menu.opened_by_held_back = false;
                menu_key(key);
            }
            return true;
        case SDL_CONTROLLERBUTTONUP:
            if (e->cbutton.button == SDL_CONTROLLER_BUTTON_BACK) g_menu.opened_by_held_back = false;
            return false;
        case SDL_MOUSEMOTION: {
            int x = 0, y = 0;
            pointer_to_output(e->motion.windowID, e->motion.x, e->motion.y, &x, &y);
            // During a drag only x matters, so the pointer may leave the row without ending the
            // drag or changing the selection.
            if (g_menu.dragging >= 0) {
                drag_volume(x);
                return true;
            }
            const int row = row_at(x, y);
            // Stored even when it is -1, which sends the slot preview back to the selected row;
            // the selection itself stays when the pointer leaves the rows.
            g_menu.hovered = row;
            if (row >= 0 && row != g_menu.selected) {
                g_menu.selected = row;
                g_menu.pending_overwrite = -1;
            }
            return true;
        }
        case SDL_MOUSEBUTTONDOWN: {
            int x = 0, y = 0;
            pointer_to_output(e->button.windowID, e->button.x, e->button.y, &x, &y);
            g_menu.opened_by_held_back = false;
            if (e->button.button == SDL_BUTTON_RIGHT) {
                if (g_menu.page != kPageMain) menu_back();
                return true;
            }
            if (e->button.button != SDL_BUTTON_LEFT) return true;
            const int row = row_at(x, y);
            if (row < 0) return true;
            g_menu.selected = row;
            if (g_menu.page == kPageOptions && (row == kOptMusic || row == kOptSfx)) {
                int bar_x = 0, bar_w = 0;
                const int gx = (x - g_menu.grid_x) / std::max(1, g_menu.grid_scale);
                // Only the column is tested, so a press anywhere in the row's height above or
                // below the bar also starts a drag. Outside columns 20 to 119 the press activates
                // the row.
                if (menu_volume_bar(row, &bar_x, &bar_w) && gx >= bar_x && gx < bar_x + bar_w) {
                    g_menu.dragging = row;
                    drag_volume(x);
                    return true;
                }
            }
            menu_activate();
            return true;
        }
        case SDL_MOUSEBUTTONUP:
            if (e->button.button == SDL_BUTTON_LEFT) g_menu.dragging = -1;
            return true;
        case SDL_MOUSEWHEEL: {
            const int count = menu_row_count(g_menu.page, g_shell.session.slots);
            const int step = e->wheel.y > 0 ? -1 : (e->wheel.y < 0 ? 1 : 0);
            g_menu.scroll = std::clamp(g_menu.scroll + step, 0, std::max(0, count - 1));
            // The clamp above only keeps scroll a valid row; this one stops it at the first start
            // that shows the last row. The wheel leaves the selection alone, so the selected row
            // can go out of view.
            menu_clamp_scroll();
            return true;
        }
        default:
            return false;
    }
}
