// The 2A03 sound generator, driven directly (apu_write_register / apu_cycle)
// and, where the DMA units take part, through the bus cycle primitives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "bus_cycles.h"
#include "tests/support/flat_cart.h"
#include "machine/apu/apu.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/apu/mixer.h"

namespace {

// The APU as of the current cycle: the clock may have left its quiet
// cycles for later, as for any observer between instructions.
Apu& apu() {
    clock_replay_deferred();
    return g_machine.apu;
}


// A cartridge without a loader: 32 KiB of PRG whose byte at offset i is
// (i * 7 + 3) & $FF, mapped linearly at $8000-$FFFF.
u8 prg_image[0x8000];
u8 chr_image[0x2000];
u8 prg_byte(u16 addr) { return static_cast<u8>(((addr - 0x8000) * 7 + 3) & 0xFF); }

class ApuTest : public ::testing::Test {
protected:
    void SetUp() override {
        apu_set_output(false, 0);
        for (u32 i = 0; i < sizeof prg_image; ++i) prg_image[i] = static_cast<u8>((i * 7 + 3) & 0xFF);
        install_flat_cart(prg_image, sizeof prg_image, chr_image, sizeof chr_image, FlatChr::Rom);
        machine_power_on();
        i16 drain[1024];
        while (apu_read_samples(drain, 1024) != 0) {
        }
    }
    void TearDown() override {
        apu_set_output(false, 0);
        apu_set_write_observer(nullptr);
        for (int ch = 0; ch < 5; ++ch) apu_set_channel_volume(ch, 1.0f);
    }

    static void run(u32 n) {
        for (u32 i = 0; i < n; ++i) apu_cycle();
    }
    // Runs APU cycles until the next one runs the given half (put names the
    // half of the coming cycle).
    static void align_next_half(bool put) {
        while (apu().put != (put ? 1 : 0)) apu_cycle();
    }
    // Runs until the frame counter is about to process `value` in the next cycle.
    static void run_until_counter(u16 value) {
        for (int guard = 0; guard < 50000 && apu().counter != value; ++guard) apu_cycle();
        ASSERT_EQ(apu().counter, value);
    }
};

// --- length counters ------------------------------------------------------

TEST_F(ApuTest, LengthTableLoadsEveryEntryOnEveryChannel) {
    // Standard 2A03 length table, index = value >> 3.
    const u8 expect[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                           12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
    const u16 load_reg[4] = {0x4003, 0x4007, 0x400B, 0x400F};
    apu_write_register(0x4015, 0x0F);
    for (int ch = 0; ch < 4; ++ch) {
        for (int i = 0; i < 32; ++i) {
            apu_write_register(0x4015, 0x00);  // clears the counter
            apu_write_register(0x4015, 0x0F);
            apu_write_register(load_reg[ch], static_cast<u8>(i << 3));
            apu_cycle();  // the reload lands at the end of the next cycle
            EXPECT_EQ(apu().len[ch].counter, expect[i]) << "channel " << ch << " index " << i;
            EXPECT_EQ(apu_read_status() & 0x0F, 1 << ch);
        }
    }
}

TEST_F(ApuTest, DisabledChannelIgnoresLoadAndDisableClearsCounter) {
    apu_write_register(0x4003, 0x08);  // channel disabled at power-on
    run(2);
    EXPECT_EQ(apu_read_status() & 1, 0);
    apu_write_register(0x4015, 0x01);
    apu_write_register(0x4003, 0x08);
    run(2);
    EXPECT_EQ(apu_read_status() & 1, 1);
    apu_write_register(0x4015, 0x00);
    EXPECT_EQ(apu_read_status() & 1, 0);
}

TEST_F(ApuTest, Write4017WithBit7ClocksLengthAtOnceAndWithout7DoesNot) {
    struct Case {
        u8 mode;
        u8 expect;
    };
    for (const Case c : {Case{0x80, 9}, Case{0xC0, 9}, Case{0x00, 10}, Case{0x40, 10}}) {
        SetUp();
        apu_write_register(0x4015, 0x01);
        apu_write_register(0x4003, 0x00);  // length 10
        apu_cycle();
        ASSERT_EQ(apu().len[0].counter, 10);
        apu_write_register(0x4017, c.mode);
        apu_cycle();
        EXPECT_EQ(apu().len[0].counter, c.expect) << "mode " << int(c.mode);
    }
}

// A reload written just before a half-frame clock lands only on a zero
// counter; a halt written just before it takes effect after it.
TEST_F(ApuTest, ReloadAndHaltAroundTheHalfFrameClock) {
    struct Case {
        const char* what;
        u8 start_index;   // length index loaded well before the clock (0xFF = leave at 0)
        u16 write_reg;
        u8 write_value;
        u8 expect;        // counter after the clocking cycle
    };
    const Case cases[] = {
        {"reload onto non-zero counter is ignored", 0x01 /*254*/, 0x4003, 0x00 /*10*/, 253},
        {"reload onto zero counter lands, not decremented", 0xFF, 0x4003, 0x00, 10},
        {"halt written before the clock still lets it decrement", 0x00 /*10*/, 0x4000, 0x20, 9},
    };
    for (const Case& c : cases) {
        SetUp();
        apu_write_register(0x4017, 0x40);  // four-step, no IRQ
        apu_write_register(0x4015, 0x01);
        if (c.start_index != 0xFF) apu_write_register(0x4003, static_cast<u8>(c.start_index << 3));
        run_until_counter(14912);  // the next cycle holds the half-frame clock
        const u8 before = apu().len[0].counter;
        apu_write_register(c.write_reg, c.write_value);
        apu_cycle();
        EXPECT_EQ(apu().len[0].counter, c.expect) << c.what << " (before " << int(before) << ")";
    }
    // And the halt then holds at the following half-frame clock.
    run_until_counter(29828);
    apu_cycle();
    EXPECT_EQ(apu().len[0].counter, 9);
}

// --- frame counter and IRQ ------------------------------------------------

TEST_F(ApuTest, FourStepSequenceRaisesIrqAndFiveStepDoesNot) {
    apu_write_register(0x4017, 0x00);
    for (u32 i = 0; i < 29831 + 4; ++i) apu_cycle();
    EXPECT_EQ(apu().frame_irq, 1);
    EXPECT_EQ(apu().frame_irq_out, 1);

    SetUp();
    apu_write_register(0x4017, 0x80);
    for (u32 i = 0; i < 2 * 37282; ++i) {
        apu_cycle();
        ASSERT_EQ(apu().frame_irq, 0) << i;
    }
}

TEST_F(ApuTest, SequenceLengths) {
    struct Case {
        u8 region;
        u8 mode;
        u32 length;
    };
    for (const Case c : {Case{kRegionNtsc, 0x00, 29830}, Case{kRegionNtsc, 0x80, 37282},
                         Case{kRegionPal, 0x00, 33254}, Case{kRegionPal, 0x80, 41566}}) {
        SetUp();
        g_machine.region.region = c.region;
        apu_write_register(0x4017, c.mode | 0x40);
        run_until_counter(0);
        run(1);
        u32 n = 1;
        while (apu().counter != 0) {
            apu_cycle();
            ++n;
        }
        EXPECT_EQ(n, c.length) << "region " << int(c.region) << " mode " << int(c.mode);
    }
    g_machine.region.region = kRegionNtsc;
}

// blargg's irq_flag_timing: the flag is first set 29831 cycles after a $4017
// write of $00 whose next APU cycle is a put, one later otherwise: the
// restart comes 3 or 4 cycles after the write and always on the same half.
TEST_F(ApuTest, RestartDelayAfter4017DependsOnTheHalf) {
    struct Case {
        bool next_half_put;
        u32 first_set;
    };
    for (const Case c : {Case{true, 29831}, Case{false, 29832}}) {
        SetUp();
        align_next_half(c.next_half_put);
        apu_write_register(0x4017, 0x00);
        u32 n = 0;
        while (!apu().frame_irq && n < 40000) {
            apu_cycle();
            ++n;
        }
        EXPECT_EQ(n, c.first_set) << "next half " << (c.next_half_put ? "put" : "get");
    }
}

TEST_F(ApuTest, StatusReadClearsFrameIrqAtTheNextPutCycle) {
    for (const bool next_is_put : {true, false}) {
        SetUp();
        apu_write_register(0x4017, 0x00);
        while (!apu().frame_irq) apu_cycle();
        // Let the flag settle (it is set on three consecutive cycles).
        run(4);
        align_next_half(next_is_put);
        EXPECT_EQ(apu_read_status() & 0x40, 0x40);
        EXPECT_EQ(apu().frame_irq, 1) << "cleared by the read itself";
        if (!next_is_put) {
            apu_cycle();
            EXPECT_EQ(apu().frame_irq, 1) << "cleared on a get cycle";
        }
        apu_cycle();
        EXPECT_EQ(apu().frame_irq, 0) << "next half put: " << next_is_put;
        EXPECT_EQ(apu().frame_irq_out, 0);
        EXPECT_EQ(apu_read_status() & 0x40, 0);
    }
}

// The pending clear lands before the frame counter's event of the same
// cycle, so a read at 29827 (a put cycle) is undone by the flag being set
// again at 29829 (the next put cycle).
TEST_F(ApuTest, ReadInTheCycleTheFlagIsSetSeesItAndItIsSetAgain) {
    for (int shift = 0; shift < 2; ++shift) {
        SetUp();
        run(shift);
        apu_write_register(0x4017, 0x00);
        run_until_counter(29827);
        if (apu().put == 1) break;  // the cycle at 29827 is a put cycle
    }
    ASSERT_EQ(apu().put, 1);
    apu_cycle();  // counter 29827: flag set
    EXPECT_EQ(apu_read_status() & 0x40, 0x40);
    apu_cycle();  // 29828 (get)
    apu_cycle();  // 29829 (put): the clear, then the flag again
    EXPECT_EQ(apu().frame_irq, 1);
    EXPECT_EQ(apu().frame_irq_out, 1);
    apu_cycle();
    apu_cycle();  // the clear of a read after the last set sticks
    EXPECT_EQ(apu_read_status() & 0x40, 0x40);
    apu_cycle();
    apu_cycle();
    EXPECT_EQ(apu().frame_irq, 0);
}

TEST_F(ApuTest, InhibitedFlagReadsSetOnlyAt29827And29828AndNeverReachesTheLine) {
    apu_write_register(0x4017, 0x40);
    run_until_counter(29826);
    const int expect[] = {0, 1, 1, 0, 0, 0};  // after the cycles at 29826..29831
    for (int i = 0; i < 6; ++i) {
        apu_cycle();
        EXPECT_EQ(apu().frame_irq, expect[i]) << "counter " << 29826 + i;
        EXPECT_EQ(apu().frame_irq_out, 0) << "counter " << 29826 + i;
    }
}

TEST_F(ApuTest, Writing4017WithInhibitClearsTheFlag) {
    apu_write_register(0x4017, 0x00);
    while (!apu().frame_irq_out) apu_cycle();
    apu_write_register(0x4017, 0x00);
    EXPECT_EQ(apu().frame_irq, 1);
    apu_write_register(0x4017, 0x40);
    EXPECT_EQ(apu().frame_irq, 0);
    EXPECT_EQ(apu().frame_irq_out, 0);
}

// --- sweep ----------------------------------------------------------------

TEST_F(ApuTest, SweepNegateIsOnesComplementOnPulse1Only) {
    apu_set_output(true, 48000);  // sweeps run only with output on
    apu_write_register(0x4015, 0x03);
    for (int ch = 0; ch < 2; ++ch) {
        const u16 base = static_cast<u16>(0x4000 + 4 * ch);
        apu_write_register(base + 0, 0x30);
        apu_write_register(base + 1, 0x89);  // enabled, divider 0, negate, shift 1
        apu_write_register(base + 2, 0x00);
        apu_write_register(base + 3, 0x09);  // period $100
    }
    apu_write_register(0x4017, 0x80);  // immediate half-frame clock
    apu_cycle();
    // The first clock reloads the divider (reload flag), the period changes
    // when the divider is 0: it is 0 already, so the first clock updates.
    EXPECT_EQ(apu().pulse[0].period, 0x100 - 0x80 - 1);
    EXPECT_EQ(apu().pulse[1].period, 0x100 - 0x80);
}

// A pulse whose period is below 8, or whose sweep target passes $7FF (even
// with the sweep disabled), is silent.
TEST_F(ApuTest, SweepMutingSilencesThePulse) {
    struct Case {
        u16 period;
        u8 sweep;
        bool audible;
    };
    const Case cases[] = {
        {7, 0x00, false},     {8, 0x00, true},  {0x3FF, 0x00, true},
        {0x400, 0x00, false},  // target 2 x $400 = $800
        {0x400, 0x08, true},   // negated: target below the period
        {0x400, 0x01, true},   // target $600
    };
    for (const Case& c : cases) {
        SetUp();
        apu_set_output(true, 48000);
        apu_write_register(0x4015, 0x01);
        apu_write_register(0x4000, 0xBF);  // duty 50%, halt, constant volume 15
        apu_write_register(0x4001, c.sweep);
        apu_write_register(0x4002, static_cast<u8>(c.period & 0xFF));
        apu_write_register(0x4003, static_cast<u8>(0x08 | (c.period >> 8)));
        run(60000);
        std::vector<i16> buf(2000);
        const u32 n = apu_read_samples(buf.data(), 2000);
        ASSERT_GT(n, 1000u);
        bool heard = false;
        for (u32 i = 0; i < n; ++i) heard |= buf[i] != 0;
        EXPECT_EQ(heard, c.audible) << "period " << c.period << " sweep " << int(c.sweep);
        TearDown();
    }
}

// The noise periods are in CPU cycles: the shift register steps once per period.
TEST_F(ApuTest, NoiseShiftRate) {
    struct Case {
        u8 region;
        u8 index;
        u32 period;
    };
    for (const Case c : {Case{kRegionNtsc, 0, 4}, Case{kRegionNtsc, 8, 202}, Case{kRegionNtsc, 15, 4068},
                         Case{kRegionPal, 15, 3778}}) {
        SetUp();
        g_machine.region.region = c.region;
        apu_set_output(true, 48000);  // channel timers run only with output on
        apu_write_register(0x400E, c.index);
        run(c.period * 2);  // the old period's timer runs out first
        u32 steps = 0;
        u16 last = apu().noise.lfsr;
        for (u32 i = 0; i < c.period * 10; ++i) {
            apu_cycle();
            if (apu().noise.lfsr != last) ++steps;
            last = apu().noise.lfsr;
        }
        EXPECT_EQ(steps, 10u) << "region " << int(c.region) << " index " << int(c.index);
    }
    g_machine.region.region = kRegionNtsc;
}

// --- DMC ------------------------------------------------------------------

// Runs read cycles of RAM (so that the DMA units may halt the CPU) and
// returns, per cycle, how many halted cycles came before its access.
std::vector<u32> run_reads(int n) {
    std::vector<u32> halts;
    for (int i = 0; i < n; ++i) {
        cycle_read(0x0000);
        halts.push_back(g_machine.rt.halt_count);
    }
    return halts;
}

TEST_F(ApuTest, DmcOneByteSampleFetchesOnceAndRaisesIrq) {
    cycle_write(0x4010, 0x80);  // IRQ on, no loop, rate 0
    cycle_write(0x4012, 0x10);  // $C400
    cycle_write(0x4013, 0x00);  // 1 byte
    cycle_write(0x4015, 0x10);
    EXPECT_EQ(apu_read_status() & 0x10, 0x10);
    const std::vector<u32> halts = run_reads(2000);
    u32 fetches = 0;
    for (u32 h : halts) fetches += h ? 1 : 0;
    EXPECT_EQ(fetches, 1u);
    EXPECT_EQ(apu().dmc_bytes, 0);
    EXPECT_EQ(apu().dmc_addr, 0xC401);
    EXPECT_EQ(apu().dmc_irq, 1);
    EXPECT_EQ(apu_read_status() & 0x90, 0x80);
    // The first byte boundary (8 output steps from power-on) is still ahead.
    EXPECT_EQ(apu().dmc_have_buffer, 1);
    EXPECT_EQ(apu().dmc_buffer, prg_byte(0xC400));
}

// Enabling with an empty buffer: the start delay requests the first fetch
// and the halt waits for dmc_playing, so the CPU is halted at the third or
// fourth read after the $4015 write. That first fetch always starts on a get
// cycle (halt, put, get: 3 cycles); the fetches that refill the buffer at a
// byte boundary start on a put cycle (4 cycles).
TEST_F(ApuTest, DmcFetchRequestTiming) {
    struct Case {
        bool next_half_put;  // half of the APU cycle after the write
        std::vector<u32> halts;
    };
    const Case cases[] = {
        {true, {0, 0, 3, 0, 0, 0}},
        {false, {0, 0, 0, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        SetUp();
        cycle_write(0x4010, 0x0F);  // 54 cycles per bit
        cycle_write(0x4013, 0x01);  // 17 bytes
        while ((apu().put != 0) != c.next_half_put) cycle_read(0x0000);
        cycle_write(0x4015, 0x10);
        EXPECT_EQ(run_reads(6), c.halts) << "next half " << (c.next_half_put ? "put" : "get");
        EXPECT_EQ(apu().dmc_buffer, prg_byte(0xC000));
        EXPECT_EQ(apu().dmc_bytes, 16);

        // The refills: one per byte boundary (8 x 54 cycles), 4 halted cycles each.
        const std::vector<u32> later = run_reads(1022 + 8 * 54 * 4);
        std::vector<u32> refills;
        for (u32 h : later)
            if (h) refills.push_back(h);
        EXPECT_EQ(refills, (std::vector<u32>{4, 4, 4, 4})) << "next half " << (c.next_half_put ? "put" : "get");
        EXPECT_EQ(apu().dmc_addr, 0xC005);
    }
}

// Enabling a one-byte sample just before a byte boundary: the first fetch
// completes, then the boundary's reload meets the empty sample and its DMA is
// dropped after halting the CPU for one cycle (implicit abort). Enabling one
// step earlier leaves the boundary alone.
TEST_F(ApuTest, DmcImplicitAbortHaltsForOneCycle) {
    struct Case {
        u16 timer;
        bool next_half_put;
        std::vector<u32> halts;
    };
    const Case cases[] = {
        {10, false, {0, 0, 0, 3, 0, 1, 0, 0}},
        {8, true, {0, 0, 3, 0, 1, 0, 0, 0}},
        {12, false, {0, 0, 0, 3, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SetUp();
        cycle_write(0x4010, 0x0F);  // 54 cycles per bit
        cycle_write(0x4013, 0x00);  // one byte
        // The next output step ends a byte, the reader is idle.
        for (int guard = 0; guard < 5000; ++guard) {
            const Apu& a = apu();
            if (a.dmc_bits == 1 && a.dmc_timer == c.timer && (a.put != 0) == c.next_half_put) break;
            cycle_read(0x0000);
        }
        ASSERT_EQ(apu().dmc_bits, 1);
        ASSERT_EQ(apu().dmc_timer, c.timer);
        ASSERT_EQ(apu().dmc_silent, 1);
        cycle_write(0x4015, 0x10);
        EXPECT_EQ(run_reads(8), c.halts) << "timer " << c.timer;
        EXPECT_EQ(apu().implicit_abort, 0);
        EXPECT_EQ(apu().dmc_bytes, 0);
    }
}

// The implicit abort's request lives for one cycle. When that cycle is a
// CPU write, which ignores RDY, nothing is halted at all: the request does
// not wait for the next read as a real fetch would.
TEST_F(ApuTest, DmcImplicitAbortOnAWriteCycleIsDropped) {
    struct Case {
        const char* accesses;  // after the $4015 write: R read, W write
        std::vector<u32> halts;  // halted cycles before each access
    };
    const Case cases[] = {
        // The abort lands on the sixth access (as in the test above).
        {"RRRRRRRR", {0, 0, 0, 3, 0, 1, 0, 0}},
        {"RRRRRWRR", {0, 0, 0, 3, 0, 0, 0, 0}},
        // Writes elsewhere change nothing.
        {"RRRRWRRR", {0, 0, 0, 3, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accesses);
        SetUp();
        cycle_write(0x4010, 0x0F);
        cycle_write(0x4013, 0x00);
        for (int guard = 0; guard < 5000; ++guard) {
            const Apu& a = apu();
            if (a.dmc_bits == 1 && a.dmc_timer == 10 && !a.put) break;
            cycle_read(0x0000);
        }
        ASSERT_EQ(apu().dmc_timer, 10);
        cycle_write(0x4015, 0x10);
        std::vector<u32> halts;
        for (const char* k = c.accesses; *k; ++k) {
            if (*k == 'R')
                cycle_read(0x0000);
            else
                cycle_write(0x0000, 0);
            halts.push_back(g_machine.rt.halt_count);
        }
        EXPECT_EQ(halts, c.halts);
        EXPECT_EQ(apu().implicit_abort, 0);
        EXPECT_EQ(apu().dmc_dma, 0);
        // Later reads stay unhalted.
        EXPECT_EQ(run_reads(8), std::vector<u32>(8, 0));
    }
}

// The same timing with a looping sample: the boundary's reload finds the
// sample restarted, so it is a real fetch (four halted cycles) where the
// implicit abort halted for one, and it starts two cycles after the first
// fetch ended, not within them.
TEST_F(ApuTest, DmcLoopingSampleInTheAbortWindowFetchesAgain) {
    cycle_write(0x4010, 0x4F);  // loop, 54 cycles per bit
    cycle_write(0x4013, 0x00);
    for (int guard = 0; guard < 5000; ++guard) {
        const Apu& a = apu();
        if (a.dmc_bits == 1 && a.dmc_timer == 10 && !a.put) break;
        cycle_read(0x0000);
    }
    cycle_write(0x4015, 0x10);
    EXPECT_EQ(run_reads(10), (std::vector<u32>{0, 0, 0, 3, 0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(apu().implicit_abort, 0);
    EXPECT_EQ(apu().dmc_bytes, 1);
}

// A looping one-byte sample at the second-fastest rate (72 cycles a bit),
// enabled by $4015 at 16 consecutive cycles up to a byte boundary: the
// enable's first fetch (3 halted cycles) fills the buffer, and the boundary's
// reload finds the sample restarted and asks for a fetch of its own. No DMC
// DMA begins within 2 cycles of the end of the previous one: where the
// boundary comes a cycle after the first fetch ended (alignments 9 and 10)
// the reload is dropped, as on the later 2A03; where it comes while the
// first fetch is still due, that fetch serves both. So the first ten
// alignments take no reload DMA, the last six a 4-cycle one.
TEST_F(ApuTest, DmcLoopingReloadWithinTwoCyclesOfAFetchIsDropped) {
    std::vector<u32> reload_cycles;
    for (int alignment = 1; alignment <= 16; ++alignment) {
        SetUp();
        cycle_write(0x4010, 0x4E);  // loop, 72 cycles per bit
        cycle_write(0x4013, 0x00);  // one byte
        for (int guard = 0; guard < 5000; ++guard) {
            const Apu& a = apu();
            if (a.dmc_bits == 1 && a.dmc_timer == 16 && !a.put) break;
            cycle_read(0x0000);
        }
        ASSERT_EQ(apu().dmc_timer, 16);
        run_reads(18 - alignment);  // later alignments: the enable nearer the boundary
        cycle_write(0x4015, 0x10);
        const std::vector<u32> halts = run_reads(16);
        u32 total = 0;
        for (u32 h : halts) total += h;
        ASSERT_GE(total, 3u) << "alignment " << alignment << ": no first fetch";
        reload_cycles.push_back(total - 3);
        EXPECT_EQ(apu().dmc_bytes, 1) << "alignment " << alignment;
    }
    EXPECT_EQ(reload_cycles, (std::vector<u32>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4}));
}

TEST_F(ApuTest, DmcOutputFollowsTheSampleBits) {
    // A sample of $FF bytes raises the level by 2 per bit; $00 lowers it.
    struct Case {
        u8 sample;
        u8 start;
        u8 expect;
    };
    const Case cases[] = {
        {0xFF, 0x40, 0x40 + 16},
        {0x00, 0x40, 0x40 - 16},
        {0x55, 0x40, 0x40},  // up, down, ...
        {0xFF, 0x7C, 0x7E},  // no step up from above 125
        {0x00, 0x03, 0x01},  // no step down from below 2
    };
    for (const Case& c : cases) {
        SetUp();
        prg_image[0x4000] = c.sample;  // $C000
        cycle_write(0x4010, 0x0F);  // fastest rate
        cycle_write(0x4011, c.start);
        cycle_write(0x4013, 0x00);
        cycle_write(0x4015, 0x10);
        run_reads(3000);
        EXPECT_EQ(apu().dmc_level, c.expect) << "sample " << int(c.sample) << " from " << int(c.start);
    }
}

TEST_F(ApuTest, DmcDisableStopsTheSampleAndClearsStatusAtOnce) {
    cycle_write(0x4013, 0x10);
    cycle_write(0x4015, 0x10);
    run_reads(20);
    EXPECT_EQ(apu_read_status() & 0x10, 0x10);
    cycle_write(0x4015, 0x00);
    EXPECT_EQ(apu_read_status() & 0x10, 0);
    run_reads(10);
    EXPECT_EQ(apu().dmc_bytes, 0);
    EXPECT_EQ(apu().dmc_playing, 0);
}

TEST_F(ApuTest, DmcLoopRestartsWithoutIrq) {
    cycle_write(0x4010, 0xCF);  // IRQ enabled, loop, fastest rate
    cycle_write(0x4013, 0x00);
    cycle_write(0x4015, 0x10);
    const std::vector<u32> halts = run_reads(1022 + 54 * 8 * 6);
    u32 fetches = 0;
    for (u32 h : halts) fetches += h ? 1 : 0;
    EXPECT_GE(fetches, 5u);
    EXPECT_EQ(apu().dmc_irq, 0);
    EXPECT_EQ(apu().dmc_bytes, 1);
    EXPECT_EQ(apu_read_status() & 0x10, 0x10);
}

// --- writes ---------------------------------------------------------------

TEST_F(ApuTest, ObserverSeesEveryWriteBeforeItTakesEffect) {
    static std::vector<std::pair<u16, u8>> seen;
    static u8 reg0_at_call;
    seen.clear();
    apu_set_write_observer([](u16 addr, u8 value, u16) {
        seen.emplace_back(addr, value);
        if (addr == 0x4000) reg0_at_call = g_machine.apu.reg[0];
    });
    apu_write_register(0x4000, 0x3F);
    apu_write_register(0x4014, 0x02);
    apu_write_register(0x4016, 0x01);
    apu_write_register(0x4017, 0x40);
    const std::vector<std::pair<u16, u8>> expect = {{0x4000, 0x3F}, {0x4014, 0x02}, {0x4016, 0x01}, {0x4017, 0x40}};
    EXPECT_EQ(seen, expect);
    EXPECT_EQ(reg0_at_call, 0);
    EXPECT_EQ(apu().reg[0], 0x3F);
}

TEST_F(ApuTest, OamDmaAndStrobeWrites) {
    apu().oam_dma_index = 9;
    apu_write_register(0x4014, 0x07);
    EXPECT_EQ(apu().oam_dma, 1);
    EXPECT_EQ(apu().oam_dma_first, 1);
    EXPECT_EQ(apu().oam_dma_page, 7);
    EXPECT_EQ(apu().oam_dma_index, 0);
    apu_write_register(0x4016, 0x03);
    EXPECT_EQ(apu().strobe, 1);
}

TEST_F(ApuTest, PowerOnValues) {
    const Apu& a = apu();
    apu_power_on();
    EXPECT_EQ(a.put, 1);
    EXPECT_EQ(a.reset_delay, 0xFF);
    EXPECT_EQ(a.dmc_rate, 428);
    EXPECT_EQ(a.dmc_timer, 1022);
    EXPECT_EQ(a.dmc_addr, 0xC000);
    EXPECT_EQ(a.dmc_sample_addr, 0xC000);
    EXPECT_EQ(a.dmc_sample_len, 1);
    EXPECT_EQ(a.dmc_bits, 8);
    EXPECT_EQ(a.dmc_silent, 1);
    EXPECT_EQ(a.dmc_out_silent, 1);
    EXPECT_EQ(a.noise.lfsr, 1);
    EXPECT_EQ(a.noise.period, 4);
    EXPECT_EQ(apu_read_status(), 0);
    g_machine.region.region = kRegionPal;
    apu_power_on();
    EXPECT_EQ(a.dmc_rate, 398);
    g_machine.region.region = kRegionNtsc;
}

TEST_F(ApuTest, ResetSilencesKeepsModeAndClearsFlags) {
    apu_write_register(0x4015, 0x1F);
    apu_write_register(0x4003, 0x08);
    apu_write_register(0x400F, 0x08);
    apu_write_register(0x4010, 0x80);
    apu().dmc_irq = 1;
    apu_write_register(0x4017, 0x80);
    run(3);
    apu().frame_irq = 1;
    apu().triangle.seq_pos = 17;
    apu_write_register(0x4011, 0x7F);
    apu_reset();
    run(6);
    EXPECT_EQ(apu_read_status(), 0);
    EXPECT_EQ(apu().five_step, 1);
    EXPECT_EQ(apu().frame_irq, 0);
    EXPECT_EQ(apu().triangle.seq_pos, 0);
    EXPECT_EQ(apu().dmc_level, 1);
    // The mode was written again, so the sequence restarted.
    EXPECT_LT(apu().counter, 10);
}

// apu_cycles advances stretches of plain cycles in one go; n calls of
// apu_cycle are the reference. Each setup runs both ways from the same state,
// sound off and on, in chunks of assorted sizes (as the deferred replay calls
// it), and must end in the same state with the same samples.
struct BulkSetup {
    const char* what;
    std::vector<std::pair<u16, u8>> writes;
};

std::vector<i16> drain_all() {
    std::vector<i16> out;
    i16 buf[4096];
    while (u32 n = apu_read_samples(buf, 4096)) out.insert(out.end(), buf, buf + n);
    return out;
}

TEST_F(ApuTest, CyclesInBulkMatchSingleCycles) {
    const BulkSetup setups[] = {
        {"pulse 1 and triangle, four-step",
         {{0x4015, 0x0F}, {0x4003, 0x18}, {0x400B, 0x28}, {0x4017, 0x00}}},
        {"every channel audible, five-step",
         {{0x4015, 0x1F}, {0x4000, 0xBF}, {0x4002, 0x40}, {0x4003, 0x09}, {0x4004, 0x7A}, {0x4006, 0x13},
          {0x4007, 0x0A}, {0x4008, 0x7F}, {0x400A, 0x21}, {0x400B, 0x08}, {0x400C, 0x3C}, {0x400E, 0x84},
          {0x400F, 0x08}, {0x4017, 0x80}}},
        {"timers running on silent channels",
         {{0x4002, 0x40}, {0x4003, 0x01}, {0x4006, 0x05}, {0x400A, 0x33}, {0x400E, 0x03}, {0x4015, 0x00}}},
        {"ultrasonic triangle, noise at volume 0, muted sweep",
         {{0x4015, 0x0F}, {0x4000, 0x3F}, {0x4002, 0x05}, {0x4003, 0x08}, {0x4008, 0xFF}, {0x400A, 0x01},
          {0x400B, 0x08}, {0x400C, 0x30}, {0x400E, 0x00}, {0x400F, 0x08}}},
        {"decaying envelopes, frame IRQ inhibited",
         {{0x4015, 0x0F}, {0x4000, 0x83}, {0x4002, 0x80}, {0x4003, 0x00}, {0x400C, 0x01}, {0x400E, 0x0A},
          {0x400F, 0x00}, {0x4017, 0x40}}},
        {"fastest DMC rate with no sample, level set",
         {{0x4010, 0x0F}, {0x4011, 0x40}, {0x4015, 0x01}, {0x4003, 0x50}}},
        {"controller strobe held high", {{0x4015, 0x01}, {0x4003, 0x50}, {0x4016, 0x01}}},
        {"short-mode noise running silent", {{0x400E, 0x81}, {0x4015, 0x00}}},
    };
    const u32 chunks[] = {1, 2, 3, 37, 500, 7457, 29830};
    constexpr u32 kCycles = 120000;
    for (const BulkSetup& setup : setups) {
        for (const bool sound : {false, true}) {
            SCOPED_TRACE(std::string(setup.what) + (sound ? ", sound on" : ", sound off"));
            machine_power_on();
            for (const auto& [addr, value] : setup.writes) apu_write_register(addr, value);
            run(3);  // the writes' delayed effects land
            const Apu start = apu();

            apu_set_output(sound, sound ? 48000 : 0);
            drain_all();
            run(kCycles);
            const Apu single = apu();
            const std::vector<i16> single_samples = drain_all();

            apu() = start;
            apu_mark_dirty();  // as after a state load
            apu_set_output(sound, sound ? 48000 : 0);
            g_machine.rt.apu_stretch_cycles = 0;
            std::vector<i16> bulk_samples;
            for (u32 done = 0, i = 0; done < kCycles; ++i) {
                const u32 n = std::min(chunks[i % std::size(chunks)], kCycles - done);
                apu_cycles(n);
                done += n;
                const std::vector<i16> some = drain_all();
                bulk_samples.insert(bulk_samples.end(), some.begin(), some.end());
            }
            EXPECT_EQ(std::memcmp(&single, &apu(), sizeof(Apu)), 0);
            EXPECT_EQ(single_samples, bulk_samples);
            EXPECT_EQ(single_samples.size(), sound ? 3218u : 0u);  // about 37.3 cycles a sample
            // Most cycles went by in stretches.
            EXPECT_GT(g_machine.rt.apu_stretch_cycles, kCycles / 2);
        }
    }
}

// --- output ---------------------------------------------------------------

TEST_F(ApuTest, NoSamplesWhileOutputIsOff) {
    EXPECT_FALSE(apu_set_output(false, 48000));
    EXPECT_FALSE(apu_set_output(true, 0));
    run(100000);
    i16 buf[16];
    EXPECT_EQ(apu_read_samples(buf, 16), 0u);
}

TEST_F(ApuTest, AboutThirtySevenCyclesAreAveragedPerSampleAt48kHz) {
    ASSERT_TRUE(apu_set_output(true, 48000));
    const double per_sample = cpu_clock_rate(kRegionNtsc) / 48000.0;
    EXPECT_NEAR(per_sample, 37.29, 0.01);
    const u32 cycles = 372871;  // 10000 samples' worth
    run(cycles);
    std::vector<i16> buf(20000);
    const u32 n = apu_read_samples(buf.data(), 20000);
    EXPECT_NEAR(static_cast<double>(n), cycles / per_sample, 1.0);
}

// The mixer emits a sample in the cycle where a position counting +1.0 per
// cycle reaches the step (CPU rate / output rate) and carries the fraction
// past it. The reference counts that way; the mixer works out each sample's
// length in advance. Steps: whole, fractional in several powers of two, just
// under a power of two (the last addition rounds), below 2 and below 1.
TEST_F(ApuTest, SamplesEndWhereThePerCycleCountReachesTheStep) {
    struct Case {
        double cpu_rate;
        u32 rate;
    };
    const double ntsc = cpu_clock_rate(kRegionNtsc);
    const Case cases[] = {
        {40.0 * 44100, 44100}, {ntsc, 48000}, {ntsc, 44100}, {ntsc, 22050},  {ntsc, 28200},
        {ntsc, 8000},          {ntsc, 96000}, {ntsc, 1000000}, {ntsc, 3000000}, {cpu_clock_rate(kRegionPal), 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_TRUE(mixer_configure(true, c.rate, c.cpu_rate));
        mixer_clear_ring();
        const double step = c.cpu_rate / c.rate;
        double pos = 0.0;
        u32 expected = 0;
        for (u32 i = 0; i < 20000 && !HasFailure(); ++i) {
            mixer_cycle(static_cast<u8>(i & 15), 0, 0, 0, 0);
            pos += 1.0;
            if (pos >= step) {
                pos -= step;
                ++expected;
            }
            ASSERT_EQ(mixer_available(), expected) << "cycle " << i;
        }
    }
}

// Runs of cycles at one set of levels give the same samples as the cycles
// one at a time, whichever way the runs fall across the sample boundaries.
TEST_F(ApuTest, MixerRunsMatchSingleCycles) {
    const u32 runs[] = {1, 2, 3, 5, 37, 38, 41, 100, 1000, 4, 0, 7};
    for (const u32 rate : {48000u, 44100u, 28200u, 1000000u}) {
        SCOPED_TRACE(rate);
        std::vector<i16> singles, bulk;
        for (const bool in_runs : {false, true}) {
            ASSERT_TRUE(mixer_configure(true, rate, cpu_clock_rate(kRegionNtsc)));
            mixer_clear_ring();
            std::vector<i16>& out = in_runs ? bulk : singles;
            for (u32 i = 0; i < 200; ++i) {
                const u32 n = runs[i % std::size(runs)];
                const u8 p = static_cast<u8>(i % 16);
                const u8 d = static_cast<u8>(i * 13 % 128);
                if (in_runs) {
                    mixer_cycles(p, 15 - p, p / 2, i & 1 ? 0 : 9, d, n);
                } else {
                    for (u32 k = 0; k < n; ++k) mixer_cycle(p, 15 - p, p / 2, i & 1 ? 0 : 9, d);
                }
                i16 buf[4096];
                while (u32 got = mixer_read(buf, 4096)) out.insert(out.end(), buf, buf + got);
            }
        }
        EXPECT_GT(singles.size(), 100u);
        EXPECT_EQ(singles, bulk);
    }
    mixer_configure(false, 0, cpu_clock_rate(kRegionNtsc));
}

// The filters come to rest on a steady input (the mixer then repeats the
// last sample instead of running them); a change of input must still be
// heard at once: a step up jumps and decays, a step down undershoots, and a
// blip of a few cycles inside one sample shows in that sample.
TEST_F(ApuTest, SteadyInputComesToRestAndAnyChangeLeavesIt) {
    ASSERT_TRUE(mixer_configure(true, 48000, cpu_clock_rate(kRegionNtsc)));
    mixer_clear_ring();
    std::vector<i16> out;
    const auto feed = [&](u8 level, u32 cycles) {
        for (u32 done = 0; done < cycles; done += 1000) {
            mixer_cycles(level, 0, 0, 0, 0, std::min(1000u, cycles - done));
            i16 buf[4096];
            while (u32 got = mixer_read(buf, 4096)) out.insert(out.end(), buf, buf + got);
        }
    };
    const auto span = [&](size_t from) { return std::vector<i16>(out.begin() + from, out.end()); };

    feed(0, 200000);  // silence from power-on: at rest from the start
    for (i16 s : out) ASSERT_EQ(s, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        size_t from = out.size();
        feed(15, 20000);
        const std::vector<i16> up = span(from);
        ASSERT_GT(up.size(), 500u);
        const i16 peak = *std::max_element(up.begin(), up.begin() + 5);
        EXPECT_GT(peak, 3000);
        EXPECT_LT(up.back(), peak / 10);
        from = out.size();
        // Long enough for the 90 Hz stage's memory to decay to its floor.
        feed(0, 4000000);
        const std::vector<i16> down = span(from);
        EXPECT_LT(*std::min_element(down.begin(), down.begin() + 5), -1000);
        for (size_t i = down.size() - 1000; i < down.size(); ++i) ASSERT_EQ(down[i], 0) << i;
    }
    // One cycle of sound into a chain at rest on silence.
    const size_t from = out.size();
    feed(15, 1);
    feed(0, 2000);
    const std::vector<i16> blip = span(from);
    EXPECT_TRUE(std::any_of(blip.begin(), blip.end(), [](i16 s) { return s != 0; }));
    mixer_configure(false, 0, cpu_clock_rate(kRegionNtsc));
}

TEST_F(ApuTest, RingDropsOldestWhenFull) {
    mixer_clear_ring();
    for (u32 i = 0; i < kSampleRingSize + 10; ++i) mixer_push(static_cast<i16>(i & 0x7FFF));
    std::vector<i16> buf(kSampleRingSize + 100);
    EXPECT_EQ(apu_read_samples(buf.data(), 5), 5u);
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(buf[4], 14);
    EXPECT_EQ(apu_read_samples(buf.data(), static_cast<u32>(buf.size())), kSampleRingSize - 5);
    EXPECT_EQ(buf[kSampleRingSize - 6], static_cast<i16>((kSampleRingSize + 9) & 0x7FFF));
    EXPECT_EQ(apu_read_samples(buf.data(), 1), 0u);
}

// Zero crossings of the filtered output give the channel's pitch: pulse
// f = CPU / (16 (p + 1)), triangle f = CPU / (32 (p + 1)).
TEST_F(ApuTest, PitchOfPulseAndTriangle) {
    struct Case {
        const char* name;
        std::vector<std::pair<u16, u8>> writes;
        double hz;
    };
    const double cpu = cpu_clock_rate(kRegionNtsc);
    const Case cases[] = {
        {"pulse 1", {{0x4015, 0x01}, {0x4000, 0xBF}, {0x4002, 253}, {0x4003, 0x08}}, cpu / (16 * 254.0)},
        {"pulse 2", {{0x4015, 0x02}, {0x4004, 0xBF}, {0x4006, 0xFD}, {0x4007, 0x09}}, cpu / (16 * 510.0)},
        {"triangle", {{0x4015, 0x04}, {0x4008, 0xFF}, {0x400A, 126}, {0x400B, 0x08}}, cpu / (32 * 127.0)},
    };
    for (const Case& c : cases) {
        SetUp();
        apu_set_output(true, 48000);
        for (auto [addr, value] : c.writes) apu_write_register(addr, value);
        run(static_cast<u32>(cpu * 0.3));
        std::vector<i16> buf(20000);
        const u32 n = apu_read_samples(buf.data(), 20000);
        ASSERT_GT(n, 14000u);
        // Skip the first 0.1 s (linear counter load, filters settling).
        int crossings = 0;
        for (u32 i = 4801; i < n; ++i)
            if ((buf[i - 1] < 0) != (buf[i] < 0)) ++crossings;
        const double seconds = (n - 4800) / 48000.0;
        EXPECT_NEAR(crossings / 2.0 / seconds, c.hz, c.hz * 0.02) << c.name;
        TearDown();
    }
}

TEST_F(ApuTest, SilenceIsZero) {
    apu_set_output(true, 48000);
    run(100000);
    std::vector<i16> buf(4000);
    const u32 n = apu_read_samples(buf.data(), 4000);
    ASSERT_GT(n, 2000u);
    for (u32 i = 0; i < n; ++i) ASSERT_EQ(buf[i], 0) << i;
}

// Loud factors push the DMC's jumps (written through $4011) past 16 bits: the
// samples clamp at both ends instead of wrapping.
TEST_F(ApuTest, LoudOutputClampsToSixteenBits) {
    apu_set_output(true, 48000);
    apu_set_channel_volume(4, 20.0f);
    for (int i = 0; i < 8; ++i) {
        apu_write_register(0x4011, (i & 1) ? 0x00 : 0x7F);
        run(20000);
    }
    std::vector<i16> buf(10000);
    const u32 n = apu_read_samples(buf.data(), 10000);
    int top = 0, bottom = 0;
    for (u32 i = 0; i < n; ++i) {
        top += buf[i] == 32767;
        bottom += buf[i] == -32768;
    }
    EXPECT_GT(top, 0);
    EXPECT_GT(bottom, 0);
}

TEST_F(ApuTest, VolumeFactorsSwitchToTheFormula) {
    const double p15 = 95.52 / (8128.0 / 15 + 100);
    const double t45 = 163.67 / (24329.0 / 45 + 100);
    EXPECT_NEAR(mixer_level(15, 0, 0, 0, 0), p15, 1e-12);
    EXPECT_NEAR(mixer_level(0, 0, 15, 0, 0), t45, 1e-12);
    apu_set_channel_volume(0, 0.0f);
    EXPECT_EQ(mixer_level(15, 0, 0, 0, 0), 0.0);
    EXPECT_NEAR(mixer_level(0, 15, 0, 0, 0), p15, 1e-12);
    apu_set_channel_volume(2, -3.0f);  // negative -> 0
    EXPECT_EQ(mixer_level(0, 0, 15, 0, 0), 0.0);
    apu_set_channel_volume(4, 0.5f);
    EXPECT_NEAR(mixer_level(0, 0, 0, 0, 90), 163.67 / (24329.0 / 45 + 100), 1e-9);
    apu_set_channel_volume(7, 0.0f);  // ignored
    apu_set_channel_volume(-1, 0.0f);
    EXPECT_NEAR(mixer_level(0, 0, 0, 15, 0), 163.67 / (24329.0 / 30 + 100), 1e-12);
}

}  // namespace
