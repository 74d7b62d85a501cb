#include "host/video.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "host/host.h"
#include "machine/machine.h"
#include "machine/palette.h"
#include "run/picture.h"

VideoState g_video;

namespace {

u32 g_machine_argb[kScreenWidth * kScreenHeight];

constexpr int kMaxPictureSide = 8192;

bool valid_size(int w, int h) { return w >= 1 && w <= kMaxPictureSide && h >= 1 && h <= kMaxPictureSide; }

// Linear filtering as the setting says, except for a picture already of the
// output's size (the shell's filtered pictures): drawn one to one, linear
// and nearest sampling give the same pixels, and nearest costs a software
// OpenGL a fraction of the time. Such a picture is also copied without
// blending: it is opaque, or 0 (black) in its margins, which over the
// black clear is the same black.
// A picture larger than the output (the menu drawn at its minimum size for a
// small window) is shown scaled down: nearest sampling would drop whole rows
// and columns of its text, so it is filtered linearly whatever the setting.
void set_texture_filter() {
    VideoState& v = g_video;
    if (!v.texture) return;
    int out_w = 0, out_h = 0;
    if (v.renderer) SDL_GetRendererOutputSize(v.renderer, &out_w, &out_h);
    const bool one_to_one = out_w == v.texture_w && out_h == v.texture_h;
    const bool shrunk = out_w > 0 && out_h > 0 && (v.texture_w > out_w || v.texture_h > out_h);
    const SDL_ScaleMode mode =
        (g_host.settings.linear_filter || shrunk) && !one_to_one ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    SDL_ScaleMode current = SDL_ScaleModeNearest;
    if (SDL_GetTextureScaleMode(v.texture, &current) != 0 || current != mode) SDL_SetTextureScaleMode(v.texture, mode);
    const SDL_BlendMode blend = one_to_one ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND;
    SDL_BlendMode blend_now = SDL_BLENDMODE_BLEND;
    if (SDL_GetTextureBlendMode(v.texture, &blend_now) != 0 || blend_now != blend) SDL_SetTextureBlendMode(v.texture, blend);
}

// The cap rule, re-applied before every present: SDL recomputes its own
// viewport and scale whenever the window size changes.
void apply_integer_scale_cap() {
    VideoState& v = g_video;
    if (!v.renderer || !v.texture) return;
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(v.renderer, &out_w, &out_h);
    ContentRect vp;
    const int n = v.integer_scale_cap;
    if (capped_viewport(out_w, out_h, v.texture_w, v.texture_h, n, SDL_RenderGetIntegerScale(v.renderer), &vp)) {
        float sx = 0, sy = 0;
        SDL_RenderGetScale(v.renderer, &sx, &sy);
        if (sx != static_cast<float>(n) || sy != static_cast<float>(n)) {
            SDL_RenderSetScale(v.renderer, 1.0f, 1.0f);
            const SDL_Rect rect{vp.x, vp.y, vp.w, vp.h};
            SDL_RenderSetViewport(v.renderer, &rect);
            SDL_RenderSetScale(v.renderer, static_cast<float>(n), static_cast<float>(n));
        }
        v.cap_applied = true;
    } else if (v.cap_applied) {
        // Hand the geometry back to SDL's logical-size scaling.
        SDL_RenderSetLogicalSize(v.renderer, v.texture_w, v.texture_h);
        v.cap_applied = false;
    }
}

}  // namespace

const u32* machine_picture(int* width, int* height) {
    convert_pixel_frame(g_machine.pixels.data(), system_palette(), g_machine_argb, kScreenWidth * kScreenHeight);
    *width = kScreenWidth;
    *height = kScreenHeight;
    return g_machine_argb;
}

const u32* current_picture(int* width, int* height) {
    const ShellHooks& h = g_host.hooks;
    if (h.provide_picture) {
        int w = 0, hgt = 0;
        const u32* pixels = h.provide_picture(h.user, &w, &hgt);
        if (pixels && valid_size(w, hgt)) {
            *width = w;
            *height = hgt;
            return pixels;
        }
    }
    return machine_picture(width, height);
}

bool ensure_texture(int width, int height) {
    VideoState& v = g_video;
    if (v.texture && v.texture_w == width && v.texture_h == height) return true;
    if (v.texture) SDL_DestroyTexture(v.texture);
    v.texture = nullptr;
    v.texture_w = v.texture_h = 0;
    if (!v.renderer) return false;
    v.texture = SDL_CreateTexture(v.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!v.texture) return false;
    v.texture_w = width;
    v.texture_h = height;
    set_texture_filter();
    SDL_RenderSetLogicalSize(v.renderer, width, height);
    v.cap_applied = false;
    update_integer_scaling();
    return true;
}

void update_integer_scaling() {
    VideoState& v = g_video;
    if (!v.renderer) return;
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(v.renderer, &out_w, &out_h);
    // A window smaller than the picture still shows all of it.
    const bool on = g_host.settings.integer_scale && v.texture && out_w >= v.texture_w && out_h >= v.texture_h;
    SDL_RenderSetIntegerScale(v.renderer, on ? SDL_TRUE : SDL_FALSE);
    v.cap_applied = false;
    set_texture_filter();
}

void set_integer_scale_cap(int n) {
    g_video.integer_scale_cap = n < 0 ? 0 : n;
    apply_integer_scale_cap();
}

bool capped_viewport(int out_w, int out_h, int tex_w, int tex_h, int n, bool integer_on, ContentRect* viewport) {
    if (n <= 0 || !integer_on || tex_w <= 0 || tex_h <= 0) return false;
    if (n >= std::min(out_w / tex_w, out_h / tex_h)) return false;
    *viewport = {(out_w - n * tex_w) / 2, (out_h - n * tex_h) / 2, n * tex_w, n * tex_h};
    return true;
}

void resize_window_to_scale() {
    VideoState& v = g_video;
    if (!v.window) return;
    if (SDL_GetWindowFlags(v.window) & SDL_WINDOW_FULLSCREEN) return;  // either fullscreen mode
    const int scale = g_host.settings.window_scale;
    SDL_SetWindowSize(v.window, kScreenWidth * scale, kScreenHeight * scale);
}

void apply_display_settings() {
    VideoState& v = g_video;
    if (!v.window) return;
    const Uint32 flags = SDL_GetWindowFlags(v.window);
    const bool desktop = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    const bool exclusive = (flags & SDL_WINDOW_FULLSCREEN) && !desktop;
    switch (g_host.settings.fullscreen) {
        case 1:
            if (!desktop) SDL_SetWindowFullscreen(v.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
            break;
        case 2:
            if (!exclusive) SDL_SetWindowFullscreen(v.window, SDL_WINDOW_FULLSCREEN);
            break;
        default:
            if (flags & SDL_WINDOW_FULLSCREEN) SDL_SetWindowFullscreen(v.window, 0);
            SDL_SetWindowSize(v.window, kScreenWidth * g_host.settings.window_scale,
                              kScreenHeight * g_host.settings.window_scale);
            break;
    }
    if (v.renderer && v.texture) {
        SDL_RenderSetLogicalSize(v.renderer, v.texture_w, v.texture_h);
        v.cap_applied = false;
    }
    update_integer_scaling();
    set_texture_filter();
}

int largest_integer_factor() {
    int out_w = 0, out_h = 0;
    if (g_video.renderer) SDL_GetRendererOutputSize(g_video.renderer, &out_w, &out_h);
    return std::max(1, std::min(out_w / kScreenWidth, out_h / kScreenHeight));
}

void present_frame() {
    VideoState& v = g_video;
    const ShellHooks& h = g_host.hooks;
    SDL_Texture* shell_texture = nullptr;
    const u32* pixels = nullptr;
    int w = 0, hgt = 0;
    if (h.render_frame) {
        SDL_Texture* t = h.render_frame(h.user, v.renderer, &w, &hgt);
        if (t && valid_size(w, hgt)) shell_texture = t;
    }
    if (!shell_texture) pixels = current_picture(&w, &hgt);

    // Without a texture this host frame shows nothing new; the next one tries again.
    const bool have_texture = ensure_texture(w, hgt);
    if (have_texture && !shell_texture) {
        set_texture_filter();  // the window may have changed size
        SDL_UpdateTexture(v.texture, nullptr, pixels, w * 4);
    }
    apply_integer_scale_cap();
    SDL_SetRenderDrawColor(v.renderer, 0, 0, 0, 255);
    SDL_RenderClear(v.renderer);
    if (have_texture) {
        const SDL_Rect dst{0, 0, w, hgt};
        SDL_RenderCopy(v.renderer, shell_texture ? shell_texture : v.texture, nullptr, &dst);
    }
    SDL_RenderPresent(v.renderer);
}

ContentRect content_rect(int sw, int sh, int tw, int th, double pixel_aspect, int integer_factor,
                         bool whole_factors) {
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return {0, 0, 0, 0};
    double k = std::min(static_cast<double>(th) / sh, tw / (pixel_aspect * sw));
    if (integer_factor >= 1 && k >= integer_factor) {
        k = integer_factor;
    } else if (whole_factors && k >= 1) {
        k = std::floor(k);
    }
    const int w = std::min(tw, static_cast<int>(std::lround(pixel_aspect * sw * k)));
    const int h = std::min(th, static_cast<int>(std::lround(k * sh)));
    return {(tw - w) / 2, (th - h) / 2, w, h};
}
