// The CRT filter, shared part and processor path.
//
// The shell shows the 256 x 240 machine picture either through a CRT look
// (scanline beams whose width grows with brightness, an aperture mask by
// output column and a glow; "CRT" and "CRT Strong") or, for the "TV (4:3)"
// shape with the "Sharp" filter, through a bilinear scaler whose edges are
// one output pixel wide. With "Sharp" and "Square" the host scales the plain
// picture itself and neither path runs.
//
// This header holds what both paths share (options, presets, the display
// set-up, the placement of the picture inside the output and the output-size
// rules) and the processor path, which spreads its rows over worker threads.
// The OpenGL path is shell/crt/crt_gpu.h; it computes the same picture.
//
// The shell core owns the Filter, Shape and Scale options and decides the
// source picture (splash, machine picture, message drawn in); this component
// only takes them as parameters.
#pragma once

#include <vector>

#include "base/types.h"
#include "host/video.h"
#include "shell/options.h"

// --- Options -------------------------------------------------------------------

// The filter and shape codes are the shell options' (kFilterSharp ..,
// kShapeSquare ..).
constexpr int kCrtFilterCount = 3;
constexpr int kCrtShapeCount = 2;

// "Sharp", "CRT", "CRT Strong"; "Square", "TV (4:3)". Out-of-range values
// are shown as the first name.
const char* crt_filter_name(int filter);
const char* crt_shape_name(int shape);

// The next filter in the cycle (step +1 forward, -1 backward), wrapping.
int crt_cycle_filter(int filter, int step);

// The three options as the shell core stores them. scale: 0 for Auto, else
// a whole factor.
struct CrtOptions {
    int filter;
    int shape;
    int scale;
};

// The three taken from the shell's settings (Filter, Shape, Scale).
CrtOptions crt_options_of(const ShellOptions& options);

// --- Presets and display set-up -------------------------------------------

struct CrtPreset {
    float bmin;  // beam width at black
    float bmax;  // beam width at full brightness
    float gain;
    float glow;
};

// Row 0 "CRT", row 1 "CRT Strong".
extern const CrtPreset kCrtPresets[2];

constexpr float kCrtGamma = 2.2f;
constexpr float kCrtSharpness = 2.5f;  // horizontal sharpening of the line colour
constexpr float kCrtMaskDim = 0.70f;   // the two channels a mask column does not favour
constexpr double kTvPixelAspect = 8.0 / 7.0;

// The values the shell keeps from the options.
struct CrtDisplay {
    int filter;
    int shape;
    double pixel_aspect;  // 1 for "Square", 8/7 for "TV (4:3)"
    bool whole_factors;   // the placement prefers whole multiples (Sharp)
    int integer_factor;   // the Scale option, 0 for Auto
    bool sharp_mode;      // bilinear scaler instead of the CRT look
    CrtPreset preset;
};

// The process-wide display set-up; "Sharp", "Square", Auto until the first
// apply_display_setup.
extern CrtDisplay g_crt_display;

// The display values for the options (pure).
CrtDisplay crt_display_for(const CrtOptions& options);

// Run when the shell starts and whenever Filter, Shape or Scale change:
// stores g_crt_display and sets the host's filtering, integer scaling and
// integer-scale cap. With a filtered picture the shell delivers pictures
// already scaled (linear on, integer off, no cap); with "Sharp" + "Square"
// the host scales (linear off, integer on, cap = Scale).
void apply_display_setup(const CrtOptions& options);

// Whether either path filters: the filter is not "Sharp" or the shape is
// "TV (4:3)".
bool crt_filter_active(const CrtDisplay& display);

// Pictures wider than 864 pixels or not exactly 240 lines high are shown
// unfiltered.
bool crt_source_accepted(int source_w, int source_h);

// Where a source of (sw, sh) lands in an output of (tw, th) under this
// display set-up (the host's placement rule).
ContentRect crt_content_rect(const CrtDisplay& display, int sw, int sh, int tw, int th);

// --- Output sizes ------------------------------------------------------------

struct PictureSize {
    int w, h;
};

constexpr int kCrtMaxSide = 4096;
constexpr int kCrtLineCapMin = 720;
constexpr int kCrtLineCapMax = 1440;
constexpr int kCrtLineCapStep = 180;

// The GPU path's output for a renderer output of (rw, rh): the renderer's
// size, or 3 x the source when the renderer is narrower or lower than the
// source; then at most 4096 per side, the other side in proportion.
PictureSize crt_gpu_output_size(int rw, int rh, int sw, int sh);

// The processor path during play: as the GPU path, but the height is first
// held to line_cap (the width in proportion).
PictureSize crt_play_output_size(int rw, int rh, int sw, int sh, int line_cap);

// --- Processor path ------------------------------------------------------------

// Per content column, where it samples the source: the left source pixel
// (clamped) and its right neighbour (clamped), the sharpened mix weight and
// the plain fraction (the glow's bilinear weight; unused by the Sharp
// scaler).
struct CrtColumn {
    int left, right;
    float weight;
    float frac;
};

// Everything the processor path keeps between frames. Buffers grow on demand
// and are never shrunk, so once the sizes are stable no frame allocates.
struct CrtCpu {
    bool tables_ready;
    float input_gamma[256];  // (i / 255)^2.2
    u8 output_gamma[4097];   // nearest integer to (j / 4096)^(1 / 2.2) x 255
    float mask[3][3];        // [output column mod 3][channel]

    // 0: SDL's processor count; tests and benchmarks may fix it.
    int processors;

    std::vector<float> linear;     // 3 per source pixel
    std::vector<float> glow;       // 3 per source pixel, the 3 x 3 mean of linear
    std::vector<float> glow_sums;  // one source row of vertical sums
    std::vector<CrtColumn> columns;
    std::vector<float> column_gain;  // per content column and channel: mask x GAIN
    // Per band: the two source rows around the current output row (line
    // colours, glow, beam levels), the row's beams and output-table indices,
    // and recent beam tables.
    std::vector<float> band_lines;
    std::vector<u16> band_levels;
    std::vector<i32> band_indices;
    std::vector<float> band_beams;

    std::vector<u32> play_picture;

    // Adaptive height limit of the play picture and its timing accumulator.
    int line_cap = kCrtLineCapMax;
    double timing_ms;
    int timing_count;
};

extern CrtCpu g_crt_cpu;

// Filters a source picture into an output picture of (out_w, out_h) packed
// ARGB pixels: black (0) outside the content, filtered pixels with alpha 0xFF
// inside. When the source or the content is smaller than 2 x 2, or a work
// buffer cannot grow, the whole output is 0.
void crt_cpu_frame(CrtCpu* cpu, const CrtDisplay& display, u32* out, int out_w, int out_h, const u32* source,
                   int source_w, int source_h);

// The provide_picture step during play, for a renderer whose output is
// (rw, rh). Null when the filter is not active (the shell then shows the
// plain picture), when the source is not accepted, or when the picture cannot
// be allocated (nothing to show this host frame). Every call filters and is
// timed for the line cap.
const u32* crt_play_picture(CrtCpu* cpu, const CrtDisplay& display, int rw, int rh, const u32* source, int source_w,
                            int source_h, int* width, int* height);

// One timed filtering of the play path: every 30 the mean decides whether the
// line cap drops (mean above 11 ms) or rises (below 6 ms while the picture
// actually reached the cap) by 180 lines, between 720 and 1440.
void crt_line_cap_step(CrtCpu* cpu, double ms, int filtered_height);

// The output size of the renderer of the window with mouse focus, else of
// the host's window; false when that window has no renderer.
bool crt_window_output_size(int* width, int* height);
