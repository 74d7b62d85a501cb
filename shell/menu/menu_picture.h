// The in-game menu's picture and its cache. In every filter the frozen
// picture is darkened and placed as play places it (through the current
// display set-up) and the menu is drawn over it sharp at the output's
// resolution. Between frames the picture is kept and only what the last
// panel covered is restored, since darkening the whole picture was most of
// a menu frame's cost.
#pragma once

#include "base/types.h"

// The provide_picture step while the menu is open: the picture for the
// window's output size; null while the menu is closed.
const u32* menu_picture(int* width, int* height);
// The menu's picture for an output of rw x rh pixels (the window's, there);
// on its own for benchmarks and tests.
const u32* menu_picture_sharp(int rw, int rh, int* width, int* height);

// The picture menu_picture_sharp composes for an output of rw x rh: the
// output's own size (at most kMenuPictureMax a side), or 768 x 720 when the
// output is smaller than the 256 x 240 grid; the grid's scale and origin.
constexpr int kMenuPictureMax = 4096;
struct MenuPictureSize {
    int w, h, s, gx, gy;
};
MenuPictureSize menu_picture_size(int rw, int rh);
// The next Sharp picture is composed from nothing (opening does this too).
void menu_picture_invalidate();
