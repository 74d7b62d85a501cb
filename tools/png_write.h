// PNG encoding of pictures (8-bit RGB, no interlace), for screenshots.
#pragma once

#include <string>
#include <vector>

#include "machine/machine.h"

// Encodes width x height pixels given as 0x??RRGGBB (alpha ignored).
// Returns an empty vector only if compression fails.
std::vector<u8> png_encode_rgb(const u32* pixels, int width, int height);

// The PixelFrame through the system palette.
std::vector<u8> png_encode_frame(const PixelFrame& frame, const u32* palette);
