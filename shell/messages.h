// On-screen messages over the running game: a short text box drawn into a
// copy of the 256 x 240 machine picture with a 3 x 5 pixel font, before any
// scaling or filtering, so it looks the same at every window size and filter.
#pragma once

#include <string>

#include "base/types.h"

constexpr int kMessagePictureWidth = 256;
constexpr int kMessagePictureHeight = 240;

struct OnScreenMessage {
    char text[192];  // upper-cased when set
    int timer;       // frames left; counted down once per emulated frame
};

// Sets the message (upper-cased, cut to 191 characters) for the given frames.
void message_set(OnScreenMessage& m, const char* text, int frames);
// One emulated frame passed.
void message_tick(OnScreenMessage& m);
bool message_showing(const OnScreenMessage& m);

// Draws a message box into a 256 x 240 ARGB picture: the text up to its first
// line break is the title, each further line break starts another line (at
// most 8 lines, each cut to 95 characters).
void message_draw(u32* picture, const char* text);

// One line of the 3 x 5 font at (x, y), 4 pixels per character; characters
// outside the font leave an empty cell.
void small_text_draw(u32* picture, int width, int height, int x, int y, u32 colour, const char* text);
