// The in-game menu's layout and drawing on the virtual 256 x 240 grid: the
// panel of each page, its rows and their heights, the scroll bar, and where
// the pointer meets a row or a volume bar.
#pragma once

#include <string>
#include <vector>

#include "shell/draw/canvas.h"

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

// The frozen picture is already in the canvas; draws the panel of the
// current page at grid scale s with the grid's origin at (gx, gy).
void menu_draw(Canvas& canvas, int s, int gx, int gy);
