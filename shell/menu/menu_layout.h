// The in-game menu's layout on the virtual 256 x 240 grid: the panel of
// each page, its rows and their heights, scrolling, the status lines, the
// preview box, and where the pointer meets a row or a volume bar. The
// drawing (menu_draw) and the pointer (menu_input) both go by it.
#pragma once

#include <string>
#include <vector>

// Text sizes (the advance of a blank plus two, as canvas.h takes it).
constexpr int kMenuTextSize = 8;
constexpr int kMenuSmallSize = 7;
// One line of the status: size-7 text and its gap.
constexpr int kMenuStatusLineHeight = 8;

struct PanelRect {
    int x, y, w, h;
};

PanelRect menu_panel(int page);
int menu_row_height(int page, int row);
// Grid y of the first row and of the end of the row area of a page.
int menu_rows_top(int page);
int menu_rows_bottom(int page);

// Keeps the selected row inside the visible rows; keeps the scroll offset
// within what the rows need.
void menu_keep_selected_visible();
void menu_clamp_scroll();
// The visible row at grid point (gx, gy), or -1.
int menu_row_at_grid(int gx, int gy);
// The grid x and width of a volume row's bar.
bool menu_volume_bar(int row, int* x, int* w);

// The status line of a page (slot pages, Exit Game, and page 0 after a
// save) wrapped to the panel: its width in grid units, the lines it has room
// for under the rows, and the text split into lines at blanks.
int menu_status_width(int page);
int menu_status_room(int page);
std::vector<std::string> menu_status_lines(int page, const char* text);

// The grid rectangles the current page paints over completely: its panel
// and, on the Save and Load pages while a slot row is chosen, the preview
// box. menu_draw at grid scale s touches no pixel outside them. Returns how many (1 or 2).
int menu_covered_rects(PanelRect out[2], int s);
// The preview box of the Save and Load pages at grid scale s (grid units)
// and the output pixels per thumbnail pixel inside it.
PanelRect menu_preview_box(int s);
int menu_thumb_factor(int s);

// What the current page shows: a subtitle under the title (pages 0 and 5),
// a status under the rows, achievement rows (page 5's rows 1..count).
bool menu_has_subtitle(int page);
bool menu_has_status(int page);
bool menu_is_achievement_row(int row);
// The last visible row (exclusive) of the current page when the list
// starts at `first`; whether its rows need the scroll bar.
int menu_visible_end(int first);
bool menu_needs_scroll_bar();
// The slot whose preview the Save and Load pages show, 0 for none.
int menu_preview_slot();
