#include "run/state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file_io.h"
#include "cartridge/cartridge.h"
#include "machine/apu.h"
#include "machine/clock.h"
#include "machine/machine.h"
#include "machine/ppu.h"
#include "base/hash.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"

namespace {

constexpr char kMagic[8] = {'C', 'Y', 'C', 'S', 'T', 'A', 'T', 'E'};
constexpr size_t kHeaderSize = 32;
constexpr int kMaxSections = 256;
constexpr size_t kInitialCapacity = 1u << 20;

// Figures that enter the layout signature. The disk record is never used by
// this program; its size is a fixed figure of the build.
constexpr u32 kLayoutSignatureStart = 0x2D1B5A73u;
constexpr u64 kDiskRecordSize = 0;
constexpr u64 kLayoutRevision = 6;
constexpr u64 kRamViewCount = 0;

constexpr size_t kHostSectionSize = 40;

StateHostWriter g_host_writer = nullptr;
StateHostReader g_host_reader = nullptr;
u32 g_metadata_hash = 0;
u32 g_name_crc = 0;

// The verification counters of the "TRAC" section: kept, never used.
struct TraceCounters {
    u64 a;
    u32 b;
} g_trace_counters;

constexpr u32 tag_of(const char (&s)[5]) {
    return static_cast<u32>(static_cast<u8>(s[0])) | static_cast<u32>(static_cast<u8>(s[1])) << 8 |
           static_cast<u32>(static_cast<u8>(s[2])) << 16 | static_cast<u32>(static_cast<u8>(s[3])) << 24;
}

constexpr u32 kTagCpu = tag_of("CPU ");
constexpr u32 kTagHw = tag_of("HW  ");
constexpr u32 kTagTime = tag_of("TIME");
constexpr u32 kTagRegion = tag_of("REGN");
constexpr u32 kTagZapper = tag_of("ZAPP");
constexpr u32 kTagCart = tag_of("CART");
constexpr u32 kTagChrRam = tag_of("CHRR");
constexpr u32 kTagPpu = tag_of("PPU ");
constexpr u32 kTagPicture = tag_of("PICI");
constexpr u32 kTagLines = tag_of("PICL");
constexpr u32 kTagBgMap = tag_of("PICB");
constexpr u32 kTagApu = tag_of("APU ");
constexpr u32 kTagTrace = tag_of("TRAC");
constexpr u32 kTagHost = tag_of("HOST");
constexpr u32 kTagEnd = tag_of("END ");
constexpr u32 kTagDiskDrive = tag_of("FDSM");
constexpr u32 kTagDiskHigh = tag_of("FDSH");

inline u16 get16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }
inline u32 get32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}
inline u64 get64(const u8* p) { return static_cast<u64>(get32(p)) | static_cast<u64>(get32(p + 4)) << 32; }
inline void put32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

void set_message(char* message, size_t capacity, const char* text) {
    if (message && capacity) std::snprintf(message, capacity, "%s", text);
}

// --- image building ---------------------------------------------------------

struct ImageBuilder {
    u8* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool out_of_memory = false;

    void reserve(size_t need) {
        if (out_of_memory || need <= capacity) return;
        size_t cap = capacity ? capacity : kInitialCapacity;
        if (!capacity && need > kInitialCapacity) cap = 2 * kInitialCapacity;
        while (cap < need) cap *= 2;
        u8* grown = static_cast<u8*>(std::realloc(data, cap));
        if (!grown) {
            out_of_memory = true;
            return;
        }
        data = grown;
        capacity = cap;
    }
    void append(const void* bytes, size_t n) {
        reserve(size + n);
        if (out_of_memory) return;
        if (n) std::memcpy(data + size, bytes, n);
        size += n;
    }
    void section(u32 tag, const void* payload, size_t n) {
        u8 frame[8];
        put32(frame, tag);
        put32(frame + 4, static_cast<u32>(n));
        append(frame, 8);
        append(payload, n);
    }
};

bool has_chr_ram() { return g_cart.chr != nullptr && g_cart.chr_ram_size != 0; }
u8* chr_ram() { return g_cart.chr + g_cart.chr_ram_offset; }

// --- the default host section -----------------------------------------------

struct HostSection {
    i32 disk_side = 0;
    i64 frame = 0;
    i32 deadline_low = 0;
    i32 pending_side = -1;
    i32 deadline_high = 0;
    u8 waiting = 0;
} g_host_section;

size_t default_host_writer(u8* buffer, size_t capacity) {
    if (!buffer) return kHostSectionSize;
    if (capacity < kHostSectionSize) return 0;
    std::memset(buffer, 0, kHostSectionSize);
    put32(buffer + 0, 1);
    put32(buffer + 4, static_cast<u32>(g_host_section.disk_side));
    const u64 frame = g_frame_counter;
    put32(buffer + 8, static_cast<u32>(frame));
    put32(buffer + 12, static_cast<u32>(frame >> 32));
    put32(buffer + 16, static_cast<u32>(g_host_section.deadline_low));
    put32(buffer + 20, static_cast<u32>(g_host_section.deadline_high));
    put32(buffer + 24, static_cast<u32>(g_host_section.pending_side));
    put32(buffer + 28, static_cast<u32>(g_host_section.deadline_high));
    buffer[32] = g_host_section.waiting;
    return kHostSectionSize;
}

bool default_host_reader(const u8* data, size_t length, bool apply) {
    if (length != kHostSectionSize || get32(data) != 1) return false;
    const i64 frame = static_cast<i64>(get64(data + 8));
    if (frame < 0) return false;
    if (apply) {
        g_host_section.disk_side = static_cast<i32>(get32(data + 4));
        g_host_section.frame = frame;
        g_host_section.deadline_low = static_cast<i32>(get32(data + 16));
        g_host_section.pending_side = static_cast<i32>(get32(data + 24));
        g_host_section.deadline_high = static_cast<i32>(get32(data + 28));
        g_host_section.waiting = data[32];
    }
    return true;
}

// --- validation helpers -------------------------------------------------------

struct Section {
    const u8* data = nullptr;
    u32 length = 0;
    bool present = false;
};

// The cartridge record in a state must describe the cartridge that is
// loaded, and every bank slot must lie inside its buffers: the slots are used
// as offsets without further checks while the machine runs.
bool cart_record_fits(const Cartridge& saved) {
    const Cartridge& live = g_cart;
    if (saved.prg_size != live.prg_size || saved.prg_banks != live.prg_banks ||
        saved.chr_size != live.chr_size || saved.chr_banks != live.chr_banks ||
        saved.chr_is_ram != live.chr_is_ram || saved.chr_ram_offset != live.chr_ram_offset ||
        saved.chr_ram_size != live.chr_ram_size || saved.board != live.board ||
        saved.wram_size != live.wram_size || saved.watches_ppu_bus != live.watches_ppu_bus ||
        std::memcmp(&saved.info, &live.info, sizeof saved.info) != 0)
        return false;
    const u64 prg_bytes = static_cast<u64>(live.prg_banks) * 4096;
    const u64 chr_bytes = static_cast<u64>(live.chr_banks) * 1024;
    for (int i = 0; i < 8; ++i) {
        if (static_cast<u64>(saved.prg_off[i]) + 4096 > prg_bytes) return false;
        if (!live.chr_is_ram && static_cast<u64>(saved.chr_off[i]) + 1024 > chr_bytes) return false;
    }
    if (saved.mirroring > 3) return false;
    if (saved.wram_mapped && saved.wram_size == 0) return false;
    return true;
}

}  // namespace

void cyc_state_set_host_section(StateHostWriter writer, StateHostReader reader) {
    if (writer && reader) {
        g_host_writer = writer;
        g_host_reader = reader;
    } else {
        g_host_writer = nullptr;
        g_host_reader = nullptr;
    }
}

void cyc_state_install_default_host_section() {
    cyc_state_set_host_section(default_host_writer, default_host_reader);
}

void cyc_state_set_program_identity(u32 metadata_hash, const char* name) {
    g_metadata_hash = metadata_hash;
    const size_t n = name ? std::strlen(name) : 0;
    g_name_crc = n ? crc32_bytes(reinterpret_cast<const u8*>(name), n) : 0;
}

u32 cyc_state_layout_signature() {
    u32 h = kLayoutSignatureStart;
    h = fnv1a_le(h, sizeof(Apu), 8);
    h = fnv1a_le(h, kDiskRecordSize, 8);
    h = fnv1a_le(h, kLayoutRevision, 8);
    h = fnv1a_le(h, kRamViewCount, 8);
    return h;
}

bool cyc_state_save(u8** image, size_t* length, char* message, size_t capacity) {
    clock_replay_deferred();  // the PPU and APU catch up with the CPU first
    const Machine& m = g_machine;
    const bool pal = m.region.region == kRegionPal;
    const bool zapper = m.zapper.port != 0;

    u8 header[kHeaderSize] = {};
    std::memcpy(header, kMagic, 8);
    put32(header + 8, pal ? 4 : zapper ? 3 : 2);
    put32(header + 12, cart_prg_hash());
    put32(header + 16, g_metadata_hash);
    put32(header + 20, cyc_state_layout_signature());
    put32(header + 24, g_name_crc);
    put32(header + 28, g_frame_counter);

    ImageBuilder b;
    b.reserve(kInitialCapacity);
    b.append(header, sizeof header);
    b.section(kTagCpu, &m.cpu, sizeof m.cpu);
    b.section(kTagHw, &m.bus, sizeof m.bus);
    b.section(kTagTime, &m.extra, sizeof m.extra);
    if (pal) b.section(kTagRegion, &m.region, sizeof m.region);
    if (zapper) b.section(kTagZapper, &m.zapper, sizeof m.zapper);
    {
        Cartridge copy;
        std::memcpy(&copy, &g_cart, sizeof copy);
        copy.prg_rom = nullptr;
        copy.chr = nullptr;
        b.section(kTagCart, &copy, sizeof copy);
    }
    if (has_chr_ram()) b.section(kTagChrRam, chr_ram(), g_cart.chr_ram_size);
    b.section(kTagPpu, &m.ppu, sizeof m.ppu);
    b.section(kTagPicture, m.pixels.data(), sizeof m.pixels);
    b.section(kTagLines, m.lines, sizeof m.lines);
    b.section(kTagBgMap, m.bg_map, sizeof m.bg_map);
    b.section(kTagApu, &m.apu, sizeof m.apu);
    {
        u8 trace[12] = {};
        b.section(kTagTrace, trace, sizeof trace);
    }
    if (g_host_writer) {
        const size_t need = g_host_writer(nullptr, 0);
        u8* host = static_cast<u8*>(std::malloc(need ? need : 1));
        const size_t wrote = host ? g_host_writer(host, need) : 0;
        if (!host || wrote != need) {
            std::free(host);
            std::free(b.data);
            set_message(message, capacity, "host section failed");
            return false;
        }
        b.section(kTagHost, host, need);
        std::free(host);
    }
    b.section(kTagEnd, nullptr, 0);
    if (b.out_of_memory) {
        std::free(b.data);
        set_message(message, capacity, "out of memory");
        return false;
    }
    *image = b.data;
    *length = b.size;
    return true;
}

bool cyc_state_load(const u8* image, size_t length, char* message, size_t capacity) {
    clock_replay_deferred();  // nothing of the current run is left to replay afterwards
    auto fail = [&](const char* text) {
        set_message(message, capacity, text);
        return false;
    };
    if (!image || length < kHeaderSize || std::memcmp(image, kMagic, 8) != 0) return fail("not a save state");
    const u32 version = get32(image + 8);
    if (version < 1 || version > 4) return fail("save state of another version");
    if (get32(image + 12) != cart_prg_hash() || get32(image + 16) != g_metadata_hash ||
        get32(image + 24) != g_name_crc)
        return fail("save state of another program");
    if (get32(image + 20) != cyc_state_layout_signature()) return fail("save state of another build");

    // Walk the sections.
    Section cpu, hw, time, region, zapper, cart, chrr, ppu, pici, picl, picb, apu, trac, host;
    bool disk = false;
    size_t pos = kHeaderSize;
    int taken = 0;
    bool ended = false;
    while (length - pos >= 8 && taken < kMaxSections) {
        const u32 tag = get32(image + pos);
        const u32 len = get32(image + pos + 4);
        pos += 8;
        if (len > length - pos) return fail("truncated save state");
        const u8* payload = image + pos;
        pos += len;
        ++taken;
        auto take = [&](Section& s) {
            if (!s.present) s = {payload, len, true};
        };
        switch (tag) {
            case kTagCpu: take(cpu); break;
            case kTagHw: take(hw); break;
            case kTagTime: take(time); break;
            case kTagRegion: take(region); break;
            case kTagZapper: take(zapper); break;
            case kTagCart: take(cart); break;
            case kTagChrRam: take(chrr); break;
            case kTagPpu: take(ppu); break;
            case kTagPicture: take(pici); break;
            case kTagLines: take(picl); break;
            case kTagBgMap: take(picb); break;
            case kTagApu: take(apu); break;
            case kTagTrace: take(trac); break;
            case kTagHost: take(host); break;
            case kTagDiskDrive:
            case kTagDiskHigh: disk = true; break;
            default: break;  // "MOD " and unknown sections are ignored
        }
        if (tag == kTagEnd) {
            ended = true;
            break;
        }
    }
    if (!ended) return fail("truncated save state");
    if (pos != length) return fail("trailing bytes after the save state");

    auto sized = [](const Section& s, size_t n) { return s.present && s.length == n; };
    const Machine& m = g_machine;
    if (!sized(cpu, sizeof m.cpu) || !sized(hw, sizeof m.bus) || !sized(cart, sizeof(Cartridge)) ||
        !sized(ppu, sizeof m.ppu) || !sized(pici, sizeof m.pixels) || !sized(picl, sizeof m.lines) ||
        !sized(picb, sizeof m.bg_map) || !sized(apu, sizeof m.apu) || !sized(trac, 12) ||
        chrr.present != has_chr_ram() || (chrr.present && chrr.length != g_cart.chr_ram_size))
        return fail("save state sections do not match this machine");
    // The cartridge record must describe the loaded cartridge.
    Cartridge* saved_cart = static_cast<Cartridge*>(std::malloc(sizeof(Cartridge)));
    if (!saved_cart) return fail("out of memory");
    std::memcpy(saved_cart, cart.data, sizeof(Cartridge));
    const bool cart_ok = cart_record_fits(*saved_cart);
    std::free(saved_cart);
    if (!cart_ok) return fail("save state sections do not match this machine");

    // Extra scanlines.
    if (version == 1) {
        if (time.present) return fail("invalid CPU budget enhancement state");
    } else {
        if (!sized(time, 8)) return fail("invalid CPU budget enhancement state");
        const u16 count = get16(time.data), line = get16(time.data + 2);
        const u8 active = time.data[4];
        const bool board_ok = g_cart.board == 1 || g_cart.board == 4;
        if (count > 262 || line > 262 || active > 1 || (count && !board_ok) || (active && line == 0) ||
            (!active && line != 0) || time.data[5] || time.data[6] || time.data[7])
            return fail("invalid CPU budget enhancement state");
    }

    // Zapper.
    if ((version == 3 && !zapper.present) || (version <= 2 && zapper.present))
        return fail("invalid Zapper state");
    if (zapper.present) {
        const u8* z = zapper.data;
        if (zapper.length != 24) return fail("invalid Zapper state");
        const u64 clock = get64(z), deadline = get64(z + 8);
        const bool no_aim = get32(z + 16) == 0xFFFFFFFFu;
        const bool aim_ok = no_aim || (get16(z + 16) <= 255 && get16(z + 18) <= 239);
        if ((z[20] != 1 && z[20] != 2) || z[21] > 1 || !aim_ok || get16(z + 22) != 0 ||
            (clock < deadline && deadline - clock > 6820))
            return fail("invalid Zapper state");
    }

    // Region and clock position. The clock checks also hold for NTSC states:
    // the machine indexes its tables with these values.
    const bool running_pal = m.region.region == kRegionPal;
    const char* region_msg = "save state has incompatible region or invalid clock phase";
    if (version == 4) {
        if (!sized(region, 8) || region.data[0] != m.region.region || region.data[1] > 4 || !running_pal)
            return fail(region_msg);
        for (int i = 2; i < 8; ++i)
            if (region.data[i]) return fail(region_msg);
    } else if (region.present || running_pal) {
        return fail(region_msg);
    }
    {
        const u8 tick = hw.data[0], align = hw.data[1];
        const u16 scanline = get16(ppu.data), dot = get16(ppu.data + 2);
        const u16 last_line = running_pal ? 311 : 261;
        if (tick > (running_pal ? 16 : 12) || align > 3 || scanline > last_line || dot > 340)
            return fail(region_msg);
    }

    if (disk) return fail("save state of a disk program");

    if (g_host_reader ? !(host.present && g_host_reader(host.data, host.length, false)) : host.present)
        return fail("save state's host section does not match this host");

    // Commit.
    Machine& w = g_machine;
    std::memcpy(&w.cpu, cpu.data, sizeof w.cpu);
    std::memcpy(&w.bus, hw.data, sizeof w.bus);
    if (time.present)
        std::memcpy(&w.extra, time.data, sizeof w.extra);
    else
        w.extra = {};
    if (zapper.present)
        std::memcpy(&w.zapper, zapper.data, sizeof w.zapper);
    else
        w.zapper = {};
    if (region.present) std::memcpy(&w.region, region.data, sizeof w.region);

    u8* prg = g_cart.prg_rom;
    u8* chr = g_cart.chr;
    std::memcpy(&g_cart, cart.data, sizeof g_cart);
    g_cart.prg_rom = prg;
    g_cart.chr = chr;
    if (chrr.present) std::memcpy(chr_ram(), chrr.data, chrr.length);

    std::memcpy(&w.ppu, ppu.data, sizeof w.ppu);
    std::memcpy(w.pixels.data(), pici.data, sizeof w.pixels);
    std::memcpy(w.lines, picl.data, sizeof w.lines);
    std::memcpy(w.bg_map, picb.data, sizeof w.bg_map);
    std::memcpy(&w.apu, apu.data, sizeof w.apu);
    g_trace_counters.a = get64(trac.data);
    g_trace_counters.b = get32(trac.data + 8);

    ppu_invalidate_fast_path();
    apu_mark_dirty();
    w.rt.frame_done = false;
    w.rt.frame_end = false;
    w.rt.halt_count = 0;
    g_hooks.suppressed = -1;
    g_frame_counter = get32(image + 28);

    if (g_host_reader) g_host_reader(host.data, host.length, true);
    return true;
}

// A state holds the machine, the cartridge record with its work RAM (at most
// 128 KiB), CHR RAM (at most 1 MiB) and a small host section: far below this.
constexpr size_t kMaxStateFileSize = 16u << 20;

bool cyc_state_save_file(const char* path, char* message, size_t capacity) {
    u8* image = nullptr;
    size_t length = 0;
    if (!cyc_state_save(&image, &length, message, capacity)) return false;
    // Through the durable file service: a crash or a failure leaves either
    // the old file or the new one whole.
    const bool ok = replace_file_atomically(path, image, length);
    std::free(image);
    if (!ok) set_message(message, capacity, "cannot write the save state file");
    return ok;
}

bool cyc_state_load_file(const char* path, char* message, size_t capacity) {
    std::vector<u8> bytes;
    FileError error;
    if (!read_whole_file(path, kMaxStateFileSize, &bytes, &error)) {
        set_message(message, capacity,
                    error.step == FileStep::Open ? "no save state there" : "cannot read the save state file");
        return false;
    }
    if (bytes.empty()) {
        set_message(message, capacity, "cannot read the save state file");
        return false;
    }
    return cyc_state_load(bytes.data(), bytes.size(), message, capacity);
}
