// Writes the seed corpus of cart_fuzz: small images of the header forms and
// boards the loader treats differently (iNES and NES 2.0, exponent sizes, a
// trainer, CHR RAM and ROM side by side, MMC1 variants, the database's test
// dumps). Usage: cart_fuzz_seeds SEED_DIR [WORK_DIR]; both folders are
// emptied first, so each fuzz run starts from the same corpus.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void payload(Bytes& b, size_t n, unsigned char seed) {
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(i * 7 + (i >> 8) * 13 + seed));
}

Bytes ines(int mapper, int prg16, int chr8, int flags6, int b8, unsigned char seed = 1) {
    Bytes b = {'N', 'E', 'S', 0x1A, static_cast<unsigned char>(prg16), static_cast<unsigned char>(chr8),
               static_cast<unsigned char>(flags6 | (mapper & 0x0F) << 4), static_cast<unsigned char>(mapper & 0xF0),
               static_cast<unsigned char>(b8), 0, 0, 0, 0, 0, 0, 0};
    if (flags6 & 0x04) b.insert(b.end(), 512, 0);
    payload(b, prg16 * 16384u + chr8 * 8192u, seed);
    return b;
}

// NES 2.0 with exponent sizes: prg_exp/chr_exp are header bytes 4/5 in the
// E*4+M form (chr_exp < 0: no CHR ROM).
Bytes nes2(int mapper, int sub, int prg_exp, int chr_exp, int b10, int b11, int flags6 = 0, int timing = 0) {
    const size_t prg = (2u * (prg_exp & 3) + 1) << (prg_exp >> 2);
    const size_t chr = chr_exp < 0 ? 0 : (2u * (chr_exp & 3) + 1) << (chr_exp >> 2);
    Bytes b = {'N', 'E', 'S', 0x1A, static_cast<unsigned char>(prg_exp),
               static_cast<unsigned char>(chr_exp < 0 ? 0 : chr_exp),
               static_cast<unsigned char>(flags6 | (mapper & 0x0F) << 4),
               static_cast<unsigned char>(0x08 | (mapper & 0xF0)),
               static_cast<unsigned char>(sub << 4 | (mapper >> 8)),
               static_cast<unsigned char>(chr_exp < 0 ? 0x0F : 0xFF), static_cast<unsigned char>(b10),
               static_cast<unsigned char>(b11), static_cast<unsigned char>(timing), 0, 0, 0};
    payload(b, prg + chr, 2);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: cart_fuzz_seeds SEED_DIR [WORK_DIR]\n");
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        std::filesystem::remove_all(argv[i], ec);
        std::filesystem::create_directories(argv[i], ec);
        if (ec) {
            std::fprintf(stderr, "cannot create %s\n", argv[i]);
            return 1;
        }
    }
    const std::filesystem::path dir = argv[1];
    const int k4 = 12 * 4, k8 = 13 * 4, k32 = 15 * 4, k1 = 10 * 4;  // 4 KiB, 8 KiB, 32 KiB, 1 KiB
    const struct {
        const char* name;
        Bytes image;
    } seeds[] = {
        {"nrom", ines(0, 1, 1, 0x01, 0)},
        {"nrom_trainer", ines(0, 1, 1, 0x04, 0)},
        {"db_correct", ines(0, 1, 1, 0, 0, 0x11)},
        {"db_size", [] {
             Bytes b = ines(0, 1, 1, 0, 0, 0x22);
             b[5] = 2;
             return b;
         }()},
        {"mmc1_chr_ram", nes2(1, 0, k32, -1, 0x70, 0x07, 0x02)},
        {"mmc1_sub5", nes2(1, 5, k32, -1, 0x07, 0x07)},
        {"mmc1_sub7", nes2(1, 7, k8, k8, 0x70, 0, 0x01)},
        {"mmc1a", nes2(155, 0, k32, -1, 0x90, 0x07)},
        {"mmc1_chr_bank_ram", nes2(1, 0, k32, k32, 0x08, 0)},
        {"board77", nes2(77, 0, k4, k1, 0, 0x07, 0x08)},
        {"board210", nes2(210, 0, k8, k8, 0x07, 0, 0x02)},
        {"pal", nes2(0, 0, k4, k8, 0, 0, 0, 1)},
        {"small_chr_ram", nes2(0, 0, k4, -1, 0x75, 0x55)},
    };
    for (const auto& s : seeds) {
        std::ofstream out(dir / (std::string(s.name) + ".nes"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.image.data()), static_cast<std::streamsize>(s.image.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write seed %s\n", s.name);
            return 1;
        }
    }
    return 0;
}
