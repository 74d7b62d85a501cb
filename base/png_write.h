// PNG pictures: 32-bit ARGB pixels written as 8-bit RGB PNG files, with the
// image data in stored (uncompressed) deflate blocks so that the writer needs
// nothing beyond a CRC-32 and an Adler-32. The game program's screenshots and
// the headless runner's both come from here.
#pragma once

#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/types.h"

// The complete PNG file; false on a memory shortage (out is then empty).
bool encode_png_rgb(const u32* argb, int width, int height, std::vector<u8>* out);

// Encodes and replaces the file at path through the durable file service.
// A memory shortage writes nothing.
bool write_png_rgb(const std::string& path, const u32* argb, int width, int height, FileError* error = nullptr);
