// cyc-icon-gen: the program's icon, drawn from the game's own splash picture
// (splash.txt through the game module, in the NES colours the splash shows
// once its fade-in is over). A square around the abbey's tower is cut out and
// scaled to each size asked for: averaged boxes where the square is larger
// than the icon, whole-pixel blocks where it is smaller, so that the pixel
// art stays sharp.
//
//   cyc-icon-gen OUT_DIR SIZE...   writes OUT_DIR/SIZExSIZE/apps/dusk-abbey.png
//   cyc-icon-gen --ico FILE SIZE... writes one Windows icon file with every size
//   cyc-icon-gen --whole FILE      writes the whole splash picture (to choose the square)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/player_folders.h"
#include "base/png_write.h"
#include "game/game_module.h"
#include "machine/palette.h"

namespace {

constexpr int kWidth = 256, kHeight = 240;
// The square of the splash picture the icon shows: the tower with its lit
// belfry, the moon and the night sky around them. 128 pixels scale evenly to
// 256, 128, 64, 32 and 16.
constexpr int kCropX = 112, kCropY = 8, kCropSize = 128;

std::vector<u32> splash_picture() {
    const GameSplash& s = game_splash();
    std::vector<u32> out;
    out.reserve(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i + 1 < s.pair_bytes; i += 2) {
        const u8 count = s.pairs[i], entry = s.pairs[i + 1] & 15;
        u32 argb = 0xFF000000u;
        if (entry != 0) {
            const u8 nes = entry < 8 ? s.fixed[entry - 1] : s.cycle[entry - 8][0];
            argb = 0xFF000000u | (system_palette()[nes & 0x3F] & 0xFFFFFFu);
        }
        out.insert(out.end(), count, argb);
    }
    out.resize(static_cast<size_t>(kWidth) * kHeight, 0xFF000000u);
    return out;
}

// The crop scaled to size x size: each icon pixel averages the source pixels
// its box covers (one of them when the icon is larger than the crop).
std::vector<u32> scaled_crop(const std::vector<u32>& picture, int size) {
    std::vector<u32> out(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        const int y0 = y * kCropSize / size, y1 = std::max(y0 + 1, (y + 1) * kCropSize / size);
        for (int x = 0; x < size; ++x) {
            const int x0 = x * kCropSize / size, x1 = std::max(x0 + 1, (x + 1) * kCropSize / size);
            u32 r = 0, g = 0, b = 0, n = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const u32 p = picture[static_cast<size_t>(kCropY + sy) * kWidth + kCropX + sx];
                    r += p >> 16 & 0xFF;
                    g += p >> 8 & 0xFF;
                    b += p & 0xFF;
                    ++n;
                }
            out[static_cast<size_t>(y) * size + x] = 0xFF000000u | (r / n) << 16 | (g / n) << 8 | b / n;
        }
    }
    return out;
}

void put16(std::vector<u8>* out, u32 v) {
    out->push_back(static_cast<u8>(v));
    out->push_back(static_cast<u8>(v >> 8));
}

void put32(std::vector<u8>* out, u32 v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One image of a Windows icon file. 256 pixels is stored as PNG, as
// Explorer's large views expect; the smaller ones as 32-bit bitmaps
// (a BITMAPINFOHEADER with twice the height, the rows bottom-up in BGRA,
// then the all-opaque 1-bit mask), which every reader of the format takes.
bool ico_image(const std::vector<u32>& icon, int size, std::vector<u8>* out) {
    if (size >= 256) return encode_png_rgb(icon.data(), size, size, out);
    const u32 mask_row = static_cast<u32>((size + 31) / 32 * 4);
    put32(out, 40);
    put32(out, static_cast<u32>(size));
    put32(out, static_cast<u32>(size) * 2);
    put16(out, 1);
    put16(out, 32);
    put32(out, 0);
    put32(out, static_cast<u32>(size * size * 4) + mask_row * static_cast<u32>(size));
    for (int i = 0; i < 4; ++i) put32(out, 0);
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; ++x) put32(out, icon[static_cast<size_t>(y) * size + x] | 0xFF000000u);
    out->insert(out->end(), static_cast<size_t>(mask_row) * size, 0);
    return true;
}

// The icon file: its directory of 16-byte entries, then the images.
bool write_ico(const std::string& path, const std::vector<u32>& picture, const std::vector<int>& sizes) {
    std::vector<std::vector<u8>> images;
    for (const int size : sizes) {
        images.emplace_back();
        if (!ico_image(scaled_crop(picture, size), size, &images.back())) return false;
    }
    std::vector<u8> file;
    put16(&file, 0);
    put16(&file, 1);
    put16(&file, static_cast<u32>(sizes.size()));
    u32 offset = 6 + 16 * static_cast<u32>(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const u8 dim = sizes[i] >= 256 ? 0 : static_cast<u8>(sizes[i]);  // 0 stands for 256
        file.push_back(dim);
        file.push_back(dim);
        file.push_back(0);
        file.push_back(0);
        put16(&file, 1);
        put16(&file, 32);
        put32(&file, static_cast<u32>(images[i].size()));
        put32(&file, offset);
        offset += static_cast<u32>(images[i].size());
    }
    for (const std::vector<u8>& image : images) file.insert(file.end(), image.begin(), image.end());
    return replace_file_atomically(path, file.data(), file.size());
}

bool parse_size(const char* text, int* size) {
    *size = std::atoi(text);
    if (*size >= 8 && *size <= 1024) return true;
    std::fprintf(stderr, "icon size %s is not 8..1024\n", text);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--whole") {
        const std::vector<u32> picture = splash_picture();
        return write_png_rgb(argv[2], picture.data(), kWidth, kHeight) ? 0 : 1;
    }
    if (argc < 3 || (std::string(argv[1]) == "--ico" && argc < 4)) {
        std::fprintf(stderr, "usage: %s OUT_DIR SIZE... | --ico FILE SIZE... | --whole FILE\n", argv[0]);
        return 2;
    }
    const std::vector<u32> picture = splash_picture();
    if (std::string(argv[1]) == "--ico") {
        std::vector<int> sizes;
        for (int i = 3; i < argc; ++i) {
            int size = 0;
            if (!parse_size(argv[i], &size)) return 2;
            if (size > 256) {
                std::fprintf(stderr, "an icon file holds sizes up to 256, not %d\n", size);
                return 2;
            }
            sizes.push_back(size);
        }
        if (write_ico(argv[2], picture, sizes)) return 0;
        std::fprintf(stderr, "cannot write the icon %s\n", argv[2]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        int size = 0;
        if (!parse_size(argv[i], &size)) return 2;
        const std::string dir = std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        const std::string path = dir + "/dusk-abbey.png";
        const std::vector<u32> icon = scaled_crop(picture, size);
        FileError error;
        if (!make_folder_with_parents(dir) || !write_png_rgb(path, icon.data(), size, size, &error)) {
            std::fprintf(stderr, "cannot write the icon %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
