// PNG pictures of the machine's frame, through the game program's own PNG
// writer (host/png_write).
#include "tools/png_write.h"

#include "host/png_write.h"

std::vector<u8> png_encode_rgb(const u32* pixels, int width, int height) {
    std::vector<u8> out;
    if (!encode_png_rgb(pixels, width, height, &out)) out.clear();
    return out;
}

std::vector<u8> png_encode_frame(const PixelFrame& frame, const u32* palette) {
    std::vector<u32> argb(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) argb[i] = palette[frame[i] & 511];
    return png_encode_rgb(argb.data(), kScreenWidth, kScreenHeight);
}
