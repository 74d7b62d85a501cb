// What a saved PPU record may hold: the ranges the register writes, the fetch
// pipeline and the sprite unit keep their fields in, from the same constants
// they use (ppu_internal.h), and the open-bus decay's consistency.
#include <algorithm>
#include <cstddef>

#include "machine/ppu/ppu.h"
#include "machine/ppu/ppu_internal.h"
#include "machine/state_ranges.h"

namespace {

using namespace field_rules;

constexpr u16 kMaxAddress15 = 0x7FFF;  // v, t and the latched $2006 value
constexpr u16 kMaxAddress14 = 0x3FFF;  // the PPU's address bus

constexpr u8 largest(const u8 (&table)[4], u8 pal) {
    return std::max({table[0], table[1], table[2], table[3], pal});
}

// Scanline and dot are the clock position's (ppu_position_fits, checked with
// the region). Fields the model keeps but never drives must read 0.
constexpr FieldRule kPpuFields[] = {
    flag(offsetof(Ppu, odd_frame), 8),  // odd_frame .. greyscale
    byte_max(offsetof(Ppu, emphasis), 7),
    flag(offsetof(Ppu, show_bg8), 8),  // show_* .. instant_spr
    byte_max(offsetof(Ppu, render_count), kRenderSettledDots),
    byte_max(offsetof(Ppu, w2001_delay), largest(k2001Delay, k2001DelayPal)),
    byte_max(offsetof(Ppu, w2001_emph_delay), k2001EmphDelay),
    byte_max(offsetof(Ppu, w2001_oam_delay), largest(k2001OamDelay, k2001DelayPal)),
    flag(offsetof(Ppu, w2001_was_rendering)),
    byte_max(offsetof(Ppu, w2005_delay), std::max(k2005Delay, k2005DelayAlign2)),
    byte_max(offsetof(Ppu, w2006_delay), std::max(k2006Delay, k2006DelayAlign2)),
    flag(offsetof(Ppu, copy_v)),
    zero(offsetof(Ppu, reserved31)),
    word_max(offsetof(Ppu, w2006_value), kMaxAddress15),
    word_max(offsetof(Ppu, w2006_old_v), kMaxAddress15),
    word_max(offsetof(Ppu, v), kMaxAddress15),
    word_max(offsetof(Ppu, t), kMaxAddress15),
    byte_max(offsetof(Ppu, fine_x), 7),
    flag(offsetof(Ppu, addr_latch), 14),  // addr_latch .. read2002
    word_max(offsetof(Ppu, vbus), kMaxAddress14),
    zero(offsetof(Ppu, octal_latch)),
    flag(offsetof(Ppu, ale), 5),  // ale, rd, wr, rd_sr, wr_sr
    flag(offsetof(Ppu, rl), 10),  // rl and wl
    flag(offsetof(Ppu, pd_rb), 5),  // pd_rb .. tstep_latch
    zero(offsetof(Ppu, blnk_latch), 2),  // and pal_enable
    zero(offsetof(Ppu, par_chr), 2),
    zero(offsetof(Ppu, commit)),
    byte_max(offsetof(Ppu, oam2_addr), 32),
    flag(offsetof(Ppu, oam2_full)),
    zero(offsetof(Ppu, oam2_reset)),
    byte_max(offsetof(Ppu, eval_tick), 3),
    flag(offsetof(Ppu, eval_wrapped), 3),  // and eval_nine, eval_odd_corrupt
    word_max(offsetof(Ppu, sprite_row), 15),
    zero(offsetof(Ppu, oam_buffer_in), 2),  // and oam_buffer
    byte_max(offsetof(Ppu, load_attr), 3),  // the two attribute bits shifted in
    flag(offsetof(Ppu, next_has_s0), 5),    // .. oamc_pending
    byte_max(offsetof(Ppu, oamc_index), 31),
    flag(offsetof(Ppu, oamc_reenabled), 3),  // .. palc_v_left
    byte_max(offsetof(Ppu, color), 0x3F, 4),
    byte_max(offsetof(Ppu, palette), 0x3F, 32),
};

// The open-bus decay: the next deadline is the earliest of the bits still
// set, and none lies further ahead than one full decay.
bool io_decay_fits(const Ppu& p) {
    u64 next = ~u64{0};
    for (int b = 0; b < 8; ++b) {
        if (!((p.io_bus >> b) & 1)) continue;
        if (p.io_decay_deadline[b] > p.io_decay_clock + kIoDecayDots) return false;
        next = std::min(next, p.io_decay_deadline[b]);
    }
    return p.io_next_deadline == next;
}

}  // namespace

bool ppu_state_fits(const Ppu& saved) { return fields_fit(kPpuFields, &saved) && io_decay_fits(saved); }

bool ppu_position_fits(u16 scanline, u16 dot, u8 region) {
    return scanline <= (region == kRegionPal ? kPpuPreRenderPal : kPpuPreRenderNtsc) && dot <= kPpuLastDot;
}

// The picture's entries index the 512-colour system palette (6 colour bits,
// 3 emphasis bits); a line record has a 15-bit v and a zero pad byte; the
// background map holds opaque-or-not. Read as stored, little-endian.
bool ppu_picture_fits(const u8* entries, size_t bytes) {
    for (size_t i = 0; i + 1 < bytes; i += 2)
        if ((entries[i] | entries[i + 1] << 8) > 511) return false;
    return true;
}

bool ppu_line_records_fit(const u8* records, size_t bytes) {
    for (size_t i = 0; i + sizeof(LineRecord) <= bytes; i += sizeof(LineRecord)) {
        const u8* r = records + i;
        const u16 v = static_cast<u16>(r[offsetof(LineRecord, v)] | r[offsetof(LineRecord, v) + 1] << 8);
        if (v > kMaxAddress15 || r[offsetof(LineRecord, zero)] != 0) return false;
    }
    return true;
}

bool ppu_bg_map_fits(const u8* map, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        if (map[i] > 1) return false;
    return true;
}
