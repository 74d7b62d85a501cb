// The machine's fast paths reproduce its general path exactly: the PPU's
// specialised dot paths (visible rendering, horizontal blank, idle lines, and
// their bulk forms), the clock's deferred RAM cycles, which run CPU cycles
// without stepping the PPU and APU and replay them later, and the APU's
// cycles left for later and advanced in stretches.
//
// Each program runs three ways from power-on: every dot on the general path
// with every cycle stepped (the reference), with the PPU's fast paths, and
// with the fast paths plus deferred cycles. After every frame the machine's
// records (CPU, bus, PPU, APU, picture, background map, line records), the
// work RAM and the frame's sound must be identical to the reference. Every
// few hundred instructions, mid-frame, the deferred cycles are replayed and
// the records compared as well, so that a replay that only catches up by the
// end of the frame is caught too. Idle loops may run many instructions in one
// step, so the general path stops for its checkpoints wherever the others did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/hash.h"
#include "cartridge/cartridge.h"
#include "machine/apu/apu.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/ppu/ppu.h"
#include "run/frame_loop.h"

namespace {

struct Mode {
    const char* name;
    bool fast_paths;
    bool deferred;
};
constexpr Mode kGeneral{"general path", false, false};
constexpr Mode kFastPaths{"fast paths", true, false};
constexpr Mode kDeferred{"fast paths and deferred cycles", true, true};

struct Trace {
    std::vector<u32> frames;         // machine, work RAM and sound after each frame
    std::vector<u32> checkpoints;    // machine after every kCheckpointEvery instructions
    std::vector<u64> checkpoint_at;  // how many instructions had run by each
    int checkpoints_with_deferred_cycles = 0;
    int checkpoints_on_fast_path = 0;
    int checkpoints_with_apu_behind = 0;  // the APU had cycles left for later
    // Cycles deferred while the four-step frame counter was still to set its
    // IRQ flag (after a $4015 read cleared it).
    int checkpoints_deferred_before_frame_irq = 0;
    u64 apu_stretch_cycles = 0;           // APU cycles advanced in stretches
    u64 apu_idle_dmc_steps = 0;           // an idle DMC's output steps taken inside them
    u64 apu_dma_owed_cycles = 0;          // APU cycles left for later through OAM DMAs
    u64 cpu_skipped_instructions = 0;     // idle-loop instructions counted, not run
    u64 cpu_countdown_instructions = 0;   // the part of them in delay loops counting X or Y
    u64 eval_sprites_scanned = 0;         // sprites out of range passed over in one scan
    u64 watched_fetch_slots = 0;          // sprite fetch slots run whole for a watching board
    u64 status_poll_passes = 0;           // passes of $2002 poll loops the clock ran
    u64 status_poll_passes_at_once = 0;   // the part of them run several in one step
    u64 status_poll_steps_undone = 0;     // steps of several taken back
};

// A prime, so that the checkpoints wander over every PPU position.
constexpr u32 kCheckpointEvery = 331;

std::vector<u8> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
}

template <typename T>
u32 crc_of(const T& record, u32 crc) {
    return crc32_bytes(reinterpret_cast<const u8*>(&record), sizeof record, crc);
}

// Everything a save state would hold of the machine, plus the picture.
u32 machine_hash() {
    const Machine& m = g_machine;
    u32 h = crc_of(m.cpu, 0);
    h = crc_of(m.bus, h);
    h = crc_of(m.region, h);
    h = crc_of(m.extra, h);
    h = crc_of(m.zapper, h);
    h = crc_of(m.ppu, h);
    h = crc_of(m.apu, h);
    h = crc_of(m.pixels, h);
    h = crc_of(m.lines, h);
    h = crc_of(m.bg_map, h);
    h = crc_of(g_cart.regs, h);  // a board that watches the PPU bus keeps A12 there
    const WorkRam w = cart_work_ram();
    if (w.bytes) h = crc32_bytes(w.bytes, w.size, h);
    return h;
}

// One call of cyc_step may stand for many instructions of an idle loop, so a
// run with deferred cycles takes its checkpoints at the first instruction
// boundary it reaches after each multiple of kCheckpointEvery. Given `at`
// (sorted), a run takes them exactly there instead: the general path runs
// one instruction per call and so can stop wherever the other runs did.
// `align` is the CPU/PPU alignment the machine runs with.
Trace run(const std::vector<u8>& image, const Mode& mode, int frames, bool sound,
          const std::vector<u64>* at = nullptr, u8 align = 0) {
    Trace t;
    ppu_set_fast_paths(mode.fast_paths);
    clock_set_deferred_ram_cycles(mode.deferred);
    // Sound on from the first APU cycle, with the mixer's filters restarted:
    // every run then starts from the same sound history. Sound off leaves
    // the channel timers alone, which the APU's stretches must do too.
    apu_set_output(sound, sound ? 48000 : 0);
    EXPECT_TRUE(cart_load_image(image.data(), image.size()));
    machine_power_on();
    g_machine.bus.align = align;
    i16 samples[4096];
    while (apu_read_samples(samples, 4096)) {
    }
    u64 instructions = 0;
    u64 next_checkpoint = at ? (at->empty() ? ~0ull : (*at)[0]) : kCheckpointEvery;
    size_t next_at = 0;
    MachineRuntime& rt = g_machine.rt;
    rt.apu_stretch_cycles = 0;
    rt.apu_idle_dmc_steps = 0;
    rt.apu_dma_owed_cycles = 0;
    rt.cpu_skipped_instructions = 0;
    rt.cpu_countdown_instructions = 0;
    rt.ppu_eval_sprites_scanned = 0;
    rt.ppu_watched_fetch_slots = 0;
    rt.cpu_status_poll_passes = 0;
    rt.cpu_status_poll_passes_at_once = 0;
    rt.cpu_status_poll_steps_undone = 0;
    for (int f = 0; f < frames; ++f) {
        // Start now and then, so that programs waiting for it move on.
        ports_set_buttons(0, (f % 40) >= 30 ? 0x10 : 0x00);
        // cyc_run_frame, with the mid-frame checkpoints.
        rt.frame_done = false;
        rt.frame_end = false;
        while (!rt.frame_done) {
            const u64 skipped = rt.cpu_skipped_instructions;
            cyc_step();
            instructions += 1 + (rt.cpu_skipped_instructions - skipped);
            if (instructions < next_checkpoint) continue;
            if (at) {
                EXPECT_EQ(instructions, next_checkpoint) << "the general path passed a checkpoint";
                next_checkpoint = ++next_at < at->size() ? (*at)[next_at] : ~0ull;
            } else {
                next_checkpoint = (instructions / kCheckpointEvery + 1) * kCheckpointEvery;
            }
            t.checkpoint_at.push_back(instructions);
            if (rt.deferred_cycles) ++t.checkpoints_with_deferred_cycles;
            if (rt.ppu_path) ++t.checkpoints_on_fast_path;
            if (rt.apu_owed_cycles) ++t.checkpoints_with_apu_behind;
            const Apu& a = g_machine.apu;
            if (rt.deferred_cycles && !a.frame_irq && !a.irq_inhibit && !a.five_step)
                ++t.checkpoints_deferred_before_frame_irq;
            clock_replay_deferred();
            t.checkpoints.push_back(machine_hash());
        }
        ++g_frame_counter;
        EXPECT_EQ(rt.deferred_cycles, 0u) << "a frame ended with deferred cycles";
        EXPECT_EQ(rt.apu_owed_cycles, 0u) << "a frame ended with the APU behind";
        u32 h = machine_hash();
        while (u32 n = apu_read_samples(samples, 4096)) h = crc32_bytes(reinterpret_cast<u8*>(samples), n * 2, h);
        t.frames.push_back(h);
    }
    t.apu_stretch_cycles = rt.apu_stretch_cycles;
    t.apu_idle_dmc_steps = rt.apu_idle_dmc_steps;
    t.apu_dma_owed_cycles = rt.apu_dma_owed_cycles;
    t.cpu_skipped_instructions = rt.cpu_skipped_instructions;
    t.cpu_countdown_instructions = rt.cpu_countdown_instructions;
    t.eval_sprites_scanned = rt.ppu_eval_sprites_scanned;
    t.watched_fetch_slots = rt.ppu_watched_fetch_slots;
    t.status_poll_passes = rt.cpu_status_poll_passes;
    t.status_poll_passes_at_once = rt.cpu_status_poll_passes_at_once;
    t.status_poll_steps_undone = rt.cpu_status_poll_steps_undone;
    apu_set_output(false, 0);
    ppu_set_fast_paths(true);
    clock_set_deferred_ram_cycles(true);
    return t;
}

// The index of the first difference, or -1.
int first_difference(const std::vector<u32>& a, const std::vector<u32>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int>(i);
    return a.size() == b.size() ? -1 : static_cast<int>(n);
}

// Runs the image in every mode and compares each with the general path.
// On NTSC, deferred cycles must have been used unless the program keeps the
// machine from ever being quiet enough (may_hold_off_deferral).
// Programs that wait in an idle loop (idles) or count X or Y down in delay
// loops (countdowns) must have had passes of them counted instead of run
// when cycles are deferred, and programs that copy their sprites by OAM DMA
// (oam_dma) must have had the APU stay behind through some of its halted
// cycles. The run with deferred cycles goes to deferred_run if given, for
// callers that check which paths it took. Every run uses CPU/PPU alignment
// `align`.
void expect_modes_match(const std::vector<u8>& image, int frames, const std::string& what,
                        bool may_hold_off_deferral = false, bool sound = true, bool idles = false,
                        bool countdowns = false, bool oam_dma = false, Trace* deferred_run = nullptr,
                        u8 align = 0) {
    const Trace fast = run(image, kFastPaths, frames, sound, nullptr, align);
    const Trace deferred = run(image, kDeferred, frames, sound, nullptr, align);
    if (deferred_run) *deferred_run = deferred;
    const bool pal = g_machine.region.region == kRegionPal;
    // The reference stops wherever either of the others took a checkpoint.
    std::vector<u64> at = fast.checkpoint_at;
    at.insert(at.end(), deferred.checkpoint_at.begin(), deferred.checkpoint_at.end());
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    const Trace reference = run(image, kGeneral, frames, sound, &at, align);
    ASSERT_EQ(reference.frames.size(), static_cast<size_t>(frames)) << what;
    ASSERT_EQ(reference.checkpoint_at, at) << what;
    EXPECT_EQ(reference.checkpoints_on_fast_path, 0) << what;
    EXPECT_EQ(reference.checkpoints_with_deferred_cycles, 0) << what;
    EXPECT_EQ(reference.checkpoints_with_apu_behind, 0) << what;
    EXPECT_EQ(reference.checkpoints_deferred_before_frame_irq, 0) << what;
    EXPECT_EQ(reference.cpu_skipped_instructions, 0u) << what;
    EXPECT_EQ(reference.apu_idle_dmc_steps, 0u) << what;
    EXPECT_EQ(reference.apu_dma_owed_cycles, 0u) << what;
    EXPECT_EQ(reference.eval_sprites_scanned, 0u) << what;
    EXPECT_EQ(reference.watched_fetch_slots, 0u) << what;
    EXPECT_EQ(reference.status_poll_passes, 0u) << what;
    for (const auto& [mode, t] : {std::pair{kFastPaths, &fast}, std::pair{kDeferred, &deferred}}) {
        const int frame = first_difference(reference.frames, t->frames);
        EXPECT_EQ(frame, -1) << what << ", " << mode.name << ": frame " << frame << " differs";
        // The reference's checkpoints at this run's instruction counts.
        std::vector<u32> expected;
        for (u64 n : t->checkpoint_at)
            expected.push_back(reference.checkpoints[std::lower_bound(at.begin(), at.end(), n) - at.begin()]);
        const int point = first_difference(expected, t->checkpoints);
        EXPECT_EQ(point, -1) << what << ", " << mode.name << ": mid-frame checkpoint " << point
                             << " (instruction " << (point < 0 ? 0 : t->checkpoint_at[point]) << ") differs";
        // The comparison means something only if the paths were taken.
        EXPECT_GT(t->checkpoints_on_fast_path, 0) << what << ", " << mode.name;
        if (!mode.deferred || pal) {
            EXPECT_EQ(t->cpu_skipped_instructions, 0u) << what << ", " << mode.name;
        } else if (idles) {
            EXPECT_GT(t->cpu_skipped_instructions, 0u) << what << ": no pass of its idle loop was skipped";
        }
        if (mode.deferred && !pal && countdowns) {
            EXPECT_GT(t->cpu_countdown_instructions, 0u) << what << ": no pass of a delay loop was counted";
        }
        if (!mode.deferred) {
            EXPECT_EQ(t->checkpoints_with_apu_behind, 0) << what << ", " << mode.name;
        } else if (!may_hold_off_deferral) {
            EXPECT_GT(t->checkpoints_with_apu_behind, 0) << what << ": the APU never left a cycle for later";
        }
        if (!mode.deferred || pal) {
            EXPECT_EQ(t->checkpoints_with_deferred_cycles, 0) << what << ", " << mode.name;
        } else if (!may_hold_off_deferral) {
            EXPECT_GT(t->checkpoints_with_deferred_cycles, 0) << what << ": no cycle was ever deferred";
            EXPECT_GT(t->apu_stretch_cycles, 0u) << what << ": the APU never advanced a stretch";
            EXPECT_GT(t->apu_idle_dmc_steps, 0u) << what << ": no stretch ran past an idle DMC's timer expiry";
            if (oam_dma) {
                EXPECT_GT(t->apu_dma_owed_cycles, 0u) << what << ": the APU never stayed behind through an OAM DMA";
            }
        }
    }
}

// An iNES image made to say NES 2.0 with PAL timing (no such image is in the
// collection; the 2C07's paths run only so).
void make_pal(std::vector<u8>* image) {
    std::vector<u8>& b = *image;
    const bool chr_ram = b[5] == 0;
    b[7] = static_cast<u8>((b[7] & 0xF3) | 0x08);
    for (int i = 8; i < 16; ++i) b[i] = 0;
    if (chr_ram) b[11] = 0x07;  // 8 KiB
    b[12] = 0x01;
}

struct Program {
    const char* path;  // inside the test-ROM collection
    int frames;
    bool as_pal;
    const char* why;
    bool sound = true;
    bool idles = false;       // waits for the NMI in an idle loop
    bool countdowns = false;  // times its raster effects with DEX / BNE delay loops
    bool oam_dma = false;     // copies its sprites by OAM DMA
    bool polls = false;       // waits for sprite 0 in a BIT $2002 loop
};

class FastPathTest : public testing::TestWithParam<Program> {};

TEST_P(FastPathTest, MatchesTheGeneralPathEveryFrame) {
    const Program& prog = GetParam();
    const std::string path = std::string(CYC_TESTROMS) + "/" + prog.path;
    std::vector<u8> image = read_file(path);
    if (image.size() < 16) GTEST_SKIP() << "test ROM absent: " << path;
    if (prog.as_pal) make_pal(&image);
    const std::string what = std::string(prog.path) + " (" + prog.why + ")";
    Trace deferred;
    expect_modes_match(image, prog.frames, what, false, prog.sound, prog.idles, prog.countdowns, prog.oam_dma,
                       &deferred);
    if (prog.as_pal) {
        EXPECT_EQ(deferred.status_poll_passes, 0u) << what;
    } else if (prog.polls) {
        EXPECT_GT(deferred.status_poll_passes, 0u) << what << ": no pass of its $2002 poll was run by the clock";
    }
}

const Program kPrograms[] = {
    {"other/Sayoonara!.NES", 150, false, "rendering-heavy demo with raster effects", true, false, true, true, true},
    {"sprite_hit_tests_2005.10.05/09.timing_basics.nes", 120, false, "polls $2002 for sprite 0 mid-frame"},
    {"scanline/scanline.nes", 90, false, "register writes in the middle of lines"},
    {"spritecans-2011/spritecans.nes", 90, false, "many moving sprites, overflow", true, false, false, true},
    {"apu_test/rom_singles/7-dmc_basics.nes", 60, false, "DMC fetches and IRQs around deferred runs"},
    {"blargg_ppu_tests_2005.09.15b/palette_ram.nes", 40, false, "a finished test in its JMP * loop", true, true},
    {"blargg_ppu_tests_2005.09.15b/palette_ram.nes", 40, false, "sound off, in its JMP * loop", false, true},
    {"other/window2_pal.nes", 60, true, "PAL: fast paths, never deferred cycles"},
    {"other/Sayoonara!.NES", 60, true, "PAL: raster effects on the 2C07"},
    {"other/Sayoonara!.NES", 150, false, "sound off: the test runners' setting", false, false, true, true, true},
    {"other/nestest.nes", 60, false, "waits at its menu in a CMP zp / BEQ loop", true, true},
    {"apu_test/rom_singles/7-dmc_basics.nes", 60, false, "sound off, DMC fetches and IRQs", false},
    {"other/8bitpeoples_-_deadline_console_invitro.nes", 60, false,
     "MMC1, reads $4015 once a frame in four-step mode: the frame IRQ flag cleared", true, true},
};

INSTANTIATE_TEST_SUITE_P(Programs, FastPathTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                             std::string name = info.param.as_pal ? "pal_" : "";
                             if (!info.param.sound) name += "silent_";
                             for (const char* c = info.param.path; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Our hardware programs, whose behaviours land on single dots and cycles
// where the fast paths step out: the same frames on every path.
TEST(FastPathHwPrograms, MatchTheGeneralPathEveryFrame) {
    for (const char* name : {"read_ale_collision", "bg_serial_toggle"}) {
        const std::vector<u8> image = read_file(std::string(CYC_HW_DIR) + "/" + name + ".nes");
        ASSERT_GE(image.size(), 16u) << name;
        expect_modes_match(image, 200, name);
    }
}

// An NROM-128 image with CHR RAM: `code` at $C000 (the reset entry), and
// the NMI and IRQ entries.
std::vector<u8> nrom128_image(const u8* code, size_t size, u16 nmi, u16 irq) {
    std::vector<u8> img(16 + 16384, 0);
    const u8 header[16] = {'N', 'E', 'S', 0x1A, 1, 0, 0x01};  // NROM-128, CHR RAM, vertical
    std::copy(std::begin(header), std::end(header), img.begin());
    std::copy(code, code + size, img.begin() + 16);
    const u8 vectors[6] = {static_cast<u8>(nmi), static_cast<u8>(nmi >> 8), 0x00, 0xC0,
                           static_cast<u8>(irq), static_cast<u8>(irq >> 8)};
    std::copy(std::begin(vectors), std::end(vectors), img.begin() + 16 + 0x3FFA);
    return img;
}

// Deferred cycles skip the CPU's interrupt samples, so whether a run may
// start depends on the IRQ sources. This program spins in RAM and PRG ROM
// with rendering on and opens a short CLI window every ~8000 cycles; its IRQ
// handler records the spin counter, may acknowledge the frame IRQ and
// restart a one-byte DMC sample (whose end raises the DMC IRQ), and returns
// with I set. Where each IRQ lands, and so RAM, moves by a cycle if a run of
// deferred cycles hides a change of the IRQ line.
struct IrqSetup {
    u8 frame_counter;  // value written to $4017
    u8 acknowledge;    // non-zero: the handler reads $4015
    u8 dmc;            // $10: play a one-byte sample with its IRQ, again in the handler
    const char* what;
};

std::vector<u8> irq_program(const IrqSetup& setup) {
    // clang-format off
    const u8 code[] = {
        // $C000 reset
        0x78,              // SEI
        0xD8,              // CLD
        0xA2, 0xFF,        // LDX #$FF
        0x9A,              // TXS
        0xA9, 0x1E,        // LDA #$1E
        0x8D, 0x01, 0x20,  // STA $2001      rendering on
        0xA9, 0x8F,        // LDA #$8F
        0x8D, 0x10, 0x40,  // STA $4010      DMC IRQ on, fastest rate
        0xA9, 0x00,        // LDA #$00
        0x8D, 0x12, 0x40,  // STA $4012      sample at $C000
        0x8D, 0x13, 0x40,  // STA $4013      one byte
        0xA9, setup.frame_counter,
        0x8D, 0x17, 0x40,  // STA $4017
        0xA9, setup.dmc,
        0x8D, 0x15, 0x40,  // STA $4015
        // $C021 main
        0xE6, 0x00,        // INC $00
        0xD0, 0xFC,        // BNE main
        0xE6, 0x01,        // INC $01
        0xA5, 0x01,        // LDA $01
        0x29, 0x03,        // AND #$03
        0xD0, 0xF4,        // BNE main
        0x58,              // CLI
        0xEA,              // NOP
        0xE6, 0x02,        // INC $02
        0x78,              // SEI
        0x4C, 0x21, 0xC0,  // JMP main
        // $C035 irq
        0xE6, 0x03,        // INC $03
        0xA5, 0x00,        // LDA $00
        0xA6, 0x03,        // LDX $03
        0x95, 0x80,        // STA $80,X      the spin counter at each IRQ
        0xA9, setup.acknowledge,
        0xF0, 0x03,        // BEQ +3
        0xAD, 0x15, 0x40,  // LDA $4015      acknowledges the frame IRQ
        0xA9, setup.dmc,
        0x8D, 0x15, 0x40,  // STA $4015      clears the DMC IRQ, restarts the sample
        0x68,              // PLA
        0x09, 0x04,        // ORA #$04
        0x48,              // PHA            return with I set
        0x40,              // RTI
        // $C04E nmi
        0x40,              // RTI
    };
    // clang-format on
    return nrom128_image(code, sizeof code, 0xC04E, 0xC035);
}

TEST(FastPathIrq, InterruptsLandOnTheSameCycle) {
    const IrqSetup setups[] = {
        {0x00, 0, 0x00, "frame IRQ left raised: every CLI lets one in"},
        {0x00, 1, 0x00, "frame IRQ acknowledged each time"},
        {0x40, 0, 0x00, "frame IRQ inhibited"},
        {0x80, 0, 0x00, "five-step frame counter"},
        {0x40, 0, 0x10, "DMC IRQ only"},
        {0x00, 1, 0x10, "frame and DMC IRQs"},
    };
    for (const IrqSetup& s : setups) {
        // A DMC IRQ stays raised between the CLI windows, which holds off
        // deferred cycles.
        Trace deferred;
        expect_modes_match(irq_program(s), 40, s.what, s.dmc != 0, true, false, false, false, &deferred);
        // Between an acknowledgement and the frame counter's next flag the
        // cycles are deferred too, up to the cycle before the flag sets.
        if (s.acknowledge && !s.dmc) {
            EXPECT_GT(deferred.checkpoints_deferred_before_frame_irq, 0)
                << s.what << ": nothing deferred while the frame IRQ flag was clear";
        }
        // The last run took IRQs exactly when the program allows them.
        const u8 irqs = static_cast<u8>(g_machine.bus.ram[0x03] - power_on_ram_byte(0x03));
        const bool irqs_expected = s.frame_counter == 0x00 || s.dmc;
        EXPECT_EQ(irqs != 0, irqs_expected) << s.what << ": " << +irqs << " IRQs";
    }
}

// Delay loops that count X or Y to zero (DEX, DEY, INX, INY before BNE *-1)
// may be counted rather than run, with the register and N set to where the
// passes would have left them. This program runs the four shapes from
// start values that walk through all 256 (0 runs a full 256 passes, 1 none
// that branch); its NMI handler records X and Y, so an NMI that lands one
// pass early or late, or a register counted wrongly, shows in RAM.
struct CountdownSetup {
    u8 mask;  // value written to $2001
    u8 ctrl;  // value written to $2000
    const char* what;
};

std::vector<u8> countdown_program(const CountdownSetup& setup) {
    // clang-format off
    const u8 code[] = {
        // $C000 reset
        0x78,              // SEI
        0xD8,              // CLD
        0xA2, 0xFF,        // LDX #$FF
        0x9A,              // TXS
        0xA9, setup.mask,
        0x8D, 0x01, 0x20,  // STA $2001
        0xA9, setup.ctrl,
        0x8D, 0x00, 0x20,  // STA $2000
        // $C00F main
        0xA6, 0x10,        // LDX $10
        0xCA,              // DEX
        0xD0, 0xFD,        // BNE *-1
        0xA4, 0x10,        // LDY $10
        0xC8,              // INY
        0xD0, 0xFD,        // BNE *-1
        0xA6, 0x11,        // LDX $11
        0xE8,              // INX
        0xD0, 0xFD,        // BNE *-1
        0xA4, 0x11,        // LDY $11
        0x88,              // DEY
        0xD0, 0xFD,        // BNE *-1
        0xE6, 0x10,        // INC $10        the next start values
        0xA5, 0x10,        // LDA $10
        0x0A,              // ASL A
        0x69, 0x4D,        // ADC #$4D
        0x85, 0x11,        // STA $11
        0x4C, 0x0F, 0xC0,  // JMP main
        // $C02F nmi
        0x48,              // PHA
        0x8A,              // TXA
        0x48,              // PHA
        0xA6, 0x03,        // LDX $03
        0x9D, 0x00, 0x03,  // STA $0300,X    X at the NMI
        0x98,              // TYA
        0x9D, 0x00, 0x04,  // STA $0400,X    Y at the NMI
        0xE6, 0x03,        // INC $03
        0x68,              // PLA
        0xAA,              // TAX
        0x68,              // PLA
        0x40,              // RTI            $C040, also the IRQ handler
    };
    // clang-format on
    return nrom128_image(code, sizeof code, 0xC02F, 0xC040);
}

TEST(FastPathCountdown, DelayLoopsEndOnTheSameCycle) {
    const CountdownSetup setups[] = {
        {0x1E, 0x80, "rendering and NMI on: NMIs land inside the loops"},
        {0x1E, 0x00, "rendering on, NMI off"},
        {0x00, 0x80, "rendering off, NMI on"},
    };
    for (const CountdownSetup& s : setups) {
        expect_modes_match(countdown_program(s), 40, s.what, false, true, false, true);
        const u8 nmis = static_cast<u8>(g_machine.bus.ram[0x03] - power_on_ram_byte(0x03));
        EXPECT_EQ(nmis != 0, (s.ctrl & 0x80) != 0) << s.what << ": " << +nmis << " NMIs";
    }
}

// Loops that poll $2002 (a load, compare or BIT and a branch back) run
// pass by pass in the clock while each read returns what the one before
// did. This program polls in one of several ways with rendering on: sprite
// 0 hits mid-frame, nine sprites share a line above it (the overflow flag
// sets while the loop waits), vertical blank comes, and open-bus bits 0-4,
// set once, decay some twenty frames in. Each way must end its loops on the
// same cycle as the general path.
struct PollSetup {
    u8 op, lo, hi;  // the poll instruction and its address
    u8 branch;      // the branch back (offset -5)
    u8 ctrl;        // value written to $2000
    u8 a;           // A before the loop (for CMP)
    bool exits;     // the loop is left now and then
    const char* what;
};

std::vector<u8> poll_program(const PollSetup& setup) {
    // clang-format off
    const u8 code[] = {
        // $C000 reset
        0x78,                               // SEI
        0xD8,                               // CLD
        0xA2, 0xFF,                         // LDX #$FF
        0x9A,                               // TXS
        // $C005 vbl1
        0x2C, 0x02, 0x20,                   // BIT $2002
        0x10, 0xFB,                         // BPL -      two vertical blanks: the PPU warms up
        // $C00A vbl2
        0x2C, 0x02, 0x20,                   // BIT $2002
        0x10, 0xFB,                         // BPL -
        0xA9, 0x00,                         // LDA #$00
        0x8D, 0x06, 0x20,                   // STA $2006
        0x8D, 0x06, 0x20,                   // STA $2006      VRAM $0000
        0xA9, 0xFF,                         // LDA #$FF
        0xA0, 0x10,                         // LDY #$10
        0xA2, 0x00,                         // LDX #$00
        // $C01D chr
        0x8D, 0x07, 0x20,                   // STA $2007      every pattern of table 0 opaque
        0xCA,                               // DEX
        0xD0, 0xFA,                         // BNE chr
        0x88,                               // DEY
        0xD0, 0xF7,                         // BNE chr
        0xA9, 0x00,                         // LDA #$00
        0x8D, 0x03, 0x20,                   // STA $2003      OAMADDR 0
        0xA9, 0x64,                         // LDA #100
        0x8D, 0x04, 0x20,                   // STA $2004      sprite 0: Y 100
        0xA9, 0x00,                         // LDA #$00
        0x8D, 0x04, 0x20,                   // STA $2004      tile 0
        0x8D, 0x04, 0x20,                   // STA $2004      attributes
        0xA9, 0x64,                         // LDA #100
        0x8D, 0x04, 0x20,                   // STA $2004      X 100
        0xA9, 0x32,                         // LDA #50
        0xA2, 0x24,                         // LDX #36
        // $C041 spr
        0x8D, 0x04, 0x20,                   // STA $2004      nine sprites at Y 50 (overflow)
        0xCA,                               // DEX
        0xD0, 0xFA,                         // BNE spr
        0xA9, 0xF0,                         // LDA #$F0
        0xA2, 0xD8,                         // LDX #216
        // $C04B off
        0x8D, 0x04, 0x20,                   // STA $2004      the rest below the picture
        0xCA,                               // DEX
        0xD0, 0xFA,                         // BNE off
        0xA9, 0x1F,                         // LDA #$1F
        0x8D, 0x02, 0x20,                   // STA $2002      open-bus bits 0-4 set (they decay later)
        0xA9, setup.ctrl,                   // LDA #ctrl
        0x8D, 0x00, 0x20,                   // STA $2000
        0xA9, 0x1E,                         // LDA #$1E
        0x8D, 0x01, 0x20,                   // STA $2001      rendering on
        0xA9, setup.a,                      // LDA #a
        // $C062 poll
        setup.op, setup.lo, setup.hi,       // poll: the load, compare or BIT
        setup.branch, 0xFB,                 // branch back to poll
        0xE6, 0x10,                         // INC $10        exits from the loop
        0x4C, 0x62, 0xC0,                   // JMP poll
        // $C06C nmi
        0xE6, 0x11,                         // INC $11
        0x40,                               // RTI
    };
    // clang-format on
    return nrom128_image(code, sizeof code, 0xC06C, 0xC06E);
}

TEST(FastPathStatusPolls, LoopsEndOnTheSameCycle) {
    const PollSetup setups[] = {
        {0x2C, 0x02, 0x20, 0x50, 0x80, 0x00, true, "BIT $2002 / BVC: sprite 0, NMI on"},
        {0x2C, 0x02, 0x20, 0x10, 0x00, 0x00, true, "BIT $2002 / BPL: vertical blank, NMI off"},
        {0xAD, 0xFA, 0x3F, 0x10, 0x80, 0x00, true, "LDA $3FFA / BPL: a mirror, NMI on"},
        {0xCD, 0x02, 0x20, 0xF0, 0x00, 0x1F, true, "CMP $2002 / BEQ: left when a flag sets or the open bus decays"},
        {0xAE, 0x02, 0x20, 0x50, 0x80, 0x00, false, "LDX $2002 / BVC: never left; the value changes under it"},
    };
    u64 at_once = 0, undone = 0;
    for (const PollSetup& s : setups) {
        Trace deferred;
        expect_modes_match(poll_program(s), 40, s.what, false, true, false, false, false, &deferred);
        EXPECT_GT(deferred.status_poll_passes, 0u) << s.what << ": no pass was run by the clock";
        at_once += deferred.status_poll_passes_at_once;
        undone += deferred.status_poll_steps_undone;
        const u8 exits = static_cast<u8>(g_machine.bus.ram[0x10] - power_on_ram_byte(0x10));
        EXPECT_EQ(exits != 0, s.exits) << s.what << ": " << +exits << " exits";
    }
    // Both ways through a step of several passes were taken.
    EXPECT_GT(at_once, 0u);
    EXPECT_GT(undone, 0u);
}

// Sprite evaluation and fetches: a program whose lines hold sprites out of
// range, in range (8x8 and 8x16 frames alternate), eleven on one line (the
// overflow search and its bug read the bytes after the eighth), and which
// writes OAMADDR every ~1.8 lines, so that evaluation starts from a non-zero
// n or m on many lines and is moved in the middle of others. Its board, MMC1,
// watches the PPU bus; the 8x16 frames' patterns come from both tables, so
// A12 moves during the sprite fetches. The NMI handler copies the OAM image
// in, records $2002 at $02 (ORed over all frames) and moves two sprite bytes.
std::vector<u8> sprite_program() {
    std::vector<u8> img(16 + 32768, 0);
    const u8 header[16] = {'N', 'E', 'S', 0x1A, 2, 0, 0x10};  // MMC1, 32 KiB PRG, CHR RAM
    std::copy(std::begin(header), std::end(header), img.begin());
    // clang-format off
    const u8 code[] = {
        // $C000 reset
        0x78,              // SEI
        0xD8,              // CLD
        0xA2, 0xFF,        // LDX #$FF
        0x9A,              // TXS
        0xA9, 0x40,        // LDA #$40
        0x8D, 0x17, 0x40,  // STA $4017      frame IRQ inhibited
        0xA9, 0x00,        // LDA #$00
        0x8D, 0x06, 0x20,  // STA $2006
        0x8D, 0x06, 0x20,  // STA $2006
        0xA0, 0x20,        // LDY #$20
        0xA2, 0x00,        // LDX #$00
        // $C016 chr: pattern byte i at every $xxii
        0x8A,              // TXA
        0x8D, 0x07, 0x20,  // STA $2007
        0xE8,              // INX
        0xD0, 0xF9,        // BNE chr
        0x88,              // DEY
        0xD0, 0xF6,        // BNE chr
        // $C020 copy: the OAM image from $D000 to $0200
        0xBD, 0x00, 0xD0,  // LDA $D000,X
        0x9D, 0x00, 0x02,  // STA $0200,X
        0xE8,              // INX
        0xD0, 0xF7,        // BNE copy
        0xA9, 0x80,        // LDA #$80
        0x8D, 0x00, 0x20,  // STA $2000      NMI on
        // $C02E main
        0xA0, 0x25,        // LDY #37
        // $C030 delay
        0x88,              // DEY
        0xD0, 0xFD,        // BNE delay
        0xA5, 0x01,        // LDA $01
        0x18,              // CLC
        0x69, 0x35,        // ADC #$35       every value, every m, in turn
        0x85, 0x01,        // STA $01
        0x8D, 0x03, 0x20,  // STA $2003
        0x4C, 0x2E, 0xC0,  // JMP main
        // $C040 nmi
        0x48,              // PHA
        0xA9, 0x00,        // LDA #$00
        0x8D, 0x03, 0x20,  // STA $2003      the copy lands unrotated
        0xA9, 0x02,        // LDA #$02
        0x8D, 0x14, 0x40,  // STA $4014
        0xAD, 0x02, 0x20,  // LDA $2002
        0x05, 0x02,        // ORA $02
        0x85, 0x02,        // STA $02
        0xE6, 0x00,        // INC $00
        0xA5, 0x00,        // LDA $00
        0x29, 0x01,        // AND #$01
        0x0A, 0x0A, 0x0A, 0x0A, 0x0A,  // ASL x5    8x16 sprites on odd frames
        0x09, 0x80,        // ORA #$80
        0x8D, 0x00, 0x20,  // STA $2000
        0xA9, 0x1E,        // LDA #$1E
        0x8D, 0x01, 0x20,  // STA $2001      rendering on
        0xEE, 0x34, 0x02,  // INC $0234      sprite 13 moves down
        0xCE, 0x51, 0x02,  // DEC $0251      sprite 20's tile, read as Y by the overflow search
        0x68,              // PLA
        0x40,              // RTI
    };
    // clang-format on
    u8* const bank = img.data() + 16 + 16384;  // fixed at $C000
    std::copy(std::begin(code), std::end(code), bank);
    // The OAM image: sprites 0..10 share line 100; the rest spread over the
    // screen, with every fifth hidden at $F0..$FF (below the picture, and
    // just above line 0 modulo 256), and bytes 1..3 that the overflow search
    // reads.
    u8* const oam = bank + 0x1000;
    for (int i = 0; i < 64; ++i) {
        oam[4 * i + 0] = static_cast<u8>(i <= 10 ? 100 : i % 5 ? i * 37 : 0xF0 + i % 16);
        oam[4 * i + 1] = static_cast<u8>(i * 53);
        oam[4 * i + 2] = static_cast<u8>((i * 7) & 0xE3);
        oam[4 * i + 3] = static_cast<u8>(i * 29);
    }
    const u8 vectors[6] = {0x40, 0xC0, 0x00, 0xC0, 0x00, 0xC0};
    std::copy(std::begin(vectors), std::end(vectors), bank + 0x3FFA);
    return img;
}

// What the general path meets between instructions on the visible lines:
// evaluation about to start from a non-zero OAMADDR (dots 1..64), and
// sprites found in range (dots 65..256) with each sprite height.
struct SpriteCases {
    int nonzero_start = 0;
    int in_range_8x8 = 0;
    int in_range_8x16 = 0;
};

SpriteCases sprite_cases(const std::vector<u8>& image, int frames) {
    SpriteCases c;
    ppu_set_fast_paths(false);
    clock_set_deferred_ram_cycles(false);
    EXPECT_TRUE(cart_load_image(image.data(), image.size()));
    machine_power_on();
    MachineRuntime& rt = g_machine.rt;
    for (int f = 0; f < frames; ++f) {
        rt.frame_done = false;
        rt.frame_end = false;
        while (!rt.frame_done) {
            cyc_step();
            const Ppu& p = g_machine.ppu;
            if (p.scanline >= 240 || !(p.show_bg | p.show_spr)) continue;
            if (p.dot >= 1 && p.dot <= 64 && p.oam_addr != 0) ++c.nonzero_start;
            if (p.dot >= 65 && p.dot <= 256 && p.oam2_addr >= 4) ++(p.sprite16 ? c.in_range_8x16 : c.in_range_8x8);
        }
        ++g_frame_counter;
    }
    ppu_set_fast_paths(true);
    clock_set_deferred_ram_cycles(true);
    return c;
}

TEST(FastPathSprites, EvaluationAndFetchRunsMatchTheGeneralPath) {
    const std::vector<u8> image = sprite_program();
    constexpr int kFrames = 40;
    // The alignment decides where a catch-up of deferred cycles ends within
    // a dot pair, and so which of a run's last steps anyone can see.
    for (u8 align : {0, 1, 2, 3}) {
        const std::string what = "sprite evaluation program, alignment " + std::to_string(align);
        Trace deferred;
        expect_modes_match(image, kFrames, what, false, true, false, false, false, &deferred, align);
        EXPECT_GT(deferred.eval_sprites_scanned, 0u) << what << ": no evaluation run scanned past sprites";
        EXPECT_GT(deferred.watched_fetch_slots, 0u) << what << ": no whole fetch slot for the watching board";
        // The last run (the general path's) recorded $2002 in each NMI.
        EXPECT_TRUE(g_machine.bus.ram[0x02] & 0x20) << what << ": no line overflowed";
    }
    // The program shows the evaluation what it claims to.
    const SpriteCases c = sprite_cases(image, kFrames);
    EXPECT_GT(c.nonzero_start, 0) << "evaluation never started from a non-zero OAMADDR";
    EXPECT_GT(c.in_range_8x8, 0) << "no 8x8 sprite in range";
    EXPECT_GT(c.in_range_8x16, 0) << "no 8x16 sprite in range";
}

}  // namespace
