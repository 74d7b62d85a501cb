// The controller ports read through the bus ($4016/$4017) and the light gun.
#include <gtest/gtest.h>

#include <vector>

#include "cartridge/cartridge.h"
#include "bus_cycles.h"
#include "machine/apu/apu.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/palette.h"
#include "machine/ports.h"

namespace {

// The APU as of the current cycle: the clock may have left its quiet
// cycles for later, as for any observer between instructions.
Apu& apu() {
    clock_replay_deferred();
    return g_machine.apu;
}


constexpr u8 kA = 0x80, kB = 0x40, kSelect = 0x20, kStart = 0x10, kUp = 0x08, kDown = 0x04, kLeft = 0x02,
             kRight = 0x01;

class PortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_machine.zapper.port = 0;
        machine_power_on();
    }
    void TearDown() override {
        g_machine.zapper.port = 0;
        zapper_power_on();
    }

    // Puts `value` on the data bus (as the operand fetch of LDA $4016 puts $40).
    static void bus_holds(u8 value) {
        g_machine.bus.ram[0x10] = value;
        cycle_read(0x0010);
    }
    static void idle(int n) {
        for (int i = 0; i < n; ++i) cycle_read(0x0000);
    }
    static void strobe() {
        cycle_write(0x4016, 1);
        idle(2);
        cycle_write(0x4016, 0);
    }
    // A read as LDA $4016 would make it, with a few cycles between reads.
    static u8 read_port(u16 addr) {
        idle(3);
        bus_holds(0x40);
        return cycle_read(addr);
    }
};

TEST_F(PortsTest, EightReadsGiveTheButtonsInOrderThenOnes) {
    struct Case {
        u16 addr;
        u8 buttons;
    };
    for (const Case c : {Case{0x4016, kA | kSelect | kDown | kRight}, Case{0x4016, kB | kStart | kUp | kLeft},
                         Case{0x4017, 0xFF}, Case{0x4017, 0x00}}) {
        SetUp();
        ports_set_buttons(c.addr & 1, c.buttons);
        ports_set_buttons((c.addr & 1) ^ 1, static_cast<u8>(~c.buttons));
        strobe();
        for (int i = 0; i < 8; ++i) {
            const u8 v = read_port(c.addr);
            EXPECT_EQ(v & 1, (c.buttons >> (7 - i)) & 1) << std::hex << c.addr << " bit " << i;
            EXPECT_EQ(v & 0xFE, 0x40) << "open-bus upper bits, zero bits 1-4";
        }
        for (int i = 0; i < 4; ++i) EXPECT_EQ(read_port(c.addr), 0x41) << "read " << 9 + i;
    }
}

TEST_F(PortsTest, OnlyTheReadPortShifts) {
    ports_set_buttons(0, kA);
    ports_set_buttons(1, kA);
    strobe();
    EXPECT_EQ(read_port(0x4016) & 1, 1);
    EXPECT_EQ(read_port(0x4016) & 1, 0);
    EXPECT_EQ(read_port(0x4017) & 1, 1);
}

TEST_F(PortsTest, ReadsOnConsecutiveCyclesGiveTheSameBit) {
    ports_set_buttons(0, kA | kSelect);  // 1 0 1 0 ...
    strobe();
    idle(3);
    std::vector<int> bits;
    bits.push_back(cycle_read(0x4016) & 1);
    bits.push_back(cycle_read(0x4016) & 1);  // next cycle: no shift yet
    idle(3);
    bits.push_back(cycle_read(0x4016) & 1);
    idle(3);
    bits.push_back(cycle_read(0x4016) & 1);
    EXPECT_EQ(bits, (std::vector<int>{1, 1, 0, 1}));
}

TEST_F(PortsTest, WhileStrobeIsHighEveryReadReturnsA) {
    ports_set_buttons(0, kA | kB);
    cycle_write(0x4016, 1);
    idle(2);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(read_port(0x4016) & 1, 1) << i;
    // The register follows the buttons while the strobe is high: it reloads
    // on the first get half after each read, which may come before the
    // change, so the change shows from the read after next at the latest.
    ports_set_buttons(0, kB);
    read_port(0x4016);
    EXPECT_EQ(read_port(0x4016) & 1, 0);
    cycle_write(0x4016, 0);
    EXPECT_EQ(read_port(0x4016) & 1, 0);  // A released
    EXPECT_EQ(read_port(0x4016) & 1, 1);  // B
}

// The registers reload on a get half only: a strobe pulse written in one
// cycle and cleared in the next reloads only when the APU cycle between the
// two writes is a get (put names the half of the coming APU cycle).
TEST_F(PortsTest, OneCycleStrobePulseReloadsOnlyAcrossAGetHalf) {
    struct Case {
        u8 next_half_put;
        u8 expect_bit;
    };
    for (const Case c : {Case{0, 1}, Case{1, 0}}) {
        SetUp();
        ports_set_buttons(0, 0x00);
        strobe();
        ports_set_buttons(0, 0xFF);
        idle(1);
        while (apu().put != c.next_half_put) idle(1);
        cycle_write(0x4016, 1);
        cycle_write(0x4016, 0);
        EXPECT_EQ(read_port(0x4016) & 1, c.expect_bit) << "next half put=" << int(c.next_half_put);
    }
}

// --- Zapper -----------------------------------------------------------------

// The brightest entry of the system palette and a dark one (index $0F).
bool bright_index(u16* out) {
    const u32* pal = system_palette();
    u32 best = 0;
    for (u16 i = 0; i < 64; ++i) {
        const u32 c = pal[i];
        const u32 luma = 77 * ((c >> 16) & 0xFF) + 150 * ((c >> 8) & 0xFF) + 29 * (c & 0xFF);
        if (luma > best) {
            best = luma;
            *out = i;
        }
    }
    return best > 21759;
}

TEST_F(PortsTest, ZapperBitsOnPort2) {
    g_machine.zapper.port = 2;
    zapper_power_on();
    EXPECT_EQ(g_machine.zapper.port, 2) << "power-on keeps the port";
    ports_set_buttons(1, 0xFF);  // a pad byte must not leak into bit 0
    strobe();
    struct Case {
        bool trigger;
        u8 expect;  // low five bits
    };
    for (const Case c : {Case{false, 0x08}, Case{true, 0x18}}) {
        zapper_set_input(100, 100, c.trigger);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(read_port(0x4017) & 0x1F, c.expect) << c.trigger;
    }
    // Port 1 still carries a pad.
    ports_set_buttons(0, kA);
    strobe();
    EXPECT_EQ(read_port(0x4016) & 0x1F, 1);
}

TEST_F(PortsTest, BrightPixelNearTheAimSensesLightFor6820Dots) {
    u16 bright = 0;
    if (!bright_index(&bright)) GTEST_SKIP() << "system palette has no bright entry (palette not generated)";
    g_machine.zapper.port = 2;
    zapper_power_on();
    zapper_set_input(100, 50, false);
    struct Case {
        int x, y;
        u16 pixel;
        bool light;
    };
    const Case cases[] = {
        {100, 50, bright, true}, {96, 46, bright, true},  {104, 54, bright, true},
        {95, 50, bright, false}, {100, 55, bright, false}, {105, 46, bright, false},
        {100, 50, 0x0F, false},  // black
    };
    for (const Case& c : cases) {
        zapper_power_on();
        zapper_set_input(100, 50, false);
        zapper_light_check(c.x, c.y, c.pixel);
        EXPECT_EQ(zapper_query().light, c.light) << c.x << "," << c.y << " pixel " << c.pixel;
        EXPECT_EQ(read_port(0x4017) & 0x08, c.light ? 0 : 0x08);
    }
    // The light lasts 20 lines of dots after the last bright pixel.
    zapper_light_check(100, 50, bright);
    for (int i = 0; i < 6819; ++i) zapper_dot();
    EXPECT_TRUE(zapper_query().light);
    zapper_dot();
    EXPECT_FALSE(zapper_query().light);
}

TEST_F(PortsTest, OffScreenAimNeverSensesLight) {
    u16 bright = 0;
    if (!bright_index(&bright)) GTEST_SKIP() << "system palette has no bright entry (palette not generated)";
    g_machine.zapper.port = 1;
    zapper_power_on();
    struct Case {
        int x, y;
    };
    for (const Case a : {Case{256, 100}, Case{100, 240}, Case{-1, 10}, Case{10, -3}}) {
        zapper_set_input(a.x, a.y, true);
        const ZapperQuery q = zapper_query();
        EXPECT_EQ(q.aim_x, -1);
        EXPECT_EQ(q.aim_y, -1);
        EXPECT_EQ(q.trigger, 1);
        // A whole frame of the brightest colour.
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) zapper_light_check(x, y, bright);
        EXPECT_FALSE(zapper_query().light) << a.x << "," << a.y;
        EXPECT_EQ(read_port(0x4016) & 0x18, 0x18);
    }
    zapper_set_input(255, 239, false);
    EXPECT_EQ(zapper_query().aim_x, 255);
    EXPECT_EQ(zapper_query().aim_y, 239);
}

TEST_F(PortsTest, WithoutZapperPortNothingIsSensed) {
    u16 bright = 0;
    if (!bright_index(&bright)) GTEST_SKIP() << "system palette has no bright entry (palette not generated)";
    zapper_set_input(10, 10, false);
    zapper_light_check(10, 10, bright);
    EXPECT_FALSE(zapper_query().light);
    EXPECT_EQ(zapper_query().port, 0);
}

}  // namespace
