// The emulated console: one Machine record holding the CPU, the bus and master
// clock, the PPU, the APU with the controller ports, and the picture the PPU
// draws. The records that a save state stores are laid out byte for byte as
// their sections, so their field order, sizes and offsets are a stored format
// and are checked below at compile time.
//
// The folder, one component per header:
//   machine.h       this record and power-on
//   machine_state.h what the CPU, bus, clock and region records may hold
//   clock.h         master clock, bus and DMA: the only place time advances
//   cpu.h           the 6502 core, which drives everything by its accesses
//   observers.h     traces and the cycle watch, as the clock and APU see them
//   ports.h         controller ports, Zapper
//   palette.h       the system palette, shared by the PPU, the Zapper and hosts
//   ppu/            the picture processor, files by topic (ppu/ppu.h)
//   apu/            the sound generator with its mixer (apu/apu.h)
//   state_ranges.h  the table form in which each component states what its
//                   saved fields may hold (checked by run/state.cpp's loader)
//
// The clock, the CPU and the PPU's registers call one another in a circle,
// and that is the nature of stepping the console from the CPU: the CPU core
// makes each access through the clock (clock.h), the clock runs the PPU and
// APU up to the access, and a PPU register access advances the clock by the
// ticks its effect takes (clock_advance_ticks) before the CPU goes on. The
// circle stays within this folder.
#pragma once

#include <array>
#include <cstddef>

#include "base/types.h"

enum class CycleKind : u8 { Idle = 0, Read = 1, Write = 2, OpcodeFetch = 3 };

enum Region : u8 { kRegionNtsc = 0, kRegionPal = 1 };

// ---------------------------------------------------------------------------
// CPU core ("CPU " section, 20 bytes).
struct CpuRegs {
    u16 pc;
    u8 a, x, y, s;
    // Flags as separate booleans; P is assembled on demand.
    u8 c, z, i, d, v, n;
    // Interrupt latches.
    u8 nmi_line, nmi_pending, nmi_take, irq_take, reset_active, jammed, reset_pending;
    u8 reserved;
};

// Bus and master clock ("HW  " section, 2072 bytes).
struct BusState {
    u8 tick;   // next master-clock tick to run inside the current CPU cycle
    u8 align;  // CPU/PPU alignment 0..3
    u8 reserved0[6];
    u64 cycles;  // CPU cycles since power-on
    u16 cpu_addr;
    u8 cpu_reading;
    u8 data_bus;
    u8 internal_bus;
    u8 data_driven;
    u8 irq_line;
    u8 ram[2048];
    u8 reserved1;
};

// Region and PAL clock phase ("REGN" section, 8 bytes).
struct RegionState {
    u8 region;  // Region
    u8 phase;   // PAL master-clock phase 0..4
    u8 reserved[6];
};

// Extra post-render scanlines ("TIME" section, 8 bytes): at most one frame's
// worth of lines.
constexpr u16 kExtraScanlinesMax = 262;
struct ExtraLines {
    u16 scanlines;
    u16 line;
    u8 active;
    u8 reserved[3];
};

// Light gun ("ZAPP" section, 24 bytes).
struct ZapperState {
    u64 light_clock;
    u64 light_deadline;
    i16 aim_x, aim_y;
    u8 port;  // 0 none, 1 $4016, 2 $4017
    u8 trigger;
    u8 reserved[2];
};

// ---------------------------------------------------------------------------
// PPU ("PPU " section, 4656 bytes): the register record (272 bytes), then OAM,
// palette RAM and the nametable RAM.
struct Ppu {
    u16 scanline;
    u16 dot;
    u8 odd_frame;
    u8 skipped_dot;
    u8 nmi_enable;
    u8 inc32;
    u8 sprite16;
    u8 sprite_table;
    u8 bg_table;
    u8 greyscale;
    u8 emphasis;
    u8 show_bg8, show_spr8, show_bg, show_spr;
    u8 eval_bg, eval_spr;
    u8 instant_bg, instant_spr;
    u8 render_count;
    u8 w2001_value, w2001_delay, w2001_emph_delay, w2001_oam_delay, w2001_was_rendering;
    u8 w2005_value, w2005_delay;
    u8 w2006_delay;
    u8 copy_v;
    u8 reserved31;
    u16 w2006_value;
    u16 w2006_old_v;
    u16 v, t;
    u8 fine_x;
    u8 addr_latch;
    u8 vblank;
    u8 s0hit, s0hit_late, s0hit_pending1, s0hit_pending2, can_s0hit;
    u8 overflow, overflow_late;
    u8 vset, vset_latch1, vset_latch2, vblank_pending;
    u8 read2002;
    u8 io_bus;
    u64 io_decay_clock;
    u64 io_decay_deadline[8];  // bit 0 first
    u64 io_next_deadline;      // earliest pending deadline, or all ones
    u8 read_buffer;
    u8 oam_addr;
    u16 vbus;
    u8 octal_latch, ale, rd, wr, rd_sr, wr_sr;
    u8 rl[5];
    u8 wl[5];
    u8 pd_rb, rd_ale, wr_ale, db_par, tstep_latch, blnk_latch, pal_enable, write_data;
    u8 par_chr[2];
    u8 fetch_data, commit;
    u8 lo_plane, hi_plane, attribute, attr_latch;
    u16 bg_lo, bg_hi, attr_lo, attr_hi;
    u8 oam2[32];
    u8 oam2_addr, oam2_full, oam2_reset, eval_tick, eval_wrapped, eval_nine, eval_odd_corrupt;
    u8 spr_active;  // sprite output units shifting out their pattern, bit per unit
    u16 sprite_row;
    u8 oam_buffer_in, oam_buffer, oam_latch;
    u8 spr_lo[8], spr_hi[8], spr_attr[8], spr_x[8];
    u8 spr_armed, load_attr;  // units counting their X down since dot 339; attribute shift input
    u8 next_has_s0, cur_has_s0;
    u8 oamc_disabled, oamc_disabled_now, oamc_pending, oamc_index, oamc_reenabled;
    u8 palc_disabled, palc_v_left;
    u8 color[4];
    // --- end of the 272-byte register record ---
    u8 oam[256];
    u8 palette[32];
    u8 nametable[4096];  // first 2 KiB used unless the board has four-screen memory
};

// ---------------------------------------------------------------------------
// APU and controller ports ("APU " section, 132 bytes).
struct LengthUnit {
    u8 counter, halt, reload_request, reload_value, enabled;
};

struct PulseChannel {
    u16 period, timer;
    u8 duty_pos, env_start, env_divider, env_decay, sweep_divider, sweep_reload;
};

struct TriangleChannel {
    u16 period, timer;
    u8 seq_pos, linear, linear_reload, output;
};

struct NoiseChannel {
    u16 period, timer, lfsr;
    u8 env_start, env_divider, env_decay;
    u8 reserved;  // pads the section to 132 bytes
};

struct Apu {
    u8 put;
    u8 five_step;
    u8 irq_inhibit;
    u8 reset_delay;  // $FF = idle
    u16 counter;
    u8 quarter, half;
    u8 frame_irq, frame_irq_clear, frame_irq_out;
    LengthUnit len[4];  // pulse 1, pulse 2, triangle, noise
    u8 reg[16];
    u8 dmc_irq_enable, dmc_loop, dmc_irq;
    u16 dmc_rate;
    u16 dmc_timer;
    u8 dmc_level;
    u8 reserved55;
    u16 dmc_sample_addr;
    u16 dmc_sample_len;
    u16 dmc_bytes;
    u16 dmc_addr;
    u8 dmc_buffer;
    u8 dmc_bits;
    u8 dmc_silent;
    u8 dmc_have_buffer;
    u8 dmc_shifter;
    u8 dmc_out_silent;
    u8 dmc_playing, dmc_enable, dmc_enable_delay, dmc_start_delay, dmc_dma_cooldown;
    u8 implicit_abort, implicit_abort_armed;
    u8 dmc_dma, dmc_dma_halt;
    u8 oam_dma, oam_dma_first, oam_dma_halt, oam_dma_aligned, oam_dma_page, oam_dma_index, oam_dma_value;
    u8 strobe, strobed;
    u8 shift[2], shift_delay[2], buttons[2];
    PulseChannel pulse[2];
    TriangleChannel triangle;
    NoiseChannel noise;
};

// ---------------------------------------------------------------------------
// The picture.
constexpr int kScreenWidth = 256;
constexpr int kScreenHeight = 240;

// 6-bit palette colour OR emphasis << 6: an index 0..511 into the system palette.
using PixelFrame = std::array<u16, kScreenWidth * kScreenHeight>;

// One per visible line, written at dot 1 of that line.
struct LineRecord {
    u16 v;
    u16 scroll;  // fine_x bits 0-2, sprite_table bit 11, bg_table bit 12, sprite16 bit 13
    u8 mask;     // $2001 layout rebuilt from the applied state
    u8 zero;
};

// ---------------------------------------------------------------------------
// Host-side sample ring, written by the mixer and drained by the host.
constexpr u32 kSampleRingSize = 32768;
struct SampleStream {
    i16 ring[kSampleRingSize];
    u32 read_pos;   // index of the oldest sample
    u32 count;      // samples held
};

// ---------------------------------------------------------------------------
// Everything the machine needs that a save state does not store: derived
// caches, fast-path selectors, frame flags and host-facing buffers.
struct MachineRuntime {
    bool frame_done;  // the PPU reached the end of a frame: the run loop stops
    bool frame_end;   // vertical blank began (line 241, dot 1)
    u32 halt_count;   // DMA-halted cycles inserted before the current CPU access
    // PPU (machine/ppu*.cpp): the dot path in use (general, visible
    // rendering or idle), and a bulk run's sprite pixels derived from the
    // eight sprite output units, made once per line. They stay good while
    // the units only count and shift with rendering on: a dot with rendering
    // off drops them.
    u8 ppu_path;
    bool ppu_vram_busy;  // a $2007 access is moving through the latch chains
    bool ppu_sprite_line_valid;
    u8 ppu_sprite_line[256];
    // Clock (machine/clock.cpp): CPU cycles run without stepping the PPU and
    // the APU, not yet replayed, and how many more may still be deferred.
    u32 deferred_cycles;
    u32 defer_budget;
    // APU (machine/apu/apu.cpp): cycles it advanced in stretches with nothing
    // to do but count, rather than one at a time. Only tests and benchmarks
    // read it, to see that the stretches happen.
    u64 apu_stretch_cycles;
    // Output steps of an idle DMC taken in closed form inside stretches,
    // and APU cycles left for later through OAM DMAs (with `put` kept
    // current). Tests read them, to see that those paths are taken.
    u64 apu_idle_dmc_steps;
    u64 apu_dma_owed_cycles;
    // APU cycles the clock has run past without stepping the APU (nothing in
    // them could be seen outside it), and how many more it may pass over
    // before the APU's next event. The APU catches up before anyone looks.
    u32 apu_owed_cycles;
    u32 apu_quiet_budget;
    // CPU (machine/cpu.cpp): instructions of idle loops run inside a
    // deferral budget by counting their cycles; one call of cpu_step may
    // then stand for many instructions (tests and benchmarks read it).
    u64 cpu_skipped_instructions;
    // The part of them that counted X or Y down in delay loops.
    u64 cpu_countdown_instructions;
    // PPU status polls (machine/cpu.cpp, clock.cpp): what the last $2002
    // read returned, which a poll loop's next pass must see again to repeat
    // exactly, and how many passes of such loops ran without the CPU (tests
    // and benchmarks read it).
    u8 ppu_status_read;
    u64 cpu_status_poll_passes;
    // The part of them run several at once, and the steps of several that
    // were taken back because a read in them saw something new.
    u64 cpu_status_poll_passes_at_once;
    u64 cpu_status_poll_steps_undone;
    // PPU sprites (machine/ppu/ppu_sprites.cpp): sprites out of range that the
    // evaluation's runs passed over in one scan, and whole sprite fetch
    // slots run at once for a board that watches the PPU bus (tests read
    // them, to see that those paths are taken).
    u64 ppu_eval_sprites_scanned;
    u64 ppu_watched_fetch_slots;
};

struct Machine {
    CpuRegs cpu;
    BusState bus;
    RegionState region;
    ExtraLines extra;
    ZapperState zapper;
    Ppu ppu;
    Apu apu;
    PixelFrame pixels;
    LineRecord lines[kScreenHeight];
    u8 bg_map[kScreenWidth * kScreenHeight];
    MachineRuntime rt;
};

// The one console of the process.
extern Machine g_machine;

// ---------------------------------------------------------------------------
// Layout checks: these records are save-state sections.
static_assert(sizeof(CpuRegs) == 20);
static_assert(offsetof(CpuRegs, c) == 6 && offsetof(CpuRegs, nmi_line) == 12 &&
              offsetof(CpuRegs, reserved) == 19);
static_assert(sizeof(BusState) == 2072);
static_assert(offsetof(BusState, cycles) == 8 && offsetof(BusState, cpu_addr) == 16 &&
              offsetof(BusState, cpu_reading) == 18 && offsetof(BusState, irq_line) == 22 &&
              offsetof(BusState, ram) == 23 && offsetof(BusState, reserved1) == 2071);
static_assert(sizeof(RegionState) == 8 && sizeof(ExtraLines) == 8);
static_assert(sizeof(ZapperState) == 24 && offsetof(ZapperState, aim_x) == 16 &&
              offsetof(ZapperState, port) == 20 && offsetof(ZapperState, trigger) == 21);

static_assert(offsetof(Ppu, odd_frame) == 4 && offsetof(Ppu, nmi_enable) == 6 &&
              offsetof(Ppu, emphasis) == 12 && offsetof(Ppu, render_count) == 21 &&
              offsetof(Ppu, w2001_value) == 22 && offsetof(Ppu, w2005_value) == 27 &&
              offsetof(Ppu, copy_v) == 30 && offsetof(Ppu, w2006_value) == 32 &&
              offsetof(Ppu, w2006_old_v) == 34 && offsetof(Ppu, v) == 36 && offsetof(Ppu, t) == 38 &&
              offsetof(Ppu, fine_x) == 40 && offsetof(Ppu, vblank) == 42 && offsetof(Ppu, s0hit) == 43 &&
              offsetof(Ppu, can_s0hit) == 47 && offsetof(Ppu, overflow) == 48 &&
              offsetof(Ppu, vset) == 50 && offsetof(Ppu, read2002) == 54 && offsetof(Ppu, io_bus) == 55 &&
              offsetof(Ppu, io_decay_clock) == 56 && offsetof(Ppu, io_decay_deadline) == 64 &&
              offsetof(Ppu, io_next_deadline) == 128 && offsetof(Ppu, read_buffer) == 136 &&
              offsetof(Ppu, oam_addr) == 137 && offsetof(Ppu, vbus) == 138 &&
              offsetof(Ppu, octal_latch) == 140 && offsetof(Ppu, rd_sr) == 144 && offsetof(Ppu, rl) == 146 &&
              offsetof(Ppu, wl) == 151 && offsetof(Ppu, pd_rb) == 156 && offsetof(Ppu, write_data) == 163 &&
              offsetof(Ppu, par_chr) == 164 && offsetof(Ppu, fetch_data) == 166 &&
              offsetof(Ppu, commit) == 167 && offsetof(Ppu, lo_plane) == 168 &&
              offsetof(Ppu, attr_latch) == 171 && offsetof(Ppu, bg_lo) == 172 &&
              offsetof(Ppu, attr_hi) == 178 && offsetof(Ppu, oam2) == 180 &&
              offsetof(Ppu, oam2_addr) == 212 && offsetof(Ppu, eval_odd_corrupt) == 218 &&
              offsetof(Ppu, sprite_row) == 220 && offsetof(Ppu, oam_buffer_in) == 222 &&
              offsetof(Ppu, oam_latch) == 224 && offsetof(Ppu, spr_lo) == 225 &&
              offsetof(Ppu, spr_hi) == 233 && offsetof(Ppu, spr_attr) == 241 &&
              offsetof(Ppu, spr_x) == 249 && offsetof(Ppu, spr_armed) == 257 &&
              offsetof(Ppu, cur_has_s0) == 260 && offsetof(Ppu, oamc_disabled) == 261 &&
              offsetof(Ppu, oamc_reenabled) == 265 && offsetof(Ppu, palc_disabled) == 266 &&
              offsetof(Ppu, palc_v_left) == 267 && offsetof(Ppu, color) == 268 &&
              offsetof(Ppu, oam) == 272 && offsetof(Ppu, palette) == 528 &&
              offsetof(Ppu, nametable) == 560);
static_assert(sizeof(Ppu) == 4656);

static_assert(sizeof(PulseChannel) == 10 && sizeof(TriangleChannel) == 8 && sizeof(NoiseChannel) == 10);
static_assert(offsetof(Apu, counter) == 4 && offsetof(Apu, frame_irq) == 8 && offsetof(Apu, len) == 11 &&
              offsetof(Apu, reg) == 31 && offsetof(Apu, dmc_irq_enable) == 47 &&
              offsetof(Apu, dmc_rate) == 50 && offsetof(Apu, dmc_timer) == 52 &&
              offsetof(Apu, dmc_level) == 54 && offsetof(Apu, dmc_sample_addr) == 56 &&
              offsetof(Apu, dmc_bytes) == 60 && offsetof(Apu, dmc_addr) == 62 &&
              offsetof(Apu, dmc_buffer) == 64 && offsetof(Apu, dmc_bits) == 65 &&
              offsetof(Apu, dmc_silent) == 66 && offsetof(Apu, dmc_have_buffer) == 67 &&
              offsetof(Apu, dmc_shifter) == 68 && offsetof(Apu, dmc_out_silent) == 69 &&
              offsetof(Apu, dmc_playing) == 70 && offsetof(Apu, dmc_dma_cooldown) == 74 &&
              offsetof(Apu, implicit_abort) == 75 && offsetof(Apu, dmc_dma) == 77 &&
              offsetof(Apu, oam_dma) == 79 && offsetof(Apu, oam_dma_value) == 85 &&
              offsetof(Apu, strobe) == 86 && offsetof(Apu, shift) == 88 &&
              offsetof(Apu, shift_delay) == 90 && offsetof(Apu, buttons) == 92 &&
              offsetof(Apu, pulse) == 94 && offsetof(Apu, triangle) == 114 &&
              offsetof(Apu, noise) == 122);
static_assert(sizeof(Apu) == 132);
static_assert(sizeof(LineRecord) == 6);

// ---------------------------------------------------------------------------
// Lifecycle (machine.cpp).

// Power on: region from the cartridge, alignment 0, RAM pattern, cartridge,
// PPU and APU power-on, the partial first tick, then a CPU reset.
void machine_power_on();

// CPU reset: registers, flags and latches cleared; the next instruction
// execution runs the reset sequence.
void machine_reset();

// The console's RESET button: the CPU reset plus what the 2A03 and the PPU do
// on that line (used by test programs that ask for a reset).
void machine_soft_reset();

// Byte i of the power-on RAM pattern (also used for nametable RAM).
constexpr u8 power_on_ram_byte(u32 i) {
    return (((i >> 1) & 1) == ((i >> 4) & 1)) ? 0xF0 : 0x0F;
}

// CPU clock rate and frame period per region.
double cpu_clock_rate(u8 region);
double frame_period_seconds(u8 region);

// A read of CPU space for tools (hook checks, traces, test results) that
// changes nothing, not even the data bus: internal RAM at $0000-$1FFF, the
// cartridge's own side-effect-free read at $6000-$FFFF (cart_cpu_peek).
// False where only a register or open bus would answer.
bool bus_peek(u16 addr, u8* out);
