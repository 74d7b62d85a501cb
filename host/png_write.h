// Screenshots: 32-bit ARGB pictures written as 8-bit RGB PNG files, with the
// image data in stored (uncompressed) deflate blocks so that the writer needs
// nothing beyond a CRC-32 and an Adler-32.
#pragma once

#include <vector>

#include "base/types.h"

// The complete PNG file; false on a memory shortage (out is then empty).
bool encode_png_rgb(const u32* argb, int width, int height, std::vector<u8>* out);

// True when the file was opened and closed without error; a memory shortage
// writes nothing.
bool write_png_rgb(const char* path, const u32* argb, int width, int height);
