// The test drivers' PNG reader: the 8-bit RGB pictures this project writes.
#pragma once

#include <zlib.h>

#include <string>

// Decodes an 8-bit RGB PNG whose rows all use filter 0 (both writers in
// this project produce that) into one RGB byte string.
inline bool decode_png_rgb(const std::string& file, int* w, int* h, std::string* rgb) {
    if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    // PNG integers are big-endian. The casts through unsigned char keep a byte of 0x80 or more
    // from sign-extending over its neighbours.
    auto be32 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(file[at])) << 24 |
               static_cast<unsigned>(static_cast<unsigned char>(file[at + 1])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(file[at + 2])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(file[at + 3]));
    };
    std::string idat;
    size_t at = 8;
    *w = *h = 0;
    // Twelve bytes are the smallest chunk: length, type and CRC around empty data.
    while (at + 12 <= file.size()) {
        const unsigned len = be32(at);
        const std::string type = file.substr(at + 4, 4);
        if (at + 12 + len > file.size()) return false;
        if (type == "IHDR") {
            *w = static_cast<int>(be32(at + 8));
            *h = static_cast<int>(be32(at + 12));
            // Offsets from the chunk's start: depth 8, colour type 2 (RGB), interlace 0.
            if (file[at + 16] != 8 || file[at + 17] != 2 || file[at + 20] != 0) return false;
        } else if (type == "IDAT") {
            // One zlib stream may be split over several IDAT chunks, so they are joined before
            // inflating.
            idat += file.substr(at + 8, len);
        }
        at += 12 + len;
    }
    if (*w <= 0 || *h <= 0) return false;
    // Each row has a filter byte in front: 256 pixels give 1 + 768 = 769 bytes.
    const size_t row = 1 + static_cast<size_t>(*w) * 3;
    std::string raw(row * static_cast<size_t>(*h), '\0');
    uLongf n = raw.size();
    // n goes in as the buffer's capacity and comes back as the bytes written; too much data fails
    // the call, too little fails the comparison.
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(idat.data()),
                   idat.size()) != Z_OK ||
        n != raw.size())
        return false;
    rgb->clear();
    for (int y = 0; y < *h; ++y) {
        if (raw[y * row] != 0) return false;
        rgb->append(raw, y * row + 1, row - 1);
    }
    return true;
}

