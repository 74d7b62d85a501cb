// Sprites: secondary-OAM clear and sprite evaluation in the 2C02's order, the
// overflow flag with its hardware search bug, the pattern fetches that load
// the eight output units, and the OAM corruption that follows switching
// rendering off in the middle of the picture.
//
// Evaluation uses OAMADDR itself as its pointer (n = oam_addr >> 2, m =
// oam_addr & 3), which is why a non-zero OAMADDR at dot 65 changes which
// sprite is "sprite 0", and why $2004 reads during rendering show whatever the
// evaluation just read (oam_latch).
#include <algorithm>
#include <bit>
#include <cstring>

#include "machine/ppu/ppu_internal.h"

namespace {

// n + inc; a carry out of the OAM index means every sprite has been seen.
inline void step_oam(Ppu& p, u16 inc) {
    const u16 a = static_cast<u16>(p.oam_addr + inc);
    if (a >= 256) p.eval_wrapped = 1;
    p.oam_addr = static_cast<u8>(a);
}

inline u8 reverse_bits(u8 b) {
    b = static_cast<u8>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<u8>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<u8>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Dots 1..64: secondary OAM is filled with $FF, an odd dot setting the latch
// and the even dot after it storing it; $2004 reads $FF meanwhile.
[[gnu::always_inline]] inline void clear_dot(Ppu& p, u32 dot) {
    if (dot & 1)
        p.oam_latch = 0xFF;
    else
        p.oam2[(dot - 2) >> 1] = p.oam_latch;
}

// A sprite whose top is at `y` covers the current line. The comparator sees
// the line number's low 8 bits (the pre-render line 261 compares as 5).
[[gnu::always_inline]] inline bool in_range(const Ppu& p, u8 y) {
    const int diff = (p.scanline & 0xFF) - y;
    return diff >= 0 && diff < (p.sprite16 ? 16 : 8);
}

// The even (write) dot of an evaluation step; oam_latch holds the byte read
// on the odd dot before it.
[[gnu::always_inline]] inline void evaluate(Ppu& p, u16 dot, bool any_sprite_line) {
    const u8 value = p.oam_latch;
    if (p.eval_tick == 0) {
        if (p.eval_wrapped) {
            // The search is over: n keeps stepping and nothing is stored;
            // the failed write reads secondary OAM where it stands.
            step_oam(p, 4);
            p.oam_latch = p.oam2[p.oam2_addr & 31];
            return;
        }
        const bool covers = any_sprite_line && in_range(p, value);
        if (!p.oam2_full) {
            // The Y byte is stored whether or not the sprite is in range.
            p.oam2[p.oam2_addr & 31] = value;
            if (covers) {
                if (dot == 66) p.next_has_s0 = 1;
                p.eval_tick = 1;
                ++p.oam2_addr;
                step_oam(p, 1);
            } else {
                step_oam(p, 4);
            }
            return;
        }
        // Eight sprites found: look for a ninth. Secondary OAM is read
        // instead of written.
        p.eval_nine = 1;
        if (covers) {
            p.overflow = 1;
            p.eval_tick = 1;
            step_oam(p, 1);
        } else {
            // The hardware bug: m steps along with n, so the following
            // sprites are checked at their tile, attribute and X bytes
            // (sprite_overflow_tests 4.Obscure).
            const u16 next_n = static_cast<u16>((p.oam_addr & 0xFC) + 4);
            if (next_n >= 256) p.eval_wrapped = 1;
            p.oam_addr = static_cast<u8>((next_n & 0xFC) | ((p.oam_addr + 1) & 3));
        }
        p.oam_latch = p.oam2[p.oam2_addr & 31];
        return;
    }
    // Bytes 1..3 of a sprite in range.
    if (!p.oam2_full)
        p.oam2[p.oam2_addr++ & 31] = value;
    else
        p.oam_latch = p.oam2[p.oam2_addr & 31];
    step_oam(p, 1);
    if (++p.eval_tick == 4) {
        p.eval_tick = 0;
        if (p.oam2_full) {
            // The overflowing sprite was read: the search ends, and m (the
            // low bits of OAMADDR) starts from 0 again.
            p.eval_wrapped = 1;
            p.oam_addr &= 0xFC;
        }
        else if (p.oam2_addr >= 32)
            p.oam2_full = 1;
    }
}

// Up to `pairs` pairs of evaluation dots while the sprite at n is out of
// range and secondary OAM has room: each stores its Y byte at the same
// secondary OAM slot and steps n, so only the last Y byte read, where n
// stops and whether it carried out matter. Stops before the first sprite in
// range and before the step that carries (both take the general step).
// Stopping early is always safe, as the general step decides again; passing
// a sprite in range or the carry is not. Returns the pairs taken.
inline u32 skip_out_of_range(Ppu& p, u32 pairs) {
    const u32 start = p.oam_addr;
    // Steps of 4 from start that stay below 256.
    const u32 below_carry = (255 - start) / 4;
    const u32 limit = std::min(pairs, below_carry);
    // in_range's test as one unsigned compare: the line covers Y bytes low..line.
    const u32 line = p.scanline & 0xFFu;
    const u32 height = p.sprite16 ? 16 : 8;
    const u8 low = static_cast<u8>(line + 1 > height ? line + 1 - height : 0);
    const u8 span = static_cast<u8>(line - low);
    const u8* const oam = p.oam;
    u32 k = 0;
    // Four sprites at a time while their 16 bytes lie inside OAM (they do
    // when four more steps stay below the carry). Bytes 0, 4, 8 and 12 of a
    // 16-byte load are the four Y bytes.
    using Bytes = u8 __attribute__((vector_size(16)));
    constexpr u64 kYBytes = 0x000000FF000000FFull;
    for (; k + 4 <= limit; k += 4) {
        Bytes y;
        std::memcpy(&y, oam + start + 4 * k, sizeof y);
        const auto covered = (y - low) <= span;
        u64 half[2];
        std::memcpy(half, &covered, sizeof half);
        const u64 first = half[0] & kYBytes;
        const u64 second = half[1] & kYBytes;
        if (first | second) {
            k += first ? std::countr_zero(first) / 32 : 2 + std::countr_zero(second) / 32;
            break;
        }
    }
    // The last few one at a time (a sprite in range found above stops this
    // at once).
    while (k < limit && static_cast<u8>(oam[start + 4 * k] - low) > span) ++k;
    if (k) {
        g_machine.rt.ppu_eval_sprites_scanned += k;
        const u8 y = oam[start + 4 * (k - 1)];
        p.oam_latch = y;
        p.oam2[p.oam2_addr & 31] = y;
        p.oam_addr = static_cast<u8>(start + 4 * k);
    }
    return k;
}

// The four pairs of evaluation dots of the sprite at OAMADDR, starting at
// the odd dot `dot`, if it is in range and secondary OAM has room: its bytes
// go to secondary OAM in order while n and m step by one (a sprite that
// starts in the last bytes of OAM reads on from byte 0 and ends the search).
// Returns false, changing nothing, for a sprite out of range.
inline bool copy_in_range(Ppu& p, u32 dot) {
    const u32 start = p.oam_addr;
    if (!in_range(p, p.oam[start])) return false;
    if (dot + 1 == 66) p.next_has_s0 = 1;
    const u32 slot = p.oam2_addr;
    for (u32 j = 0; j < 4; ++j) p.oam2[(slot + j) & 31] = p.oam[(start + j) & 0xFF];
    p.oam_latch = p.oam[(start + 3) & 0xFF];
    p.oam2_addr = static_cast<u8>(slot + 4);
    if (start + 4 >= 256) p.eval_wrapped = 1;
    p.oam_addr = static_cast<u8>(start + 4);
    if (p.oam2_addr >= 32) p.oam2_full = 1;
    return true;
}

inline u16 sprite_pattern_address(Ppu& p, const u8* s, u16 plane) {
    const int height = p.sprite16 ? 16 : 8;
    int row = (p.scanline - s[0]) & (height - 1);
    if (s[2] & 0x80) row = height - 1 - row;
    p.sprite_row = static_cast<u16>(row);
    const u8 tile = s[1];
    u16 addr;
    if (p.sprite16)
        addr = static_cast<u16>((tile & 1) << 12 | (tile & 0xFE) << 4 | (row & 8) << 1 | (row & 7));
    else
        addr = static_cast<u16>(p.sprite_table << 12 | tile << 4 | row);
    return static_cast<u16>(addr | plane);
}

[[gnu::always_inline]] inline void eval_dot(Ppu& p, u16 dot, bool any_sprite_line) {
    if (dot <= 64) {
        if (dot == 1) {
            p.oam2_addr = 0;
            p.oam2_full = 0;
            p.eval_tick = 0;
            p.eval_wrapped = 0;
            p.eval_nine = 0;
            p.next_has_s0 = 0;
        }
        clear_dot(p, dot);
        return;
    }
    if (dot & 1) {
        p.oam_latch = p.oam[p.oam_addr];
        return;
    }
    evaluate(p, dot, any_sprite_line);
}

// Whether slot `unit` (secondary OAM bytes s) loads its pattern into its
// output unit: a slot the evaluation filled. The pre-render line evaluates
// nothing: there each slot loads whatever secondary OAM still holds if its Y
// is in range, so entries left from line 239 can draw on line 0.
[[gnu::always_inline]] inline bool slot_used(const Ppu& p, u32 unit, const u8* s) {
    return p.scanline >= kPpuPostRenderLine ? in_range(p, s[0]) : p.oam2_full || unit < (p.oam2_addr >> 2u);
}

// A pattern byte as its output unit takes it: mirrored for a horizontal
// flip, empty for an unused slot.
[[gnu::always_inline]] inline u8 unit_pattern(u8 bits, u8 attr, bool used) {
    return used ? ((attr & 0x40) ? reverse_bits(bits) : bits) : 0;
}

// One dot of the sprite pattern fetches; rel = dot - 257.
[[gnu::always_inline]] inline void fetch_dot(Ppu& p, u32 rel) {
    // OAMADDR is held at 0 while the sprite patterns are fetched.
    p.oam_addr = 0;
    const u32 unit = rel >> 3;
    const u8* s = &p.oam2[unit * 4];
    if (rel == 0) p.cur_has_s0 = p.next_has_s0;
    switch (rel & 7) {
        case 0:
        case 2:
            // Two nametable fetches the sprite unit does not use. The first
            // of dot 257 took its address before the horizontal copy
            // (end_line_background).
            if (rel != 0) p.vbus = static_cast<u16>(0x2000 | (p.v & 0x0FFF));
            p.oam_latch = s[rel & 7];
            break;
        case 1:
        case 3:
            p.oam_latch = s[rel & 7];
            break;
        case 4:
            p.oam_latch = s[3];
            p.vbus = sprite_pattern_address(p, s, 0);
            break;
        case 5:
            p.oam_latch = s[3];
            p.spr_lo[unit] = unit_pattern(ppu_bus_read(p.vbus), s[2], slot_used(p, unit, s));
            break;
        case 6:
            p.oam_latch = s[3];
            p.vbus = sprite_pattern_address(p, s, 8);
            break;
        case 7:
            p.oam_latch = s[3];
            p.spr_hi[unit] = unit_pattern(ppu_bus_read(p.vbus), s[2], slot_used(p, unit, s));
            p.spr_attr[unit] = s[2];
            p.spr_x[unit] = s[3];
            break;
    }
}

// The eight dots of slot `unit`, each address told to the board when it goes
// out (kWatch: the board watches the bus). Between them the dots only move
// the OAM latch and repeat an address the board has seen, which changes
// nothing for boards that react to A12 changes only; pattern reads have no
// side effects, so an unused slot's are not made. Without a board watching,
// nothing sees the address bus, the OAM latch or the sprite row between two
// slots: the caller leaves them as the last slot of its run does
// (end_slots), and an unused slot needs no address at all.
template <bool kWatch>
[[gnu::always_inline]] inline void fetch_slot(Ppu& p, u32 unit) {
    const u8* s = &p.oam2[unit * 4];
    if (unit == 0) {
        p.cur_has_s0 = p.next_has_s0;
        if (kWatch) cart_ppu_bus(p.vbus);  // dot 257's address (end_line_background)
    }
    if (kWatch) cart_ppu_bus(static_cast<u16>(0x2000 | (p.v & 0x0FFF)));
    const bool used = slot_used(p, unit, s);
    if (kWatch || used) {
        const u16 lo_addr = sprite_pattern_address(p, s, 0);
        const u16 hi_addr = static_cast<u16>(lo_addr | 8);
        if (kWatch) cart_ppu_bus(lo_addr);
        if (used) p.spr_lo[unit] = unit_pattern(ppu_bus_read(lo_addr), s[2], true);
        if (kWatch) cart_ppu_bus(hi_addr);
        if (used) p.spr_hi[unit] = unit_pattern(ppu_bus_read(hi_addr), s[2], true);
        if (kWatch) {
            p.vbus = hi_addr;
            p.oam_latch = s[3];
            p.oam_addr = 0;
        }
    }
    if (!used) {
        p.spr_lo[unit] = 0;
        p.spr_hi[unit] = 0;
    }
    p.spr_attr[unit] = s[2];
    p.spr_x[unit] = s[3];
}

// The end state of unwatched slots up to `unit`, as that slot's last dot
// leaves it.
inline void end_slots(Ppu& p, u32 unit) {
    const u8* s = &p.oam2[unit * 4];
    p.vbus = sprite_pattern_address(p, s, 8);
    p.oam_latch = s[3];
    p.oam_addr = 0;
}

}  // namespace

void ppu_sprite_eval_dot(Ppu& p, u16 dot, bool any_sprite_line) { eval_dot(p, dot, any_sprite_line); }

void ppu_sprite_eval_run(Ppu& p, u16 first, u16 last) {
    // The same steps as eval_dot, taking the long uneventful stretches (the
    // clear, the search past sprites out of range, the search after the
    // wrap) in one go. Only the end state matters: nothing reads the latches
    // inside the run.
    u32 dot = first;
    if (dot <= 64) {
        if (dot == 1) eval_dot(p, static_cast<u16>(dot++), true);  // starts over
        const u32 end = std::min<u32>(last, 64);
        if (dot <= end) {
            // An even dot stores what the dot before left in the latch; from
            // an odd dot on, the latch is $FF at every store.
            if (!(dot & 1)) clear_dot(p, dot++);
            if (dot <= end) {
                clear_dot(p, dot);
                const u32 last_even = end & ~1u;
                if (last_even > dot) std::memset(&p.oam2[(dot - 1) >> 1], 0xFF, (last_even - dot + 1) / 2);
                dot = end + 1;
            }
        }
    }
    while (dot <= last) {
        if (!(dot & 1)) {
            // A write dot whose read dot ran before the run.
            evaluate(p, static_cast<u16>(dot), true);
            ++dot;
            continue;
        }
        if (dot == last) {
            p.oam_latch = p.oam[p.oam_addr];  // a lone read dot
            return;
        }
        if (p.eval_tick == 0) {
            const u32 pairs = (last + 1 - dot) / 2;
            if (p.eval_wrapped) {
                // The search is over: n keeps stepping, nothing is stored,
                // and each pair's write dot leaves secondary OAM in the
                // latch.
                p.oam_latch = p.oam2[p.oam2_addr & 31];
                p.oam_addr = static_cast<u8>(p.oam_addr + 4 * pairs);
                dot += 2 * pairs;
                continue;
            }
            if (!p.oam2_full) {
                const u32 skipped = skip_out_of_range(p, pairs);
                dot += 2 * skipped;
                if (skipped == pairs) continue;
                if (pairs - skipped >= 4 && copy_in_range(p, dot)) {
                    dot += 8;
                    continue;
                }
            }
        }
        // A sprite in range near the run's end, its bytes 1..3, the
        // overflow search, or the pair that carries: the general step.
        p.oam_latch = p.oam[p.oam_addr];
        evaluate(p, static_cast<u16>(dot + 1), true);
        dot += 2;
    }
}

void ppu_sprite_fetch_dot(Ppu& p, u16 dot) { fetch_dot(p, dot - 257u); }

void ppu_sprite_fetch_run(Ppu& p, u16 first, u16 last) {
    // Whole slots at once; the dots of a slot the run enters or leaves in
    // the middle one at a time, each address told to the board.
    const u32 end = last - 257u;
    u32 rel = first - 257u;
    for (; rel <= end && (rel & 7); ++rel) {
        fetch_dot(p, rel);
        cart_ppu_bus(p.vbus);
    }
    if (g_cart.watches_ppu_bus) {
        const u32 from = rel;
        for (; rel + 7 <= end; rel += 8) fetch_slot<true>(p, rel >> 3);
        g_machine.rt.ppu_watched_fetch_slots += (rel - from) / 8;
    } else if (rel + 7 <= end) {
        for (; rel + 7 <= end; rel += 8) fetch_slot<false>(p, rel >> 3);
        end_slots(p, (rel >> 3) - 1);
    }
    for (; rel <= end; ++rel) {
        fetch_dot(p, rel);
        cart_ppu_bus(p.vbus);
    }
}

void ppu_prerender_sprite_zero(Ppu& p) {
    // No evaluation, but the sprite-0 flag for line 0 is taken again from
    // the Y byte at OAMADDR, as dot 66 of a visible line would.
    p.next_has_s0 = in_range(p, p.oam[p.oam_addr]);
}

u8 ppu_secondary_oam_position(const Ppu& p) {
    const u16 dot = p.dot;
    if (dot >= 1 && dot <= 64) return static_cast<u8>((dot - 1) >> 1);
    if (dot <= 256) return p.oam2_addr & 31;
    if (dot <= 320) {
        const u16 rel = static_cast<u16>(dot - 257);
        const u16 byte = (rel & 7) < 3 ? (rel & 7) : 3;
        return static_cast<u8>(((rel >> 3) << 2) | byte);
    }
    return 0;
}

void ppu_oam_corruption_at_line_start(Ppu& p) {
    // Rendering stopped mid-line and is on again at the start of a
    // rendering line: the OAM row that was being addressed receives a copy
    // of row 0 (the first 8 bytes).
    p.oamc_pending = 0;
    p.oamc_disabled = 0;
    if (!p.oamc_reenabled) {
        const u8 row = p.oamc_index & 31;
        for (int i = 0; i < 8; ++i) p.oam[row * 8 + i] = p.oam[i];
        p.oam2[row] = p.oam2[0];
    }
    p.oamc_reenabled = 0;
}
