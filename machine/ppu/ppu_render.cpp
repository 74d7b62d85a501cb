// Background fetches, the scroll counters, the shift registers and the pixel
// pipeline of the lines the PPU renders (0..239 and the pre-render line).
//
// Each 8-dot group fetches a nametable byte, an attribute byte and the two
// pattern planes; the address goes out on an odd dot and the byte is read on
// the following even dot, so a board watching the bus sees every fetch where
// the 2C02 makes it. A pixel chosen at dot x + 1 passes through the palette
// delay line `color` and reaches the picture at dot x + 4, taking the
// greyscale and emphasis in force at that moment.
//
// The fast paths (the visible and horizontal-blank dots, and their bulk
// runs) are built from the same steps as the general line routine: the
// background dot, the dots 257..340, the pixel mux and the picture tone
// below exist once, so the paths cannot drift apart.
#include <algorithm>
#include <cstring>

#include "machine/palette.h"
#include "machine/ports.h"
#include "machine/ppu/ppu.h"
#include "machine/ppu/ppu_internal.h"

namespace {

Machine& M = g_machine;

// --- The background pipeline ------------------------------------------------
//
// Written once for both holders of its state: the Ppu record itself, and
// BackgroundRun, the same fields in locals for a bulk run (where the
// compiler may keep them in registers). A holder names its fields as the
// record does.

// The background fetch latches and shift registers, in locals for a bulk
// run of the visible fast path.
struct BackgroundRun {
    u16 bg_lo, bg_hi, attr_lo, attr_hi;
    u16 v, vbus;
    u8 fetch_data, attribute, attr_latch, lo_plane, hi_plane, load_attr;
    u8 bg_table;
    // Whether the board hears every address of the run (otherwise the last
    // one is told when the run ends).
    bool tell;
    // Where whole tiles read (see direct_fetches): the pattern slots and the
    // nametable pages as the board has them mapped for the whole run.
    bool direct;
    const u8* chr_slot[8];
    const u8* nt_page[4];
    // Nothing is pending on a fast path: no $2006 copy holds v, and
    // rendering has been on for dots.
    static constexpr u8 copy_v = 0;
    static constexpr u8 render_count = kRenderSettledDots;

    explicit BackgroundRun(const Ppu& p)
        : bg_lo(p.bg_lo), bg_hi(p.bg_hi), attr_lo(p.attr_lo), attr_hi(p.attr_hi), v(p.v), vbus(p.vbus),
          fetch_data(p.fetch_data), attribute(p.attribute), attr_latch(p.attr_latch), lo_plane(p.lo_plane),
          hi_plane(p.hi_plane), load_attr(p.load_attr), bg_table(p.bg_table), tell(cart_ppu_bus_every_fetch()),
          direct(false) {}

    // A board that hears no address before the run ends cannot switch a
    // bank inside it, so the slots can be looked up once; unless CHR RAM
    // smaller than its buffer repeats (cart_chr_index's modulo).
    // Only the background's pattern table is read.
    void direct_fetches(Ppu& p) {
        if (tell) return;
        for (u32 i = 4u * bg_table; i < 4u * bg_table + 4; ++i) {
            if (g_cart.chr_is_ram && g_cart.chr_size != 0 && g_cart.chr_off[i] + 0x400u > g_cart.chr_size) return;
            chr_slot[i] = g_cart_buffers.chr + g_cart.chr_off[i];
        }
        for (u32 q = 0; q < 4; ++q) nt_page[q] = p.nametable + (cart_nametable_page(q) << 10);
        direct = true;
    }

    void store(Ppu& p) const {
        p.bg_lo = bg_lo;
        p.bg_hi = bg_hi;
        p.attr_lo = attr_lo;
        p.attr_hi = attr_hi;
        p.v = v;
        p.vbus = vbus;
        p.fetch_data = fetch_data;
        p.attribute = attribute;
        p.attr_latch = attr_latch;
        p.lo_plane = lo_plane;
        p.hi_plane = hi_plane;
        p.load_attr = load_attr;
    }
};

// An address put on the PPU bus. Per dot, ppu_dot reports the bus to the
// board after the dot; a bulk run reports it as it changes (boards watching
// the bus react to A12 changes only, so the two are the same to them), or,
// for a board that only keeps A12's level, once at the end of the run.
[[gnu::always_inline]] inline void put_address(Ppu& p, u16 addr) { p.vbus = addr; }
[[gnu::always_inline]] inline void put_address(BackgroundRun& b, u16 addr) {
    b.vbus = addr;
    if (b.tell) cart_ppu_bus(addr);
}

// The shift registers' serial inputs: the low pattern plane takes in 0, the
// high plane 1, and each attribute register repeats the bit latched at the
// last reload. They shift on dots 2-257 and 322-337 while rendering is on.
// Normally a reload overwrites those bits before they reach the pixel; when
// rendering is off over one they show as colour 2 (checked on consoles: two
// stores six cycles apart switching rendering off and on once per line over
// empty tiles set sprite-0 hit; bg_serial_toggle, bg_serial_inputs).
template <class B>
[[gnu::always_inline]] inline void shift_background(B& b) {
    b.bg_lo = static_cast<u16>(b.bg_lo << 1);
    b.bg_hi = static_cast<u16>(b.bg_hi << 1 | 1);
    b.attr_lo = static_cast<u16>(b.attr_lo << 1 | (b.load_attr & 1));
    b.attr_hi = static_cast<u16>(b.attr_hi << 1 | (b.load_attr >> 1));
}

template <class B>
[[gnu::always_inline]] inline void reload_background(B& b) {
    b.bg_lo = static_cast<u16>((b.bg_lo & 0xFF00) | b.lo_plane);
    b.bg_hi = static_cast<u16>((b.bg_hi & 0xFF00) | b.hi_plane);
    b.load_attr = b.attr_latch & 3;
    b.attr_lo = static_cast<u16>((b.attr_lo & 0xFF00) | ((b.load_attr & 1) ? 0xFF : 0x00));
    b.attr_hi = static_cast<u16>((b.attr_hi & 0xFF00) | ((b.load_attr & 2) ? 0xFF : 0x00));
}

// A reload needs rendering on the dot before as well: the dot on which
// rendering comes back shifts but does not reload (inferred from the
// hardware-verified results, not measured dot by dot).
template <class B>
[[gnu::always_inline]] inline bool reload_allowed(const B& b) {
    return b.render_count != 0;
}

template <class B>
inline u16 nametable_address(const B& b) {
    return static_cast<u16>(0x2000 | (b.v & 0x0FFF));
}

// The attribute byte of the tile v points at.
template <class B>
inline u16 attribute_address(const B& b) {
    return static_cast<u16>(0x23C0 | (b.v & 0x0C00) | ((b.v >> 4) & 0x38) | ((b.v >> 2) & 0x07));
}

template <class B>
inline u16 pattern_address(const B& b, u16 plane) {
    return static_cast<u16>((b.bg_table << 12) | (b.fetch_data << 4) | plane | ((b.v >> 12) & 7));
}

// One step of the background fetch cycle; phase = dot mod 8.
template <class B>
[[gnu::always_inline]] inline void fetch_background(B& b, u32 phase) {
    switch (phase) {
        case 1:
            put_address(b, nametable_address(b));
            break;
        case 2:
            b.fetch_data = ppu_bus_read(b.vbus);
            break;
        case 3:
            put_address(b, attribute_address(b));
            break;
        case 4:
            b.attribute = ppu_bus_read(b.vbus);
            // The attribute byte covers 4x4 tiles; coarse X bit 1 and
            // coarse Y bit 1 pick the quadrant.
            b.attr_latch = (b.attribute >> (((b.v >> 4) & 4) | (b.v & 2))) & 3;
            break;
        case 5:
            put_address(b, pattern_address(b, 0));
            break;
        case 6:
            b.lo_plane = ppu_bus_read(b.vbus);
            break;
        case 7:
            put_address(b, pattern_address(b, 8));
            break;
        default:
            b.hi_plane = ppu_bus_read(b.vbus);
            if (!b.copy_v) b.v = ppu_coarse_x_incremented(b.v);
            break;
    }
}

// The background work of dot 1..256 of a rendering line: the shift, the
// reload at each tile's first dot (from the second tile on), the fetch step
// and, at dot 256, the vertical scroll step.
template <class B>
[[gnu::always_inline]] inline void background_dot(B& b, u32 dot) {
    if (dot >= 2) shift_background(b);
    if ((dot & 7) == 1 && dot >= 9 && reload_allowed(b)) reload_background(b);
    fetch_background(b, dot & 7);
    if (dot == 256 && !b.copy_v) b.v = ppu_y_incremented(b.v);
}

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

// The background value (colour bits 0-1, palette bits 2-3) the shift
// registers give the current pixel; s = 15 - fine X.
template <class B>
[[gnu::always_inline]] inline u32 background_value(const B& b, int s) {
    return ((b.bg_lo >> s) & 1) | ((b.bg_hi >> s) & 1) << 1 | ((b.attr_lo >> s) & 1) << 2 |
           ((b.attr_hi >> s) & 1) << 3;
}
// The same for this pixel and the following seven, one nibble each, first
// in bits 0-3: nibble j is background_value(b, s - j).
template <class B>
[[gnu::always_inline]] inline u32 background_values(const B& b, int s) {
    const int r = s - 7;
    return kNibbleSpread.of[(b.bg_lo >> r) & 0xFF] | kNibbleSpread.of[(b.bg_hi >> r) & 0xFF] << 1 |
           kNibbleSpread.of[(b.attr_lo >> r) & 0xFF] << 2 | kNibbleSpread.of[(b.attr_hi >> r) & 0xFF] << 3;
}

// Dots 8k+1 .. 8k+8 of a visible line (k >= 1) on the visible path, as
// eight background_dot calls would leave them; `values` receives what
// background_values gives after the first of them (the tile's eight pixels)
// and `opaque` their pattern bits, first pixel in bit 7. Within a tile the
// fetches only fill latches the next reload takes, and the shifts move the
// registers by one place per dot whatever the fetches do, so the seven shifts
// after the reload are one shift by seven with the serial inputs filled in.
[[gnu::always_inline]] inline void background_tile(BackgroundRun& b, u32 dot, int s, u32& values, u32& opaque) {
    shift_background(b);
    reload_background(b);
    values = background_values(b, s);
    opaque = ((b.bg_lo | b.bg_hi) >> (s - 7)) & 0xFF;
    b.bg_lo = static_cast<u16>(b.bg_lo << 7);
    b.bg_hi = static_cast<u16>(b.bg_hi << 7 | 0x7F);
    b.attr_lo = static_cast<u16>(b.attr_lo << 7 | ((b.load_attr & 1) ? 0x7F : 0));
    b.attr_hi = static_cast<u16>(b.attr_hi << 7 | ((b.load_attr & 2) ? 0x7F : 0));
    // The four fetches, each address told to the board before its read.
    if (b.direct) {
        const u16 nt = nametable_address(b);
        b.fetch_data = b.nt_page[(nt >> 10) & 3][nt & 0x3FF];
        const u16 at = attribute_address(b);
        b.attribute = b.nt_page[(at >> 10) & 3][at & 0x3FF];
        const u16 lo = pattern_address(b, 0);
        b.lo_plane = b.chr_slot[lo >> 10][lo & 0x3FF];
        const u16 hi = static_cast<u16>(lo | 8);
        b.hi_plane = b.chr_slot[hi >> 10][hi & 0x3FF];
        b.vbus = hi;
    } else {
        put_address(b, nametable_address(b));
        b.fetch_data = *ppu_nametable_byte(b.vbus);
        put_address(b, attribute_address(b));
        b.attribute = *ppu_nametable_byte(b.vbus);
        put_address(b, pattern_address(b, 0));
        b.lo_plane = cart_ppu_read(b.vbus);
        put_address(b, pattern_address(b, 8));
        b.hi_plane = cart_ppu_read(b.vbus);
    }
    b.attr_latch = (b.attribute >> (((b.v >> 4) & 4) | (b.v & 2))) & 3;
    b.v = ppu_coarse_x_incremented(b.v);
    if (dot + 7 == 256) b.v = ppu_y_incremented(b.v);
}

// --- Sprite output units -----------------------------------------------------
//
// Eight units, each an X down-counter, two pattern shift registers and an
// attribute latch. The sprite fetches load them, and the last of them (dot
// 320, with rendering on) arms all eight: the units keep what the fetches put
// in them, so rendering switched off after dot 320, over the next line's
// first tile fetches, leaves that line's sprites in place (bg_serial_toggle;
// on the consoles the fetches themselves load the counters and shifters).
// On a visible dot an armed unit counts down whether or not
// rendering is on, and at 0 it becomes active; an active unit shows bit 7 of
// its shifters and shifts once per dot, but only while rendering is on. So a
// sprite held up by a forced blank appears where rendering resumes.
//
// The eight counters and shifters are handled as byte lanes of a u64.
constexpr u8 kSpriteBehind = 0x10;
constexpr u8 kSpriteZero = 0x20;
constexpr u64 kLaneLow = 0x0101010101010101ull;
constexpr u64 kLaneHigh = 0x8080808080808080ull;

struct LaneMasks {
    u64 of[256];
};
constexpr LaneMasks make_lane_masks() {
    LaneMasks t{};
    for (u32 b = 0; b < 256; ++b)
        for (u32 i = 0; i < 8; ++i)
            if ((b >> i) & 1) t.of[b] |= u64{0xFF} << (8 * i);
    return t;
}
constexpr LaneMasks kLaneMasks = make_lane_masks();

[[gnu::always_inline]] inline u64 load_lanes(const u8* bytes) {
    u64 v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store_lanes(u8* bytes, u64 v) { std::memcpy(bytes, &v, sizeof v); }

// The pixel tag of unit i: palette, priority, sprite 0.
[[gnu::always_inline]] inline u8 sprite_tag(const Ppu& p, u32 i) {
    const u8 attr = p.spr_attr[i];
    return static_cast<u8>(((attr & 3) << 2) | ((attr & 0x20) ? kSpriteBehind : 0) |
                           ((i == 0 && p.cur_has_s0) ? kSpriteZero : 0));
}

// One visible dot of the eight units: the sprite byte of this pixel (colour
// bits 0-1 of the first opaque active unit, with its tag), counting and, with
// rendering on, shifting.
// Dot 320 arms the units. A unit with no pattern bits shows nothing, and its
// next pattern comes with a new X, so when it reaches 0 cannot be seen: it
// starts out active at once (every unit is active by the end of the visible
// dots anyway), which leaves the visible dots only the real sprites to count.
[[gnu::always_inline]] inline void arm_sprite_units(Ppu& p) {
    const u64 bits = load_lanes(p.spr_lo) | load_lanes(p.spr_hi);
    const u64 any = (((bits & ~kLaneHigh) + ~kLaneHigh) | bits) & kLaneHigh;  // 0x80 in non-zero lanes
    const u8 nonempty = static_cast<u8>(((any >> 7) * 0x0102040810204080ull) >> 56);
    store_lanes(p.spr_x, load_lanes(p.spr_x) & kLaneMasks.of[nonempty]);
    p.spr_armed = 0xFF;
    p.spr_active = static_cast<u8>(~nonempty);
}

[[gnu::always_inline]] inline u32 sprite_units_dot(Ppu& p, bool rendering) {
    // Counting without shifting leaves the units where no rendering run
    // would: the bulk run's sprite pixels go stale.
    if (!rendering) M.rt.ppu_sprite_line_valid = false;
    const u8 counting = static_cast<u8>(p.spr_armed & ~p.spr_active);
    if (counting) {
        u64 x = load_lanes(p.spr_x);
        const u64 zero = ~(((x & ~kLaneHigh) + ~kLaneHigh) | x) & kLaneHigh;  // lanes at 0
        const u64 counting_lanes = kLaneMasks.of[counting];
        x -= counting_lanes & ~((zero >> 7) * 0xFF) & kLaneLow;
        store_lanes(p.spr_x, x);
        const u64 starting = counting_lanes & zero;
        if (starting) [[unlikely]] {
            for (u32 i = 0; i < 8; ++i)
                if ((starting >> (8 * i + 7)) & 1) p.spr_active |= static_cast<u8>(1u << i);
        }
    }
    u64 lo = load_lanes(p.spr_lo), hi = load_lanes(p.spr_hi);
    // Most dots have no pattern bits left in any unit: nothing to show or
    // shift.
    if (!(lo | hi) || !p.spr_active) return 0;
    const u64 active = kLaneMasks.of[p.spr_active];
    const u64 shown = (lo | hi) & active & kLaneHigh;
    u32 spr = 0;
    if (shown) {
        const u32 i = static_cast<u32>(__builtin_ctzll(shown)) >> 3;
        spr = ((hi >> (8 * i + 7)) & 1) << 1 | ((lo >> (8 * i + 7)) & 1) | sprite_tag(p, i);
    }
    if (rendering && ((lo | hi) & active)) {
        lo = (lo & ~active) | ((lo & active) << 1 & ~kLaneLow);
        hi = (hi & ~active) | ((hi & active) << 1 & ~kLaneLow);
        store_lanes(p.spr_lo, lo);
        store_lanes(p.spr_hi, hi);
    }
    return spr;
}

// The same over `n` visible dots with rendering on throughout.
void sprite_units_run(Ppu& p, u32 n) {
    // Empty units start out active when armed: with no pattern bits left
    // and no unit counting, there is nothing to move.
    if (!(load_lanes(p.spr_lo) | load_lanes(p.spr_hi)) && !(p.spr_armed & ~p.spr_active)) return;
    for (u32 i = 0; i < 8; ++i) {
        const u8 bit = static_cast<u8>(1u << i);
        u32 shifts = 0;
        if (p.spr_active & bit) {
            shifts = n;
        } else if (p.spr_armed & bit) {
            const u32 c = p.spr_x[i];
            if (c >= n) {
                p.spr_x[i] = static_cast<u8>(c - n);
                continue;
            }
            p.spr_x[i] = 0;
            p.spr_active |= bit;
            shifts = n - c;
        }
        if (shifts >= 8) {
            p.spr_lo[i] = p.spr_hi[i] = 0;
        } else {
            p.spr_lo[i] = static_cast<u8>(p.spr_lo[i] << shifts);
            p.spr_hi[i] = static_cast<u8>(p.spr_hi[i] << shifts);
        }
    }
}

// `n` visible dots of the units with rendering off: armed units count
// down and start, nothing shifts (sprite_units_dot with rendering off).
void sprite_units_count(Ppu& p, u32 n) {
    M.rt.ppu_sprite_line_valid = false;
    const u8 counting = static_cast<u8>(p.spr_armed & ~p.spr_active);
    if (!counting) return;
    for (u32 i = 0; i < 8; ++i) {
        const u8 bit = static_cast<u8>(1u << i);
        if (!(counting & bit)) continue;
        const u32 c = p.spr_x[i];
        if (c >= n) {
            p.spr_x[i] = static_cast<u8>(c - n);
        } else {
            // At 0 the next dot starts the unit.
            p.spr_x[i] = 0;
            p.spr_active |= bit;
        }
    }
}

constexpr u8 kNoSprites[kScreenWidth] = {};

// The sprite bytes of the pixels from x = p.dot on, as the units will give
// them with rendering on for the rest of the line. Built once per line: while
// the units only count and shift with rendering on, the bytes from a later
// dot on are the same.
void build_sprite_line(const Ppu& p) {
    if (M.rt.ppu_sprite_line_valid) return;
    M.rt.ppu_sprite_line_valid = true;
    u8* line = M.rt.ppu_sprite_line;
    std::memset(line, 0, kScreenWidth);
    const u32 x0 = p.dot;
    // Unit 0 last: the lowest-numbered opaque sprite wins.
    for (int i = 7; i >= 0; --i) {
        const u8 bit = static_cast<u8>(1u << i);
        const u8 lo = p.spr_lo[i], hi = p.spr_hi[i];
        if (!(lo | hi) || !((p.spr_active | p.spr_armed) & bit)) continue;
        const u32 start = (p.spr_active & bit) ? x0 : x0 + p.spr_x[i];
        const u8 tag = sprite_tag(p, static_cast<u32>(i));
        for (u32 b = 0; b < 8; ++b) {
            const u32 x = start + b;
            if (x >= kScreenWidth) break;
            const u8 pix = static_cast<u8>(((hi >> (7 - b)) & 1) << 1 | ((lo >> (7 - b)) & 1));
            if (pix) line[x] = static_cast<u8>(pix | tag);
        }
    }
}

// --- The pixel mux ------------------------------------------------------------

// What a visible pixel shows: index (sprite byte bits 0-4) * 16 + background
// value -> palette RAM index. The first opaque sprite wins unless it lies
// behind an opaque background.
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

// The background map entry of a background value: opaque colour or not.
constexpr u8 kOpaque[16] = {0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1};

// Eight pixels' opaque bits (first pixel in bit 7) as eight background map
// entries, first pixel in the lowest byte.
struct ByteSpread {
    u64 of[256];
};
constexpr ByteSpread make_byte_spread() {
    ByteSpread t{};
    for (u32 b = 0; b < 256; ++b)
        for (u32 j = 0; j < 8; ++j) t.of[b] |= u64{(b >> (7 - j)) & 1} << (8 * j);
    return t;
}
constexpr ByteSpread kByteSpread = make_byte_spread();

// The colour of each background value without sprites, and of two of them
// (first pixel in the low nibble of the index and the low byte of the
// entry). Made from the background half of palette RAM and kept while it
// stays the same: a process-wide cache keyed by its own contents, so no
// machine state goes stale in it.
struct BackgroundColours {
    u8 key[16];
    u8 of[16];
    u16 pair[256];
};
const BackgroundColours& background_colours(const Ppu& p) {
    static BackgroundColours cache = [] {
        BackgroundColours c{};
        c.key[0] = 0xFF;  // no palette entry is $FF: the first call builds the tables
        return c;
    }();
    if (std::memcmp(cache.key, p.palette, sizeof cache.key) != 0) {
        std::memcpy(cache.key, p.palette, sizeof cache.key);
        for (u32 b = 0; b < 16; ++b) cache.of[b] = p.palette[kPixelMux.index[b]];
        for (u32 i = 0; i < 256; ++i) cache.pair[i] = static_cast<u16>(cache.of[i & 15] | cache.of[i >> 4] << 8);
    }
    return cache;
}

// The left eight pixels hide the background and the sprites unless $2001
// shows them there.
[[gnu::always_inline]] inline void clip_left_edge(const Ppu& p, u32 x, u32& bg, u32& spr) {
    if (x < 8) [[unlikely]] {
        if (!p.show_bg8) bg = 0;
        if (!p.show_spr8) spr = 0;
    }
}

// Sprite 0 meets an opaque background pixel. Never at x = 255
// (sprite_hit_tests 06.right_edge).
[[gnu::always_inline]] inline bool sprite_zero_hits(u32 bg, u32 spr, u32 x) {
    return (spr & kSpriteZero) && (bg & 3) && x <= 254;
}

// The colour of a pixel from its background value and sprite byte, as the
// enables and the clipping left them.
[[gnu::always_inline]] inline u8 pixel_colour(const Ppu& p, u32 bg, u32 spr) {
    return p.palette[kPixelMux.index[(spr & 0x1F) * 16 + bg]];
}

// --- The picture tone ---------------------------------------------------------

// Greyscale and emphasis as $2001 applies them to a colour leaving the delay
// line.
struct Tone {
    u8 grey;        // colour mask: greyscale keeps the column 0 entries
    u16 emphasis;   // emphasis bits 6-8 of the picture entry
    [[gnu::always_inline]] u16 entry(u8 colour) const { return static_cast<u16>((colour & grey) | emphasis); }
    // entry() of eight colours at once, written as vector operations: the
    // compiler's own vectorising of the loop comes and goes with inlining.
    [[gnu::always_inline]] void entries8(const u8* colours, u16* out) const {
        using Colours = u8 __attribute__((vector_size(8)));
        using Entries = u16 __attribute__((vector_size(16)));
        Colours c;
        std::memcpy(&c, colours, sizeof c);
        const Entries e = (__builtin_convertvector(c, Entries) & grey) | emphasis;
        std::memcpy(out, &e, sizeof e);
    }
};
[[gnu::always_inline]] inline Tone tone_of(const Ppu& p) {
    u8 emphasis = p.emphasis & 7;
    if (ppu_is_pal()) {
        // The 2C07 has red and green emphasis the other way round.
        emphasis = static_cast<u8>((emphasis & 4) | ((emphasis & 1) << 1) | ((emphasis >> 1) & 1));
    }
    return Tone{static_cast<u8>(p.greyscale ? 0x30 : 0x3F), static_cast<u16>(emphasis << 6)};
}

// --- Pixels --------------------------------------------------------------------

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
    u32 bg = 0;
    if (p.palc_disabled | p.palc_v_left) [[unlikely]] {
        p.palc_disabled = 0;
        p.palc_v_left = 0;
        if ((M.bus.align & 3) == 2) corrupt_palette(p);
    }
    if (!(p.eval_bg | p.eval_spr)) {
        // Rendering off: the backdrop, or the palette entry v points at
        // when v is inside the palette (full_palette shows every colour so).
        // The sprite counters still count.
        sprite_units_dot(p, false);
        const u16 v = p.v & 0x3FFF;
        colour = p.palette[v >= 0x3F00 ? ppu_palette_slot(v) : 0];
    } else {
        if (p.show_bg) bg = background_value(p, 15 - p.fine_x);
        u32 spr = sprite_units_dot(p, true);
        if (!p.show_spr) spr = 0;
        clip_left_edge(p, x, bg, spr);
        if (sprite_zero_hits(bg, spr, x) && p.can_s0hit) {
            p.s0hit_pending1 = 1;
            p.can_s0hit = 0;
        }
        colour = pixel_colour(p, bg, spr);
    }
    p.color[(x + 1) & 3] = colour;
    M.bg_map[p.scanline * kScreenWidth + x] = kOpaque[bg];
}

// Writes pixel x of a visible line from the delay line (dot x + 4).
[[gnu::always_inline]] inline void output_pixel(Ppu& p, u16 x) {
    const u16 pixel = tone_of(p).entry(p.color[(x + 1) & 3]);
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

// --- The line routine ---------------------------------------------------------

// Dots 321..340 of a rendering line: the next line's first two tiles, then
// two nametable fetches that the pipeline never uses.
[[gnu::always_inline]] inline void prefetch_dot(Ppu& p, u16 dot) {
    if (dot <= 336) {
        // The fetch cycle of dots 1..16, one line early.
        background_dot(p, dot - 320u);
        return;
    }
    if (dot == 337) {
        shift_background(p);
        if (reload_allowed(p)) reload_background(p);
    }
    // The nametable address, then its read, twice.
    fetch_background(p, (dot & 1) ? 1 : 2);
}

// Dot 257: the line's last shift and reload, and the horizontal scroll bits
// come back from t for the next line. The unused nametable fetch of this dot
// latches its address from v before the copy.
[[gnu::always_inline]] inline void end_line_background(Ppu& p) {
    shift_background(p);
    if (reload_allowed(p)) reload_background(p);
    p.vbus = nametable_address(p);
    if (!p.copy_v) p.v = static_cast<u16>((p.v & ~0x041F) | (p.t & 0x041F));
}

// The fetch and scroll work of dots 257..340 of a rendering line: sprite
// pattern fetches with the scroll copies, then the prefetch.
[[gnu::always_inline]] inline void hblank_fetch_dot(Ppu& p, u16 dot, bool visible) {
    if (dot > 320) {
        // Until the next line's clear, $2004 shows secondary OAM byte 0.
        p.oam_latch = p.oam2[0];
        prefetch_dot(p, dot);
        return;
    }
    if (dot == 257) end_line_background(p);
    if (!visible && dot >= 280 && dot <= 304 && !p.copy_v)
        p.v = static_cast<u16>((p.v & ~0x7BE0) | (p.t & 0x7BE0));
    if (dot == 320) [[unlikely]] {
        ppu_sprite_fetch_dot(p, dot);
        arm_sprite_units(p);
        return;
    }
    ppu_sprite_fetch_dot(p, dot);
}

// Dot 1..256 of a visible line; `rendering` is eval_bg | eval_spr.
[[gnu::always_inline]] inline void visible_dot(Ppu& p, u16 dot, bool rendering) {
    if (rendering) {
        background_dot(p, dot);
        ppu_sprite_eval_dot(p, dot, true);
    }
    if (dot >= 4) output_pixel(p, dot - 4);
    choose_pixel(p, dot - 1);
}

// Dot 257..340 of a visible line: the line's last three pixels leave the
// delay line meanwhile.
[[gnu::always_inline]] inline void visible_hblank_dot(Ppu& p, u16 dot, bool rendering) {
    if (rendering) hblank_fetch_dot(p, dot, true);
    if (dot <= 259) output_pixel(p, dot - 4);
}

}  // namespace

void ppu_render_line_dot(Ppu& p) {
    const u16 dot = p.dot;
    if (dot == 0) return;
    const bool rendering = p.eval_bg | p.eval_spr;
    if (p.scanline >= kPpuPostRenderLine) {
        // The pre-render line fetches, but neither clears nor evaluates
        // secondary OAM, and shows nothing.
        if (!rendering) return;
        if (dot <= 256) {
            background_dot(p, dot);
            if (dot == 66) ppu_prerender_sprite_zero(p);
        } else
            hblank_fetch_dot(p, dot, false);
        return;
    }
    if (dot == 1) {
        write_line_record(p);
        // The fast paths start later in the line: a bulk run's sprite pixels
        // are made again for each line.
        M.rt.ppu_sprite_line_valid = false;
    }
    if (dot <= 256)
        visible_dot(p, dot, rendering);
    else
        visible_hblank_dot(p, dot, rendering);
}

// The fast paths: the general routine's dots where rendering is on and
// nothing is pending, without asking.
void ppu_visible_fast_dot(Ppu& p, u16 dot) {
    // Its dots (8..252) let the compiler drop the line routine's edge cases.
    if (dot < 8 || dot > 252) __builtin_unreachable();
    p.overflow_late = p.overflow;
    visible_dot(p, dot, true);
}

void ppu_line_start_fast_dot(Ppu& p, u16 dot) {
    if (dot < 1 || dot > 7) __builtin_unreachable();
    p.overflow_late = p.overflow;
    if (dot == 1) {
        write_line_record(p);
        M.rt.ppu_sprite_line_valid = false;
    }
    visible_dot(p, dot, true);
}

void ppu_prerender_fast_dot(Ppu& p, u16 dot) {
    if (dot < 2 || dot > 338) __builtin_unreachable();
    p.overflow_late = p.overflow;
    if (!(p.eval_bg | p.eval_spr)) return;
    if (dot <= 256) {
        background_dot(p, dot);
        if (dot == 66) ppu_prerender_sprite_zero(p);
    } else {
        hblank_fetch_dot(p, dot, false);
    }
}

void ppu_blank_fast_dot(Ppu& p, u16 dot) {
    if (dot < 1 || dot > kPpuLastDot) __builtin_unreachable();
    p.overflow_late = p.overflow;
    if (dot == 1) write_line_record(p);
    if (dot <= 256)
        visible_dot(p, dot, false);
    else
        visible_hblank_dot(p, dot, false);
}

void ppu_blank_fast_run(Ppu& p, u32 count) {
    const u32 first = p.dot + 1u;
    const u32 last = p.dot + count;
    if (first < 1 || last > kPpuLastDot) __builtin_unreachable();
    if (first == 1) write_line_record(p);
    // Dots 1..256 choose a pixel each: with rendering off, and v, palette
    // RAM and the enables standing still, always the same colour.
    const u32 choose_first = first;
    const u32 choose_last = std::min<u32>(last, 256);
    const u16 v = p.v & 0x3FFF;
    const u8 colour = p.palette[v >= 0x3F00 ? ppu_palette_slot(v) : 0];
    if (choose_first <= choose_last) {
        sprite_units_count(p, choose_last - choose_first + 1);
        std::memset(&M.bg_map[p.scanline * kScreenWidth + choose_first - 1], 0, choose_last - choose_first + 1);
    }
    // Dots 4..259 put out pixel dot - 4, chosen three dots before: the
    // first three from the delay line, the rest this run's colour.
    const Tone tone = tone_of(p);
    u16* const pixels = &M.pixels[p.scanline * kScreenWidth];
    const u32 out_first = std::max<u32>(first, 4);
    const u32 out_last = std::min<u32>(last, 259);
    u32 d = out_first;
    for (; d <= out_last && d < first + 3; ++d) pixels[d - 4] = tone.entry(p.color[(d - 3) & 3]);
    if (d <= out_last) std::fill(pixels + d - 4, pixels + out_last - 3, tone.entry(colour));
    // The delay line keeps the last four colours chosen.
    for (u32 c = std::max(choose_first, choose_last > 3 ? choose_last - 3 : 0u); c <= choose_last; ++c)
        p.color[c & 3] = colour;

    p.overflow_late = p.overflow;
    ppu_s0hit_half_dots(p, count);
    ppu_io_decay_dots(p, count);
    cart_ppu_bus(p.vbus);
    p.dot = static_cast<u16>(last);
}

void ppu_hblank_fast_dot(Ppu& p, u16 dot) {
    if (dot < 253 || dot > 340) __builtin_unreachable();
    p.overflow_late = p.overflow;
    if (dot <= 256)
        visible_dot(p, dot, true);
    else
        visible_hblank_dot(p, dot, true);
}

void ppu_hblank_fast_run(Ppu& p, u32 count) {
    u32 dot = p.dot + 1u;
    const u32 last = p.dot + count;
    if (dot <= 320) {
        // visible_hblank_dot's three parts, each over the stretch: after
        // dot 257 the sprite fetches and the delay line share nothing.
        const u32 end = std::min<u32>(last, 320);
        if (dot == 257) end_line_background(p);
        for (u32 d = dot; d <= std::min<u32>(end, 259); ++d) output_pixel(p, static_cast<u16>(d - 4));
        ppu_sprite_fetch_run(p, static_cast<u16>(dot), static_cast<u16>(end));
        if (end == 320) arm_sprite_units(p);
        dot = end + 1;
    }
    if (dot <= last) {
        // Dots 321..340 (prefetch_dot and the rest of hblank_fetch_dot):
        // secondary OAM stands still, so $2004's latch is the same on each
        // dot.
        p.oam_latch = p.oam2[0];
        BackgroundRun b(p);
        for (; dot <= last && dot <= 336; ++dot) background_dot(b, dot - 320);
        for (; dot <= last; ++dot) {
            if (dot == 337) {
                shift_background(b);
                reload_background(b);
            }
            fetch_background(b, (dot & 1) ? 1 : 2);
        }
        b.store(p);
        if (!b.tell) cart_ppu_bus(p.vbus);
    }
    p.dot = static_cast<u16>(last);
    // Evaluation ended at dot 256 and no pixel is chosen after it: the
    // overflow flag and the sprite-0 latches only settle.
    p.overflow_late = p.overflow;
    ppu_s0hit_half_dots(p, count);
    ppu_io_decay_dots(p, count);
}

void ppu_visible_fast_run(Ppu& p, u32 count) {
    const u32 first = p.dot + 1u;
    const u32 last = p.dot + count;
    if (first < 1 || last > 256) __builtin_unreachable();
    if (first == 1) {
        write_line_record(p);
        M.rt.ppu_sprite_line_valid = false;
    }

    // Sprite evaluation prepares the next line and shares nothing with this
    // line's background and pixels, so it runs on its own. $2002's overflow
    // copy is taken at the start of each dot, before its evaluation step.
    ppu_sprite_eval_run(p, static_cast<u16>(first), static_cast<u16>(last - 1));
    p.overflow_late = p.overflow;
    ppu_sprite_eval_dot(p, static_cast<u16>(last), true);

    // With nothing pending, the enables, scroll, palette RAM, greyscale and
    // emphasis stay as they are through the run.
    build_sprite_line(p);
    const u8* const sprites = p.show_spr ? M.rt.ppu_sprite_line : kNoSprites;
    sprite_units_run(p, count);
    const int s = 15 - p.fine_x;
    u8* const bg_map = &M.bg_map[p.scanline * kScreenWidth];
    u8 chosen[kScreenWidth];  // colours chosen in this run, by x
    u32 hit_dot = 0;          // sprite-0 hit found at this dot
    const bool can_hit = p.can_s0hit;
    const u32 bg_mask = p.show_bg ? 0x0F : 0x00;
    const u32 opaque_mask = p.show_bg ? 0xFF : 0x00;
    const BackgroundColours& colours = background_colours(p);
    const u32 nibble_mask = p.show_bg ? ~0u : 0u;

    // Tile by tile: a tile's pixels all come from the shift registers as
    // they stand after its first dot, while its fetches fill the latches for
    // a later tile.
    BackgroundRun bg(p);
    bg.direct_fetches(p);
    for (u32 dot = first; dot <= last;) {
        const u32 end = std::min(last, dot + ((8 - (dot & 7)) & 7));
        // From dot 9 on a tile's first dot shifts and reloads.
        const bool whole_tile = (dot & 7) == 1 && dot >= 9 && end == dot + 7;
        u32 nibbles;
        u32 opaque = 0;
        if (whole_tile) {
            background_tile(bg, dot, s, nibbles, opaque);
        } else {
            background_dot(bg, dot);
            nibbles = background_values(bg, s);
            for (u32 d = dot + 1; d <= end; ++d) background_dot(bg, d);
        }
        // A whole tile lies right of the left edge.
        u64 tile_sprites = 1;
        if (whole_tile) std::memcpy(&tile_sprites, sprites + dot - 1, 8);
        if (tile_sprites == 0) {
            // A whole tile without sprite pixels: its colours two at a time.
            const u32 n = nibbles & nibble_mask;
            const u64 eight = colours.pair[n & 0xFF] | u64{colours.pair[(n >> 8) & 0xFF]} << 16 |
                              u64{colours.pair[(n >> 16) & 0xFF]} << 32 | u64{colours.pair[n >> 24]} << 48;
            std::memcpy(chosen + dot - 1, &eight, sizeof eight);
            const u64 map = kByteSpread.of[opaque & opaque_mask];
            std::memcpy(bg_map + dot - 1, &map, sizeof map);
        } else {
            for (u32 d = dot; d <= end; ++d) {
                const u32 x = d - 1;
                u32 b = (nibbles >> (4 * (d - dot))) & bg_mask;
                u32 spr = sprites[x];
                clip_left_edge(p, x, b, spr);
                if (!spr) {
                    chosen[x] = colours.of[b];
                } else {
                    if (sprite_zero_hits(b, spr, x) && can_hit && !hit_dot) [[unlikely]]
                        hit_dot = d;
                    chosen[x] = pixel_colour(p, b, spr);
                }
                bg_map[x] = kOpaque[b];
            }
        }
        dot = end + 1;
    }
    bg.store(p);
    if (!bg.tell) cart_ppu_bus(p.vbus);

    // The palette delay line: the pixel chosen at dot x + 1 reaches the
    // picture at dot x + 4, with the greyscale and emphasis of that moment.
    const Tone tone = tone_of(p);
    u16* const pixels = &M.pixels[p.scanline * kScreenWidth];
    u8* const ring = p.color;
    const u32 from_ring_end = std::min(last, first + 2);  // pixels chosen before the run
    for (u32 d = std::max(first, 4u); d <= from_ring_end; ++d) pixels[d - 4] = tone.entry(ring[(d - 3) & 3]);
    if (last >= first + 3) {
        const u32 n = last - first - 2;  // x = first - 1 .. last - 4
        u16* out = pixels + first - 1;
        const u8* in = chosen + first - 1;
        u32 i = 0;
        for (; i + 8 <= n; i += 8, out += 8, in += 8) tone.entries8(in, out);
        for (; i < n; ++i) *out++ = tone.entry(*in++);
    }
    for (u32 d = last >= first + 3 ? last - 3 : first; d <= last; ++d) ring[d & 3] = chosen[d - 1];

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
