// The machine's picture in 32-bit colour: the PixelFrame's palette indices
// (with their emphasis bits) looked up in a 512-entry ARGB palette. The window
// loop presents it, screenshots of both programs encode it.
#pragma once

#include "base/types.h"

// Converts count entries of a PixelFrame-shaped buffer (the low 9 bits index
// the palette).
void convert_pixel_frame(const u16* frame, const u32* palette, u32* out, int count);
