// The in-game menu's layout and drawing on the virtual 256 x 240 grid: the
// panel of each page, its rows and their heights, the scroll bar, and where
// the pointer meets a row or a volume bar.
#pragma once

#include "shell/canvas.h"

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

// The grid rectangles the current page paints over completely: its panel
// and, on the Save and Load pages while a slot row is chosen, the preview
// box. menu_draw touches no pixel outside them. Returns how many (1 or 2).
int menu_covered_rects(PanelRect out[2]);

// The frozen picture is already in the canvas; draws the panel of the
// current page at grid scale s with the grid's origin at (gx, gy).
void menu_draw(Canvas& canvas, int s, int gx, int gy);
