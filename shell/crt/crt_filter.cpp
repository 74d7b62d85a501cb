#include "shell/crt/crt_filter.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "host/host.h"
#include "host/video.h"

const CrtPreset kCrtPresets[2] = {
    {0.20f, 0.30f, 1.75f, 0.10f},  // "CRT"
    {0.17f, 0.26f, 2.0f, 0.15f},   // "CRT Strong"
};

CrtDisplay g_crt_display = crt_display_for({kFilterSharp, kShapeSquare, 0});
CrtCpu g_crt_cpu;

namespace {

constexpr int kMaxBands = 16;
constexpr int kBeamLevels = 257;
// Beam tables kept per band, keyed by the row's distance t. With a whole or
// half-whole vertical factor the rows repeat a handful of distances, so the
// exponentials are computed a few times per frame instead of once per row.
constexpr int kBeamSlots = 16;
constexpr int kBeamSlotFloats = 2 * kBeamLevels;
constexpr int kMaxSourceWidth = 864;
constexpr int kSourceHeight = 240;

template <class T>
bool grow(std::vector<T>* v, size_t n) {
    if (v->size() >= n) return true;
    try {
        v->resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

PictureSize limit_sides(PictureSize s) {
    if (s.w > kCrtMaxSide) {
        s.h = static_cast<int>(static_cast<i64>(s.h) * kCrtMaxSide / s.w);
        s.w = kCrtMaxSide;
    }
    if (s.h > kCrtMaxSide) {
        s.w = static_cast<int>(static_cast<i64>(s.w) * kCrtMaxSide / s.h);
        s.h = kCrtMaxSide;
    }
    return s;
}

// The output picture when the renderer is at least as large as the source;
// three times the source when it is smaller (the host then scales it down,
// which looks better than filtering at a fraction of a source pixel).
PictureSize renderer_or_triple(int rw, int rh, int sw, int sh) {
    if (rw < sw || rh < sh) return {3 * sw, 3 * sh};
    return {rw, rh};
}

void build_tables(CrtCpu* cpu) {
    for (int i = 0; i < 256; ++i) cpu->input_gamma[i] = static_cast<float>(std::pow(i / 255.0, 2.2));
    for (int j = 0; j <= 4096; ++j)
        cpu->output_gamma[j] = static_cast<u8>(std::lround(std::pow(j / 4096.0, 1.0 / 2.2) * 255.0));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) cpu->mask[r][c] = r == c ? 1.0f : kCrtMaskDim;
    cpu->tables_ready = true;
}

// Where output pixel d of a content c pixels long samples a source s pixels
// long, measured from the first source pixel's centre:
// p = (d + 0.5) x s / c - 0.5. Worked in whole numbers as
// ((2d + 1) s - c) / 2c, so that the whole part never depends on rounding
// and both paths pick the same source pixels.
struct SourceStep {
    int whole;
    float frac;
};

SourceStep source_step(int d, int s, int c) {
    const i64 num = (2 * static_cast<i64>(d) + 1) * s - c;
    const i64 den = 2 * static_cast<i64>(c);
    const i64 whole = num >= 0 ? num / den : -((den - 1 - num) / den);
    return {static_cast<int>(whole), static_cast<float>(num - whole * den) / static_cast<float>(den)};
}

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

void linearise(CrtCpu* cpu, const u32* source, int count) {
    const float* gamma = cpu->input_gamma;
    float* lin = cpu->linear.data();
    for (int i = 0; i < count; ++i) {
        const u32 p = source[i];
        lin[3 * i] = gamma[(p >> 16) & 0xFF];
        lin[3 * i + 1] = gamma[(p >> 8) & 0xFF];
        lin[3 * i + 2] = gamma[p & 0xFF];
    }
}

// The 3 x 3 mean with indices clamped at the edges, as vertical sums of three
// rows followed by horizontal sums of three columns.
void make_glow(CrtCpu* cpu, int sw, int sh) {
    const int stride = sw * 3;
    const float* lin = cpu->linear.data();
    float* sums = cpu->glow_sums.data();
    for (int y = 0; y < sh; ++y) {
        const float* up = lin + std::max(y - 1, 0) * stride;
        const float* mid = lin + y * stride;
        const float* down = lin + std::min(y + 1, sh - 1) * stride;
        for (int i = 0; i < stride; ++i) sums[i] = up[i] + mid[i] + down[i];
        float* out = cpu->glow.data() + y * stride;
        for (int x = 0; x < sw; ++x) {
            const float* l = sums + std::max(x - 1, 0) * 3;
            const float* m = sums + x * 3;
            const float* r = sums + std::min(x + 1, sw - 1) * 3;
            for (int c = 0; c < 3; ++c) out[x * 3 + c] = (l[c] + m[c] + r[c]) / 9.0f;
        }
    }
}

void make_columns(CrtCpu* cpu, const CrtDisplay& display, int sw, int cw) {
    const float k = static_cast<float>(cw) / static_cast<float>(sw);
    for (int c = 0; c < cw; ++c) {
        const SourceStep st = source_step(c, sw, cw);
        CrtColumn& col = cpu->columns[c];
        col.left = std::clamp(st.whole, 0, sw - 1);
        col.right = std::clamp(st.whole + 1, 0, sw - 1);
        col.frac = st.frac;
        col.weight = display.sharp_mode ? clamp01((st.frac - 0.5f) * k + 0.5f)
                                        : clamp01((st.frac - 0.5f) * kCrtSharpness + 0.5f);
    }
}

struct CrtJob {
    CrtCpu* cpu;  // each band writes only its own scratch and rows
    const CrtDisplay* display;
    u32* out;
    int out_w, out_h;
    const u32* source;
    int sw, sh;
    ContentRect content;
};

struct CrtBand {
    const CrtJob* job;
    int index;
    int y0, y1;  // rows y0 .. y1 - 1
};

// Rows outside the content and the margins beside it are black.
u32* begin_row(const CrtJob& job, int y) {
    const ContentRect& c = job.content;
    u32* row = job.out + static_cast<size_t>(y) * job.out_w;
    if (y < c.y || y >= c.y + c.h) {
        std::memset(row, 0, sizeof(u32) * job.out_w);
        return nullptr;
    }
    std::memset(row, 0, sizeof(u32) * c.x);
    std::memset(row + c.x + c.w, 0, sizeof(u32) * (job.out_w - c.x - c.w));
    return row + c.x;
}

// Scratch of one band; no other band touches it.
struct BandScratch {
    float* line_a;  // line colours of source rows j and j + 1 (CRT), or the
    float* line_b;  // horizontally mixed source rows (Sharp)
    float* glow_a;  // glow mixed horizontally, times GLOW
    float* glow_b;
    float* beam;
    u16* level_a;
    u16* level_b;
    i32* index;
    float* beam_tables;
};

// The row passes are also built for x86-64-v3 (AVX2 and FMA: eight floats and
// gathers per instruction), picked at load time on processors that have it;
// Linux only, where the loader resolves the choice (GNU indirect functions).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define CRT_ROW_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define CRT_ROW_CLONES
#endif

constexpr int kBandLineSpans = 5;
constexpr int kBandLevelSpans = 2;

// Row passes run in blocks of 8 channels, a trip count the compiler turns
// into vector code at -O2; the scratch rows are padded to whole blocks, and
// the padding holds zeros.
constexpr size_t kBlock = 8;
size_t padded(size_t span) { return (span + kBlock - 1) / kBlock * kBlock; }

BandScratch band_scratch(CrtCpu& cpu, int band, size_t span) {
    span = padded(span);
    float* lines = cpu.band_lines.data() + band * kBandLineSpans * span;
    u16* levels = cpu.band_levels.data() + band * kBandLevelSpans * span;
    return {lines,
            lines + span,
            lines + 2 * span,
            lines + 3 * span,
            lines + 4 * span,
            levels,
            levels + span,
            cpu.band_indices.data() + band * span,
            cpu.band_beams.data() + static_cast<size_t>(band) * kBeamSlots * kBeamSlotFloats};
}

// The line colour of source row j across the content (the sharpened
// horizontal mix, clamped), its beam level per channel, and the glow picture
// mixed horizontally at the same position, already weighted by GLOW.
CRT_ROW_CLONES void build_line(const CrtJob& job, int j, float* __restrict line, u16* __restrict level, float* __restrict glow) {
    const CrtCpu& cpu = *job.cpu;
    const int row = std::clamp(j, 0, job.sh - 1) * job.sw * 3;
    const float* lin = cpu.linear.data() + row;
    const float* glw = cpu.glow.data() + row;
    const CrtColumn* cols = cpu.columns.data();
    const float glow_k = job.display->preset.glow;
    for (int c = 0; c < job.content.w; ++c) {
        const int l = cols[c].left * 3, r = cols[c].right * 3;
        const float w = cols[c].weight, f = cols[c].frac;
        for (int ch = 0; ch < 3; ++ch) {
            const float a = clamp01(lin[l + ch] * (1.0f - w) + lin[r + ch] * w);
            line[3 * c + ch] = a;
            level[3 * c + ch] = static_cast<u16>(a * 256.0f + 0.5f);
            glow[3 * c + ch] = (glw[l + ch] * (1.0f - f) + glw[r + ch] * f) * glow_k;
        }
    }
    for (size_t k = static_cast<size_t>(job.content.w) * 3; k < padded(static_cast<size_t>(job.content.w) * 3); ++k) {
        line[k] = glow[k] = 0.0f;
        level[k] = 0;
    }
}

// exp(-d^2 / (2 s^2)) for the 257 beam widths s = BMIN + (BMAX - BMIN) L / 256,
// at distance t (first half) and 1 - t (second half).
void build_beams(const CrtPreset& p, float t, float* table) {
    const float u = 1.0f - t;
    for (int level = 0; level < kBeamLevels; ++level) {
        const float s = p.bmin + (p.bmax - p.bmin) * static_cast<float>(level) / 256.0f;
        const float two_s2 = 2.0f * s * s;
        table[level] = std::exp(-(t * t) / two_s2);
        table[kBeamLevels + level] = std::exp(-(u * u) / two_s2);
    }
}

// One CRT row of the content, in three passes over the row's channels: the
// table lookups of the two beams; the mix with mask, gain and glow into an
// output-table index, the bulk of the arithmetic, as vector code; the output
// lookups packed into pixels. Every term is at least 0, so only the index
// needs holding to the table.
CRT_ROW_CLONES void crt_row(const CrtJob& job, const BandScratch& s, const float* __restrict near, const float* __restrict far,
             float t, u32* __restrict px) {
    const size_t span = padded(static_cast<size_t>(job.content.w) * 3);
    for (size_t k0 = 0; k0 < span; k0 += kBlock) {
        const float* __restrict line_a = s.line_a + k0;
        const float* __restrict line_b = s.line_b + k0;
        const u16* __restrict level_a = s.level_a + k0;
        const u16* __restrict level_b = s.level_b + k0;
        float* __restrict beam = s.beam + k0;
        for (size_t k = 0; k < kBlock; ++k) beam[k] = line_a[k] * near[level_a[k]] + line_b[k] * far[level_b[k]];
    }

    const float u = 1.0f - t;
    for (size_t k0 = 0; k0 < span; k0 += kBlock) {
        const float* __restrict beam = s.beam + k0;
        const float* __restrict gain = job.cpu->column_gain.data() + k0;
        const float* __restrict glow_a = s.glow_a + k0;
        const float* __restrict glow_b = s.glow_b + k0;
        i32* __restrict index = s.index + k0;
        for (size_t k = 0; k < kBlock; ++k) {
            const float r = beam[k] * gain[k] + (glow_a[k] * u + glow_b[k] * t);
            index[k] = std::min(std::max(static_cast<i32>(r * 4096.0f + 0.5f), 0), 4096);
        }
    }

    const u8* __restrict out_gamma = job.cpu->output_gamma;
    for (int col = 0; col < job.content.w; ++col) {
        const i32* i = s.index + 3 * col;
        px[col] = 0xFF000000u | static_cast<u32>(out_gamma[i[0]]) << 16 | static_cast<u32>(out_gamma[i[1]]) << 8 |
                  out_gamma[i[2]];
    }
}

void crt_rows(const CrtBand& band) {
    const CrtJob& job = *band.job;
    const ContentRect& c = job.content;
    const CrtPreset& preset = job.display->preset;
    BandScratch s = band_scratch(*job.cpu, band.index, static_cast<size_t>(c.w) * 3);
    float beam_keys[kBeamSlots];
    int beam_count = 0, beam_next = 0;

    int held = INT_MIN;  // source row whose line is in line_a
    for (int y = band.y0; y < band.y1; ++y) {
        u32* px = begin_row(job, y);
        if (!px) continue;
        const SourceStep st = source_step(y - c.y, job.sh, c.h);
        const int j = st.whole;
        const float t = st.frac;
        if (j != held) {
            if (held != INT_MIN && j == held + 1) {
                std::swap(s.line_a, s.line_b);
                std::swap(s.glow_a, s.glow_b);
                std::swap(s.level_a, s.level_b);
                build_line(job, j + 1, s.line_b, s.level_b, s.glow_b);
            } else {
                build_line(job, j, s.line_a, s.level_a, s.glow_a);
                build_line(job, j + 1, s.line_b, s.level_b, s.glow_b);
            }
            held = j;
        }

        const float* near = nullptr;
        for (int k = 0; k < beam_count; ++k) {
            if (beam_keys[k] == t) {
                near = s.beam_tables + k * kBeamSlotFloats;
                break;
            }
        }
        if (!near) {
            float* slot = s.beam_tables + beam_next * kBeamSlotFloats;
            build_beams(preset, t, slot);
            beam_keys[beam_next] = t;
            beam_count = std::max(beam_count, beam_next + 1);
            beam_next = (beam_next + 1) % kBeamSlots;
            near = slot;
        }
        crt_row(job, s, near, near + kBeamLevels, t, px);
    }
}

// Source row j mixed horizontally at every content column, in 0..255 units.
CRT_ROW_CLONES void sharp_line(const CrtJob& job, int j, float* __restrict line) {
    const u32* src = job.source + static_cast<size_t>(std::clamp(j, 0, job.sh - 1)) * job.sw;
    const CrtColumn* cols = job.cpu->columns.data();
    for (int c = 0; c < job.content.w; ++c) {
        const u32 l = src[cols[c].left], r = src[cols[c].right];
        const float fx = cols[c].weight;
        for (int ch = 0; ch < 3; ++ch) {
            const int shift = 16 - 8 * ch;
            line[3 * c + ch] = static_cast<float>((l >> shift) & 0xFF) * (1.0f - fx) +
                               static_cast<float>((r >> shift) & 0xFF) * fx;
        }
    }
    for (size_t k = static_cast<size_t>(job.content.w) * 3; k < padded(static_cast<size_t>(job.content.w) * 3); ++k)
        line[k] = 0.0f;
}

CRT_ROW_CLONES void sharp_rows(const CrtBand& band) {
    const CrtJob& job = *band.job;
    const ContentRect& c = job.content;
    BandScratch s = band_scratch(*job.cpu, band.index, static_cast<size_t>(c.w) * 3);
    const size_t span = padded(static_cast<size_t>(c.w) * 3);
    const float ky = static_cast<float>(c.h) / static_cast<float>(job.sh);
    int held = INT_MIN;  // source row mixed into line_a
    for (int y = band.y0; y < band.y1; ++y) {
        u32* px = begin_row(job, y);
        if (!px) continue;
        const SourceStep st = source_step(y - c.y, job.sh, c.h);
        if (st.whole != held) {
            if (held != INT_MIN && st.whole == held + 1) {
                std::swap(s.line_a, s.line_b);
                sharp_line(job, st.whole + 1, s.line_b);
            } else {
                sharp_line(job, st.whole, s.line_a);
                sharp_line(job, st.whole + 1, s.line_b);
            }
            held = st.whole;
        }
        const float fy = clamp01((st.frac - 0.5f) * ky + 0.5f);
        const float gy = 1.0f - fy;
        for (size_t k0 = 0; k0 < span; k0 += kBlock) {
            const float* __restrict top = s.line_a + k0;
            const float* __restrict bottom = s.line_b + k0;
            i32* __restrict index = s.index + k0;
            for (size_t k = 0; k < kBlock; ++k) index[k] = static_cast<i32>(top[k] * gy + bottom[k] * fy + 0.5f);
        }
        for (int col = 0; col < c.w; ++col) {
            const i32* i = s.index + 3 * col;
            px[col] = 0xFF000000u | static_cast<u32>(i[0]) << 16 | static_cast<u32>(i[1]) << 8 | static_cast<u32>(i[2]);
        }
    }
}

void run_band(const CrtBand& band) {
    if (band.job->display->sharp_mode) {
        sharp_rows(band);
    } else {
        crt_rows(band);
    }
}

int band_thread(void* data) {
    run_band(*static_cast<const CrtBand*>(data));
    return 0;
}

}  // namespace

const char* crt_filter_name(int filter) {
    static const char* const names[kCrtFilterCount] = {"Sharp", "CRT", "CRT Strong"};
    return names[filter >= 0 && filter < kCrtFilterCount ? filter : 0];
}

const char* crt_shape_name(int shape) {
    static const char* const names[kCrtShapeCount] = {"Square", "TV (4:3)"};
    return names[shape >= 0 && shape < kCrtShapeCount ? shape : 0];
}

int crt_cycle_filter(int filter, int step) {
    const int f = (filter >= 0 && filter < kCrtFilterCount) ? filter : 0;
    return ((f + step) % kCrtFilterCount + kCrtFilterCount) % kCrtFilterCount;
}

CrtDisplay crt_display_for(const CrtOptions& options) {
    CrtDisplay d{};
    d.filter = options.filter;
    d.shape = options.shape;
    d.preset = kCrtPresets[options.filter == kFilterCrtStrong ? 1 : 0];
    d.sharp_mode = options.filter == kFilterSharp;
    d.whole_factors = d.sharp_mode;
    d.integer_factor = std::max(0, options.scale);
    d.pixel_aspect = options.shape == kShapeTv ? kTvPixelAspect : 1.0;
    return d;
}

bool crt_filter_active(const CrtDisplay& display) {
    return display.filter != kFilterSharp || display.shape == kShapeTv;
}

void apply_display_setup(const CrtOptions& options) {
    g_crt_display = crt_display_for(options);
    if (crt_filter_active(g_crt_display)) {
        // The shell hands over pictures already scaled to the output.
        host_set_display_options(-1, 1, 0);
        set_integer_scale_cap(0);
    } else {
        host_set_display_options(-1, 0, 1);
        set_integer_scale_cap(options.scale);
    }
}

bool crt_source_accepted(int source_w, int source_h) {
    return source_w >= 1 && source_w <= kMaxSourceWidth && source_h == kSourceHeight;
}

ContentRect crt_content_rect(const CrtDisplay& display, int sw, int sh, int tw, int th) {
    const double aspect = display.pixel_aspect >= 0.5 && display.pixel_aspect <= 2.0 ? display.pixel_aspect : 1.0;
    return content_rect(sw, sh, tw, th, aspect, display.integer_factor, display.whole_factors);
}

PictureSize crt_gpu_output_size(int rw, int rh, int sw, int sh) {
    return limit_sides(renderer_or_triple(rw, rh, sw, sh));
}

PictureSize crt_play_output_size(int rw, int rh, int sw, int sh, int line_cap) {
    PictureSize s = renderer_or_triple(rw, rh, sw, sh);
    if (line_cap > 0 && s.h > line_cap) {
        s.w = static_cast<int>(static_cast<i64>(s.w) * line_cap / s.h);
        s.h = line_cap;
    }
    return limit_sides(s);
}

void crt_cpu_frame(CrtCpu* cpu, const CrtDisplay& display, u32* out, int out_w, int out_h, const u32* source,
                   int source_w, int source_h) {
    if (!cpu->tables_ready) build_tables(cpu);
    if (!out || out_w <= 0 || out_h <= 0) return;
    const size_t out_count = static_cast<size_t>(out_w) * out_h;
    const ContentRect c = crt_content_rect(display, source_w, source_h, out_w, out_h);
    const int processors = cpu->processors > 0 ? cpu->processors : SDL_GetCPUCount();
    const int bands = std::min(kMaxBands, std::max(1, processors));
    const size_t span = static_cast<size_t>(c.w) * 3;
    const size_t pixels = static_cast<size_t>(source_w) * source_h;

    bool ready = source && source_w >= 2 && source_h >= 2 && c.w >= 2 && c.h >= 2;
    const size_t rows = padded(span);
    ready = ready && grow(&cpu->columns, c.w) && grow(&cpu->band_lines, bands * kBandLineSpans * rows) &&
            grow(&cpu->band_levels, bands * kBandLevelSpans * rows) && grow(&cpu->band_indices, bands * rows) &&
            grow(&cpu->band_beams, static_cast<size_t>(bands) * kBeamSlots * kBeamSlotFloats);
    if (ready && !display.sharp_mode) {
        ready = grow(&cpu->linear, pixels * 3) && grow(&cpu->glow, pixels * 3) &&
                grow(&cpu->glow_sums, static_cast<size_t>(source_w) * 3) && grow(&cpu->column_gain, rows);
    }
    if (!ready) {
        std::memset(out, 0, out_count * sizeof(u32));
        return;
    }

    make_columns(cpu, display, source_w, c.w);
    if (!display.sharp_mode) {
        linearise(cpu, source, static_cast<int>(pixels));
        make_glow(cpu, source_w, source_h);
        // The mask follows the output column, not the content's.
        for (int col = 0; col < c.w; ++col)
            for (int ch = 0; ch < 3; ++ch)
                cpu->column_gain[3 * col + ch] = cpu->mask[(c.x + col) % 3][ch] * display.preset.gain;
        std::fill(cpu->column_gain.begin() + static_cast<std::ptrdiff_t>(span),
                  cpu->column_gain.begin() + static_cast<std::ptrdiff_t>(padded(span)), 0.0f);
    }

    const CrtJob job{cpu, &display, out, out_w, out_h, source, source_w, source_h, c};
    CrtBand band[kMaxBands];
    SDL_Thread* threads[kMaxBands] = {};
    for (int k = 0; k < bands; ++k) {
        band[k] = {&job, k, static_cast<int>(static_cast<i64>(out_h) * k / bands),
                   static_cast<int>(static_cast<i64>(out_h) * (k + 1) / bands)};
    }
    for (int k = 1; k < bands; ++k) {
        if (band[k].y0 >= band[k].y1) continue;
        threads[k] = SDL_CreateThread(band_thread, "crt", &band[k]);
        if (!threads[k]) run_band(band[k]);  // no thread: this band runs here, now
    }
    run_band(band[0]);
    for (int k = 1; k < bands; ++k) {
        if (threads[k]) SDL_WaitThread(threads[k], nullptr);
    }
}

void crt_line_cap_step(CrtCpu* cpu, double ms, int filtered_height) {
    cpu->timing_ms += ms;
    if (++cpu->timing_count < 30) return;
    const double mean = cpu->timing_ms / cpu->timing_count;
    cpu->timing_ms = 0;
    cpu->timing_count = 0;
    if (mean > 11.0 && cpu->line_cap > kCrtLineCapMin) {
        cpu->line_cap -= kCrtLineCapStep;
    } else if (mean < 6.0 && std::min(filtered_height, kCrtLineCapMax - 1) >= cpu->line_cap) {
        // Only a picture that was actually held down by the cap asks for more lines.
        cpu->line_cap += kCrtLineCapStep;
    }
}

const u32* crt_play_picture(CrtCpu* cpu, const CrtDisplay& display, int rw, int rh, const u32* source, int source_w,
                            int source_h, int* width, int* height) {
    if (!crt_filter_active(display) || !source || !crt_source_accepted(source_w, source_h)) return nullptr;
    const PictureSize size = crt_play_output_size(rw, rh, source_w, source_h, cpu->line_cap);
    if (size.w <= 0 || size.h <= 0) return nullptr;
    if (!grow(&cpu->play_picture, static_cast<size_t>(size.w) * size.h)) return nullptr;
    const u64 start = SDL_GetPerformanceCounter();
    crt_cpu_frame(cpu, display, cpu->play_picture.data(), size.w, size.h, source, source_w, source_h);
    const u64 ticks = SDL_GetPerformanceCounter() - start;
    crt_line_cap_step(cpu, static_cast<double>(ticks) * 1000.0 / static_cast<double>(SDL_GetPerformanceFrequency()),
                      size.h);
    *width = size.w;
    *height = size.h;
    return cpu->play_picture.data();
}

CrtOptions crt_options_of(const ShellOptions& options) {
    return {options.filter, options.aspect, options.scale};
}

bool crt_window_output_size(int* width, int* height) {
    SDL_Window* window = SDL_GetMouseFocus();
    if (!window) window = g_video.window;
    SDL_Renderer* renderer = window ? SDL_GetRenderer(window) : nullptr;
    return renderer && SDL_GetRendererOutputSize(renderer, width, height) == 0;
}
