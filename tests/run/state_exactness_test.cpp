// Save states are exact: saving at any point, running on, loading and running
// the same frames again gives the same RAM, picture and sound, bit for bit.
// Save points fall mid-frame, right after an OAM DMA was started, and while
// DMC fetches are pending, on real programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/platform.h"
#include "cartridge/cartridge.h"
#include "machine/apu/apu.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "run/frame_loop.h"
#include "run/state.h"

namespace {

struct Run {
    std::vector<u32> frame_hashes;  // RAM, work RAM and picture after every frame
    std::vector<i16> samples;
};

std::vector<u8> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

u32 machine_hash() {
    u32 h = crc32_bytes(g_machine.bus.ram, sizeof g_machine.bus.ram);
    const WorkRam w = cart_work_ram();
    if (w.bytes) h = crc32_bytes(w.bytes, w.size, h);
    return crc32_bytes(reinterpret_cast<const u8*>(g_machine.pixels.data()), sizeof g_machine.pixels, h);
}

// Restarts the mixer's running state (filters and averaging) so that two
// continuations start from the same sound history, then runs the frames.
Run run_frames(int frames, u8 buttons) {
    Run r;
    apu_set_output(true, 48000);
    i16 buf[4096];
    while (apu_read_samples(buf, 4096)) {
    }
    for (int f = 0; f < frames; ++f) {
        ports_set_buttons(0, (f & 8) ? buttons : 0);
        cyc_run_frame();
        r.frame_hashes.push_back(machine_hash());
        while (u32 n = apu_read_samples(buf, 4096)) r.samples.insert(r.samples.end(), buf, buf + n);
    }
    return r;
}

std::vector<u8> save_state() {
    u8* image = nullptr;
    size_t length = 0;
    char msg[160] = {};
    EXPECT_TRUE(cyc_state_save(&image, &length, msg, sizeof msg)) << msg;
    std::vector<u8> out(image, image + length);
    std::free(image);
    return out;
}

enum class Point { MidFrame, AfterOamDmaStart, DmcFetchPending };

// Steps instructions until the chosen kind of point, at most a few frames' worth.
bool step_to(Point p, u32 extra_steps) {
    for (u32 i = 0; i < extra_steps; ++i) cyc_step();
    if (p == Point::MidFrame) return true;
    for (int i = 0; i < 200000; ++i) {
        cyc_step();
        const Apu& a = g_machine.apu;
        if (p == Point::AfterOamDmaStart && a.oam_dma) return true;
        if (p == Point::DmcFetchPending && (a.dmc_dma || a.dmc_bytes)) return true;
    }
    return false;
}

void check_rom(const std::string& path, u8 buttons) {
    const std::vector<u8> image = read_file(path);
    if (image.empty()) GTEST_SKIP() << "no image at " << path;
    ASSERT_TRUE(cart_load_image(image.data(), image.size())) << path;
    cyc_state_set_program_identity(0, "exactness");
    cyc_state_install_default_host_section();
    machine_power_on();
    apu_set_output(true, 48000);

    const struct {
        int frames_before;
        u32 steps;
        Point point;
    } points[] = {
        {30, 0, Point::MidFrame},       {31, 1234, Point::MidFrame},
        {45, 7, Point::AfterOamDmaStart}, {60, 3001, Point::MidFrame},
        {62, 11, Point::DmcFetchPending}, {75, 19999, Point::MidFrame},
    };
    int frames_run = 0;
    int checked = 0;
    for (const auto& p : points) {
        for (; frames_run < p.frames_before; ++frames_run) cyc_run_frame();
        if (!step_to(p.point, p.steps)) continue;  // this program never reaches that kind of point
        const std::vector<u8> state = save_state();
        const Run first = run_frames(12, buttons);
        char msg[160] = {};
        ASSERT_TRUE(cyc_state_load(state.data(), state.size(), msg, sizeof msg)) << msg;
        const Run again = run_frames(12, buttons);
        EXPECT_EQ(first.frame_hashes, again.frame_hashes) << path << " point " << checked;
        EXPECT_EQ(first.samples, again.samples) << path << " point " << checked;
        EXPECT_FALSE(first.samples.empty());
        frames_run += 12;
        ++checked;
    }
    EXPECT_GE(checked, 4) << path;
}

std::string rom(const char* rel) { return std::string(CYC_TESTROMS) + "/" + rel; }

TEST(StateExactness, RenderingHeavyProgram) { check_rom(rom("other/Sayoonara!.NES"), 0); }
TEST(StateExactness, SpriteAndDmcDma) { check_rom(rom("sprdma_and_dmc_dma/sprdma_and_dmc_dma.nes"), 0); }
TEST(StateExactness, DmcSamples) { check_rom(rom("apu_test/rom_singles/7-dmc_basics.nes"), 0); }
TEST(StateExactness, StandInGameWithInput) {
    // Start pressed now and then moves past the title into the game.
    check_rom(platform::executable_dir() + "/dusk-abbey-retail.nes", 0x10);
}

// The loader's field ranges must never refuse what the machine itself made:
// states taken at many uneven points of real programs (mid-instruction
// sequences of OAM DMA, DMC fetches, frame-counter restarts, $2007 latch
// chains, MMC1 shifts) all load back, and saving again gives the same image.
void check_every_point_loads(const std::string& path, u8 buttons) {
    const std::vector<u8> image = read_file(path);
    if (image.empty()) GTEST_SKIP() << "no image at " << path;
    ASSERT_TRUE(cart_load_image(image.data(), image.size())) << path;
    cyc_state_set_program_identity(0, "exactness");
    cyc_state_install_default_host_section();
    machine_power_on();
    int refused = 0;
    for (u32 point = 0; point < 1000; ++point) {
        ports_set_buttons(0, (point & 64) ? buttons : 0);
        const u32 steps = 1 + (point * 37) % 1499;
        for (u32 i = 0; i < steps; ++i) cyc_step();
        const std::vector<u8> state = save_state();
        char msg[160] = {};
        if (!cyc_state_load(state.data(), state.size(), msg, sizeof msg)) {
            ADD_FAILURE() << path << " point " << point << ": " << msg;
            if (++refused == 3) return;
            continue;
        }
        EXPECT_EQ(save_state(), state) << path << " point " << point;
    }
}

TEST(StateExactness, StatesFromAnyPointOfARunLoadBack) {
    for (const char* rel : {"sprdma_and_dmc_dma/sprdma_and_dmc_dma.nes", "apu_test/rom_singles/4-jitter.nes",
                            "apu_test/rom_singles/7-dmc_basics.nes", "dmc_dma_during_read4/dma_2007_read.nes",
                            "MMC1_A12/mmc1_a12.nes", "other/Sayoonara!.NES"})
        check_every_point_loads(rom(rel), 0);
    check_every_point_loads(platform::executable_dir() + "/dusk-abbey-retail.nes", 0x10);
}

}  // namespace
