// On-screen messages over the running game: a short text box drawn into a
// copy of the 256 x 240 machine picture with a 3 x 5 pixel font, before any
// scaling or filtering, so it looks the same at every window size and filter.
// The message itself (text and timer) is shared state: shell/shell_state.h.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"

constexpr int kMessagePictureWidth = 256;
constexpr int kMessagePictureHeight = 240;

// Draws a message box into a 256 x 240 ARGB picture: the text up to its first
// line break is the title, each further line break starts another line (at
// most 8 lines, each cut to 95 characters).
void message_draw(u32* picture, const char* text);

// Where a message box of box_w x box_h goes in that picture: centred at the
// top (y = 6) unless that covers something the picture shows there (the
// room title), else the first free one of the top's right and left ends and
// the bottom's right and left ends.
struct MessageBox {
    int x, y;
};
MessageBox message_box_place(const u32* picture, int box_w, int box_h);

struct PlayArea;

// The same, with messages beginning "ACHIEVEMENT UNLOCKED" drawn as the
// achievement popup: centred on the play area when it is known (area not
// null), else on the picture, and kept inside the picture.
void message_draw(u32* picture, const char* text, const PlayArea* area);

// The popup's box for its line count, centred as message_draw places it.
struct PopupBox {
    int x, y, w, h;
};
PopupBox achievement_popup_box(int longest_line, int lines, const PlayArea* area);

// Splits text at blanks into lines of at most max_chars characters (a longer
// word is cut); line breaks in the text start a new line.
std::vector<std::string> wrap_words(const std::string& text, size_t max_chars);

// One line of the 3 x 5 font at (x, y), 4 pixels per character; characters
// outside the font leave an empty cell.
void small_text_draw(u32* picture, int width, int height, int x, int y, u32 colour, const char* text);
