// The PPU driven directly: register timing through the master clock (the CPU
// access point, tick advances and per-alignment delays), the vertical-blank
// race, frame lengths, open-bus decay, OAM and palette access, the rendered
// picture, sprite evaluation, sprite-0 hit, overflow and OAM corruption.
//
// Each test powers on a small NROM image with 8 KiB of CHR RAM. No CPU
// program runs: cycles are driven with the clock primitives, or the PPU is
// stepped alone (ppu_dot + ppu_half_dot), which is also how a test shifts the
// PPU against the CPU by a dot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hash.h"
#include "cartridge/cartridge.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/ppu/ppu.h"
#include "machine/ppu/ppu_internal.h"
#include "run/frame_loop.h"
#include "tests/support/hw_program.h"

namespace {

Ppu& P() { return g_machine.ppu; }

std::vector<u8> nrom_image(bool pal) {
    std::vector<u8> img(16 + 16384, 0);
    img[0] = 'N';
    img[1] = 'E';
    img[2] = 'S';
    img[3] = 0x1A;
    img[4] = 1;     // 16 KiB PRG, no CHR ROM: 8 KiB CHR RAM
    img[6] = 0x01;  // vertical mirroring
    if (pal) {
        img[7] = 0x08;   // NES 2.0
        img[11] = 0x07;  // 64 << 7 = 8 KiB CHR RAM
        img[12] = 0x01;  // PAL timing
    }
    u8* prg = img.data() + 16;
    prg[0] = 0x4C;  // JMP $8000
    prg[1] = 0x00;
    prg[2] = 0x80;
    for (int v = 0x3FFA; v < 0x4000; v += 2) {
        prg[v] = 0x00;
        prg[v + 1] = 0x80;
    }
    return img;
}

void power_on(bool pal = false) {
    const std::vector<u8> img = nrom_image(pal);
    ASSERT_TRUE(cart_load_image(img.data(), img.size()));
    machine_power_on();
}

int frame_dots() { return (g_machine.region.region == kRegionPal ? 312 : 262) * 341; }

// PPU alone: one dot and the half dot after it.
void step() {
    ppu_dot();
    ppu_half_dot();
}
void step_to(u16 line, u16 dot) {
    while (!(P().scanline == line && P().dot == dot)) step();
}

// Whole CPU cycles through the master clock.
u8 cpu_read(u16 addr) {
    clock_begin_cycle(addr, CycleKind::Read);
    const u8 v = bus_read(addr);
    clock_end_cycle();
    return v;
}
void cpu_write(u16 addr, u8 value) {
    clock_begin_cycle(addr, CycleKind::Write);
    bus_write(addr, value);
    clock_end_cycle();
}
void cpu_idle(int n = 1) {
    while (n--) {
        clock_begin_cycle(0, CycleKind::Idle);
        clock_end_cycle();
    }
}

int dots_to(u16 line, u16 dot) {
    int d = (line - P().scanline) * 341 + (dot - P().dot);
    if (d < 0) d += frame_dots();
    return d;
}

// Leaves the clock at a CPU access point (inside a cycle, before its bus
// access) right after the PPU finished dot (line, dot) and its half dot.
// Stepping the PPU alone by a dot or two first sets the CPU/PPU phase (as
// another power-on could give); CPU cycles do the rest.
void access_point_after(u16 line, u16 dot) {
    clock_begin_cycle(0, CycleKind::Idle);
    while (int d = dots_to(line, dot)) {
        // Shift first (normally once, far from the target), so that the
        // dots just before the access are delivered by the clock's ticks.
        if (d % 3) {
            for (int k = d % 3; k; --k) step();
            continue;
        }
        clock_end_cycle();
        clock_begin_cycle(0, CycleKind::Idle);
    }
}
u8 read_here(u16 addr) {
    const u8 v = bus_read(addr);
    clock_end_cycle();
    return v;
}
void write_here(u16 addr, u8 value) {
    bus_write(addr, value);
    clock_end_cycle();
}

void set_vram_address(u16 addr) {
    cpu_write(0x2006, static_cast<u8>(addr >> 8));
    cpu_write(0x2006, static_cast<u8>(addr));
    cpu_idle(2);  // the copy into v lands a few dots later
}
void write_vram(u16 addr, std::initializer_list<u8> bytes) {
    set_vram_address(addr);
    for (u8 b : bytes) {
        cpu_write(0x2007, b);
        cpu_idle(2);
    }
}
u8 read_vram(u16 addr) {
    set_vram_address(addr);
    cpu_read(0x2007);
    cpu_idle(2);
    return cpu_read(0x2007);
}

// Palette reads are not buffered: one read gives the entry.
u8 read_palette(u16 addr) {
    set_vram_address(addr);
    return cpu_read(0x2007);
}

// Counts dots, one master-clock tick at a time from the current access
// point, until cond holds; -1 if it never does within a CPU cycle or two.
template <class Cond>
int dots_until(Cond cond) {
    int dots = 0;
    for (int ticks = 0; ticks < 40; ++ticks) {
        const u16 before = P().dot;
        clock_advance_ticks(1);
        if (P().dot != before) ++dots;
        if (cond()) return dots;
    }
    return -1;
}

class PpuTest : public ::testing::Test {
  protected:
    void SetUp() override { power_on(); }
};

// --- Vertical blank, NMI, frame length ---------------------------------------

TEST_F(PpuTest, StatusReadRacesTheVblankSetDot) {
    // Where the $2002 read falls, as the last dot finished before the
    // access: the flag read back, whether an NMI follows, and whether the
    // flag is still up a few cycles later. The pattern is the one
    // ppu_vbl_nmi 02-vbl_set_time and 06-suppression measure.
    struct Case {
        u16 line, dot;
        bool read_set, nmi, set_later;
    };
    const Case cases[] = {
        {240, 340, false, true, true},   // too early: the flag comes normally
        {241, 0, false, false, false},   // one dot before: flag and NMI lost
        {241, 1, true, false, false},    // the set dot: read, cleared, no NMI
        {241, 2, true, false, false},    // still before the NMI sample
        {241, 3, true, true, false},     // the NMI was already sampled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "after dot " << c.line << "," << c.dot);
        power_on();
        step_to(200, 0);
        cpu_write(0x2000, 0x80);
        access_point_after(c.line, c.dot);
        const u8 status = read_here(0x2002);
        EXPECT_EQ((status & 0x80) != 0, c.read_set);
        cpu_idle(4);
        EXPECT_EQ(g_machine.cpu.nmi_pending != 0, c.nmi);
        EXPECT_EQ((cpu_read(0x2002) & 0x80) != 0, c.set_later);
    }
}

TEST_F(PpuTest, VblankClearsAtPreRenderDotOne) {
    access_point_after(261, 0);
    EXPECT_EQ(read_here(0x2002) & 0x80, 0x80);
    power_on();
    access_point_after(261, 1);
    EXPECT_EQ(read_here(0x2002) & 0x80, 0);
}

TEST_F(PpuTest, SpriteFlagsClearTogetherAtPreRenderDotOne) {
    // A $2002 read samples both sprite flags at its end: whatever dot that
    // end falls on, the two agree (they are set here by hand, as a frame's
    // sprite-0 hit and overflow would leave them).
    int both_set = 0, both_clear = 0;
    for (u16 dot = 0; dot <= 6; ++dot) {
        const u16 line = dot < 3 ? 260 : 261;
        const u16 at = dot < 3 ? static_cast<u16>(338 + dot) : static_cast<u16>(dot - 3);
        SCOPED_TRACE(testing::Message() << "access after " << line << "," << at);
        power_on();
        access_point_after(260, 300);
        P().s0hit = P().s0hit_late = 1;
        P().overflow = P().overflow_late = 1;
        access_point_after(line, at);
        const u8 status = read_here(0x2002);
        EXPECT_EQ((status >> 6) & 1, (status >> 5) & 1) << std::hex << int(status);
        both_set += (status & 0x60) == 0x60;
        both_clear += (status & 0x60) == 0;
    }
    // The sweep crosses the clearing dot.
    EXPECT_GT(both_set, 0);
    EXPECT_GT(both_clear, 0);
    EXPECT_EQ(P().s0hit | P().overflow | P().overflow_late, 0);
}

TEST_F(PpuTest, FrameEndsAtLine241Dot1) {
    g_machine.rt.frame_done = false;
    step_to(241, 0);
    EXPECT_FALSE(g_machine.rt.frame_done);
    step();
    EXPECT_TRUE(g_machine.rt.frame_done);
    EXPECT_TRUE(g_machine.rt.frame_end);
    EXPECT_EQ(P().vblank, 1);
}

// Dots from one frame end to the next.
int next_frame_length() {
    g_machine.rt.frame_done = false;
    int dots = 0;
    do {
        step();
        ++dots;
    } while (!g_machine.rt.frame_done);
    return dots;
}

TEST_F(PpuTest, OddFramesWithRenderingAreOneDotShorter) {
    next_frame_length();
    cpu_write(0x2001, 0x08);
    next_frame_length();  // the write's own cycle is not counted
    std::vector<int> lengths;
    for (int i = 0; i < 4; ++i) lengths.push_back(next_frame_length());
    // Alternating, one frame of each parity.
    EXPECT_EQ(lengths[0] + lengths[1], 89342 + 89341);
    EXPECT_EQ(lengths[2], lengths[0]);
    EXPECT_EQ(lengths[3], lengths[1]);

    cpu_write(0x2001, 0x00);
    next_frame_length();
    EXPECT_EQ(next_frame_length(), 89342);
    EXPECT_EQ(next_frame_length(), 89342);
}

TEST_F(PpuTest, OddFrameSkipFollowsTheEnableAsOfPreRenderDot339) {
    // A $2001 write lands two dots after the access: after dot 337 it is in
    // force on dot 339 and the odd frame is shortened; after dot 338 it
    // lands on dot 340, too late (ppu_vbl_nmi 10-even_odd_timing).
    struct Case {
        u16 dot;
        int length;
    };
    for (const Case c : {Case{337, 89341}, Case{338, 89342}}) {
        SCOPED_TRACE(testing::Message() << "write after dot " << c.dot);
        power_on();
        next_frame_length();  // frame 0 (odd) ends; frame 1 is even
        next_frame_length();  // the next frame to start is odd
        ASSERT_EQ(P().odd_frame, 0);
        access_point_after(261, c.dot);
        ASSERT_EQ(P().odd_frame, 1);
        write_here(0x2001, 0x08);
        g_machine.rt.frame_done = false;
        int dots = 0;
        const u16 start_line = P().scanline, start_dot = P().dot;
        while (!g_machine.rt.frame_done) {
            step();
            ++dots;
        }
        // From the access point to line 241 dot 1 of the next frame.
        const int normal = (261 - start_line) * 341 + (341 - start_dot) + 241 * 341 + 1;
        EXPECT_EQ(dots, normal - (89342 - c.length));
    }
}

TEST_F(PpuTest, PalFramesAre312LinesAndNeverShortened) {
    power_on(true);
    ASSERT_EQ(g_machine.region.region, kRegionPal);
    next_frame_length();
    cpu_write(0x2001, 0x18);
    next_frame_length();
    EXPECT_EQ(next_frame_length(), 312 * 341);
    EXPECT_EQ(next_frame_length(), 312 * 341);
}

TEST_F(PpuTest, PalRefreshLinesOwnOamWhateverTheEnables) {
    power_on(true);
    ASSERT_EQ(P().show_bg | P().show_spr, 0);
    // Line 250: an ordinary vertical-blank line, the write is stored.
    access_point_after(250, 100);
    write_here(0x2003, 0x10);
    cpu_write(0x2004, 0x5A);
    EXPECT_EQ(P().oam[0x10], 0x5A);
    // Lines 265..310: evaluation runs, writes only bump the address.
    access_point_after(280, 322);
    write_here(0x2003, 0x21);
    cpu_write(0x2004, 0xA5);
    EXPECT_EQ(P().oam[0x21], 0x00);
    EXPECT_EQ(P().oam_addr, 0x24);
}

TEST_F(PpuTest, ExtraLinesRepeatThePostRenderLine) {
    g_machine.extra.scanlines = 3;
    next_frame_length();
    EXPECT_EQ(next_frame_length(), 262 * 341 + 3 * 341);
    EXPECT_EQ(g_machine.extra.active, 0);
    EXPECT_EQ(g_machine.extra.line, 0);
    step_to(240, 340);
    step();
    EXPECT_EQ(P().scanline, 240);
    EXPECT_EQ(g_machine.extra.active, 1);
    EXPECT_EQ(g_machine.extra.line, 1);
}

// --- Register write delays ----------------------------------------------------

TEST_F(PpuTest, AddressWriteReachesVAfterFourDotsOrFiveAtAlignment2) {
    for (u8 align : {0, 1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "align " << int(align));
        power_on();
        g_machine.bus.align = align;
        step_to(245, 0);
        cpu_write(0x2006, 0x21);
        clock_begin_cycle(0x2006, CycleKind::Write);
        bus_write(0x2006, 0x08);
        EXPECT_EQ(P().t, 0x2108);
        EXPECT_NE(P().v, 0x2108);
        EXPECT_EQ(dots_until([] { return P().v == 0x2108; }), align == 2 ? 5 : 4);
    }
}

TEST_F(PpuTest, ScrollWriteTakesTheStaleBusFirstThenTheValue) {
    for (u8 align : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "align " << int(align));
        power_on();
        g_machine.bus.align = align;
        step_to(245, 0);
        clock_begin_cycle(0x2005, CycleKind::Write);
        g_machine.bus.data_bus = 0x13;  // what the bus held before the write
        bus_write(0x2005, 0x7D);
        EXPECT_EQ(P().fine_x, 0x13 & 7);
        EXPECT_EQ(P().t & 0x1F, 0x13 >> 3);
        EXPECT_EQ(P().addr_latch, 0);  // w toggles only when the value lands
        EXPECT_EQ(dots_until([] { return P().fine_x == 5; }), align == 2 ? 2 : 1);
        EXPECT_EQ(P().t & 0x1F, 0x7D >> 3);
        EXPECT_EQ(P().addr_latch, 1);
    }
}

TEST_F(PpuTest, MaskWriteAppliesEnablesAfterTheAlignmentDelay) {
    const int expected[4] = {2, 2, 3, 2};
    for (u8 align : {0, 1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << "align " << int(align));
        power_on();
        g_machine.bus.align = align;
        step_to(245, 0);
        clock_begin_cycle(0x2001, CycleKind::Write);
        bus_write(0x2001, 0x18);
        EXPECT_EQ(P().show_bg, 0);
        EXPECT_EQ(dots_until([] { return P().show_bg == 1; }), expected[align]);
        EXPECT_EQ(P().show_spr, 1);
    }
}

TEST_F(PpuTest, NmiEnableFollowsControlWriteAfterTwoTicks) {
    step_to(245, 0);  // inside vertical blank: the NMI output rises at once
    cpu_write(0x2000, 0x80);
    EXPECT_EQ(P().nmi_enable, 1);
    EXPECT_EQ(g_machine.cpu.nmi_pending, 0);  // sampled at tick 4 of the next cycle
    cpu_idle(1);
    EXPECT_EQ(g_machine.cpu.nmi_pending, 1);
}

// --- OAM -------------------------------------------------------------------------

TEST_F(PpuTest, OamByte2ReadsBackWithBits2To4Clear) {
    cpu_write(0x2003, 0x00);
    for (int i = 0; i < 8; ++i) cpu_write(0x2004, 0xFF);
    for (int i = 0; i < 8; ++i) {
        cpu_write(0x2003, static_cast<u8>(i));
        EXPECT_EQ(cpu_read(0x2004), (i & 3) == 2 ? 0xE3 : 0xFF) << "byte " << i;
        // A read does not move the address.
        EXPECT_EQ(P().oam_addr, i);
    }
}

TEST_F(PpuTest, OamDataWriteDuringRenderingOnlyMovesToTheNextSprite) {
    cpu_write(0x2001, 0x18);
    for (u16 line : {u16{40}, u16{261}}) {
        SCOPED_TRACE(testing::Message() << "line " << line);
        // After dot 320 evaluation leaves OAMADDR alone for the rest of the
        // line, so the bump is seen as it is.
        access_point_after(line, 322);
        write_here(0x2003, 0x05);
        clock_begin_cycle(0x2004, CycleKind::Write);
        u8 oam[256];
        std::memcpy(oam, P().oam, sizeof oam);
        bus_write(0x2004, 0xAA);
        EXPECT_EQ(P().oam_addr, 0x08);
        EXPECT_EQ(std::memcmp(oam, P().oam, sizeof oam), 0);
        clock_end_cycle();
    }
    // Outside rendering the same write stores and increments.
    access_point_after(245, 10);
    write_here(0x2003, 0x41);
    cpu_write(0x2004, 0xAA);
    EXPECT_EQ(P().oam[0x41], 0xAA);
    EXPECT_EQ(P().oam_addr, 0x42);
}

TEST_F(PpuTest, OamReadDuringEvaluationClearShowsFF) {
    std::memset(P().oam, 0x12, sizeof P().oam);
    cpu_write(0x2001, 0x18);
    access_point_after(20, 30);
    EXPECT_EQ(read_here(0x2004), 0xFF);
}

// --- Open bus -------------------------------------------------------------------

TEST_F(PpuTest, OpenBusDecaysPerBitAboutAThirdOfASecondAfterRefresh) {
    step_to(100, 0);
    cpu_write(0x2002, 0xFF);  // any write fills the latch
    EXPECT_EQ(cpu_read(0x2000), 0xFF);
    EXPECT_EQ(cpu_read(0x2005), 0xFF);
    // 1,000,000 dots later, in vertical blank, a $2002 read refreshes
    // bits 5-7 only (bit 7 with the set vblank flag).
    for (int i = 0; i < 1000000; ++i) step();
    step_to(245, 0);
    EXPECT_EQ(cpu_read(0x2002), 0x9F);
    EXPECT_EQ(cpu_read(0x2000), 0x9F);  // reading a write-only register refreshes nothing
    // 1,786,830 dots after the write the low five bits are gone; bit 7
    // lives on.
    for (int i = 0; i < 800000; ++i) step();
    EXPECT_EQ(cpu_read(0x2001), 0x80);
    for (int i = 0; i < 1000000; ++i) step();
    EXPECT_EQ(cpu_read(0x2001), 0x00);
}

TEST_F(PpuTest, PaletteReadKeepsOpenBusInTopBits) {
    step_to(245, 0);
    write_vram(0x3F03, {0x15});
    set_vram_address(0x3F03);
    cpu_write(0x2002, 0xC0);  // latch = $C0
    EXPECT_EQ(cpu_read(0x2007), 0xD5);
}

// --- VRAM access ----------------------------------------------------------------

TEST_F(PpuTest, DataReadsAreBufferedExceptPalette) {
    step_to(245, 0);
    write_vram(0x2400, {0x11, 0x22, 0x33});
    EXPECT_EQ(P().nametable[0x400], 0x11);  // vertical mirroring: $2400 is page 1
    EXPECT_EQ(P().nametable[0x402], 0x33);
    EXPECT_EQ(P().v, 0x2403);

    set_vram_address(0x2400);
    cpu_read(0x2007);  // stale buffer
    cpu_idle(2);
    EXPECT_EQ(cpu_read(0x2007), 0x11);
    cpu_idle(2);
    EXPECT_EQ(cpu_read(0x2007), 0x22);

    // Step 32.
    cpu_write(0x2000, 0x04);
    write_vram(0x2000, {0x44, 0x55});
    EXPECT_EQ(P().nametable[0x000], 0x44);
    EXPECT_EQ(P().nametable[0x020], 0x55);
}

TEST_F(PpuTest, PaletteMirrorsBackdropEntriesAndReadsUnderneath) {
    step_to(245, 0);
    P().nametable[0x700] = 0x5A;  // $2F00 / $3F00 under vertical mirroring
    write_vram(0x3F10, {0x2A});
    EXPECT_EQ(P().palette[0x00], 0x2A);
    write_vram(0x3F04, {0x17});
    write_vram(0x3F1D, {0xFF});
    EXPECT_EQ(P().palette[0x1D], 0x3F);  // six bits of storage
    EXPECT_EQ(read_palette(0x3F14) & 0x3F, 0x17);
    // The palette read also fills the buffer with the nametable byte under it.
    set_vram_address(0x3F00);
    EXPECT_EQ(cpu_read(0x2007) & 0x3F, 0x2A);
    cpu_idle(2);
    EXPECT_EQ(P().read_buffer, 0x5A);
    // Mirrors every 32 bytes up to $3FFF.
    EXPECT_EQ(read_palette(0x3FE0) & 0x3F, 0x2A);
}

TEST_F(PpuTest, GreyscaleMasksPaletteReads) {
    step_to(245, 0);
    write_vram(0x3F01, {0x2A});
    cpu_write(0x2001, 0x01);
    cpu_idle(2);
    EXPECT_EQ(read_palette(0x3F01) & 0x3F, 0x20);
}

TEST_F(PpuTest, PatternWritesReachChrRam) {
    step_to(245, 0);
    write_vram(0x1FF0, {0xA5});
    EXPECT_EQ(g_cart_buffers.chr[0x1FF0], 0xA5);
    EXPECT_EQ(read_vram(0x1FF0), 0xA5);
}

// --- The picture -----------------------------------------------------------------

// Tile 1: colour 1 in every pixel; tile 2: colour 3; tile 3: one opaque
// pixel at its top-left corner; tile 0 transparent.
void load_tiles() {
    u8* chr = g_cart_buffers.chr;
    for (int r = 0; r < 8; ++r) {
        chr[16 + r] = 0xFF;
        chr[32 + r] = 0xFF;
        chr[40 + r] = 0xFF;
    }
    chr[48] = 0x80;
}

void run_frame() {
    g_machine.rt.frame_done = false;
    while (!g_machine.rt.frame_done) cpu_idle();
}

// Background of alternating tile columns, palettes set, rendering per mask.
void striped_scene(u8 mask) {
    step_to(245, 0);
    load_tiles();
    for (int page = 0; page < 2; ++page) {
        u8* nt = P().nametable + page * 1024;
        for (int i = 0; i < 960; ++i) nt[i] = (i & 1) ? 2 : 1;
        for (int i = 960; i < 1024; ++i) nt[i] = 0;
    }
    write_vram(0x3F00, {0x0F, 0x11, 0x12, 0x13});
    write_vram(0x3F11, {0x21, 0x22, 0x23});
    write_vram(0x3F15, {0x2C, 0x2D, 0x2E});
    cpu_write(0x2000, 0x00);
    cpu_write(0x2005, 0x00);  // the $2006 writes above moved the scroll
    cpu_write(0x2005, 0x00);
    cpu_write(0x2001, mask);
}

TEST_F(PpuTest, BackgroundPixelsFollowFineScroll) {
    striped_scene(0x0A);
    for (u8 fine : {0, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "fine x " << int(fine));
        step_to(245, 0);
        cpu_write(0x2005, fine);
        cpu_write(0x2005, 0);
        run_frame();
        run_frame();
        for (int y : {0, 100, 239}) {
            for (int x = 0; x < 256; ++x) {
                const int column = ((x + fine) >> 3) & 1;
                const u16 expected = column ? 0x13 : 0x11;
                ASSERT_EQ(g_machine.pixels[y * 256 + x], expected) << "x " << x << " y " << y;
                ASSERT_EQ(g_machine.bg_map[y * 256 + x], 1);
            }
        }
    }
}

TEST_F(PpuTest, SkippedReloadLetsTheShiftInputsShowAsColourTwo) {
    // The scene uses colours 1 and 3 only. Rendering stops on line 100 after
    // dot 100 (three shifts past the reload at dot 97) and comes back on
    // `on_at`: the registers stand still meanwhile. Coming back on a reload
    // dot (8k + 1) skips that reload, so the bits shifted in before the stop
    // (low plane 0, high plane 1) reach the picture as colour 2. A dot
    // earlier, the reload happens and they never do.
    struct Case {
        u16 on_at;
        bool colour_two;
    };
    for (const Case c : {Case{113, true}, Case{121, true}, Case{112, false}, Case{120, false}}) {
        SCOPED_TRACE(testing::Message() << "rendering back at dot " << c.on_at);
        power_on();
        striped_scene(0x0A);
        run_frame();
        step_to(100, 100);
        // $2001's effect as it lands, without its write delay.
        P().show_bg = P().eval_bg = 0;
        P().render_count = 0;
        ppu_invalidate_fast_path();
        step_to(100, static_cast<u16>(c.on_at - 1));
        P().show_bg = P().eval_bg = 1;
        ppu_invalidate_fast_path();
        step_to(101, 0);
        int colour_two = 0;
        for (int x = 0; x < kScreenWidth; ++x) colour_two += (g_machine.pixels[100 * kScreenWidth + x] & 0x3F) == 0x12;
        EXPECT_EQ(colour_two > 0, c.colour_two) << colour_two << " pixels";
    }
}

TEST_F(PpuTest, LeftColumnClipShowsBackdrop) {
    striped_scene(0x08);  // background on, left 8 pixels hidden
    run_frame();
    run_frame();
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(g_machine.pixels[50 * 256 + x], x < 8 ? 0x0F : 0x13) << "x " << x;
        EXPECT_EQ(g_machine.bg_map[50 * 256 + x], x < 8 ? 0 : 1);
    }
}

TEST_F(PpuTest, RenderingOffShowsBackdropOrThePaletteEntryVPointsAt) {
    step_to(245, 0);
    write_vram(0x3F00, {0x21});
    write_vram(0x3F07, {0x16});
    set_vram_address(0x2000);
    run_frame();
    run_frame();
    EXPECT_EQ(g_machine.pixels[0], 0x21);
    EXPECT_EQ(g_machine.pixels[239 * 256 + 255], 0x21);
    step_to(245, 0);
    set_vram_address(0x3F07);
    run_frame();
    run_frame();
    EXPECT_EQ(g_machine.pixels[120 * 256 + 128], 0x16);
}

TEST_F(PpuTest, EmphasisAndGreyscaleAreStoredWithEachPixel) {
    step_to(245, 0);
    write_vram(0x3F00, {0x27});
    set_vram_address(0x2000);  // v away from the palette: the backdrop shows
    cpu_write(0x2001, 0x21);  // red emphasis, greyscale
    run_frame();
    run_frame();
    EXPECT_EQ(g_machine.pixels[10 * 256 + 10], 0x20 | 1 << 6);
}

TEST_F(PpuTest, PalSwapsRedAndGreenEmphasis) {
    power_on(true);
    step_to(245, 0);
    write_vram(0x3F00, {0x27});
    set_vram_address(0x2000);
    cpu_write(0x2001, 0x20);  // $2001 bit 5
    run_frame();
    run_frame();
    EXPECT_EQ(g_machine.pixels[10 * 256 + 10], 0x27 | 2 << 6);
    cpu_write(0x2001, 0x80);  // blue stays
    run_frame();
    run_frame();
    EXPECT_EQ(g_machine.pixels[10 * 256 + 10], 0x27 | 4 << 6);
}

// The byte the fetch of an even rendering dot took, by its place in the
// tile's fetch cycle; sprite fetches are not looked at here.
u8 fetched_byte(u16 dot) {
    switch (dot & 7) {
        case 2: return P().fetch_data;
        case 4: return P().attribute;
        case 6: return P().lo_plane;
        default: return P().hi_plane;
    }
}

// The background puts an address out on each odd dot and reads on the
// even dot after it. A data read strobe on an odd dot meets that ALE: the
// board's octal latch keeps what the pins hold, the byte the previous dot's
// fetch read, as the low address byte under the fetch's new high bits; the
// strobe and the fetch that follows both read there. The data ALE two dots
// before the strobe, on an odd dot too, gives way to the fetch's address.
TEST_F(PpuTest, DataReadStrobeOnAnAddressLatchDotKeepsThePinsByteAsTheLowAddress) {
    // Pattern and nametable bytes that differ from address to address, so
    // a fetch from the wrong address shows.
    step_to(245, 0);
    for (u32 i = 0; i < 0x2000; ++i) g_cart_buffers.chr[i] = static_cast<u8>(i * 13 + 5 + (i >> 8));
    for (u32 i = 0; i < 2048; ++i) P().nametable[i] = static_cast<u8>(i * 7 + 3 + (i >> 8) * 29);
    cpu_write(0x2001, 0x18);
    run_frame();
    // Read requests a dot apart put the strobe on each place of the fetch
    // cycle of a tile in the middle of line 100.
    u8 odd_phases_seen = 0;
    for (u16 at = 60; at < 68; ++at) {
        access_point_after(100, at);
        read_here(0x2007);
        ASSERT_FALSE(P().pd_rb) << "the strobe came inside the access's own cycle";
        // Up to the dot that raises the strobe; its half dot reads. The
        // fetch of each even dot on the way reads at the address the
        // background put out on the odd dot before it.
        u16 background_address = 0;
        for (int guard = 0; guard < 12; ++guard) {
            ppu_dot();
            if (P().pd_rb) break;
            if (P().dot & 1) background_address = P().vbus;
            ppu_half_dot();
        }
        ASSERT_TRUE(P().pd_rb) << "no read strobe after the access at dot " << at;
        const u16 strobe = P().dot;
        const u16 fetch_address = P().vbus;
        ppu_half_dot();
        const u8 data = P().read_buffer;
        SCOPED_TRACE(testing::Message() << "strobe at dot " << strobe);
        ASSERT_EQ(data, ppu_bus_read(fetch_address)) << "the read takes the byte at the bus address";
        if (strobe & 1) {
            odd_phases_seen |= static_cast<u8>(1u << ((strobe & 7) >> 1));
            const u8 pins = fetched_byte(static_cast<u16>(strobe - 1));
            EXPECT_EQ(pins, ppu_bus_read(background_address)) << "the data ALE took the address from the fetch";
            EXPECT_EQ(fetch_address & 0xFF, pins) << "the latch kept the byte on the pins";
            step();
            EXPECT_EQ(fetched_byte(P().dot), ppu_bus_read(fetch_address));
        } else {
            // The next latch dot takes the fetch's own address again.
            step();
            const u16 latched = P().vbus;
            step();
            EXPECT_EQ(fetched_byte(P().dot), ppu_bus_read(latched));
        }
        run_frame();
    }
    EXPECT_EQ(odd_phases_seen, 0x0F) << "the strobe met every address-latch dot of the tile";
}

TEST_F(PpuTest, Dot257NametableFetchUsesVBeforeTheHorizontalCopy) {
    // By dot 256 the line's 32 coarse X steps have carried v into the other
    // horizontal nametable; the copy from t at dot 257 brings it back, but
    // the unused fetch of that dot already took its address.
    struct Case {
        u8 scroll_x;  // coarse X 0 or 5 in t
        u16 line;
    };
    for (const Case c : {Case{0, 30}, Case{40, 100}, Case{40, 261}}) {
        SCOPED_TRACE(testing::Message() << "scroll " << int(c.scroll_x) << " line " << c.line);
        power_on();
        striped_scene(0x18);
        cpu_write(0x2005, c.scroll_x);
        cpu_write(0x2005, 0);
        run_frame();
        step_to(c.line, 256);
        const u16 v_before = P().v;
        step();  // dot 257
        EXPECT_EQ(P().vbus, 0x2000 | (v_before & 0x0FFF));
        EXPECT_NE(P().v & 0x041F, v_before & 0x041F);  // the copy did change v
        EXPECT_EQ(P().v & 0x041F, P().t & 0x041F);
        step();
        step();  // dot 259: the second fetch reads the copied v
        EXPECT_EQ(P().vbus, 0x2000 | (P().v & 0x0FFF));
    }
}

TEST_F(PpuTest, LineRecordsGiveEachLinesScroll) {
    striped_scene(0x1E);
    step_to(245, 0);
    cpu_write(0x2000, 0x18);  // both pattern tables at $1000
    cpu_write(0x2005, 13);
    cpu_write(0x2005, 0);
    run_frame();
    run_frame();
    for (int y : {0, 1, 57, 239}) {
        const LineRecord& r = g_machine.lines[y];
        const int coarse_x = (r.v & 31) | ((r.v >> 10) & 1) << 5;
        const int x = ((coarse_x * 8 - 16) & 511) | (r.scroll & 7);
        const int ys = ((r.v >> 12) & 7) + ((r.v >> 5) & 31) * 8 + ((r.v & 0x800) ? 240 : 0);
        EXPECT_EQ(x, 13) << "line " << y;
        EXPECT_EQ(ys, y) << "line " << y;
        EXPECT_EQ(r.scroll & 0x3800, 0x1800);
        EXPECT_EQ(r.mask, 0x1E);
        EXPECT_EQ(r.zero, 0);
    }
}

// Sprite n at (x, y) with the tile and attributes given; others off screen.
void place_sprite(int n, u8 y, u8 tile, u8 attr, u8 x) {
    P().oam[n * 4 + 0] = y;
    P().oam[n * 4 + 1] = tile;
    P().oam[n * 4 + 2] = attr;
    P().oam[n * 4 + 3] = x;
}
void clear_sprites() { std::memset(P().oam, 0xF0, sizeof P().oam); }

TEST_F(PpuTest, SpritesDrawOneLineBelowTheirYWithPriorityAndFlip) {
    striped_scene(0x1E);
    clear_sprites();
    for (int i = 16; i < 32; ++i) g_cart_buffers.chr[i] = 0;  // tile 1 (even columns) transparent
    g_cart_buffers.chr[64] = 0x80;  // tile 4, row 0: leftmost pixel, colour 1
    place_sprite(0, 49, 2, 0x00, 100);   // columns 12-13, colour 3, palette 0
    place_sprite(1, 49, 2, 0x01, 104);   // under sprite 0 where they overlap
    place_sprite(2, 99, 2, 0x20, 20);    // behind the background
    place_sprite(3, 149, 4, 0x40, 200);  // horizontally flipped
    run_frame();
    run_frame();
    const auto px = [](int x, int y) { return g_machine.pixels[y * 256 + x]; };
    EXPECT_EQ(px(100, 49), 0x0F);  // not on line Y itself
    EXPECT_EQ(px(100, 50), 0x23);
    EXPECT_EQ(px(107, 57), 0x23);  // in front of the opaque column 13
    EXPECT_EQ(px(100, 58), 0x0F);
    EXPECT_EQ(px(105, 50), 0x23);  // the lower-numbered sprite wins
    EXPECT_EQ(px(108, 50), 0x2E);  // sprite 1 alone: palette 5, colour 3
    EXPECT_EQ(px(20, 100), 0x23);  // behind, but the background is transparent
    EXPECT_EQ(px(24, 100), 0x13);  // behind an opaque background
    EXPECT_EQ(px(200, 150), 0x13);
    EXPECT_EQ(px(207, 150), 0x21);
    EXPECT_EQ(px(207, 151), 0x13);
}

TEST_F(PpuTest, PreRenderLineFetchesLeftoverSecondaryOamForLineZero) {
    // Line 239 evaluates for line 240 and stores the Y byte of each sprite
    // it checks; with nothing in range, slot 0 ends up holding sprite 63's
    // Y and $FF from the clear. The pre-render line leaves secondary OAM
    // alone and compares each slot's Y with 261's low bits (5): Y = 3 loads
    // tile $FF at X = 255 (attributes $FF: behind, palette 3, flipped) for
    // line 0. Y = 200 loads nothing.
    struct Case {
        u8 y63;
        bool draws;
    };
    for (const Case c : {Case{3, true}, Case{5, true}, Case{6, false}, Case{200, false}}) {
        SCOPED_TRACE(testing::Message() << "sprite 63 at Y " << int(c.y63));
        power_on();
        striped_scene(0x00);
        for (int i = 0; i < 16; ++i) g_cart_buffers.chr[0xFF0 + i] = 0xFF;  // tile $FF: colour 3
        for (int page = 0; page < 2; ++page) std::memset(P().nametable + page * 1024, 0, 960);
        write_vram(0x3F1F, {0x27});
        clear_sprites();
        place_sprite(63, c.y63, 0x40, 0x00, 0x40);
        cpu_write(0x2001, 0x1E);
        run_frame();
        run_frame();
        EXPECT_EQ(P().oam2[0], c.y63);
        EXPECT_EQ(g_machine.pixels[255] & 0x3F, c.draws ? 0x27 : 0x0F);
        EXPECT_EQ(g_machine.pixels[254] & 0x3F, 0x0F);
        EXPECT_EQ(g_machine.pixels[kScreenWidth + 255] & 0x3F, 0x0F);  // line 1: evaluated again
    }
}

TEST_F(PpuTest, PreRenderSpriteZeroFlagIsTakenAtDot66WithRenderingOn) {
    // Sprite 0 at Y = 2 is on no visible line's list for line 0, but the
    // pre-render line's dot 66 takes the flag again from the Y at OAMADDR.
    struct Case {
        const char* what;
        u8 y0;
        u16 enable_dot;  // rendering switched on at this pre-render dot
        u8 expected;
    };
    const Case cases[] = {
        {"in range of 5, on", 2, 0, 1},
        {"out of range, on", 6, 0, 0},
        {"in range, rendering on only after dot 66", 2, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power_on();
        striped_scene(0x00);
        clear_sprites();
        place_sprite(0, c.y0, 1, 0, 10);
        access_point_after(261, c.enable_dot);
        write_here(0x2001, 0x18);
        step_to(261, 258);
        EXPECT_EQ(P().cur_has_s0, c.expected);
    }
}

// Sprite output units count X down on every visible dot but shift only while
// rendering is on: a sprite held up by a forced blank appears where
// rendering resumes, on the same line or, when dot 339 passed without
// re-arming the units, on a later one.
TEST_F(PpuTest, SpriteHeldUpByForcedBlankAppearsWhereRenderingResumes) {
    struct Case {
        const char* what;
        u16 off_line, off_dot, on_line, on_dot;  // rendering off after (off), on again from (on)
        int line, first_x;                       // where the sprite's 8 pixels are seen
    };
    const Case cases[] = {
        {"blank over the sprite, same line", 50, 90, 50, 130, 50, 129},
        {"blank before the sprite ends at X", 50, 20, 50, 60, 50, 100},
        {"blank across two lines' dot 339", 50, 90, 52, 50, 52, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power_on();
        striped_scene(0x1E);
        clear_sprites();
        place_sprite(0, 49, 2, 0x00, 100);  // line 50, X 100, colour 3 of sprite palette 0
        run_frame();
        step_to(c.off_line, c.off_dot);
        P().show_bg = P().eval_bg = P().show_spr = P().eval_spr = 0;
        P().render_count = 0;
        ppu_invalidate_fast_path();
        step_to(c.on_line, static_cast<u16>(c.on_dot - 1));
        P().show_bg = P().eval_bg = P().show_spr = P().eval_spr = 1;
        ppu_invalidate_fast_path();
        step_to(c.line + 1, 10);
        const u16* row = &g_machine.pixels[c.line * kScreenWidth];
        std::string seen;
        for (int x = 0; x < kScreenWidth; ++x)
            if ((row[x] & 0x3F) == 0x23) seen += std::to_string(x) + " ";
        std::string expected;
        for (int x = c.first_x; x < c.first_x + 8; ++x) expected += std::to_string(x) + " ";
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(PpuTest, SpriteZeroHitConditions) {
    struct Case {
        const char* what;
        u8 mask, x, y;
        bool transparent_bg, hit;
    };
    const Case cases[] = {
        {"basic", 0x1E, 100, 49, false, true},
        {"x 254", 0x1E, 254, 49, false, true},
        {"x 255 never hits", 0x1E, 255, 49, false, false},
        {"left clip hides x 0", 0x18, 0, 49, false, false},
        {"left clip off", 0x1E, 0, 49, false, true},
        {"x 8 outside the clip", 0x18, 8, 49, false, true},
        {"transparent background", 0x1E, 100, 49, true, false},
        {"background off", 0x16, 100, 49, false, false},
        {"sprites off", 0x0E, 100, 49, false, false},
        {"Y 238: pixel on line 239", 0x1E, 100, 238, false, true},
        {"Y 239: line 240 is not drawn", 0x1E, 100, 239, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power_on();
        striped_scene(c.mask);
        if (c.transparent_bg)
            for (int i = 16; i < 48; ++i) g_cart_buffers.chr[i] = 0;
        clear_sprites();
        place_sprite(0, c.y, 3, 0x00, c.x);  // one opaque pixel at its top-left
        run_frame();
        EXPECT_EQ(P().s0hit != 0, c.hit);
    }
}

TEST_F(PpuTest, SpriteZeroHitReachesStatusThroughTwoHalfDotLatches) {
    striped_scene(0x1E);
    clear_sprites();
    place_sprite(0, 49, 3, 0x00, 100);  // pixel (100, 50), chosen at dot 101
    run_frame();
    step_to(50, 100);
    ppu_dot();  // dot 101: the pixel is chosen and the hit detected
    EXPECT_EQ(P().s0hit, 0);
    ppu_half_dot();
    ppu_dot();  // dot 102
    EXPECT_EQ(P().s0hit, 0);
    ppu_half_dot();
    EXPECT_EQ(P().s0hit, 1);
    EXPECT_EQ(P().s0hit_late, 0);
    ppu_dot();  // dot 103
    ppu_half_dot();
    EXPECT_EQ(P().s0hit_late, 1);
    // Cleared again at the end of vertical blank.
    step_to(261, 1);
    EXPECT_EQ(P().s0hit, 0);
    EXPECT_EQ(P().s0hit_late, 0);
}

TEST_F(PpuTest, OverflowFlagWithTheHardwareSearchBug) {
    struct Case {
        const char* what;
        u8 mask;
        int on_line;      // sprites 0.. with Y = 49
        int bug_y_byte;   // -1: none; else sprite on_line + 1 holds 49 in this byte
        bool overflow;
    };
    const Case cases[] = {
        {"eight sprites", 0x18, 8, -1, false},
        {"nine sprites", 0x18, 9, -1, true},
        {"nine, background only", 0x08, 9, -1, true},
        {"nine, rendering off", 0x00, 9, -1, false},
        // Eight found, the ninth out of range: the next sprite is checked at
        // its byte 1, not its Y (sprite_overflow_tests 4.Obscure).
        {"false hit at byte 1", 0x18, 8, 1, true},
        {"no hit at byte 0", 0x18, 8, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power_on();
        striped_scene(c.mask);
        clear_sprites();
        for (int i = 0; i < c.on_line; ++i) place_sprite(i, 49, 0, 0, static_cast<u8>(i * 8));
        if (c.bug_y_byte >= 0) P().oam[(c.on_line + 1) * 4 + c.bug_y_byte] = 49;
        run_frame();
        EXPECT_EQ(P().overflow != 0, c.overflow);
        EXPECT_EQ((cpu_read(0x2002) & 0x20) != 0, c.overflow);
    }
}

// $2004 during rendering shows the evaluation's latch. Sprites 0 and 1 are
// on line 50 (Y 45), sprite 63 (Y $E7) is the last one checked, whose Y byte
// is stored at secondary OAM byte 8 and stays there.
TEST_F(PpuTest, OamReadDuringRenderingShowsTheEvaluationLatch) {
    struct Case {
        const char* what;
        u16 dot;  // the access point follows this dot of line 50
        u8 expected;
    };
    const Case cases[] = {
        {"after the wrap, a failed write reads secondary OAM", 230, 0xE7},
        {"after the wrap, an odd dot reads OAM", 231, 0xF0},
        {"next line's tile fetches: secondary byte 0", 330, 45},
        {"last dot: secondary byte 0", 338, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power_on();
        std::memset(P().oam, 0xF0, sizeof P().oam);
        P().oam[0] = P().oam[4] = 45;
        P().oam[63 * 4] = 0xE7;
        cpu_write(0x2001, 0x18);
        run_frame();
        access_point_after(50, c.dot);
        EXPECT_EQ(read_here(0x2004), c.expected);
    }
}

// Eight sprites found, the ninth out of range: the search bug checks the
// next sprite at byte 1, finds it "in range" and reads three more bytes
// from there; then the low bits of OAMADDR start from 0 again.
TEST_F(PpuTest, OverflowSearchRealignsOamAddrAfterTheFalseHit) {
    std::memset(P().oam, 0xF0, sizeof P().oam);
    for (int i = 0; i < 8; ++i) P().oam[i * 4] = 45;
    P().oam[9 * 4 + 1] = 47;  // sprite 9's tile byte compares as a Y on line 50
    cpu_write(0x2001, 0x18);
    run_frame();
    step_to(50, 250);
    EXPECT_EQ(P().overflow, 1);
    EXPECT_EQ(P().oam_addr & 3, 0);
    for (u16 dot = 251; dot <= 256; ++dot) {
        step();
        EXPECT_EQ(P().oam_addr & 3, 0) << "dot " << dot;
    }
}

TEST_F(PpuTest, EvaluationCopiesInRangeSpritesInOamOrder) {
    striped_scene(0x18);
    clear_sprites();
    place_sprite(5, 49, 0x11, 0x01, 10);
    place_sprite(20, 48, 0x22, 0x02, 20);
    place_sprite(40, 42, 0x33, 0x03, 30);
    run_frame();
    step_to(49, 257);
    const u8 expected[12] = {49, 0x11, 0x01, 10, 48, 0x22, 0x02, 20, 42, 0x33, 0x03, 30};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(P().oam2[i], expected[i]) << "byte " << i;
    // Sprites out of range still have their Y written to the free slot.
    EXPECT_EQ(P().oam2[12], 0xF0);
    for (int i = 13; i < 32; ++i) EXPECT_EQ(P().oam2[i], 0xFF) << "byte " << i;
}

TEST_F(PpuTest, DisablingRenderingMidLineCopiesRowZeroOverTheEvaluatedRow) {
    // Line 30 finds sprites 6 (Y 24) and 7 (Y 28): by dot 100 secondary OAM
    // is at byte 8, i.e. row 8 of OAM (bytes 64-71) is the one hit. The copy
    // lands at the first dot of a rendering line with rendering on, not when
    // rendering is switched on.
    const auto corrupted = [] {
        for (int i = 0; i < 256; ++i) {
            const int expected = (i >= 64 && i < 72) ? i - 64 : i;
            if (P().oam[i] != expected) return false;
        }
        return true;
    };
    const auto intact = [] {
        for (int i = 0; i < 256; ++i)
            if (P().oam[i] != i) return false;
        return true;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<u16, u8>> writes_after_disable;  // line (dot 100), $2001 value
        u16 lands_on;                                           // line whose dot 0 copies
    };
    const Case cases[] = {
        {"on again mid-picture", {{35, 0x18}}, 36},
        {"on again in vertical blank", {{245, 0x18}}, 261},
        {"on and off in vertical blank, on later", {{245, 0x18}, {250, 0x00}, {255, 0x18}}, 261},
        {"background only", {{35, 0x08}}, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        power_on();
        step_to(245, 0);
        for (int i = 0; i < 256; ++i) P().oam[i] = static_cast<u8>(i);  // sprite n at Y = 4n
        cpu_write(0x2001, 0x18);
        run_frame();
        access_point_after(30, 100);
        write_here(0x2001, 0x00);
        for (const auto& [line, value] : c.writes_after_disable) {
            access_point_after(line, 100);
            write_here(0x2001, value);
            cpu_idle(2);
            EXPECT_TRUE(intact()) << "after the write on line " << line;
        }
        step_to(c.lands_on == 0 ? 0 : c.lands_on - 1, 340);
        EXPECT_TRUE(intact());
        step();
        EXPECT_TRUE(corrupted());
        EXPECT_EQ(P().oamc_pending, 0);
    }
    // Off and on again inside vertical blank, with nothing pending, corrupts
    // nothing.
    access_point_after(245, 100);
    write_here(0x2001, 0x00);
    access_point_after(250, 100);
    write_here(0x2001, 0x18);
    run_frame();
    EXPECT_TRUE(corrupted());
}

TEST_F(PpuTest, BulkAdvanceMatchesSteppingTheClock) {
    const auto scene = [] {
        striped_scene(0x1E);
        clear_sprites();
        place_sprite(0, 49, 3, 0x00, 100);
        place_sprite(1, 60, 2, 0x41, 30);
    };
    scene();
    const u8 tick = g_machine.bus.tick;
    const Ppu start = P();
    cpu_idle(40000);
    const Ppu stepped = P();
    const PixelFrame pixels = g_machine.pixels;

    power_on();
    scene();
    ASSERT_EQ(g_machine.bus.tick, tick);
    ASSERT_EQ(std::memcmp(&start, &P(), sizeof start), 0);
    ppu_bulk_advance(40000);
    EXPECT_EQ(std::memcmp(&stepped, &P(), sizeof stepped), 0);
    EXPECT_TRUE(pixels == g_machine.pixels);
}

// The sprite unit's runs (the bulk paths' form) against its dots, cut into
// runs of several lengths so that they start and end on both dot parities.
// Evaluation starts from OAMADDR values with non-zero n and m, including
// ones that carry after a few sprites, on lines with sprites in range, with
// eleven (the overflow search and its bug) and with none, in both sprite
// heights. The fetches that follow run with no board watching the bus and
// with one that logs the addresses at which it sees A12 change, on a visible
// line and on the pre-render line.
std::vector<u16> g_a12_changes;

void log_a12_change(u16 addr) {
    g_a12_changes.push_back(addr);
    g_cart.regs.a12 = (addr >> 12) & 1;
}

// After dots 1..last of a piece: the run's state equals the dots'.
::testing::AssertionResult same_ppu(const Ppu& dots, const Ppu& run, u32 last) {
    if (std::memcmp(&dots, &run, sizeof dots) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "after dot " << last << ": oam_addr " << +dots.oam_addr << " vs " << +run.oam_addr
           << ", oam_latch " << +dots.oam_latch << " vs " << +run.oam_latch << ", oam2_addr " << +dots.oam2_addr
           << " vs " << +run.oam2_addr << ", wrapped " << +dots.eval_wrapped << " vs " << +run.eval_wrapped
           << ", overflow " << +dots.overflow << " vs " << +run.overflow << ", oam2 "
           << (std::memcmp(dots.oam2, run.oam2, 32) ? "differs" : "same") << ", vbus " << dots.vbus << " vs "
           << run.vbus;
}

TEST_F(PpuTest, SpriteRunsMatchTheirDots) {
    u8 oam[256];
    for (int i = 0; i < 64; ++i) {
        // Sprites 0..10 on one line, every fifth of the rest hidden at $F0..$FF.
        oam[4 * i + 0] = static_cast<u8>(i <= 10 ? 100 : i % 5 ? i * 37 : 0xF0 + i % 16);
        oam[4 * i + 1] = static_cast<u8>(i * 53);
        oam[4 * i + 2] = static_cast<u8>((i * 7) & 0xE3);
        oam[4 * i + 3] = static_cast<u8>(i * 29);
    }
    for (u32 i = 0; i < 8192; ++i) g_cart_buffers.chr[i] = static_cast<u8>(i * 7 + (i >> 8));
    Board logging = *g_cart_buffers.board;
    logging.ppu_bus = log_a12_change;
    const Board* const board = g_cart_buffers.board;
    const u8 watches = g_cart.watches_ppu_bus;
    g_cart_buffers.board = &logging;
    g_cart.watches_ppu_bus = 1;

    const u32 eval_lengths[] = {1, 2, 3, 7, 64, 256};
    const u32 fetch_lengths[] = {1, 3, 8, 13, 64};
    for (u16 line : {0, 30, 104, 239}) {
        for (u8 tall : {0, 1}) {
            for (int start : {0x00, 0x01, 0x02, 0x03, 0x05, 0x42, 0xF9, 0xFD, 0xFF}) {
                SCOPED_TRACE(testing::Message() << "line " << line << (tall ? ", 8x16" : ", 8x8") << ", OAMADDR "
                                                << start);
                Ppu base;
                std::memcpy(&base, &P(), sizeof base);
                std::memcpy(base.oam, oam, sizeof oam);
                base.scanline = line;
                base.sprite16 = tall;
                base.oam_addr = static_cast<u8>(start);
                base.oam_latch = 0x5A;
                Ppu evaluated;
                std::memcpy(&evaluated, &base, sizeof base);
                for (u32 dot = 1; dot <= 256; ++dot) ppu_sprite_eval_dot(evaluated, static_cast<u16>(dot), true);
                for (u32 len : eval_lengths) {
                    SCOPED_TRACE(testing::Message() << "evaluation runs of " << len);
                    Ppu dots, run;
                    std::memcpy(&dots, &base, sizeof base);
                    std::memcpy(&run, &base, sizeof base);
                    for (u32 first = 1; first <= 256;) {
                        const u32 last = std::min<u32>(256, first + len - 1);
                        for (u32 dot = first; dot <= last; ++dot)
                            ppu_sprite_eval_dot(dots, static_cast<u16>(dot), true);
                        ppu_sprite_eval_run(run, static_cast<u16>(first), static_cast<u16>(last));
                        ASSERT_TRUE(same_ppu(dots, run, last));
                        first = last + 1;
                    }
                }
                if (start != 0) continue;  // OAMADDR does not reach the fetches
                for (u8 watched : {1, 0}) {
                    for (u16 fetch_line : {line, kPpuPreRenderNtsc}) {
                        for (u8 table : {0, 1}) {
                            Ppu fetch_base;
                            std::memcpy(&fetch_base, &evaluated, sizeof base);
                            fetch_base.scanline = fetch_line;
                            fetch_base.sprite_table = table;
                            fetch_base.v = 0x1A5C;
                            fetch_base.vbus = 0x27C0;  // dot 257's address, before the copy into v
                            g_cart.watches_ppu_bus = watched;
                            g_a12_changes.clear();
                            g_cart.regs.a12 = 1;
                            // The state after each dot, from the dots.
                            std::vector<Ppu> after(64);
                            Ppu dots;
                            std::memcpy(&dots, &fetch_base, sizeof base);
                            for (u32 dot = 257; dot <= 320; ++dot) {
                                ppu_sprite_fetch_dot(dots, static_cast<u16>(dot));
                                cart_ppu_bus(dots.vbus);
                                std::memcpy(&after[dot - 257], &dots, sizeof dots);
                            }
                            const std::vector<u16> told = g_a12_changes;
                            for (u32 len : fetch_lengths) {
                                SCOPED_TRACE(testing::Message()
                                             << (watched ? "watched" : "unwatched") << " fetches on line "
                                             << fetch_line << ", table " << +table << ", runs of " << len);
                                g_a12_changes.clear();
                                g_cart.regs.a12 = 1;
                                Ppu run;
                                std::memcpy(&run, &fetch_base, sizeof base);
                                for (u32 first = 257; first <= 320;) {
                                    const u32 last = std::min<u32>(320, first + len - 1);
                                    ppu_sprite_fetch_run(run, static_cast<u16>(first), static_cast<u16>(last));
                                    ASSERT_TRUE(same_ppu(after[last - 257], run, last));
                                    first = last + 1;
                                }
                                EXPECT_EQ(g_a12_changes, told);
                            }
                        }
                    }
                }
            }
        }
    }
    g_cart_buffers.board = board;
    g_cart.watches_ppu_bus = watches;
}

TEST(PpuPowerOn, StateAndMemories) {
    power_on();
    const Ppu& p = P();
    EXPECT_EQ(p.odd_frame, 1);
    EXPECT_EQ(p.io_next_deadline, ~u64{0});
    const u8 palette[32] = {0x00, 0x00, 0x28, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x01,
                            0x20, 0x00, 0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
                            0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(p.palette, palette, 32), 0);
    // Same pattern as CPU RAM: F0 F0 0F 0F ..., inverted every 16 bytes.
    EXPECT_EQ(p.nametable[0], 0xF0);
    EXPECT_EQ(p.nametable[2], 0x0F);
    EXPECT_EQ(p.nametable[16], 0x0F);
    EXPECT_EQ(p.nametable[4095], 0xF0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p.oam[i], 0);
    // Reading $2007 before any access returns the (empty) buffer, and the
    // latch chains do nothing on their own.
    step_to(10, 0);
    EXPECT_EQ(p.v, 0);
    EXPECT_EQ(p.read_buffer, 0);
}

}  // namespace

// --- Hardware programs ----------------------------------------------------------

TEST(PpuHardwarePrograms, ShowTheConsolesBehaviour) {
    hw::expect_rows({
        // The first read comes before any frame has rendered.
        {"sprite_flags_clear", 120,
         {0x00, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x00},
         "$2002 reads dot by dot over pre-render dot 1: both sprite flags clear together"},
        {"oam_read_hblank", 60, {45, 0xE7},
         "$2004 at the end of a line shows secondary OAM byte 0"},
        {"oam_corruption_lands", 20, {0, 8},
         "rendering off mid-line: nothing while on and off in vertical blank, one row once a line renders"},
        {"read_strobe_latch", 120, {0x40, 0x00},
         "a $2007 read strobe on the nametable address dot: the next fetch reads at the row's page with the read byte"},
        {"read_ale_collision", 120, {0x40, 0xFF, 0x00, 0x00},
         "a $2007 read meeting the pattern fetch's ALE: the latch keeps the attribute byte, both read $0FFF"},
        {"bg_serial_inputs", 200, {0x40, 0x40, 0x00, 0x00},
         "rendering off over a reload, or back on at one: the high plane's serial 1s come out as colour 2"},
        {"bg_serial_toggle", 200, {0x40, 0x00, 0x00},
         "rendering off over the reloads of 329 and 337 each line: colour 2 at x 13..15, sprite 0 loaded before the gap"},
        {"sprite_unit_counters", 200, {0x00, 0x40, 0x40},
         "sprite 0's span inside a forced blank: held, it comes out where rendering resumes"},
        {"dot257_fetch", 100, {0x42, 0x40},
         "$2007 reads on dots 258 and 260: the unused fetch of 257 reads at v before the horizontal copy"},
        {"dmc_abort_write", 300, {0x40, 0x00, 0x00},
         "DMC implicit abort: its one-cycle request halts a read, is dropped on a write, and needs the window"},
    });
}

// The pre-render line's sprite fetches load what secondary OAM still holds
// from line 239; only the picture shows it (x 255 never sets sprite-0 hit).
TEST(PpuHardwarePrograms, PreRenderLeftoverDrawsOnLineZero) {
    const hw::Row row{"prerender_leftovers", 20, {2}, "finished"};
    ASSERT_EQ(hw::hex(hw::run(row)), hw::hex(row.expected));
    const auto colour = [](int x, int y) { return g_machine.pixels[static_cast<size_t>(y * kScreenWidth + x)] & 0x3F; };
    EXPECT_EQ(colour(255, 0), 0x16) << "slot 0's leftover sprite at x 255 of line 0";
    EXPECT_EQ(colour(254, 0), 0x0F);
    EXPECT_EQ(colour(255, 1), 0x0F) << "line 1's slots were evaluated afresh";
}

// --- Fast paths against the general path -------------------------------------

namespace fastpath {

// A program that pokes the PPU at dots that drift from loop to loop: status
// polls, scroll and address writes, $2007 writes and reads during rendering,
// enables switched on and off, with quiet stretches of varying length in
// between so the fast paths are entered and left all over the frame.
const u8 kProgram[] = {
    0xA9, 0x03, 0x8D, 0x14, 0x40,  // LDA #$03, STA $4014: sprites from RAM $0300
    0xA9, 0x80, 0x8D, 0x00, 0x20,  // LDA #$80, STA $2000: NMI on
    0xA2, 0x00,                    // LDX #0
    0xAD, 0x02, 0x20,              // loop: LDA $2002
    0x8E, 0x05, 0x20,              // STX $2005
    0x8E, 0x05, 0x20,              // STX $2005
    0xA9, 0x20, 0x8D, 0x06, 0x20,  // LDA #$20, STA $2006
    0x8E, 0x06, 0x20,              // STX $2006
    0x8E, 0x07, 0x20,              // STX $2007
    0xAD, 0x07, 0x20,              // LDA $2007
    0x8A, 0x29, 0x1E,              // TXA, AND #$1E
    0x8D, 0x01, 0x20,              // STA $2001
    0xA8, 0x88, 0xD0, 0xFD,        // TAY; delay: DEY, BNE delay
    0xE8, 0x4C, 0x0C, 0x80,        // INX, JMP loop
    0x40,                          // $8031: RTI (NMI and IRQ)
};

std::vector<u8> program_image() {
    std::vector<u8> img(16 + 32768 + 8192, 0);
    const u8 header[8] = {'N', 'E', 'S', 0x1A, 2, 1, 0x00, 0x00};  // NROM, CHR ROM, horizontal
    std::memcpy(img.data(), header, sizeof header);
    u8* prg = img.data() + 16;
    std::memcpy(prg, kProgram, sizeof kProgram);
    const u16 vectors[3] = {0x8031, 0x8000, 0x8031};
    for (int i = 0; i < 3; ++i) {
        prg[0x7FFA + 2 * i] = static_cast<u8>(vectors[i]);
        prg[0x7FFB + 2 * i] = static_cast<u8>(vectors[i] >> 8);
    }
    u8* chr = prg + 32768;
    for (int i = 0; i < 8192; ++i) chr[i] = static_cast<u8>(i * 7 ^ (i >> 3));
    return img;
}

struct FrameRecord {
    Ppu ppu;
    u32 pixels_crc, bg_map_crc, lines_crc;
};

std::vector<FrameRecord> run(const std::vector<u8>& image, bool fast, int frames) {
    std::vector<FrameRecord> out;
    if (!cart_load_image(image.data(), image.size())) return out;
    ppu_set_fast_paths(fast);
    machine_power_on();
    for (int f = 0; f < frames; ++f) {
        cyc_run_frame();
        const Machine& m = g_machine;
        out.push_back({m.ppu, crc32_bytes(reinterpret_cast<const u8*>(m.pixels.data()), sizeof m.pixels),
                       crc32_bytes(m.bg_map, sizeof m.bg_map),
                       crc32_bytes(reinterpret_cast<const u8*>(m.lines), sizeof m.lines)});
    }
    ppu_set_fast_paths(true);
    return out;
}

void expect_same(const std::vector<u8>& image, int frames) {
    const std::vector<FrameRecord> general = run(image, false, frames);
    const std::vector<FrameRecord> fast = run(image, true, frames);
    ASSERT_EQ(general.size(), static_cast<size_t>(frames)) << "image refused";
    ASSERT_EQ(fast.size(), general.size());
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        ASSERT_EQ(std::memcmp(&general[f].ppu, &fast[f].ppu, sizeof(Ppu)), 0);
        ASSERT_EQ(general[f].pixels_crc, fast[f].pixels_crc);
        ASSERT_EQ(general[f].bg_map_crc, fast[f].bg_map_crc);
        ASSERT_EQ(general[f].lines_crc, fast[f].lines_crc);
    }
}

std::vector<u8> read_rom(const char* relative) {
    const std::string path = std::string(CYC_TESTROMS) + "/" + relative;
    std::vector<u8> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        u8 buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    return bytes;
}

}  // namespace fastpath

TEST(PpuFastPath, MatchesTheGeneralPathUnderRegisterTraffic) {
    const std::vector<u8> image = fastpath::program_image();
    // The program draws a varied picture and both fast paths get used.
    ASSERT_EQ(fastpath::run(image, true, 5).size(), 5u);
    bool visible = false, idle = false, blank = false, line_start = false, idle_line_start = false,
         prerender = false;
    for (int i = 0; i < 30000; ++i) {
        cyc_step();
        clock_replay_deferred();  // the PPU where the CPU is
        const u8 path = g_machine.rt.ppu_path;
        visible |= path == kPpuPathVisible;
        idle |= path == kPpuPathIdle;
        blank |= path == kPpuPathBlank;
        prerender |= path == kPpuPathPreRender;
        // The visible path carried over from the line before.
        line_start |= path == kPpuPathVisible && g_machine.ppu.dot < 7;
        // The idle path carried onto the post-render line or a later
        // vertical-blank line.
        idle_line_start |= path == kPpuPathIdle && g_machine.ppu.dot < 7 && g_machine.ppu.scanline != 241;
    }
    EXPECT_TRUE(visible);
    EXPECT_TRUE(idle);
    EXPECT_TRUE(blank) << "visible lines with rendering off";
    EXPECT_TRUE(line_start);
    EXPECT_TRUE(idle_line_start);
    EXPECT_TRUE(prerender);
    std::vector<bool> seen(512);
    int colours = 0;
    for (u16 px : g_machine.pixels) colours += !seen[px & 511] ? (seen[px & 511] = true, 1) : 0;
    EXPECT_GE(colours, 3);

    fastpath::expect_same(image, 100);
}

TEST(PpuFastPath, MatchesTheGeneralPathOnTestPrograms) {
    const char* roms[] = {"other/Sayoonara!.NES", "sprite_hit_tests_2005.10.05/09.timing_basics.nes",
                          "sprite_overflow_tests/3.Timing.nes"};
    int found = 0;
    for (const char* rom : roms) {
        const std::vector<u8> image = fastpath::read_rom(rom);
        if (image.empty()) continue;
        ++found;
        SCOPED_TRACE(rom);
        fastpath::expect_same(image, 60);
    }
    if (!found) GTEST_SKIP() << "test ROMs not found under " << CYC_TESTROMS;
}
