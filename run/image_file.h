// Cartridge and disk image files as both programs read them: through the
// durable file service, refused unread when larger than any image the
// cartridge decoder can accept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/types.h"

// The decoder's largest image: the 16-byte header, a 512-byte trainer and
// PRG and CHR data of at most 64 MiB each (NES 2.0's exponent form is capped
// there; its plain counts reach 3839 x 16 KiB and 3839 x 8 KiB, below the
// cap). A disk image of at most 16 sides (about 1 MiB) stays far below it.
// Bytes after the data are ignored by the decoder, so a file beyond this is
// no image worth reading.
constexpr size_t kMaxImageRomSize = size_t{64} << 20;
constexpr size_t kMaxImageFileSize = 16 + 512 + kMaxImageRomSize + kMaxImageRomSize;

bool read_image_file(const std::string& path, std::vector<u8>* out, FileError* error = nullptr);
