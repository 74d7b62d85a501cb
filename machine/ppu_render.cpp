// Background fetches, the scroll counters, the shift registers and the pixel
// pipeline of the lines the PPU renders (0..239 and the pre-render line).
//
// Each 8-dot group fetches a nametable byte, an attribute byte and the two
// pattern planes; the address goes out on an odd dot and the byte is read on
// the following even dot, so a board watching the bus sees every fetch where
// the 2C02 makes it. A pixel chosen at dot x + 1 passes through the palette
// delay line `color` and reaches the picture at dot x + 4, taking the
// greyscale and emphasis in force at that moment.
#include <algorithm>
#include <cstring>

#include "machine/palette.h"
#include "machine/ports.h"
#include "machine/ppu.h"
#include "machine/ppu_internal.h"

namespace {

Machine& M = g_machine;

[[gnu::always_inline]] inline void shift_background(Ppu& p) {
    p.bg_lo = static_cast<u16>(p.bg_lo << 1);
    p.bg_hi = static_cast<u16>(p.bg_hi << 1);
    p.attr_lo = static_cast<u16>(p.attr_lo << 1);
    p.attr_hi = static_cast<u16>(p.attr_hi << 1);
}

[[gnu::always_inline]] inline void reload_background(Ppu& p) {
    p.bg_lo = static_cast<u16>((p.bg_lo & 0xFF00) | p.lo_plane);
    p.bg_hi = static_cast<u16>((p.bg_hi & 0xFF00) | p.hi_plane);
    p.attr_lo = static_cast<u16>((p.attr_lo & 0xFF00) | ((p.attr_latch & 1) ? 0xFF : 0x00));
    p.attr_hi = static_cast<u16>((p.attr_hi & 0xFF00) | ((p.attr_latch & 2) ? 0xFF : 0x00));
}

inline u16 nametable_address(const Ppu& p) { return static_cast<u16>(0x2000 | (p.v & 0x0FFF)); }

inline u16 pattern_address(const Ppu& p, u16 plane) {
    return static_cast<u16>((p.bg_table << 12) | (p.fetch_data << 4) | plane | ((p.v >> 12) & 7));
}

// One step of the background fetch cycle; phase = dot mod 8.
[[gnu::always_inline]] inline void fetch_background(Ppu& p, u16 dot) {
    switch (dot & 7) {
        case 1:
            p.vbus = nametable_address(p);
            break;
        case 2:
            p.fetch_data = ppu_bus_read(p.vbus);
            break;
        case 3:
            p.vbus = static_cast<u16>(0x23C0 | (p.v & 0x0C00) | ((p.v >> 4) & 0x38) | ((p.v >> 2) & 0x07));
            break;
        case 4:
            p.attribute = ppu_bus_read(p.vbus);
            // The attribute byte covers 4x4 tiles; coarse X bit 1 and
            // coarse Y bit 1 pick the quadrant.
            p.attr_latch = (p.attribute >> (((p.v >> 4) & 4) | (p.v & 2))) & 3;
            break;
        case 5:
            p.vbus = pattern_address(p, 0);
            break;
        case 6:
            p.lo_plane = ppu_bus_read(p.vbus);
            break;
        case 7:
            p.vbus = pattern_address(p, 8);
            break;
        case 0:
            p.hi_plane = ppu_bus_read(p.vbus);
            if (!p.copy_v) ppu_increment_coarse_x(p);
            break;
    }
}

// The current line's sprite pixels, from the eight output units: per x the
// first opaque unit's colour (bits 0-1) and palette (bits 2-3), whether it is
// behind the background, and whether it is sprite 0. Derived data, rebuilt
// after the units change.
constexpr u8 kSpriteBehind = 0x10;
constexpr u8 kSpriteZero = 0x20;

void build_sprite_line(const Ppu& p) {
    u8* line = M.rt.ppu_sprite_line;
    std::memset(line, 0, kScreenWidth);
    // Unit 0 last: the lowest-numbered opaque sprite wins.
    for (int i = 7; i >= 0; --i) {
        const u8 lo = p.spr_lo[i], hi = p.spr_hi[i];
        if (!(lo | hi)) continue;
        const u8 attr = p.spr_attr[i];
        const u8 tag = static_cast<u8>(((attr & 3) << 2) | ((attr & 0x20) ? kSpriteBehind : 0) |
                                       ((i == 0 && p.cur_has_s0) ? kSpriteZero : 0));
        for (int b = 0; b < 8; ++b) {
            const int x = p.spr_x[i] + b;
            if (x >= kScreenWidth) break;
            const u8 pix = static_cast<u8>(((hi >> (7 - b)) & 1) << 1 | ((lo >> (7 - b)) & 1));
            if (pix) line[x] = static_cast<u8>(pix | tag);
        }
    }
    M.rt.ppu_sprite_line_valid = true;
}

// Not verified on hardware: the exact entries that palette corruption
// overwrites are unknown. This model, used only at alignment 2, makes the
// entry v addressed (within the background half during the nametable and
// attribute fetches, the sprite half during the pattern fetches) take the
// value of the first entry of its group of four.
void corrupt_palette(Ppu& p) {
    const u8 base = ((p.dot & 7) >= 4 || (p.dot & 7) == 0) ? 0x10 : 0x00;
    const u8 entry = static_cast<u8>(base | (p.v & 0x0F));
    if (entry & 3) p.palette[entry] = p.palette[ppu_palette_slot(entry & 0x1C)];
}

// Chooses the colour of pixel x of a visible line (dot x + 1).
[[gnu::always_inline]] inline void choose_pixel(Ppu& p, u16 x) {
    u8 colour;
    u8 bg_opaque = 0;
    if (p.palc_disabled | p.palc_v_left) [[unlikely]] {
        p.palc_disabled = 0;
        p.palc_v_left = 0;
        if ((M.bus.align & 3) == 2) corrupt_palette(p);
    }
    if (!(p.eval_bg | p.eval_spr)) {
        // Rendering off: the backdrop, or the palette entry v points at
        // when v is inside the palette (full_palette shows every colour so).
        const u16 v = p.v & 0x3FFF;
        colour = p.palette[v >= 0x3F00 ? ppu_palette_slot(v) : 0];
    } else {
        u8 bg = 0;
        if (p.show_bg && (x >= 8 || p.show_bg8)) {
            const int s = 15 - p.fine_x;
            bg = static_cast<u8>(((p.bg_hi >> s) & 1) << 1 | ((p.bg_lo >> s) & 1));
            if (bg) bg |= static_cast<u8>((((p.attr_hi >> s) & 1) << 3) | (((p.attr_lo >> s) & 1) << 2));
        }
        u8 spr = 0;
        if (p.show_spr && (x >= 8 || p.show_spr8)) {
            if (!M.rt.ppu_sprite_line_valid) [[unlikely]]
                build_sprite_line(p);
            spr = M.rt.ppu_sprite_line[x];
        }
        bg_opaque = (bg & 3) != 0;
        if ((spr & kSpriteZero) && bg_opaque && p.can_s0hit && x <= 254) {
            // Never at x = 255 (sprite_hit_tests 06.right_edge).
            p.s0hit_pending1 = 1;
            p.can_s0hit = 0;
        }
        u8 index = 0;
        if ((spr & 3) && (!bg_opaque || !(spr & kSpriteBehind)))
            index = static_cast<u8>(0x10 | (spr & 0x0F));
        else if (bg_opaque)
            index = bg;
        colour = p.palette[index];
    }
    p.color[(x + 1) & 3] = colour;
    M.bg_map[p.scanline * kScreenWidth + x] = bg_opaque;
}

// Writes pixel x of a visible line from the delay line (dot x + 4).
[[gnu::always_inline]] inline void output_pixel(Ppu& p, u16 x) {
    const u8 colour = p.color[(x + 1) & 3] & (p.greyscale ? 0x30 : 0x3F);
    u8 emphasis = p.emphasis & 7;
    if (ppu_is_pal()) {
        // The 2C07 has red and green emphasis the other way round.
        emphasis = static_cast<u8>((emphasis & 4) | ((emphasis & 1) << 1) | ((emphasis >> 1) & 1));
    }
    const u16 pixel = static_cast<u16>(colour | emphasis << 6);
    const u16 y = p.scanline;
    M.pixels[y * kScreenWidth + x] = pixel;
    if (M.zapper.port) [[unlikely]]
        zapper_light_check(x, y, pixel);
}

inline void write_line_record(const Ppu& p) {
    LineRecord& r = M.lines[p.scanline];
    r.v = p.v;
    r.scroll = static_cast<u16>((p.fine_x & 7) | p.sprite_table << 11 | p.bg_table << 12 | p.sprite16 << 13);
    r.mask = static_cast<u8>(p.greyscale | p.show_bg8 << 1 | p.show_spr8 << 2 | p.show_bg << 3 |
                             p.show_spr << 4 | (p.emphasis & 7) << 5);
    r.zero = 0;
}

// The fetch and scroll work of a rendering dot.
inline void render_fetch(Ppu& p, u16 dot, bool visible) {
    if (dot == 0) return;
    if (dot <= 256) {
        if (dot >= 2) shift_background(p);
        if ((dot & 7) == 1 && dot >= 9) reload_background(p);
        fetch_background(p, dot);
        if (dot == 256 && !p.copy_v) ppu_increment_y(p);
        if (visible) ppu_sprite_eval_dot(p, dot, true);
        return;
    }
    if (dot <= 320) {
        if (dot == 257) {
            shift_background(p);
            reload_background(p);
            // Horizontal scroll bits come back from t for the next line.
            if (!p.copy_v) p.v = static_cast<u16>((p.v & ~0x041F) | (p.t & 0x041F));
        }
        if (!visible && dot >= 280 && dot <= 304 && !p.copy_v)
            p.v = static_cast<u16>((p.v & ~0x7BE0) | (p.t & 0x7BE0));
        ppu_sprite_fetch_dot(p, dot);
        return;
    }
    if (dot <= 336) {
        if (dot >= 322) shift_background(p);
        if (dot == 329) reload_background(p);
        fetch_background(p, dot);
        return;
    }
    // 337..340: two nametable fetches that the pipeline never uses.
    if (dot == 337) {
        shift_background(p);
        reload_background(p);
    }
    if (dot & 1)
        p.vbus = nametable_address(p);
    else
        p.fetch_data = ppu_bus_read(p.vbus);
}

// What a visible pixel shows when sprites and background are both on:
// index (sprite byte bits 0-4) * 16 + background bits (colour 0-1, palette
// 2-3, as the shift registers give them) -> palette RAM index. The first
// opaque sprite wins unless it lies behind an opaque background.
struct PixelMux {
    u8 index[32 * 16];
};
constexpr PixelMux make_pixel_mux() {
    PixelMux m{};
    for (int spr = 0; spr < 32; ++spr) {
        for (int bg = 0; bg < 16; ++bg) {
            const bool bg_opaque = (bg & 3) != 0;
            u8 index = 0;
            if ((spr & 3) && (!bg_opaque || !(spr & kSpriteBehind)))
                index = static_cast<u8>(0x10 | (spr & 0x0F));
            else if (bg_opaque)
                index = static_cast<u8>(bg);
            m.index[spr * 16 + bg] = index;
        }
    }
    return m;
}
constexpr PixelMux kPixelMux = make_pixel_mux();

constexpr u8 kNoSprites[kScreenWidth] = {};

// The background map entry of a background value: opaque colour or not.
constexpr u8 kOpaque[16] = {0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1};

// A byte of pixel bits (bit 7 first) spread to eight nibbles (first pixel in
// bits 0-3), so that the four background planes combine into the 4-bit
// background value of eight pixels with three shifts and ORs.
struct NibbleSpread {
    u32 of[256];
};
constexpr NibbleSpread make_nibble_spread() {
    NibbleSpread t{};
    for (u32 b = 0; b < 256; ++b)
        for (u32 j = 0; j < 8; ++j) t.of[b] |= ((b >> (7 - j)) & 1) << (4 * j);
    return t;
}
constexpr NibbleSpread kNibbleSpread = make_nibble_spread();

// The background fetch latches and shift registers, in locals for the run.
struct BackgroundRun {
    u16 bg_lo, bg_hi, attr_lo, attr_hi;
    u16 v, vbus;
    u8 tile, attribute, attr_latch, lo_plane, hi_plane;
    u16 table;  // pattern table base

    explicit BackgroundRun(const Ppu& p)
        : bg_lo(p.bg_lo), bg_hi(p.bg_hi), attr_lo(p.attr_lo), attr_hi(p.attr_hi), v(p.v), vbus(p.vbus),
          tile(p.fetch_data), attribute(p.attribute), attr_latch(p.attr_latch), lo_plane(p.lo_plane),
          hi_plane(p.hi_plane), table(static_cast<u16>(p.bg_table << 12)) {}

    void store(Ppu& p) const {
        p.bg_lo = bg_lo;
        p.bg_hi = bg_hi;
        p.attr_lo = attr_lo;
        p.attr_hi = attr_hi;
        p.v = v;
        p.vbus = vbus;
        p.fetch_data = tile;
        p.attribute = attribute;
        p.attr_latch = attr_latch;
        p.lo_plane = lo_plane;
        p.hi_plane = hi_plane;
    }

    void shift(int n) {
        bg_lo = static_cast<u16>(bg_lo << n);
        bg_hi = static_cast<u16>(bg_hi << n);
        attr_lo = static_cast<u16>(attr_lo << n);
        attr_hi = static_cast<u16>(attr_hi << n);
    }
    void reload() {
        bg_lo = static_cast<u16>((bg_lo & 0xFF00) | lo_plane);
        bg_hi = static_cast<u16>((bg_hi & 0xFF00) | hi_plane);
        attr_lo = static_cast<u16>((attr_lo & 0xFF00) | ((attr_latch & 1) ? 0xFF : 0x00));
        attr_hi = static_cast<u16>((attr_hi & 0xFF00) | ((attr_latch & 2) ? 0xFF : 0x00));
    }
    void put_address(u16 addr) {
        vbus = addr;
        cart_ppu_bus(addr);  // boards watching the bus react to A12 changes only
    }
    // One step of fetch_background; phase = dot mod 8.
    [[gnu::always_inline]] void fetch(u32 phase) {
        switch (phase) {
            case 1:
                put_address(static_cast<u16>(0x2000 | (v & 0x0FFF)));
                break;
            case 2:
                tile = ppu_bus_read(vbus);
                break;
            case 3:
                put_address(static_cast<u16>(0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 0x07)));
                break;
            case 4:
                attribute = ppu_bus_read(vbus);
                attr_latch = (attribute >> (((v >> 4) & 4) | (v & 2))) & 3;
                break;
            case 5:
                put_address(static_cast<u16>(table | (tile << 4) | ((v >> 12) & 7)));
                break;
            case 6:
                lo_plane = ppu_bus_read(vbus);
                break;
            case 7:
                put_address(static_cast<u16>(table | (tile << 4) | 8 | ((v >> 12) & 7)));
                break;
            default:
                hi_plane = ppu_bus_read(vbus);
                v = ppu_coarse_x_incremented(v);
                break;
        }
    }
    // A whole tile's fetches (dots 8k+1 .. 8k+8), as fetch(1) .. fetch(0).
    [[gnu::always_inline]] void fetch_tile() {
        put_address(static_cast<u16>(0x2000 | (v & 0x0FFF)));
        tile = *ppu_nametable_byte(vbus);
        put_address(static_cast<u16>(0x23C0 | (v & 0x0C00) | ((v >> 4) & 0x38) | ((v >> 2) & 0x07)));
        attribute = *ppu_nametable_byte(vbus);
        attr_latch = (attribute >> (((v >> 4) & 4) | (v & 2))) & 3;
        const u16 row = static_cast<u16>(table | (tile << 4) | ((v >> 12) & 7));
        put_address(row);
        lo_plane = cart_ppu_read(row);
        put_address(static_cast<u16>(row | 8));
        hi_plane = cart_ppu_read(vbus);
        v = ppu_coarse_x_incremented(v);
    }
    // Dot 256: fine and coarse Y step (nothing pending, so no $2006 copy).
    void increment_y() { v = ppu_y_incremented(v); }
    // The background values (colour bits 0-1, palette bits 2-3) of the
    // pixels at this dot and the following ones of the same tile, one nibble
    // each, first in bits 0-3: bit s - j of the registers gives dot + j.
    u32 nibbles(int s) const {
        const int r = s - 7;
        return kNibbleSpread.of[(bg_lo >> r) & 0xFF] | kNibbleSpread.of[(bg_hi >> r) & 0xFF] << 1 |
               kNibbleSpread.of[(attr_lo >> r) & 0xFF] << 2 | kNibbleSpread.of[(attr_hi >> r) & 0xFF] << 3;
    }
};

}  // namespace

void ppu_render_line_dot(Ppu& p) {
    const u16 dot = p.dot;
    const bool visible = p.scanline < kPpuPostRenderLine;
    if (visible && dot == 1) write_line_record(p);
    if (!visible && dot == 1) ppu_prepare_prerender_sprites(p);
    if (p.eval_bg | p.eval_spr) render_fetch(p, dot, visible);
    if (!visible) return;
    if (dot >= 4 && dot <= 259) output_pixel(p, dot - 4);
    if (dot >= 1 && dot <= 256) choose_pixel(p, dot - 1);
}

void ppu_visible_fast_dot(Ppu& p, u16 dot) {
    // Dots 8..252 of a visible line: what ppu_render_line_dot does there
    // when nothing is pending, without asking.
    p.overflow_late = p.overflow;
    shift_background(p);
    if ((dot & 7) == 1) reload_background(p);
    fetch_background(p, dot);
    ppu_sprite_eval_dot(p, dot, true);
    output_pixel(p, dot - 4);
    choose_pixel(p, dot - 1);
}

namespace {

// Dots 257..340 of a visible line when nothing is pending: sprite pattern
// fetches, the horizontal scroll copy, the last three pixels leaving the
// delay line, then the first two tiles of the next line and the two unused
// nametable fetches.
[[gnu::always_inline]] inline void hblank_dot(Ppu& p, u16 dot) {
    if (dot <= 320) {
        if (dot == 257) {
            shift_background(p);
            reload_background(p);
            p.v = static_cast<u16>((p.v & ~0x041F) | (p.t & 0x041F));
        }
        ppu_sprite_fetch_dot(p, dot);
        if (dot <= 259) output_pixel(p, dot - 4);
        return;
    }
    if (dot <= 336) {
        if (dot >= 322) shift_background(p);
        if (dot == 329) reload_background(p);
        fetch_background(p, dot);
        return;
    }
    if (dot == 337) {
        shift_background(p);
        reload_background(p);
    }
    if (dot & 1)
        p.vbus = nametable_address(p);
    else
        p.fetch_data = ppu_bus_read(p.vbus);
}

}  // namespace

void ppu_hblank_fast_dot(Ppu& p, u16 dot) {
    // Dots 253..340 of a visible line: what ppu_render_line_dot does there
    // when nothing is pending, without asking.
    p.overflow_late = p.overflow;
    if (dot <= 256) {
        shift_background(p);
        fetch_background(p, dot);
        if (dot == 256) ppu_increment_y(p);
        ppu_sprite_eval_dot(p, dot, true);
        output_pixel(p, dot - 4);
        choose_pixel(p, dot - 1);
        return;
    }
    hblank_dot(p, dot);
}

void ppu_hblank_fast_run(Ppu& p, u32 count) {
    const u32 first = p.dot + 1u;
    const u32 last = p.dot + count;
    for (u32 dot = first; dot <= last; ++dot) {
        p.dot = static_cast<u16>(dot);
        hblank_dot(p, static_cast<u16>(dot));
        cart_ppu_bus(p.vbus);  // boards watching the bus react to A12 changes only
    }
    // Evaluation ended at dot 256 and no pixel is chosen after it: the
    // overflow flag and the sprite-0 latches only settle.
    p.overflow_late = p.overflow;
    ppu_s0hit_half_dots(p, count);
    ppu_io_decay_dots(p, count);
}

void ppu_visible_fast_run(Ppu& p, u32 count) {
    const u32 first = p.dot + 1u;
    const u32 last = p.dot + count;

    // Sprite evaluation prepares the next line and shares nothing with this
    // line's background and pixels, so it runs on its own. $2002's overflow
    // copy is taken at the start of each dot, before its evaluation step.
    ppu_sprite_eval_run(p, static_cast<u16>(first), static_cast<u16>(last - 1));
    p.overflow_late = p.overflow;
    ppu_sprite_eval_dot(p, static_cast<u16>(last), true);

    // With nothing pending, the enables, scroll, palette RAM, greyscale and
    // emphasis stay as they are through the run.
    if (p.show_spr && !M.rt.ppu_sprite_line_valid) build_sprite_line(p);
    const u8* const sprites = p.show_spr ? M.rt.ppu_sprite_line : kNoSprites;
    const u32 bg_mask = p.show_bg ? 0x0F : 0x00;
    const int s = 15 - p.fine_x;
    const u8* const palette = p.palette;
    u8* const bg_map = &M.bg_map[p.scanline * kScreenWidth];
    u8 chosen[kScreenWidth];  // colours chosen in this run, by x
    u32 hit_dot = 0;          // sprite-0 hit found at this dot
    u8 bg_colour[16];         // the colour of each background value without sprites
    for (u32 b = 0; b < 16; ++b) bg_colour[b] = palette[kPixelMux.index[b]];

    // Tile by tile: a tile's pixels all come from the shift registers as
    // they stand after its first dot, while its fetches fill the latches for
    // a later tile.
    BackgroundRun bg(p);
    for (u32 dot = first; dot <= last;) {
        const u32 phase = dot & 7;
        const u32 end = std::min(last, dot + ((8 - phase) & 7));
        bg.shift(1);
        if (phase == 1) bg.reload();
        const u32 nibbles = bg.nibbles(s);
        if (phase == 1 && end == dot + 7)
            bg.fetch_tile();
        else
            for (u32 d = dot; d <= end; ++d) bg.fetch(d & 7);
        if (end == 256) bg.increment_y();
        u64 tile_sprites = 1;
        if (phase == 1 && end == dot + 7 && dot > 8) std::memcpy(&tile_sprites, sprites + dot - 1, 8);
        if (tile_sprites == 0) {
            // A whole tile right of the left edge without sprite pixels.
#pragma GCC unroll 8
            for (u32 j = 0; j < 8; ++j) {
                const u32 b = (nibbles >> (4 * j)) & bg_mask;
                chosen[dot - 1 + j] = bg_colour[b];
                bg_map[dot - 1 + j] = kOpaque[b];
            }
        } else {
            for (u32 d = dot; d <= end; ++d) {
                const u32 x = d - 1;
                u32 b = (nibbles >> (4 * (d - dot))) & bg_mask;
                u8 spr = sprites[x];
                if (x < 8) [[unlikely]] {
                    if (!p.show_bg8) b = 0;
                    if (!p.show_spr8) spr = 0;
                }
                // Never at x = 255 (sprite_hit_tests 06.right_edge).
                if ((spr & kSpriteZero) && (b & 3) && p.can_s0hit && !hit_dot && x <= 254) [[unlikely]]
                    hit_dot = d;
                chosen[x] = palette[kPixelMux.index[(spr & 0x1F) * 16 + b]];
                bg_map[x] = kOpaque[b];
            }
        }
        bg.shift(static_cast<int>(end - dot));
        dot = end + 1;
    }
    bg.store(p);

    // The palette delay line: the pixel chosen at dot x + 1 reaches the
    // picture at dot x + 4, with the greyscale and emphasis of that moment.
    const u8 grey = p.greyscale ? 0x30 : 0x3F;
    u8 emphasis = p.emphasis & 7;
    if (ppu_is_pal()) emphasis = static_cast<u8>((emphasis & 4) | ((emphasis & 1) << 1) | ((emphasis >> 1) & 1));
    const u16 emphasis_bits = static_cast<u16>(emphasis << 6);
    u16* const pixels = &M.pixels[p.scanline * kScreenWidth];
    u8* const ring = p.color;
    const u32 from_ring_end = std::min(last, first + 2);  // pixels chosen before the run
    for (u32 d = first; d <= from_ring_end; ++d)
        pixels[d - 4] = static_cast<u16>((ring[(d - 3) & 3] & grey) | emphasis_bits);
    if (last >= first + 3) {
        const u32 n = last - first - 2;  // x = first - 1 .. last - 4
        u16* out = pixels + first - 1;
        const u8* in = chosen + first - 1;
        u32 i = 0;
        for (; i + 8 <= n; i += 8, out += 8, in += 8)  // groups of 8, which the compiler vectorises
            for (u32 j = 0; j < 8; ++j) out[j] = static_cast<u16>((in[j] & grey) | emphasis_bits);
        for (; i < n; ++i) *out++ = static_cast<u16>((*in++ & grey) | emphasis_bits);
    }
    for (u32 d = std::max(first, last - 3); d <= last; ++d) ring[d & 3] = chosen[d - 1];

    // Sprite-0 hit: the flag enters its latches at the hit's dot; the half
    // dots move it on.
    if (hit_dot) {
        ppu_s0hit_half_dots(p, hit_dot - first);
        p.s0hit_pending1 = 1;
        p.can_s0hit = 0;
        ppu_s0hit_half_dots(p, last - hit_dot + 1);
    } else {
        ppu_s0hit_half_dots(p, count);
    }

    p.dot = static_cast<u16>(last);
    ppu_io_decay_dots(p, count);
}
