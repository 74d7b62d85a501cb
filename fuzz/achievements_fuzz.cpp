// libFuzzer target for the achievement record file: any bytes, in either
// form, must load without a fault, and what loads must survive a write and a
// second load unchanged (earned rows, times and foreign records).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "session/achievements.h"

namespace {

constexpr AchievementKeys kKeys = {{0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                                    0x082EFA98EC4E6C89ull},
                                   0x452821E638D01377ull};

const AchievementRow kRows[] = {
    {"first", "First", "", 10, 1, {{0x0010, 0xFF, 0, 1}}, 0, 0, 0},
    {"second", "Second", "", 20, 1, {{0x0011, 0xFF, 7, 2}}, 1, 3, 0},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* tag : {"", "retail"}) {
        Achievements a;
        achievements_init(a, kRows, 2, kKeys, tag);
        achievements_load_bytes(a, std::vector<u8>(data, data + size));
        if (a.foreign.size() > kMaxForeignRecords) __builtin_trap();

        Achievements b;
        achievements_init(b, kRows, 2, kKeys, tag);
        achievements_load_bytes(b, achievements_plain_form(a));
        for (size_t i = 0; i < 2; ++i)
            if (a.state[i].earned != b.state[i].earned || a.state[i].time != b.state[i].time) __builtin_trap();
        if (a.foreign != b.foreign) __builtin_trap();
    }
    return 0;
}
