/*
 * Encodes 32-bit pixels as an RGB PNG in memory and hands the bytes to an atomic file replacement.
 * Pixels become filtered rows, the rows are wrapped uncompressed in a zlib stream, and that stream
 * goes into a single IDAT chunk between IHDR and IEND. Speed and simplicity cost size: the file is
 * slightly larger than the raw pixels.
 */
#include "base/png_write.h"

#include <zlib.h>

#include <new>

#include "base/hash.h"

namespace {

void put_be32(std::vector<u8>* out, u32 v) {
    out->push_back(static_cast<u8>(v >> 24));
    out->push_back(static_cast<u8>(v >> 16));
    out->push_back(static_cast<u8>(v >> 8));
    out->push_back(static_cast<u8>(v));
}

// Length, type, data and the CRC-32 of type and data.
void put_chunk(std::vector<u8>* out, const char type[4], const u8* data, size_t length) {
    put_be32(out, static_cast<u32>(length));
    // Kept as an offset because the inserts may move the buffer. The CRC starts here, leaving out
    // the length field.
    const size_t type_at = out->size();
    out->insert(out->end(), type, type + 4);
    if (length) out->insert(out->end(), data, data + length);
    put_be32(out, crc32_bytes(out->data() + type_at, 4 + length));
}

}  // namespace

bool encode_png_rgb(const u32* argb, int width, int height, std::vector<u8>* out) {
    out->clear();
    if (width <= 0 || height <= 0) return false;
    try {
        // One filter byte plus three per pixel: a width of 2 gives 7.
        const size_t row_bytes = 1 + static_cast<size_t>(width) * 3;
        std::vector<u8> rows;
        rows.reserve(row_bytes * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            rows.push_back(0);  // filter type None
            const u32* src = argb + static_cast<size_t>(y) * width;
            for (int x = 0; x < width; ++x) {
                // Red, green and blue come from the lower 24 bits; the top byte is dropped.
                rows.push_back(static_cast<u8>(src[x] >> 16));
                rows.push_back(static_cast<u8>(src[x] >> 8));
                rows.push_back(static_cast<u8>(src[x]));
            }
        }

        // zlib stream: header, stored blocks of at most 65535 bytes, Adler-32.
        std::vector<u8> z;
        // Five header bytes per block, with 16 spare for the last partial block, the zlib header
        // and the checksum.
        z.reserve(rows.size() + rows.size() / 65535 * 5 + 16);
        z.push_back(0x78);
        z.push_back(0x01);
        size_t at = 0;
        do {
            const size_t n = rows.size() - at < 65535 ? rows.size() - at : 65535;
            const bool last = at + n == rows.size();
            z.push_back(last ? 1 : 0);
            // The length goes low byte first, followed by its complement: n = 1000 is written as
            // E8 03 17 FC.
            z.push_back(static_cast<u8>(n));
            z.push_back(static_cast<u8>(n >> 8));
            z.push_back(static_cast<u8>(~n));
            z.push_back(static_cast<u8>(~n >> 8));
            z.insert(z.end(), rows.begin() + static_cast<std::ptrdiff_t>(at),
                     rows.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        } while (at < rows.size());
        // The inner call returns the checksum's starting value. Unlike the block lengths, the
        // result is stored high byte first.
        put_be32(&z, static_cast<u32>(adler32(adler32(0L, nullptr, 0), rows.data(), static_cast<uInt>(rows.size()))));

        static const u8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out->reserve(z.size() + 64);
        out->insert(out->end(), kSignature, kSignature + 8);
        std::vector<u8> ihdr;
        put_be32(&ihdr, static_cast<u32>(width));
        put_be32(&ihdr, static_cast<u32>(height));
        ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no filter set, no interlace
        put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
        put_chunk(out, "IDAT", z.data(), z.size());
        put_chunk(out, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        // A half-built picture is never left in out, and its memory is given back.
        out->clear();
        out->shrink_to_fit();
        return false;
    }
    return true;
}

bool write_png_rgb(const std::string& path, const u32* argb, int width, int height, FileError* error) {
    std::vector<u8> png;
    if (!encode_png_rgb(argb, width, height, &png)) {
        if (error) *error = FileError{FileStep::Write, 0, 0, "cannot encode the picture"};
        return false;
    }
    return replace_file_atomically(path, png.data(), png.size(), error);
}
