// The stored records' sizes are checked at compile time in their headers;
// this test makes sure those headers are part of every build.
#include <gtest/gtest.h>

#include "cartridge/cartridge.h"
#include "machine/machine.h"

TEST(Layout, PowerOnRamPattern) {
    // F0 F0 0F 0F F0 F0 0F 0F ..., the phase inverting every 16 bytes.
    const u8 expect[] = {0xF0, 0xF0, 0x0F, 0x0F, 0xF0, 0xF0, 0x0F, 0x0F};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(power_on_ram_byte(i), expect[i]) << i;
    EXPECT_EQ(power_on_ram_byte(0x10), 0x0F);
    EXPECT_EQ(power_on_ram_byte(0x12), 0xF0);
    EXPECT_EQ(power_on_ram_byte(0x20), 0xF0);
}
