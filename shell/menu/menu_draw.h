// The in-game menu's drawing: the panel of the current page (frame, title,
// rows, scroll bar, status, slot preview) at a whole grid scale, over the
// picture already in the canvas. Where each thing goes is menu_layout's.
#pragma once

#include "shell/draw/canvas.h"

// The frozen picture is already in the canvas; draws the panel of the
// current page at grid scale s with the grid's origin at (gx, gy).
void menu_draw(Canvas& canvas, int s, int gx, int gy);
