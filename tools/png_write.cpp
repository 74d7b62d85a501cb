// PNG encoding: signature, IHDR, one zlib-compressed IDAT, IEND.
#include "tools/png_write.h"

#include <zlib.h>

namespace {

void put_be32(std::vector<u8>& out, u32 v) {
    out.push_back(static_cast<u8>(v >> 24));
    out.push_back(static_cast<u8>(v >> 16));
    out.push_back(static_cast<u8>(v >> 8));
    out.push_back(static_cast<u8>(v));
}

// Length, type, data, then the CRC over type and data.
void put_chunk(std::vector<u8>& out, const char type[4], const u8* data, size_t size) {
    put_be32(out, static_cast<u32>(size));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    const uLong crc = ::crc32(0L, out.data() + type_at, static_cast<uInt>(size + 4));
    put_be32(out, static_cast<u32>(crc));
}

}  // namespace

std::vector<u8> png_encode_rgb(const u32* pixels, int width, int height) {
    // Scanlines with filter type 0 (none): a filter byte, then RGB triples.
    const size_t stride = static_cast<size_t>(width) * 3 + 1;
    std::vector<u8> raw(stride * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        u8* row = raw.data() + stride * static_cast<size_t>(y);
        row[0] = 0;
        for (int x = 0; x < width; ++x) {
            const u32 c = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            row[1 + 3 * x] = static_cast<u8>(c >> 16);
            row[2 + 3 * x] = static_cast<u8>(c >> 8);
            row[3 + 3 * x] = static_cast<u8>(c);
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<u8> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};

    std::vector<u8> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<u8> ihdr;
    put_be32(ihdr, static_cast<u32>(width));
    put_be32(ihdr, static_cast<u32>(height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter set 0, no interlace
    put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
    put_chunk(out, "IDAT", packed.data(), packed_size);
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

std::vector<u8> png_encode_frame(const PixelFrame& frame, const u32* palette) {
    std::vector<u32> argb(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) argb[i] = palette[frame[i] & 511];
    return png_encode_rgb(argb.data(), kScreenWidth, kScreenHeight);
}
