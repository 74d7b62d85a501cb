/*
 * Builds a byte image of the machine and its cartridge and restores one. Saving lets the clock
 * catch up, then appends a header and tagged sections to a growing buffer. Loading has three
 * stages: parse_state checks header and framing and notes where each known section lies,
 * check_sections tests them by the rule table, and commit_state copies them into the live records.
 * Parsed sections point into the caller's image, so it must stay unchanged throughout the load.
 * The program identity and host hooks are shared settings read in both directions, so they have to
 * match between save and load.
 */
#include "run/state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/file_io.h"
#include "cartridge/cartridge.h"
#include "machine/apu/apu.h"
#include "machine/clock.h"
#include "machine/cpu.h"
#include "machine/machine.h"
#include "machine/machine_state.h"
#include "machine/ports.h"
#include "machine/ppu/ppu.h"
#include "machine/state_ranges.h"
#include "base/hash.h"
#include "run/frame_loop.h"
#include "run/hook_point.h"

namespace {

constexpr char kMagic[8] = {'C', 'Y', 'C', 'S', 'T', 'A', 'T', 'E'};
// Header layout, little-endian: magic at 0, version at 8, PRG hash at 12, metadata hash at 16,
// layout signature at 20, name CRC at 24, frame counter at 28. parse_state and cyc_state_save_as
// both spell out these offsets, so they have to change together.
constexpr size_t kHeaderSize = 32;
constexpr int kMaxSections = 256;
constexpr size_t kInitialCapacity = 1u << 20;

// Figures that enter the layout signature. The disk record is never used by
// this program; its size is a fixed figure of the build.
constexpr u32 kLayoutSignatureStart = 0x2D1B5A73u;
constexpr u64 kDiskRecordSize = 0;
// Of the record sizes only sizeof(Apu) enters the signature. A changed size of another record is
// caught by its section length, but fields that move within the same size are told apart only by
// raising this number.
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

// Packs four letters with the first in the lowest byte, so put32 writes them in reading order.
// "CPU " gives 0x20555043, stored as 43 50 55 20. The array of five includes the terminating zero,
// so a tag of another length does not compile.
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
// Assembled byte by byte, so it works at any address and in any host byte order. Each byte is
// widened before its shift, since 0x80 or more shifted by 24 would not fit a signed int.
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
    // Sticky: once set, reserve and append do nothing more, so a save can add section after
    // section and test this once at the end.
    bool out_of_memory = false;

    void reserve(size_t need) {
        if (out_of_memory || need <= capacity) return;
        // Starts at 1 MiB and doubles until need fits: a first request for 3 MiB begins at 2 MiB
        // and ends at 4 MiB. If realloc then fails, the old block stays allocated and data still
        // points to it for the caller to free.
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
        // The END section passes a null payload with n = 0, and memcpy must not be given a null
        // pointer even for zero bytes.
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

bool has_chr_ram() { return g_cart_buffers.chr != nullptr && g_cart.chr_ram_size != 0; }
u8* chr_ram() { return g_cart_buffers.chr + g_cart.chr_ram_offset; }

// --- the default host section -----------------------------------------------

struct HostSection {
    i32 disk_side = 0;
    i64 frame = 0;
    i32 deadline_low = 0;
    i32 pending_side = -1;
    i32 deadline_high = 0;
    u8 waiting = 0;
} g_host_section;

// Answers the size query with 40 and too small a buffer with 0, which cyc_state_save_as takes as a
// failure because it differs from the size asked for. Clearing the buffer first leaves bytes 33 to
// 39 zero, so no stale memory reaches the image.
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

// The length is tested before the format word is read, so a short payload is not read past its
// end. With apply = false nothing is written, which lets check_host call it during validation. A
// frame number with its top bit set turns negative and is refused.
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

// --- loading, stage 1: header, framing and the section list -----------------

struct Section {
    const u8* data = nullptr;
    u32 length = 0;
    bool present = false;
};

// When a state must, may or must not carry a section.
enum class When : u8 {
    Always,
    ChrRam,      // exactly when the loaded cartridge has CHR RAM
    Version2Up,  // versions 2 to 4: version 1 predates the section
    Zapper,      // version 3 always, version 4 when a Zapper was attached, 1 and 2 never
    Version4,    // exactly in version 4 (PAL)
    HostReader,  // exactly when a host reader is installed
    Never,       // sections of a disk program
};

// Two marker values at the top of the u32 range that length_fits treats specially. The CHR RAM
// size is known only once a cartridge is loaded, so the constant table cannot hold it.
constexpr u32 kAnyLength = 0xFFFFFFFFu;
constexpr u32 kChrRamLength = 0xFFFFFFFEu;  // the loaded cartridge's CHR RAM size

struct ParsedState;
using SectionCheck = bool (*)(const ParsedState& state, const Section& own);

// One known section: when it belongs in a state, its payload length, the
// check of its contents (run whether or not it is present, once presence and
// length are right) and the message that refuses the state when any of these
// fails.
struct SectionRule {
    u32 tag;
    When when;
    u32 length;
    SectionCheck check;
    const char* refusal;
};

constexpr const char* kSectionsRefused = "save state sections do not match this machine";
constexpr const char* kExtraLinesRefused = "invalid CPU budget enhancement state";
constexpr const char* kZapperRefused = "invalid Zapper state";
constexpr const char* kRegionRefused = "save state has incompatible region or invalid clock phase";
constexpr const char* kDiskRefused = "save state of a disk program";
constexpr const char* kHostRefused = "save state's host section does not match this host";

bool check_cpu(const ParsedState& state, const Section& own);
bool check_bus(const ParsedState& state, const Section& own);
bool check_cart(const ParsedState& state, const Section& own);
bool check_ppu(const ParsedState& state, const Section& own);
bool check_picture(const ParsedState& state, const Section& own);
bool check_lines(const ParsedState& state, const Section& own);
bool check_bg_map(const ParsedState& state, const Section& own);
bool check_apu(const ParsedState& state, const Section& own);
bool check_extra_lines(const ParsedState& state, const Section& own);
bool check_zapper(const ParsedState& state, const Section& own);
bool check_region_and_clock(const ParsedState& state, const Section& own);
bool check_host(const ParsedState& state, const Section& own);

// In the order of the checks; the first rule broken decides the message.
constexpr SectionRule kSectionRules[] = {
    {kTagCpu, When::Always, sizeof(CpuRegs), check_cpu, kSectionsRefused},
    {kTagHw, When::Always, sizeof(BusState), check_bus, kSectionsRefused},
    {kTagCart, When::Always, sizeof(Cartridge), check_cart, kSectionsRefused},
    {kTagPpu, When::Always, sizeof(Ppu), check_ppu, kSectionsRefused},
    {kTagPicture, When::Always, sizeof(PixelFrame), check_picture, kSectionsRefused},
    {kTagLines, When::Always, sizeof(LineRecord) * kScreenHeight, check_lines, kSectionsRefused},
    {kTagBgMap, When::Always, kScreenWidth * kScreenHeight, check_bg_map, kSectionsRefused},
    {kTagApu, When::Always, sizeof(Apu), check_apu, kSectionsRefused},
    {kTagTrace, When::Always, 12, nullptr, kSectionsRefused},
    {kTagChrRam, When::ChrRam, kChrRamLength, nullptr, kSectionsRefused},
    {kTagTime, When::Version2Up, sizeof(ExtraLines), check_extra_lines, kExtraLinesRefused},
    {kTagZapper, When::Zapper, sizeof(ZapperState), check_zapper, kZapperRefused},
    {kTagRegion, When::Version4, sizeof(RegionState), check_region_and_clock, kRegionRefused},
    {kTagDiskDrive, When::Never, kAnyLength, nullptr, kDiskRefused},
    {kTagDiskHigh, When::Never, kAnyLength, nullptr, kDiskRefused},
    {kTagHost, When::HostReader, kAnyLength, check_host, kHostRefused},
};
// The table order carries a dependency: check_region_and_clock reads the HW and PPU payloads, so
// those two rules must come before the REGN rule and have proved presence and length by then.
// ParsedState::sections uses the same indices.
constexpr size_t kRuleCount = std::size(kSectionRules);

// An unknown tag yields kRuleCount, one past the last index. parse_state tests for that, but
// ParsedState::operator[] does not, so use the operator only with tags that have a rule; END has
// none.
constexpr size_t rule_index(u32 tag) {
    for (size_t i = 0; i < kRuleCount; ++i)
        if (kSectionRules[i].tag == tag) return i;
    return kRuleCount;
}

// A state whose framing is sound: its header fields and the first occurrence
// of every known section.
struct ParsedState {
    u32 version = 0;
    u32 frame_counter = 0;
    Section sections[kRuleCount];

    const Section& operator[](u32 tag) const { return sections[rule_index(tag)]; }
};

// Null when the header and the framing are sound, else the refusal.
const char* parse_state(const u8* image, size_t length, u32 prg_hash, ParsedState& out) {
    // Testing the length first keeps the header reads in bounds and lets length - pos below start
    // at zero or more instead of wrapping round.
    if (!image || length < kHeaderSize || std::memcmp(image, kMagic, 8) != 0) return "not a save state";
    out.version = get32(image + 8);
    if (out.version < 1 || out.version > 4) return "save state of another version";
    if (get32(image + 12) != prg_hash || get32(image + 16) != g_metadata_hash ||
        get32(image + 24) != g_name_crc)
        return "save state of another program";
    if (get32(image + 20) != cyc_state_layout_signature()) return "save state of another build";
    out.frame_counter = get32(image + 28);

    size_t pos = kHeaderSize;
    int taken = 0;
    bool ended = false;
    while (length - pos >= 8 && taken < kMaxSections) {
        const u32 tag = get32(image + pos);
        const u32 len = get32(image + pos + 4);
        pos += 8;
        // Compares with what is left instead of adding pos + len, which could wrap where size_t is
        // 32 bits. With 18 bytes left before the tag, 10 remain after tag and length, so a length
        // of 10 passes and 11 is refused.
        if (len > length - pos) return "truncated save state";
        const size_t i = rule_index(tag);  // "MOD " and unknown tags have no rule and are ignored
        if (i < kRuleCount && !out.sections[i].present) out.sections[i] = {image + pos, len, true};
        pos += len;
        ++taken;
        if (tag == kTagEnd) {
            ended = true;
            break;
        }
    }
    if (!ended) return "truncated save state";
    if (pos != length) return "trailing bytes after the save state";
    return nullptr;
}

// --- loading, stage 2: the checks of each section -----------------------------

enum class Presence : u8 { Required, Allowed, Refused };

Presence presence(When when, u32 version) {
    const auto exactly = [](bool condition) { return condition ? Presence::Required : Presence::Refused; };
    switch (when) {
        case When::Always: return Presence::Required;
        case When::ChrRam: return exactly(has_chr_ram());
        case When::Version2Up: return exactly(version >= 2);
        // A PAL state has version 4 with or without a Zapper, so the version alone cannot tell and
        // both cases are accepted. check_zapper then passes an absent section.
        case When::Zapper: return version == 4 ? Presence::Allowed : exactly(version == 3);
        case When::Version4: return exactly(version == 4);
        case When::HostReader: return exactly(g_host_reader != nullptr);
        case When::Never: return Presence::Refused;
    }
    return Presence::Refused;
}

bool length_fits(const SectionRule& rule, const Section& s) {
    // An absent section passes because its presence is judged separately; its length of 0 would
    // otherwise refuse a PAL state that has no Zapper.
    if (!s.present || rule.length == kAnyLength) return true;
    if (rule.length == kChrRamLength) return s.length == g_cart.chr_ram_size;
    return s.length == rule.length;
}

// Null when every section passes, else the refusal of the first rule broken.
const char* check_sections(const ParsedState& state) {
    for (size_t i = 0; i < kRuleCount; ++i) {
        const SectionRule& rule = kSectionRules[i];
        const Section& s = state.sections[i];
        const Presence p = presence(rule.when, state.version);
        // The short-circuit order matters: a check runs only after presence and length have
        // passed, so it may copy a full record from own.data. Checks of sections that may be
        // absent test own.present themselves.
        if ((p == Presence::Required && !s.present) || (p == Presence::Refused && s.present) ||
            !length_fits(rule, s) || (rule.check && !rule.check(state, s)))
            return rule.refusal;
    }
    return nullptr;
}

// --- field ranges of the machine records -----------------------------------
//
// Each component states what its saved fields may hold (its *_state_fits,
// cart_state_fits for the cartridge's record against the loaded cartridge).

using namespace field_rules;

template <typename Record>
Record* aligned_copy(const Section& own) {
    // Relies on length_fits having matched the payload to sizeof(Record). The copy gives the
    // fields the alignment that a payload inside the image may lack. Null means memory ran out,
    // which the callers turn into a refusal; they also free the copy.
    Record* r = static_cast<Record*>(std::malloc(sizeof(Record)));
    if (r) std::memcpy(r, own.data, sizeof(Record));
    return r;
}

bool check_cpu(const ParsedState&, const Section& own) {
    CpuRegs* c = aligned_copy<CpuRegs>(own);
    const bool fits = c && cpu_state_fits(*c);
    std::free(c);
    return fits;
}

bool check_bus(const ParsedState&, const Section& own) {
    BusState* b = aligned_copy<BusState>(own);
    const bool fits = b && bus_state_fits(*b);
    std::free(b);
    return fits;
}

bool check_ppu(const ParsedState&, const Section& own) {
    Ppu* p = aligned_copy<Ppu>(own);
    if (!p) return false;
    const bool fits = ppu_state_fits(*p);
    std::free(p);
    return fits;
}

bool check_picture(const ParsedState&, const Section& own) { return ppu_picture_fits(own.data, own.length); }
bool check_lines(const ParsedState&, const Section& own) { return ppu_line_records_fit(own.data, own.length); }
bool check_bg_map(const ParsedState&, const Section& own) { return ppu_bg_map_fits(own.data, own.length); }

bool check_apu(const ParsedState&, const Section& own) {
    Apu* a = aligned_copy<Apu>(own);
    if (!a) return false;
    const bool fits = apu_state_fits(*a, g_machine.region.region);
    std::free(a);
    return fits;
}

bool check_cart(const ParsedState&, const Section& own) {
    // The payload may sit at any address: read it through an aligned copy.
    Cartridge* saved = static_cast<Cartridge*>(std::malloc(sizeof(Cartridge)));
    if (!saved) return false;
    std::memcpy(saved, own.data, sizeof(Cartridge));
    const bool fits = cart_state_fits(*saved);
    std::free(saved);
    return fits;
}

bool check_extra_lines(const ParsedState&, const Section& own) {
    if (!own.present) return true;
    ExtraLines t;
    std::memcpy(&t, own.data, sizeof t);
    return extra_lines_fit(t, cart_accepts_extra_scanlines());
}

bool check_zapper(const ParsedState&, const Section& own) {
    if (!own.present) return true;
    ZapperState z;
    std::memcpy(&z, own.data, sizeof z);
    return zapper_state_fits(z);
}

// A PAL state only into a PAL run and an NTSC state only into an NTSC run;
// then a clock position the machine can index its tables with, for either.
bool check_region_and_clock(const ParsedState& state, const Section& own) {
    const u8 region = g_machine.region.region;
    // Both sides are yes-or-no answers, so this refuses exactly the mixed cases: a PAL run given
    // version 1 to 3, and a run of another region given version 4.
    if ((region == kRegionPal) != (state.version == 4)) return false;
    if (own.present) {
        RegionState r;
        std::memcpy(&r, own.data, sizeof r);
        if (!region_state_fits(r, region)) return false;
    }
    // This part also runs for states without a REGN section. The fields are picked from the raw
    // payloads by offset and read as bytes, so the payloads' alignment does not matter.
    const u8* hw = state[kTagHw].data;
    const u8* ppu = state[kTagPpu].data;
    return clock_position_fits(hw[offsetof(BusState, tick)], hw[offsetof(BusState, align)], region) &&
           ppu_position_fits(get16(ppu + offsetof(Ppu, scanline)), get16(ppu + offsetof(Ppu, dot)), region);
}

bool check_host(const ParsedState&, const Section& own) {
    return !own.present || g_host_reader(own.data, own.length, false);
}

// --- loading, stage 3: commit ---------------------------------------------------

// Only after every check passed: nothing here can fail.
void commit_state(const ParsedState& state) {
    Machine& m = g_machine;
    // An absent section clears its record, so nothing of the previous run shows through. The size
    // is that of the live record, which the rules have matched to the section's length.
    const auto copy = [&](u32 tag, void* record, size_t size) {
        const Section& s = state[tag];
        if (s.present)
            std::memcpy(record, s.data, size);
        else
            std::memset(record, 0, size);
    };
    copy(kTagCpu, &m.cpu, sizeof m.cpu);
    copy(kTagHw, &m.bus, sizeof m.bus);
    copy(kTagTime, &m.extra, sizeof m.extra);  // version 1: no extra lines
    copy(kTagZapper, &m.zapper, sizeof m.zapper);  // none: detached
    // Without a REGN section the machine keeps its own region record; going through copy would
    // zero it and lose the region this run was started with.
    if (state[kTagRegion].present) copy(kTagRegion, &m.region, sizeof m.region);

    copy(kTagCart, &g_cart, sizeof g_cart);
    // Whatever a state holds in the reserved words, the live record keeps them 0.
    g_cart.reserved000 = 0;
    g_cart.reserved010 = 0;
    const Section& chrr = state[kTagChrRam];
    // chr_ram() takes its offset from the cartridge record restored just above, so this has to
    // follow that copy. The length was checked earlier, against the CHR RAM size in the record
    // that was live before it.
    if (chrr.present) std::memcpy(chr_ram(), chrr.data, chrr.length);

    copy(kTagPpu, &m.ppu, sizeof m.ppu);
    copy(kTagPicture, m.pixels.data(), sizeof m.pixels);
    copy(kTagLines, m.lines, sizeof m.lines);
    copy(kTagBgMap, m.bg_map, sizeof m.bg_map);
    copy(kTagApu, &m.apu, sizeof m.apu);
    const u8* trace = state[kTagTrace].data;
    g_trace_counters.a = get64(trace);
    g_trace_counters.b = get32(trace + 8);

    ppu_invalidate_fast_path();
    apu_mark_dirty();
    cpu_forget_history();
    // No section carries the m.rt values, so without these resets the frame flags and halt count
    // of the abandoned run would survive into the restored one.
    m.rt.frame_done = false;
    m.rt.frame_end = false;
    m.rt.halt_count = 0;
    g_hooks.suppressed = -1;
    g_frame_counter = state.frame_counter;

    const Section& host = state[kTagHost];
    // With a reader installed the HOST section is required, so host.data is set here. The same
    // reader has already accepted these bytes with apply = false, and its result is not looked at
    // again.
    if (g_host_reader) g_host_reader(host.data, host.length, true);
}

}  // namespace

// Installing the pair also changes what loads: with a reader every state must carry a HOST
// section, and without one a state that carries it is refused.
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

// A null name counts as an empty one. Both values go into the header of later saves and are
// compared on load, so set them before either; a state saved under another identity is refused.
void cyc_state_set_program_identity(u32 metadata_hash, const char* name) {
    g_metadata_hash = metadata_hash;
    const size_t n = name ? std::strlen(name) : 0;
    g_name_crc = n ? crc32_bytes(reinterpret_cast<const u8*>(name), n) : 0;
}

// Chains four figures into one running hash, so their order matters as well as their values. When
// sizeof(Apu) differs between two builds the signatures differ, and parse_state refuses the state
// before it looks at any section.
u32 cyc_state_layout_signature() {
    u32 h = kLayoutSignatureStart;
    h = fnv1a_le(h, sizeof(Apu), 8);
    h = fnv1a_le(h, kDiskRecordSize, 8);
    h = fnv1a_le(h, kLayoutRevision, 8);
    h = fnv1a_le(h, kRamViewCount, 8);
    return h;
}

bool cyc_state_save(u8** image, size_t* length, char* message, size_t capacity) {
    return cyc_state_save_as(cart_prg_hash(), image, length, message, capacity);
}

// On failure *image and *length are left as they were, and the partly built buffer is freed here.
bool cyc_state_save_as(u32 prg_hash, u8** image, size_t* length, char* message, size_t capacity) {
    clock_replay_deferred();  // the PPU and APU catch up with the CPU first
    const Machine& m = g_machine;
    const bool pal = m.region.region == kRegionPal;
    const bool zapper = m.zapper.port != 0;

    u8 header[kHeaderSize] = {};
    std::memcpy(header, kMagic, 8);
    // PAL outranks the Zapper: a PAL machine with one attached writes 4 and still adds the ZAPP
    // section. Elsewhere an attached Zapper gives 3 and none gives 2. Version 1 is accepted on
    // load but not written here.
    put32(header + 8, pal ? 4 : zapper ? 3 : 2);
    put32(header + 12, prg_hash);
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
    b.section(kTagCart, &g_cart, sizeof g_cart);  // plain data: its reserved words are 0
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
        // malloc(0) may return null, which would look like a failure, so a writer that needs no
        // bytes still gets a buffer of one.
        u8* host = static_cast<u8*>(std::malloc(need ? need : 1));
        // The section is framed with need, so a writer that filled less would put uninitialised
        // bytes into the image; any other count therefore fails the save.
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
    return cyc_state_load_as(cart_prg_hash(), image, length, message, capacity);
}

bool cyc_state_load_as(u32 prg_hash, const u8* image, size_t length, char* message, size_t capacity) {
    clock_replay_deferred();  // nothing of the current run is left to replay afterwards
    ParsedState state;
    const char* refusal = parse_state(image, length, prg_hash, state);
    if (!refusal) refusal = check_sections(state);
    if (refusal) {
        set_message(message, capacity, refusal);
        return false;
    }
    commit_state(state);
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
    // An empty file can be read without an error. It is answered here as a read failure, before
    // parse_state could call it "not a save state".
    if (bytes.empty()) {
        set_message(message, capacity, "cannot read the save state file");
        return false;
    }
    return cyc_state_load(bytes.data(), bytes.size(), message, capacity);
}
