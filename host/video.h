// Video presentation: the machine picture in 32-bit colour, the streaming
// texture and the renderer's scaling (logical size, integer scaling and its
// cap, filtering, fullscreen modes, window size), and the drawing of one
// present. Also the content-rectangle rule that the shell's filters and its
// mouse mapping share.
#pragma once

#include "base/types.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

struct VideoState {
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;  // streaming ARGB8888
    int texture_w, texture_h;
    int integer_scale_cap;  // 0 = none
    bool cap_applied;       // the cap's own viewport and scale are in place
};

extern VideoState g_video;

// The 256 x 240 machine picture converted from the PixelFrame through the
// system palette.
const u32* machine_picture(int* width, int* height);

bool ensure_texture(int width, int height);
void apply_display_settings();
void update_integer_scaling();
void set_integer_scale_cap(int n);
int largest_integer_factor();
void resize_window_to_scale();

// Draws the picture for this host frame (shell texture, shell pixels or the
// machine picture) and presents it.
void present_frame();

// The current picture as pixels, as presenting would choose it from the
// shell's pixels or the machine picture (screenshots).
const u32* current_picture(int* width, int* height);

// Where a picture of (sw, sh) lands inside a target of (tw, th).
struct ContentRect {
    int x, y, w, h;
};
// pixel_aspect: 1 for square pixels, 8/7 for the TV shape; integer_factor:
// the shell's Scale option (0 for none); whole_factors: the filter wants
// whole multiples when they fit.
ContentRect content_rect(int sw, int sh, int tw, int th, double pixel_aspect, int integer_factor,
                         bool whole_factors);

// The pure part of the integer-scale cap: the viewport for a cap of n, or
// false when SDL's own logical-size scaling applies.
bool capped_viewport(int out_w, int out_h, int tex_w, int tex_h, int n, bool integer_on, ContentRect* viewport);
