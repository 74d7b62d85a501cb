// Save-state container: round trips, every refusal message, and that a
// refused state leaves the machine untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cartridge/cartridge.h"
#include "tests/support/flat_cart.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/state.h"

namespace {

// The flat test cartridge: 32 KiB PRG with an endless loop that increments
// $10, 8 KiB CHR RAM.
std::vector<u8> g_prg(32768), g_chr(8192);

// Fills the global PRG buffer in place and hands its address over, so g_prg and g_chr must not be
// resized while the cartridge is installed. g_chr is not cleared here.
void install_fixture_cartridge() {
    // 0xEA is the 6502's one-byte NOP. The fill has to come first, since the code and the vectors
    // are written over it.
    std::fill(g_prg.begin(), g_prg.end(), 0xEA);
    // $8000: INC $10 ; JMP $8000
    const u8 code[] = {0xE6, 0x10, 0x4C, 0x00, 0x80};
    // Offset 0 of the buffer is $8000, as 32 KiB of PRG fills $8000-$FFFF exactly.
    std::memcpy(g_prg.data(), code, sizeof code);
    // The NMI, reset and IRQ vectors all get $8000, low byte first. For the reset vector 0xFFFC,
    // offset 0x7FFC takes 0x00 and 0x7FFD takes 0x80, so an interrupt of either kind also lands in
    // the loop.
    for (u16 v : {0xFFFA, 0xFFFC, 0xFFFE}) {
        g_prg[v - 0x8000] = 0x00;
        g_prg[v - 0x8000 + 1] = 0x80;
    }
    install_flat_cart(g_prg.data(), 32768, g_chr.data(), 8192, FlatChr::Ram);
}

// Gives each test a freshly powered machine and the tools to cut up a state image. An image is a
// 32-byte head followed by sections, each a 4-byte tag, a 4-byte little-endian length and the
// payload. Edits in the head go to fixed offsets: version at 8, program hash at 12, metadata at
// 16, layout signature at 20, name CRC at 24.
class StateTest : public ::testing::Test {
protected:
    // The cartridge goes in before power-on, so the machine starts with its program and vectors
    // present. The host section is installed again each time because it is global and one test
    // removes it.
    void SetUp() override {
        install_fixture_cartridge();
        cyc_state_set_program_identity(0x12345678u, "dusk-abbey");
        cyc_state_install_default_host_section();
        machine_power_on();
        // A few steps take the machine off its power-on state, so a load that merely reset it
        // would be less likely to pass.
        for (int i = 0; i < 3; ++i) cyc_step();
    }

    // Copies the image into a vector and frees the original, which the caller owns after
    // cyc_state_save. If the save fails with the outputs still null and zero, the failure is
    // recorded and an empty vector comes back.
    std::vector<u8> save() {
        u8* image = nullptr;
        size_t length = 0;
        char msg[160] = {};
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which gtest allows
        // only in void functions.
        EXPECT_TRUE(cyc_state_save(&image, &length, msg, sizeof msg)) << msg;
        std::vector<u8> out(image, image + length);
        std::free(image);
        return out;
    }

    // Reads little-endian: 78 56 34 12 gives 0x12345678. The top byte is widened to u32 first,
    // because as an int a value of 0x80 or more would be shifted into the sign bit. The caller
    // must make sure that four bytes exist at the offset.
    static u32 get32(const std::vector<u8>& s, size_t at) {
        return s[at] | s[at + 1] << 8 | s[at + 2] << 16 | static_cast<u32>(s[at + 3]) << 24;
    }
    // Overwrites four bytes in place, low byte first, so no section moves.
    static void put32(std::vector<u8>& s, size_t at, u32 v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<u8>(v >> (8 * i));
    }

    // Offset of the payload of the first section with this tag, or 0.
    static size_t find_section(const std::vector<u8>& s, const char* tag, u32* length = nullptr) {
        // Starts behind the head. The earliest possible payload is therefore at 32 + 8 = 40, which
        // leaves 0 free to mean "not found".
        size_t pos = 32;
        while (pos + 8 <= s.size()) {
            const u32 len = get32(s, pos + 4);
            if (std::memcmp(&s[pos], tag, 4) == 0) {
                if (length) *length = len;
                // Points at the payload and not the frame: callers reach the length word at the
                // result minus 4 and the tag at the result minus 8.
                return pos + 8;
            }
            pos += 8 + len;
        }
        return 0;
    }

    // Inserts a section before "END ".
    static void insert_section(std::vector<u8>& s, const char* tag, const std::vector<u8>& payload) {
        // Steps back from END's payload to its tag. The image must have an END section, as a
        // result of 0 would wrap around here.
        const size_t end = find_section(s, "END ") - 8;
        std::vector<u8> frame(8 + payload.size());
        std::memcpy(frame.data(), tag, 4);
        const u32 n = static_cast<u32>(payload.size());
        for (int i = 0; i < 4; ++i) frame[4 + i] = static_cast<u8>(n >> (8 * i));
        std::copy(payload.begin(), payload.end(), frame.begin() + 8);
        // Sections ahead of END keep their offsets and only END moves. Nothing in the head is
        // adjusted, since an image grown this way still loads.
        s.insert(s.begin() + static_cast<long>(end), frame.begin(), frame.end());
    }

    // Folds success and refusal into one string, so a test can compare either outcome with a
    // single expected text.
    std::string load(const std::vector<u8>& s) {
        char msg[160] = {};
        if (cyc_state_load(s.data(), s.size(), msg, sizeof msg)) return "ok";
        return msg;
    }
};

// Saves, drifts away from the saved point in every stored part it can reach, loads, and compares
// with copies taken right after the save.
TEST_F(StateTest, RoundTripRestoresTheMachineExactly) {
    const auto state = save();
    // These are copies by value, so the later steps and edits cannot reach them.
    const Machine before = g_machine;
    const u32 frames_before = g_frame_counter;
    const Cartridge cart_before = g_cart;

    for (int i = 0; i < 1000; ++i) cyc_step();
    // The loop program writes only to $10, so the picture, CHR RAM and the frame counter are
    // changed by hand. Otherwise a load that forgot them could go unnoticed. 0x1FF is the highest
    // picture entry the loader takes: a high byte of 0x02 is refused further down.
    g_machine.pixels[100] = 0x1FF;
    g_chr[5] = 0x77;
    g_frame_counter += 9;

    ASSERT_EQ(load(state), "ok");
    // Comparing raw bytes covers each field of these structures without naming it, so a field
    // added later is checked too.
    EXPECT_EQ(std::memcmp(&g_machine.cpu, &before.cpu, sizeof before.cpu), 0);
    EXPECT_EQ(std::memcmp(&g_machine.bus, &before.bus, sizeof before.bus), 0);
    EXPECT_EQ(std::memcmp(&g_machine.ppu, &before.ppu, sizeof before.ppu), 0);
    EXPECT_EQ(std::memcmp(&g_machine.apu, &before.apu, sizeof before.apu), 0);
    EXPECT_EQ(g_machine.pixels, before.pixels);
    EXPECT_EQ(std::memcmp(&g_cart, &cart_before, sizeof g_cart), 0);
    // The 0x77 written above has to be overwritten from the CHRR section with the byte that was
    // there at the save.
    EXPECT_EQ(g_chr[5], 0);
    EXPECT_EQ(g_frame_counter, frames_before);
    // The live buffer references are kept.
    EXPECT_EQ(g_cart_buffers.prg_rom, g_prg.data());
    EXPECT_EQ(g_cart_buffers.chr, g_chr.data());
}

// Pins the byte layout, so that a changed structure size or section order shows up here. The
// picture sizes follow from 256 x 240 pixels: 122880 bytes at two per pixel in PICI, 61440 at one
// in PICB, and 240 records of 6 bytes in PICL.
TEST_F(StateTest, WrittenLayout) {
    const auto s = save();
    EXPECT_EQ(std::memcmp(s.data(), "CYCSTATE", 8), 0);
    EXPECT_EQ(get32(s, 8), 2u);  // NTSC, no Zapper
    EXPECT_EQ(get32(s, 20), cyc_state_layout_signature());
    // Sections in their written order with their lengths.
    const std::pair<const char*, u32> order[] = {
        {"CPU ", 20},     {"HW  ", 2072},   {"TIME", 8},   {"CART", 133720}, {"CHRR", 8192},
        {"PPU ", 4656},   {"PICI", 122880}, {"PICL", 1440}, {"PICB", 61440}, {"APU ", 132},
        {"TRAC", 12},     {"HOST", 40},     {"END ", 0}};
    size_t pos = 32;
    for (const auto& [tag, len] : order) {
        // Fatal, because the reads below would run past the end of a short image.
        ASSERT_LE(pos + 8, s.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&s[pos]), 4), tag);
        EXPECT_EQ(get32(s, pos + 4), len) << tag;
        // Advances by the length in the image and not the expected one, so one wrong length does
        // not throw off the tags after it. CPU at 32 with 20 bytes puts HW at 32 + 8 + 20 = 60.
        pos += 8 + get32(s, pos + 4);
    }
    // Ending exactly at the image's size proves that nothing follows END.
    EXPECT_EQ(pos, s.size());
    // The cartridge record's reserved words at 0x000 and 0x010 are zero.
    const size_t cart = find_section(s, "CART");
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(s[cart + i], 0);
        EXPECT_EQ(s[cart + 16 + i], 0);
    }
}

// Each case damages one aspect of a good image and names the message it must give. A new check in
// the loader needs a case here with its exact text.
TEST_F(StateTest, RefusalsLeaveTheMachineUntouched) {
    const auto good = save();
    struct Case {
        const char* name;
        // Takes the image by value, so each edit works on its own copy and damage never adds up
        // between cases. The lambdas capture nothing, which is what lets them convert to this
        // plain pointer.
        std::vector<u8> (*make)(std::vector<u8>);
        const char* message;
    };
    const Case cases[] = {
        {"31 bytes", [](std::vector<u8> s) { s.resize(31); return s; }, "not a save state"},
        {"magic", [](std::vector<u8> s) { s[0] = 'X'; return s; }, "not a save state"},
        {"version 5", [](std::vector<u8> s) { put32(s, 8, 5); return s; }, "save state of another version"},
        {"version 0", [](std::vector<u8> s) { put32(s, 8, 0); return s; }, "save state of another version"},
        {"prg hash", [](std::vector<u8> s) { put32(s, 12, get32(s, 12) ^ 1); return s; },
         "save state of another program"},
        {"metadata", [](std::vector<u8> s) { put32(s, 16, 0); return s; }, "save state of another program"},
        {"name crc", [](std::vector<u8> s) { put32(s, 24, 1); return s; }, "save state of another program"},
        {"signature", [](std::vector<u8> s) { put32(s, 20, get32(s, 20) + 1); return s; },
         "save state of another build"},
        {"cut short", [](std::vector<u8> s) { s.resize(std::max<size_t>(s.size(), 20) - 20); return s; }, "truncated save state"},
        {"no end", [](std::vector<u8> s) { s.resize(std::max<size_t>(s.size(), 8) - 8); return s; }, "truncated save state"},
        {"trailing", [](std::vector<u8> s) { s.push_back(0); return s; }, "trailing bytes after the save state"},
        {"apu one short",
         [](std::vector<u8> s) {
             const size_t at = find_section(s, "APU ");
             // Length word and payload shrink together, 132 to 131, so the following sections are
             // still found. The image is well framed and only the size is wrong; changing one
             // without the other would test broken framing instead.
             put32(s, at - 4, 131);
             s.erase(s.begin() + static_cast<long>(at));
             return s;
         },
         "save state sections do not match this machine"},
        {"no chr ram",
         [](std::vector<u8> s) {
             const size_t at = find_section(s, "CHRR");
             // Unknown tags are skipped, so renaming the section makes it missing while its length
             // still leads to the next one.
             std::memcpy(&s[at - 8], "XXXX", 4);
             return s;
         },
         "save state sections do not match this machine"},
        {"bank slot outside prg",
         [](std::vector<u8> s) {
             const size_t cart = find_section(s, "CART");
             // Changes the second 4-byte slot. 0x40000 is 256 KiB, far beyond the 32 KiB PRG, yet
             // a round bank address, so the range is what fails.
             put32(s, cart + offsetof(Cartridge, prg_off) + 4, 0x40000);
             return s;
         },
         "save state sections do not match this machine"},
        {"bank slot not on a bank boundary",
         [](std::vector<u8> s) {
             const size_t cart = find_section(s, "CART");
             // 0x201 lies well inside the 8 KiB of CHR, so here the alignment is what fails.
             put32(s, cart + offsetof(Cartridge, chr_off) + 4, 0x201);
             return s;
         },
         "save state sections do not match this machine"},
        // Field ranges: each value below is one the machine never produces,
        // and most would send it into a loop or past a table.
        {"apu put with high bits (oam dma would spin)",
         [](std::vector<u8> s) {
             const size_t apu = find_section(s, "APU ");
             // Sets bits 1 to 7 and keeps bit 0, giving 0xFE or 0xFF where 0 or 1 belongs.
             s[apu + offsetof(Apu, put)] |= 0xFE;
             s[apu + offsetof(Apu, oam_dma)] = 1;
             return s;
         },
         "save state sections do not match this machine"},
        {"cpu flag 2", [](std::vector<u8> s) { s[find_section(s, "CPU ") + offsetof(CpuRegs, i)] = 2; return s; },
         "save state sections do not match this machine"},
        {"cpu latch 2",
         [](std::vector<u8> s) { s[find_section(s, "CPU ") + offsetof(CpuRegs, reset_pending)] = 2; return s; },
         "save state sections do not match this machine"},
        {"bus reserved byte",
         [](std::vector<u8> s) { s[find_section(s, "HW  ") + offsetof(BusState, reserved1)] = 1; return s; },
         "save state sections do not match this machine"},
        {"ppu countdown past its longest delay",
         [](std::vector<u8> s) { s[find_section(s, "PPU ") + offsetof(Ppu, w2006_delay)] = 6; return s; },
         "save state sections do not match this machine"},
        {"ppu v above 15 bits",
         [](std::vector<u8> s) { s[find_section(s, "PPU ") + offsetof(Ppu, v) + 1] = 0x80; return s; },
         "save state sections do not match this machine"},
        {"ppu secondary oam index",
         [](std::vector<u8> s) { s[find_section(s, "PPU ") + offsetof(Ppu, oam2_addr)] = 33; return s; },
         "save state sections do not match this machine"},
        {"palette entry above 6 bits",
         [](std::vector<u8> s) { s[find_section(s, "PPU ") + offsetof(Ppu, palette) + 5] = 0x40; return s; },
         "save state sections do not match this machine"},
        {"open-bus deadline out of step",
         [](std::vector<u8> s) {
             const size_t ppu = find_section(s, "PPU ");
             s[ppu + offsetof(Ppu, io_bus)] = 0x01;  // a set bit, yet no deadline pending
             return s;
         },
         "save state sections do not match this machine"},
        {"picture entry past the palette",
         [](std::vector<u8> s) { s[find_section(s, "PICI") + 101] = 0x02; return s; },
         "save state sections do not match this machine"},
        {"line record pad byte",
         [](std::vector<u8> s) { s[find_section(s, "PICL") + offsetof(LineRecord, zero)] = 1; return s; },
         "save state sections do not match this machine"},
        {"background map value 2", [](std::vector<u8> s) { s[find_section(s, "PICB") + 9] = 2; return s; },
         "save state sections do not match this machine"},
        {"frame counter past its sequence",
         [](std::vector<u8> s) {
             const size_t apu = find_section(s, "APU ");
             // Both bytes together make the counter 0xFFFF.
             s[apu + offsetof(Apu, counter)] = 0xFF;
             s[apu + offsetof(Apu, counter) + 1] = 0xFF;
             return s;
         },
         "save state sections do not match this machine"},
        {"frame reset countdown",
         [](std::vector<u8> s) { s[find_section(s, "APU ") + offsetof(Apu, reset_delay)] = 5; return s; },
         "save state sections do not match this machine"},
        {"dmc rate not in the table",
         [](std::vector<u8> s) { s[find_section(s, "APU ") + offsetof(Apu, dmc_rate)] += 2; return s; },
         "save state sections do not match this machine"},
        {"dmc bit count 0",
         [](std::vector<u8> s) { s[find_section(s, "APU ") + offsetof(Apu, dmc_bits)] = 0; return s; },
         "save state sections do not match this machine"},
        {"oam dma phase without a transfer",
         [](std::vector<u8> s) {
             const size_t apu = find_section(s, "APU ");
             s[apu + offsetof(Apu, oam_dma)] = 0;
             s[apu + offsetof(Apu, oam_dma_aligned)] = 1;
             return s;
         },
         "save state sections do not match this machine"},
        {"length count on a disabled channel",
         [](std::vector<u8> s) {
             // Picks the third length unit. Disabling a channel on this hardware clears its length
             // counter, so disabled with a count of 10 cannot occur.
             const size_t len = find_section(s, "APU ") + offsetof(Apu, len) + 2 * sizeof(LengthUnit);
             s[len + offsetof(LengthUnit, enabled)] = 0;
             s[len + offsetof(LengthUnit, counter)] = 10;
             return s;
         },
         "save state sections do not match this machine"},
        {"noise shift register 0",
         [](std::vector<u8> s) {
             const size_t lfsr = find_section(s, "APU ") + offsetof(Apu, noise) + offsetof(NoiseChannel, lfsr);
             // The noise register feeds back the XOR of two of its bits, so from zero it would
             // stay zero forever.
             s[lfsr] = s[lfsr + 1] = 0;
             return s;
         },
         "save state sections do not match this machine"},
        {"pulse duty step 8",
         [](std::vector<u8> s) {
             // Edits the first pulse channel. A duty pattern has eight steps, numbered 0 to 7.
             s[find_section(s, "APU ") + offsetof(Apu, pulse) + offsetof(PulseChannel, duty_pos)] = 8;
             return s;
         },
         "save state sections do not match this machine"},
        {"mmc1 shift count 5",
         [](std::vector<u8> s) {
             // The fifth serial write to an MMC1 completes the value and empties the shifter, so
             // the count rests between 0 and 4.
             s[find_section(s, "CART") + offsetof(Cartridge, regs) + offsetof(BoardRegs, shift_count)] = 5;
             return s;
         },
         "save state sections do not match this machine"},
        {"work ram readable without work ram",
         [](std::vector<u8> s) { s[find_section(s, "CART") + offsetof(Cartridge, wram_readable)] = 1; return s; },
         "save state sections do not match this machine"},
        {"active extra line 0",
         [](std::vector<u8> s) {
             // The section keeps its right length and passes the section check; its contents are
             // judged afterwards, with a message of their own.
             s[find_section(s, "TIME") + 4] = 1;
             return s;
         },
         "invalid CPU budget enhancement state"},
        {"extra lines on board 0",
         [](std::vector<u8> s) {
             s[find_section(s, "TIME")] = 3;
             return s;
         },
         "invalid CPU budget enhancement state"},
        {"version 3 without zapper", [](std::vector<u8> s) { put32(s, 8, 3); return s; }, "invalid Zapper state"},
        {"version 2 with zapper",
         [](std::vector<u8> s) {
             // The version stays at 2, so the mere presence of a ZAPP section contradicts the
             // head.
             std::vector<u8> z(24, 0);
             z[20] = 2;
             z[16] = z[17] = z[18] = z[19] = 0xFF;
             insert_section(s, "ZAPP", z);
             return s;
         },
         "invalid Zapper state"},
        {"zapper aim off screen",
         [](std::vector<u8> s) {
             // Version 3 calls for a ZAPP section, so the image gets past that rule and is judged
             // by the aim: x = 0x0100 = 256 is one past the last column, 255.
             put32(s, 8, 3);
             std::vector<u8> z(24, 0);
             z[20] = 1;
             z[16] = 0x00;  // x = 256
             z[17] = 0x01;
             z[18] = 100;
             insert_section(s, "ZAPP", z);
             return s;
         },
         "invalid Zapper state"},
        {"version 4 on ntsc", [](std::vector<u8> s) { put32(s, 8, 4); return s; },
         "save state has incompatible region or invalid clock phase"},
        {"dot out of range",
         [](std::vector<u8> s) {
             // Low byte first, 0x0155 = 341. A scanline has dots 0 to 340.
             s[find_section(s, "PPU ") + 2] = 0x55;  // dot 341
             s[find_section(s, "PPU ") + 3] = 0x01;
             return s;
         },
         "save state has incompatible region or invalid clock phase"},
        {"disk section",
         [](std::vector<u8> s) {
             insert_section(s, "FDSM", std::vector<u8>(4, 0));
             return s;
         },
         "save state of a disk program"},
        {"host format",
         [](std::vector<u8> s) {
             s[find_section(s, "HOST")] = 2;
             return s;
         },
         "save state's host section does not match this host"},
        {"host negative frame",
         [](std::vector<u8> s) {
             // Byte 15 is the top byte of a little-endian number, so 0x80 sets its sign bit.
             s[find_section(s, "HOST") + 15] = 0x80;
             return s;
         },
         "save state's host section does not match this host"},
    };

    // Move the machine away from the saved point, then check each refusal
    // leaves this new point exactly as it is.
    for (int i = 0; i < 500; ++i) cyc_step();
    // A legal entry that the saved picture does not hold here, so a load that copied the picture
    // before refusing would be caught.
    g_machine.pixels[7] = 0x155;
    const Machine before = g_machine;
    const Cartridge cart_before = g_cart;
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.make(good)), c.message) << c.name;
        // The loop keeps returning to the same few addresses, so pc alone could match by chance;
        // the RAM comparison, with the counter at $10, is the stronger check.
        EXPECT_EQ(g_machine.cpu.pc, before.cpu.pc) << c.name;
        EXPECT_EQ(std::memcmp(g_machine.bus.ram, before.bus.ram, sizeof before.bus.ram), 0) << c.name;
        EXPECT_EQ(g_machine.pixels, before.pixels) << c.name;
        EXPECT_EQ(std::memcmp(&g_cart, &cart_before, sizeof g_cart), 0) << c.name;
    }
}

// Breaks two rules at once and expects the message of the one checked earlier. The cases chain up
// to the order sections, extra lines, Zapper, clock, disk, host.
TEST_F(StateTest, TheFirstRuleBrokenInCheckingOrderDecides) {
    using Edit = void (*)(std::vector<u8>&);
    const Edit apu_short = [](std::vector<u8>& s) {
        const size_t at = find_section(s, "APU ");
        put32(s, at - 4, 131);
        s.erase(s.begin() + static_cast<long>(at));
    };
    const Edit extra_line_zero = [](std::vector<u8>& s) { s[find_section(s, "TIME") + 4] = 1; };
    // Claims a Zapper without adding its section.
    const Edit version3 = [](std::vector<u8>& s) { put32(s, 8, 3); };
    const Edit dot_341 = [](std::vector<u8>& s) {
        s[find_section(s, "PPU ") + 2] = 0x55;
        s[find_section(s, "PPU ") + 3] = 0x01;
    };
    const Edit disk = [](std::vector<u8>& s) { insert_section(s, "FDSH", std::vector<u8>(4, 0)); };
    const Edit host_format = [](std::vector<u8>& s) { s[find_section(s, "HOST")] = 2; };
    const struct {
        const char* name;
        Edit first, second;  // `second` breaks a rule checked later
        const char* message;
    } cases[] = {
        {"sections before extra lines", extra_line_zero, apu_short, "save state sections do not match this machine"},
        {"extra lines before zapper", extra_line_zero, version3, "invalid CPU budget enhancement state"},
        {"zapper before clock", version3, dot_341, "invalid Zapper state"},
        {"clock before disk", dot_341, disk, "save state has incompatible region or invalid clock phase"},
        {"disk before host", host_format, disk, "save state of a disk program"},
    };
    const auto good = save();
    for (const auto& c : cases) {
        auto s = good;
        // The order of the two edits does not affect the result: each looks up its section afresh,
        // so bytes erased or inserted by the other do no harm. The loader's order alone decides
        // the message.
        c.second(s);
        c.first(s);
        EXPECT_EQ(load(s), c.message) << c.name;
    }

    // Each section counts at its first occurrence only.
    auto twice = good;
    std::vector<u8> bad_time(8, 0);
    bad_time[4] = 1;
    // Lands behind the original TIME section, so the damaged copy is the second one and is
    // ignored.
    insert_section(twice, "TIME", bad_time);
    EXPECT_EQ(load(twice), "ok");
    auto bad_first = good;
    // find_section stops at the first match, so this damages the original, and the good copy added
    // behind it cannot make up for that.
    extra_line_zero(bad_first);
    insert_section(bad_first, "TIME", std::vector<u8>(8, 0));
    EXPECT_EQ(load(bad_first), "invalid CPU budget enhancement state");
}

// Unlike the reserved byte of the bus section, which is refused when set, these words are accepted
// with any content and dropped: neither the live cartridge nor the next save may carry the 0xA5
// bytes.
TEST_F(StateTest, ReservedWordsOfTheCartridgeRecordStayZero) {
    auto s = save();
    const size_t cart = find_section(s, "CART");
    for (size_t i = 0; i < 8; ++i) s[cart + i] = s[cart + 16 + i] = 0xA5;
    ASSERT_EQ(load(s), "ok");
    EXPECT_EQ(g_cart.reserved000, 0u);
    EXPECT_EQ(g_cart.reserved010, 0u);
    const auto again = save();
    const size_t at = find_section(again, "CART");
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(again[at + i], 0);
        EXPECT_EQ(again[at + 16 + i], 0);
    }
}

TEST_F(StateTest, ToleratedSectionsAndVersionOne) {
    auto s = save();
    // A tag the loader does not know is stepped over by its length, whatever it contains.
    insert_section(s, "MOD ", std::vector<u8>(70, 1));
    EXPECT_EQ(load(s), "ok");

    // Version 1 has no extra-scanline section; it loads with that state zero.
    auto v1 = save();
    put32(v1, 8, 1);
    const size_t at = find_section(v1, "TIME");
    std::memcpy(&v1[at - 8], "XTRA", 4);  // an unknown tag is skipped
    EXPECT_EQ(load(v1), "ok");
    EXPECT_EQ(g_machine.extra.scanlines, 0);
    // The reverse mismatch: a version 1 image that still has its TIME section is refused, so
    // version and section have to agree.
    auto v1_with_time = save();
    put32(v1_with_time, 8, 1);
    EXPECT_EQ(load(v1_with_time), "invalid CPU budget enhancement state");
}

// Section and reader must both be present or both be absent. The test goes through a section
// without a reader, neither of them, and a reader without a section.
TEST_F(StateTest, HostSectionMustMatchTheInstalledReader) {
    auto s = save();
    // Removing the reader affects saving too, which is why the next image has no HOST section.
    cyc_state_set_host_section(nullptr, nullptr);
    EXPECT_EQ(load(s), "save state's host section does not match this host");
    auto without = save();
    EXPECT_EQ(find_section(without, "HOST"), 0u);
    EXPECT_EQ(load(without), "ok");
    cyc_state_install_default_host_section();
    EXPECT_EQ(load(without), "save state's host section does not match this host");
}

TEST_F(StateTest, Files) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("cyc_state_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "slot.state").string();
    char msg[160] = {};

    // No temporary file is left beside the target, whatever happens.
    const auto no_temporary = [&] {
        // Looks only at the folder's direct entries, which is where a temporary file beside the
        // target would be.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    };
    ASSERT_TRUE(cyc_state_save_file(path.c_str(), msg, sizeof msg)) << msg;
    no_temporary();
    const u16 pc = g_machine.cpu.pc;
    for (int i = 0; i < 100; ++i) cyc_step();
    ASSERT_TRUE(cyc_state_load_file(path.c_str(), msg, sizeof msg)) << msg;
    EXPECT_EQ(g_machine.cpu.pc, pc);

    EXPECT_FALSE(cyc_state_load_file((dir / "missing").string().c_str(), msg, sizeof msg));
    EXPECT_STREQ(msg, "no save state there");
    { std::ofstream((dir / "empty").string()); }
    // This file exists but has zero bytes, and is reported differently from a missing one.
    EXPECT_FALSE(cyc_state_load_file((dir / "empty").string().c_str(), msg, sizeof msg));
    EXPECT_STREQ(msg, "cannot read the save state file");

    // A target that cannot be replaced (a directory) keeps what it was and
    // leaves no temporary file behind.
    const fs::path blocked = dir / "blocked";
    // The inner folder makes the target a directory with content, so the check below can tell
    // whether the failed save removed or replaced it.
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(cyc_state_save_file(blocked.string().c_str(), msg, sizeof msg));
    EXPECT_STREQ(msg, "cannot write the save state file");
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    no_temporary();
    fs::remove_all(dir);
}

}  // namespace
