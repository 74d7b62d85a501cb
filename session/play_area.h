// Where the game's room is on screen, found from the PPU's line records:
// the lines whose background shows rows 32..159 of the nametable. The
// cursor clamp and the achievement popup use it.
#pragma once

#include "base/types.h"
#include "machine/machine.h"

struct PlayArea {
    int first_line, last_line;
    int left, right;  // inclusive picture columns
};

// room_shown and room_width are the game's work-RAM values. False when the
// room is not shown, its width is outside 1..62, no line qualifies, or the
// edges cross.
bool play_area_query(const LineRecord* lines, u8 room_shown, u8 room_width, PlayArea* out);

// Keeps a cursor position inside the play area: y from its first line on,
// and x between the edges while y is not beyond its last line.
void play_area_clamp(const PlayArea& area, int* x, int* y);
