// Drawing into 32-bit pictures (0xAARRGGBB, rows packed): the shell's panels,
// frames, text and small pictures are drawn here by integer arithmetic before
// presentation. The text face is an 8 x 7 bitmap font, proportional: each
// glyph is as wide as its set columns plus a gap.
#pragma once

#include "base/types.h"

struct Canvas {
    u32* pixels;
    int width;   // pixels per row, also the row stride
    int height;
};

// Colours are 0xRRGGBB (the top byte is ignored); every primitive writes
// alpha 0xFF. `space` is the advance of a blank plus two: 8 for normal text,
// 7 for the smaller secondary lines.

// Width of a text in font units (times the scale for pixels).
int text_width(const char* text, int space);

// Draws text with its pen starting at x (the first set column of the first
// glyph lands there), clipped to the columns clip_left .. clip_right - 1.
// Returns text_width of the same text.
int draw_text(Canvas& canvas, int x, int y, int scale, u32 colour, const char* text, int space, int clip_left,
              int clip_right);

// Solid (alpha 255) or translucent fill, clipped to the canvas.
void fill_rect(Canvas& canvas, int x, int y, int w, int h, u32 colour, int alpha);

// A rectangle outline one unit thick on a grid of unit-pixel cells.
void frame_rect(Canvas& canvas, int x, int y, int w, int h, int unit, u32 colour);

// Nearest-neighbour scaling of a picture into a canvas rectangle.
void blit_scaled(Canvas& canvas, int x, int y, int w, int h, const u32* picture, int picture_w, int picture_h);

// The same into a separate w x h array, each channel times brightness / 255.
void blit_scaled_dimmed(u32* out, int w, int h, const u32* picture, int picture_w, int picture_h, int brightness);
// Only the pixels of that array in columns x0..x1-1 and rows y0..y1-1 (clipped
// to it), exactly as the whole would have them.
void blit_scaled_dimmed_part(u32* out, int w, int h, const u32* picture, int picture_w, int picture_h, int brightness,
                             int x0, int y0, int x1, int y1);
