// Runs one of our hardware programs (tests/hw/NAME.s, built into CYC_HW_DIR)
// the way the console would, from power-on, until it marks its results
// complete, and hands back the result bytes it left in RAM.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "run/frame_loop.h"

namespace hw {

constexpr u16 kDoneFlag = 0x0300;
constexpr u16 kResults = 0x0301;
constexpr u8 kDone = 0xD0;

struct Row {
    const char* program;  // tests/hw/NAME.s
    int max_frames;
    std::vector<u8> expected;  // from $0301 on
    const char* why;           // what the bytes show
};

inline std::vector<u8> read_image(const std::string& path) {
    std::vector<u8> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        u8 buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

// The result bytes, or an empty vector if the image did not load or the
// program never finished within max_frames.
inline std::vector<u8> run(const Row& row) {
    const std::vector<u8> image = read_image(std::string(CYC_HW_DIR) + "/" + row.program + ".nes");
    if (image.empty() || !cart_load_image(image.data(), image.size())) return {};
    machine_power_on();
    for (int f = 0; f < row.max_frames; ++f) {
        cyc_run_frame();
        if (g_machine.bus.ram[kDoneFlag & 0x7FF] == kDone)
            return {g_machine.bus.ram + kResults, g_machine.bus.ram + kResults + row.expected.size()};
    }
    return {};
}

inline std::string hex(const std::vector<u8>& bytes) {
    std::string s;
    char b[4];
    for (u8 v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}

inline void expect_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.program << ": " << row.why);
        const std::vector<u8> got = run(row);
        ASSERT_FALSE(got.empty()) << "did not finish (or no image)";
        EXPECT_EQ(hex(got), hex(row.expected));
    }
}

}  // namespace hw
