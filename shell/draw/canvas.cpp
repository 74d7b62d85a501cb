/*
 * Draws text, rectangles and scaled pictures straight into the caller's pixel array, using integer
 * arithmetic and no state beyond constant tables. For text, make_face turns the glyph list into
 * kFace, a table indexed by character code; draw_text and text_width both step through a string
 * with code_of and advance, so measured and drawn widths agree. frame_rect is four calls of
 * fill_rect. The two blit families share one nearest-neighbour formula: blit_scaled evaluates it
 * per pixel, while the dimmed form prepares it per column and per row.
 */
#include "shell/draw/canvas.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Glyphs for codes 33..127, seven rows from the top, bit 7 the leftmost of
// eight columns. Codes with no entry draw nothing but still advance.
struct Glyph {
    char code;
    u8 rows[7];
};
// Letters appear in upper case only, because code_of folds lower case before the lookup. In a row
// byte, 0x18 sets columns 3 and 4.
constexpr Glyph kGlyphs[] = {
    {'!', {0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x18}}, {'%', {0x62, 0x66, 0x0C, 0x18, 0x30, 0x66, 0x46}},
    {'\'', {0x18, 0x18, 0x30, 0x00, 0x00, 0x00, 0x00}}, {'(', {0x0C, 0x18, 0x30, 0x30, 0x30, 0x18, 0x0C}},
    {')', {0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x18, 0x30}}, {'+', {0x00, 0x18, 0x18, 0x7E, 0x18, 0x18, 0x00}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x18, 0x18, 0x30}}, {'-', {0x00, 0x00, 0x00, 0x7E, 0x7E, 0x00, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x18}}, {'/', {0x06, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x60}},
    {'0', {0x3C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C}}, {'1', {0x18, 0x18, 0x38, 0x18, 0x18, 0x18, 0x7E}},
    {'2', {0x3C, 0x66, 0x06, 0x0C, 0x18, 0x30, 0x7E}}, {'3', {0x3C, 0x66, 0x06, 0x1C, 0x06, 0x66, 0x3C}},
    {'4', {0x0C, 0x1C, 0x2C, 0x4C, 0x7E, 0x0C, 0x0C}}, {'5', {0x7E, 0x60, 0x7C, 0x06, 0x06, 0x66, 0x3C}},
    {'6', {0x3C, 0x66, 0x60, 0x7C, 0x66, 0x66, 0x3C}}, {'7', {0x7E, 0x06, 0x0C, 0x18, 0x18, 0x18, 0x18}},
    {'8', {0x3C, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x3C}}, {'9', {0x3C, 0x66, 0x66, 0x3E, 0x06, 0x66, 0x3C}},
    {':', {0x00, 0x18, 0x18, 0x00, 0x18, 0x18, 0x00}}, {'<', {0x06, 0x0C, 0x18, 0x30, 0x18, 0x0C, 0x06}},
    {'>', {0x30, 0x18, 0x0C, 0x06, 0x0C, 0x18, 0x30}}, {'?', {0x3C, 0x66, 0x06, 0x0C, 0x18, 0x00, 0x18}},
    {'A', {0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66}}, {'B', {0x7C, 0x66, 0x66, 0x7C, 0x66, 0x66, 0x7C}},
    {'C', {0x3C, 0x66, 0x60, 0x60, 0x60, 0x66, 0x3C}}, {'D', {0x78, 0x6C, 0x66, 0x66, 0x66, 0x6C, 0x78}},
    {'E', {0x7E, 0x60, 0x60, 0x78, 0x60, 0x60, 0x7E}}, {'F', {0x7E, 0x60, 0x60, 0x78, 0x60, 0x60, 0x60}},
    {'G', {0x3C, 0x66, 0x60, 0x6E, 0x66, 0x66, 0x3C}}, {'H', {0x66, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x66}},
    {'I', {0x3C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x3C}}, {'J', {0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x6C, 0x38}},
    {'K', {0x66, 0x6C, 0x78, 0x70, 0x78, 0x6C, 0x66}}, {'L', {0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x7E}},
    {'M', {0x63, 0x77, 0x7F, 0x6B, 0x63, 0x63, 0x63}}, {'N', {0x66, 0x76, 0x7E, 0x7E, 0x6E, 0x66, 0x66}},
    {'O', {0x3C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C}}, {'P', {0x7C, 0x66, 0x66, 0x7C, 0x60, 0x60, 0x60}},
    {'Q', {0x3C, 0x66, 0x66, 0x66, 0x6E, 0x3C, 0x0E}}, {'R', {0x7C, 0x66, 0x66, 0x7C, 0x78, 0x6C, 0x66}},
    {'S', {0x3C, 0x66, 0x60, 0x3C, 0x06, 0x66, 0x3C}}, {'T', {0x7E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}},
    {'U', {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C}}, {'V', {0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x18}},
    {'W', {0x63, 0x63, 0x63, 0x6B, 0x7F, 0x77, 0x63}}, {'X', {0x66, 0x66, 0x3C, 0x18, 0x3C, 0x66, 0x66}},
    {'Y', {0x66, 0x66, 0x66, 0x3C, 0x18, 0x18, 0x18}}, {'Z', {0x7E, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x7E}},
};

// A glyph with its extent: the leftmost (L) and rightmost (R) set column,
// or none when it has no set pixel.
struct Face {
    u8 rows[128][7];
    i8 left[128];
    i8 right[128];  // -1 when the glyph is blank
};

// Runs at compile time. The rows of a glyph are ORed together, and the outermost set bits of that
// union give its extent.
constexpr Face make_face() {
    Face f{};
    // Codes without an entry keep -1, which advance and draw_text test for before they use the
    // extent.
    for (int c = 0; c < 128; ++c) f.left[c] = f.right[c] = -1;
    for (const Glyph& g : kGlyphs) {
        const int c = static_cast<u8>(g.code);
        u8 all = 0;
        for (int r = 0; r < 7; ++r) {
            f.rows[c][r] = g.rows[r];
            all |= g.rows[r];
        }
        // For '!' the union is 0x18, so left becomes 3 and right 4: the first set column sticks,
        // while right is overwritten until the last one.
        for (int col = 0; col < 8; ++col) {
            if (!(all & (0x80 >> col))) continue;
            if (f.left[c] < 0) f.left[c] = static_cast<i8>(col);
            f.right[c] = static_cast<i8>(col);
        }
    }
    return f;
}
constexpr Face kFace = make_face();

// The cast through u8 keeps bytes above 127 from turning negative where char is signed. They come
// out as 128..255, which has_glyph_slot rejects.
inline int code_of(char ch) {
    int c = static_cast<u8>(ch);
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    return c;
}

// This must hold before kFace is indexed with c, since its arrays end at 127.
inline bool has_glyph_slot(int c) { return c >= 33 && c <= 127; }

// Pen advance of one character in font units.
inline int advance(int c, int space) {
    // Blanks, control codes and bytes above 127 all land here; with space 8 the pen moves 6 units.
    if (!has_glyph_slot(c)) return space - 2;
    if (kFace.right[c] < 0) return 3;
    // The set width is right - left + 1, and two more columns form the gap. 'A' covers columns 1
    // to 6 and advances 8; '!' covers 3 to 4 and advances 4.
    return kFace.right[c] - kFace.left[c] + 3;
}

// Expects a in 0..255, otherwise 255 - a would wrap as unsigned. The division rounds down, and the
// result is already shifted into its channel's place.
inline u32 blend_channel(u32 colour, u32 old, int shift, int a) {
    const u32 c = (colour >> shift) & 0xFF;
    const u32 o = (old >> shift) & 0xFF;
    return ((c * static_cast<u32>(a) + o * static_cast<u32>(255 - a)) / 255) << shift;
}

// Rounding down keeps the indices inside the picture while i < h and j < w: column 639 of 640 over
// a 256-wide picture gives 163584 / 640 = 255. The products are 64-bit so that large sizes don't
// overflow.
inline u32 source_pixel(const u32* picture, int picture_w, int picture_h, int i, int j, int w, int h) {
    const i64 row = static_cast<i64>(i) * picture_h / h;
    const i64 col = static_cast<i64>(j) * picture_w / w;
    return picture[static_cast<i64>(picture_w) * row + col];
}

}  // namespace

int text_width(const char* text, int space) {
    if (!text || !*text) return 0;
    int width = 0;
    for (const char* p = text; *p; ++p) width += advance(code_of(*p), space);
    // The last character's two-column gap is not part of the text. "HI" advances 8 + 6 = 14 and
    // measures 12.
    return width - 2;
}

int draw_text(Canvas& canvas, int x, int y, int scale, u32 colour, const char* text, int space, int clip_left,
              int clip_right) {
    if (!text || scale <= 0) return 0;
    const u32 argb = colour | 0xFF000000u;
    // Only columns are limited by the caller's clip; rows are limited by the canvas alone, further
    // down.
    const int col_lo = std::max(clip_left, 0);
    const int col_hi = std::min(canvas.width, clip_right);  // exclusive
    int pen = 0;
    for (const char* p = text; *p; ++p) {
        const int c = code_of(*p);
        if (has_glyph_slot(c)) {
            // A blank glyph has left = -1, which would shift it by a column, so 0 stands in.
            const int left = kFace.right[c] < 0 ? 0 : kFace.left[c];
            // Moves the glyph back by its empty left columns so that its first set column meets
            // the pen. 'I' starts at column 2: with x = 10, scale 3 and pen 0, gx is 4 and column
            // 2 begins at 4 + 6 = 10.
            const int gx = x + scale * (pen - left);
            // A coarse test on the whole eight-column cell that saves work; partly visible glyphs
            // are cut exactly by x0 and x1 below.
            const bool left_of_clip = gx + 8 * scale <= clip_left;
            const bool right_of_clip = gx >= col_hi;
            if (!left_of_clip && !right_of_clip) {
                for (int r = 0; r < 7; ++r) {
                    const u8 bits = kFace.rows[c][r];
                    if (!bits) continue;
                    const int y0 = std::max(y + r * scale, 0);
                    const int y1 = std::min(y + (r + 1) * scale, canvas.height);
                    for (int col = 0; col < 8; ++col) {
                        if (!(bits & (0x80 >> col))) continue;
                        const int x0 = std::max(gx + col * scale, col_lo);
                        const int x1 = std::min(gx + (col + 1) * scale, col_hi);
                        for (int py = y0; py < y1; ++py) {
                            u32* row = canvas.pixels + static_cast<i64>(py) * canvas.width;
                            for (int px = x0; px < x1; ++px) row[px] = argb;
                        }
                    }
                }
            }
        }
        // The pen is kept in font units and moves for undrawn characters too, so clipping never
        // shifts the rest of the text.
        pen += advance(c, space);
    }
    return text_width(text, space);
}

void fill_rect(Canvas& canvas, int x, int y, int w, int h, u32 colour, int alpha) {
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    // Adding in 64 bits keeps a large w from overflowing before the canvas width limits it.
    const int x1 = static_cast<int>(std::min<i64>(static_cast<i64>(x) + w, canvas.width));
    const int y1 = static_cast<int>(std::min<i64>(static_cast<i64>(y) + h, canvas.height));
    if (x0 >= x1 || y0 >= y1 || alpha <= 0) return;
    for (int py = y0; py < y1; ++py) {
        u32* row = canvas.pixels + static_cast<i64>(py) * canvas.width;
        // Values above 255 count as opaque, so blend_channel only sees 1..254.
        if (alpha >= 255) {
            std::fill(row + x0, row + x1, colour | 0xFF000000u);
            continue;
        }
        for (int px = x0; px < x1; ++px) {
            // Read once, before the write, so that all three channels blend with the same old
            // pixel.
            const u32 old = row[px];
            row[px] = 0xFF000000u | blend_channel(colour, old, 16, alpha) | blend_channel(colour, old, 8, alpha) |
                      blend_channel(colour, old, 0, alpha);
        }
    }
}

void frame_rect(Canvas& canvas, int x, int y, int w, int h, int unit, u32 colour) {
    fill_rect(canvas, x * unit, y * unit, w * unit, unit, colour, 255);
    fill_rect(canvas, x * unit, (y + h - 1) * unit, w * unit, unit, colour, 255);
    fill_rect(canvas, x * unit, y * unit, unit, h * unit, colour, 255);
    fill_rect(canvas, (x + w - 1) * unit, y * unit, unit, h * unit, colour, 255);
}

// Pixels off the canvas are skipped instead of shrinking the rectangle, so i and j still count
// from its true corner. With x = -10, canvas column 0 shows what j = 10 samples.
void blit_scaled(Canvas& canvas, int x, int y, int w, int h, const u32* picture, int picture_w, int picture_h) {
    if (!picture || w < 1 || h < 1 || picture_w < 1 || picture_h < 1) return;
    for (int i = 0; i < h; ++i) {
        const int py = y + i;
        if (py < 0 || py >= canvas.height) continue;
        u32* row = canvas.pixels + static_cast<i64>(py) * canvas.width;
        for (int j = 0; j < w; ++j) {
            const int px = x + j;
            if (px < 0 || px >= canvas.width) continue;
            row[px] = source_pixel(picture, picture_w, picture_h, i, j, w, h) | 0xFF000000u;
        }
    }
}

void blit_scaled_dimmed(u32* out, int w, int h, const u32* picture, int picture_w, int picture_h, int brightness) {
    blit_scaled_dimmed_part(out, w, h, picture, picture_w, picture_h, brightness, 0, 0, w, h);
}

// out points at the start of the full w x h array, not of the part, and sampling uses the full w
// and h. Parts drawn separately therefore join without a seam.
void blit_scaled_dimmed_part(u32* out, int w, int h, const u32* picture, int picture_w, int picture_h, int brightness,
                             int x0, int y0, int x1, int y1) {
    if (!out || !picture || w < 1 || h < 1 || picture_w < 1 || picture_h < 1) return;
    x0 = std::clamp(x0, 0, w);
    x1 = std::clamp(x1, 0, w);
    y0 = std::clamp(y0, 0, h);
    y1 = std::clamp(y1, 0, h);
    if (x0 >= x1 || y0 >= y1) return;
    const u32 b = static_cast<u32>(std::clamp(brightness, 0, 255));
    // Drawn at full-screen sizes: the divisions are taken once per column and
    // channel value, and an output row that shows the same picture row as
    // the one above it is a copy of it.
    u32 dim[256];
    // Rounds down: at brightness 128 a channel of 200 becomes 25600 / 255 = 100.
    for (u32 v = 0; v < 256; ++v) dim[v] = v * b / 255;
    const int span = x1 - x0;
    std::vector<int> columns(static_cast<size_t>(span));
    // Indexed from x0, not from the array's left edge: with w = 512, picture_w = 256 and x0 = 100,
    // the first entry is 50.
    for (int j = 0; j < span; ++j) columns[j] = static_cast<int>(static_cast<i64>(x0 + j) * picture_w / w);
    // Matches no picture row, so the first row of the part is computed and never copied from the
    // line above it, which lies outside the part.
    i64 previous_row = -1;
    for (int i = y0; i < y1; ++i) {
        const i64 row = static_cast<i64>(i) * picture_h / h;
        u32* line = out + static_cast<i64>(w) * i + x0;
        // Scaling 240 rows to 720, output rows 0 to 2 share picture row 0, so 1 and 2 are copies.
        // The source and target can't overlap, as span is at most w.
        if (row == previous_row) {
            std::memcpy(line, line - w, sizeof(u32) * static_cast<size_t>(span));
            continue;
        }
        previous_row = row;
        const u32* source = picture + static_cast<i64>(picture_w) * row;
        for (int j = 0; j < span; ++j) {
            const u32 s = source[columns[j]];
            line[j] = 0xFF000000u | dim[(s >> 16) & 0xFF] << 16 | dim[(s >> 8) & 0xFF] << 8 | dim[s & 0xFF];
        }
    }
}
