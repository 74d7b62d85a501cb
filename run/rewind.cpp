#include "run/rewind.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "cartridge/cartridge.h"
#include "run/state.h"

namespace {

// A packed state: its length and the length of its change list (4 bytes
// each), then the change list deflated. The change list walks the state in
// 32-byte blocks: a count of blocks equal in both states, a count of blocks
// that differ (LEB128 each), then each of those blocks; again until the end.
// Comparing blocks skips the unchanged bulk of a state at memory speed, so
// deflate sees only what changed: deflating the whole XOR, zero runs and all,
// cost several times more (bench/rewind_bench.cpp).
constexpr size_t kHeader = 8;
constexpr size_t kBlock = 32;
static_assert(kBlock == 32, "a changed block's mask has one bit per byte");

// One deflate and one inflate stream for every ring: their set-up allocates
// a few hundred KB, which would otherwise be paid on every capture. Raw
// deflate: the zlib wrapper's checksum buys nothing in memory. Huffman codes
// only, no matching: what is left after the block masks is mostly the XOR of
// scattered picture entries, which matching at level 1 packed about a quarter
// smaller (7.2 against 9.6 KB a state on a scrolling demo) for nearly twice
// the deflate time, the larger part of a capture there. Memory is the cheaper
// of the two: the deepest ring of such states stays under 3 MB
// (bench/rewind_bench.cpp). Higher levels and run-length matching cost more.
constexpr int kRawWindowBits = -15;

z_stream* deflater() {
    static z_stream stream{};
    static bool ready = false;
    if (!ready) {
        if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, kRawWindowBits, 8, Z_HUFFMAN_ONLY) != Z_OK) return nullptr;
        ready = true;
    } else if (deflateReset(&stream) != Z_OK) {
        return nullptr;
    }
    return &stream;
}

z_stream* inflater() {
    static z_stream stream{};
    static bool ready = false;
    if (!ready) {
        if (inflateInit2(&stream, kRawWindowBits) != Z_OK) return nullptr;
        ready = true;
    } else if (inflateReset(&stream) != Z_OK) {
        return nullptr;
    }
    return &stream;
}

void put_u32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
u32 get_u32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

void put_count(std::vector<u8>& out, size_t v) {
    do {
        const u8 low = static_cast<u8>(v & 0x7F);
        v >>= 7;
        out.push_back(v ? static_cast<u8>(low | 0x80) : low);
    } while (v);
}

bool get_count(const u8*& p, const u8* end, size_t* v) {
    size_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (p == end) return false;
        const u8 b = *p++;
        value |= static_cast<size_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *v = value;
            return true;
        }
    }
    return false;
}

int slots(const RewindRing& r) { return static_cast<int>(r.packed.size()); }

std::vector<u8>& older(RewindRing& r, int k) { return r.packed[static_cast<size_t>((r.first + k) % slots(r))]; }

void drop_oldest(RewindRing& r) {
    if (r.count == 0) return;
    std::vector<u8>& oldest = older(r, 0);
    r.packed_bytes -= oldest.size();
    std::vector<u8>().swap(oldest);
    r.first = (r.first + 1) % slots(r);
    --r.count;
}

// A changed block in the list: a 32-bit mask of its bytes that changed, then
// those bytes' XOR. Within a changed block most bytes are still equal (a
// picture's entries are 16-bit with a mostly constant high byte): leaving
// them out cut what deflate reads to under a third on a scrolling demo, and
// the packed state by a fifth.
static_assert(std::endian::native == std::endian::little, "a word's bytes are taken low byte first");

// One bit per byte of x, set where the byte is not zero (byte 0 in bit 0):
// a byte's high bit after adding 0x7F to its low seven bits, or its own.
u32 nonzero_bytes(u64 x) {
    constexpr u64 kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const u64 high = (((x & kLow7) + kLow7) | x) >> 7 & 0x0101010101010101ull;
    // Every byte's flag lands on its own bit of the top byte.
    return static_cast<u32>((high * 0x0102040810204080ull) >> 56);
}

// The block's XOR comes as four words, zero past the state's end. Writes at
// most 36 bytes at w (every byte is stored, only a changed one kept: no
// branch on the data); returns the end of what it wrote.
u8* put_block(u8* w, const u64* x) {
    u8* mask_at = w;
    w += 4;
    u32 mask = 0;
    for (int k = 0; k < 4; ++k) {
        const u64 v = x[k];
        if (!v) continue;
        mask |= nonzero_bytes(v) << (8 * k);
        for (int i = 0; i < 8; ++i) {
            const u8 b = static_cast<u8>(v >> (8 * i));
            *w = b;
            w += b != 0;
        }
    }
    put_u32(mask_at, mask);
    return w;
}

bool apply_block(const u8*& p, const u8* end, u8* out, size_t len) {
    if (end - p < 4) return false;
    const u32 mask = get_u32(p);
    p += 4;
    if (len < 32 && (mask >> len) != 0) return false;
    for (size_t i = 0; i < len; ++i) {
        if (!(mask >> i & 1)) continue;
        if (p == end) return false;
        out[i] ^= *p++;
    }
    return true;
}

// The XOR of the two states' block at `at` as four words (after counts as
// zero past its end, before is cut at n); true when any byte differs. Blocks
// whole in both states, nearly all of them, go a word at a time inline.
bool block_xor(const u8* before, size_t n, const u8* after, size_t after_length, size_t at, u64* x) {
    if (at + kBlock <= n && at + kBlock <= after_length) {
        u64 a[4], b[4];
        std::memcpy(a, before + at, kBlock);
        std::memcpy(b, after + at, kBlock);
        for (int k = 0; k < 4; ++k) x[k] = a[k] ^ b[k];
        return (x[0] | x[1] | x[2] | x[3]) != 0;
    }
    u8 bytes[kBlock] = {};
    for (size_t i = at; i < at + kBlock && i < n; ++i)
        bytes[i - at] = static_cast<u8>(before[i] ^ (i < after_length ? after[i] : 0));
    std::memcpy(x, bytes, kBlock);
    return (x[0] | x[1] | x[2] | x[3]) != 0;
}

// The change list that turns `after` into `before` (after counts as zero
// past its end and is cut at before's length).
void list_changes(const u8* before, size_t n, const u8* after, size_t after_length, std::vector<u8>& out) {
    out.clear();
    out.reserve(n + n / 8 + 64);
    size_t pos = 0, equal_from = 0;
    u64 x[4];
    while (pos < n) {
        if (!block_xor(before, n, after, after_length, pos, x)) {
            pos += kBlock;
            continue;
        }
        // The run's length goes first: find its end, then XOR its blocks
        // again into place (they are few next to the equal ones).
        const size_t first = pos;
        for (pos += kBlock; pos < n && block_xor(before, n, after, after_length, pos, x);) pos += kBlock;
        put_count(out, (first - equal_from) / kBlock);
        put_count(out, (pos - first) / kBlock);
        const size_t at = out.size();
        out.resize(at + (pos - first) / kBlock * (4 + kBlock));
        u8* w = out.data() + at;
        for (size_t b = first; b < pos; b += kBlock) {
            block_xor(before, n, after, after_length, b, x);
            w = put_block(w, x);
        }
        out.resize(static_cast<size_t>(w - out.data()));
        equal_from = pos;
    }
}

bool pack(RewindRing& r, const u8* before, size_t before_length, const u8* after, size_t after_length,
          std::vector<u8>* out) {
    if (before_length > 0xFFFFFFFFu) return false;
    list_changes(before, before_length, after, after_length, r.work);
    z_stream* z = deflater();
    if (!z) return false;
    std::vector<u8>& scratch = r.work_packed;
    scratch.resize(kHeader + deflateBound(z, static_cast<uLong>(r.work.size())));
    put_u32(scratch.data(), static_cast<u32>(before_length));
    put_u32(scratch.data() + 4, static_cast<u32>(r.work.size()));
    z->next_in = r.work.data();
    z->avail_in = static_cast<uInt>(r.work.size());
    z->next_out = scratch.data() + kHeader;
    z->avail_out = static_cast<uInt>(scratch.size() - kHeader);
    if (deflate(z, Z_FINISH) != Z_STREAM_END) return false;
    const size_t used = kHeader + z->total_out;
    // An exact-size copy: the slot holds only what it needs.
    *out = std::vector<u8>(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

bool unpack(RewindRing& r, const std::vector<u8>& packed, const std::vector<u8>& after, std::vector<u8>* before) {
    if (packed.size() < kHeader) return false;
    const u32 n = get_u32(packed.data());
    const u32 list_length = get_u32(packed.data() + 4);
    r.work.resize(list_length);
    z_stream* z = inflater();
    if (!z) return false;
    z->next_in = const_cast<u8*>(packed.data() + kHeader);
    z->avail_in = static_cast<uInt>(packed.size() - kHeader);
    z->next_out = r.work.data();
    z->avail_out = list_length;
    if (inflate(z, Z_FINISH) != Z_STREAM_END || z->total_out != list_length) return false;

    std::vector<u8> out(n, 0);
    std::memcpy(out.data(), after.data(), std::min<size_t>(n, after.size()));
    const u8* p = r.work.data();
    const u8* end = p + list_length;
    size_t pos = 0;
    while (p != end) {
        // Every record changes at least one block that starts inside the state.
        size_t equal = 0, changed = 0;
        if (pos >= n || !get_count(p, end, &equal) || !get_count(p, end, &changed)) return false;
        if (equal > (n - pos) / kBlock) return false;
        pos += equal * kBlock;
        if (pos >= n || changed == 0 || changed > (n - pos + kBlock - 1) / kBlock) return false;
        for (size_t b = 0; b < changed; ++b, pos += kBlock)
            if (!apply_block(p, end, out.data() + pos, std::min(kBlock, n - pos))) return false;
    }
    before->swap(out);
    return true;
}

}  // namespace

void rewind_configure(RewindRing& r, int depth, int interval) {
    r.interval = std::clamp(interval, kRewindMinInterval, kRewindMaxInterval);
    depth = std::clamp(depth, kRewindMinDepth, kRewindMaxDepth);
    if (depth == r.depth && slots(r) == depth - 1) return;
    // The ring is laid out afresh for the new depth, oldest first.
    while (r.count > depth - 1) drop_oldest(r);
    std::vector<std::vector<u8>> laid(static_cast<size_t>(depth - 1));
    for (int k = 0; k < r.count; ++k) laid[static_cast<size_t>(k)].swap(older(r, k));
    r.packed.swap(laid);
    r.first = 0;
    r.depth = depth;
}

void rewind_clear(RewindRing& r) {
    for (std::vector<u8>& p : r.packed) std::vector<u8>().swap(p);
    std::vector<u8>().swap(r.newest);
    r.first = 0;
    r.count = 0;
    r.packed_bytes = 0;
    r.frames = 0;
}

int rewind_states(const RewindRing& r) { return r.newest.empty() ? 0 : r.count + 1; }

size_t rewind_memory(const RewindRing& r) { return r.newest.capacity() + r.packed_bytes; }

bool rewind_push(RewindRing& r, const u8* image, size_t length) {
    if (!image || length == 0) return false;
    if (slots(r) != r.depth - 1) rewind_configure(r, r.depth, r.interval);
    if (!r.newest.empty()) {
        std::vector<u8> packed;
        if (!pack(r, r.newest.data(), r.newest.size(), image, length, &packed)) return false;
        if (r.count == slots(r)) drop_oldest(r);
        r.packed_bytes += packed.size();
        older(r, r.count).swap(packed);
        ++r.count;
    }
    r.newest.assign(image, image + length);
    while (r.count > 0 && rewind_memory(r) > r.cap) drop_oldest(r);
    return true;
}

bool rewind_pop(RewindRing& r, std::vector<u8>* out) {
    if (r.newest.empty()) return false;
    if (r.count == 0) {
        out->swap(r.newest);
        std::vector<u8>().swap(r.newest);
        return true;
    }
    std::vector<u8>& last = older(r, r.count - 1);
    std::vector<u8> before;
    if (!unpack(r, last, r.newest, &before)) return false;
    r.packed_bytes -= last.size();
    std::vector<u8>().swap(last);
    --r.count;
    out->swap(r.newest);
    r.newest.swap(before);
    return true;
}

bool rewind_frame_due(RewindRing& r) {
    if (++r.frames < r.interval) return false;
    r.frames = 0;
    return true;
}

void rewind_restart_count(RewindRing& r) { r.frames = 0; }

bool rewind_capture(RewindRing& r) {
    u8* image = nullptr;
    size_t length = 0;
    if (rewind_states(r) == 0) r.prg_hash = cart_prg_hash();
    if (!cyc_state_save_as(r.prg_hash, &image, &length, nullptr, 0)) return false;
    const bool kept = rewind_push(r, image, length);
    std::free(image);
    return kept;
}

bool rewind_step_back(RewindRing& r) {
    std::vector<u8> state;
    if (!rewind_pop(r, &state)) return false;
    return cyc_state_load_as(r.prg_hash, state.data(), state.size(), nullptr, 0);
}
