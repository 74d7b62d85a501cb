/*
 * Filters the source picture with OpenGL shaders inside the SDL renderer's own context and hands
 * back an SDL target texture. crt_gpu_frame drives it: the first usable call probes the renderer
 * and builds the programs, and later calls go straight to draw, which uploads the source, renders
 * a glow picture for the CRT look and then the final picture. Because SDL shares the context, its
 * queue is flushed before raw GL calls, and the state they touch is saved and put back around
 * them. CrtGpu carries the work objects between frames; its probe field goes from untried to
 * usable or failed, and failed holds until crt_gpu_forget clears the record.
 */
#include "shell/crt/crt_gpu.h"

// Declarations only: their types give the entry-point pointers their types;
// every call goes through a pointer looked up at run time.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

// Static storage starts zeroed, so probe begins as kGpuUntried and the work size as "none yet".
CrtGpu g_crt_gpu;

namespace {

// --- Entry points -----------------------------------------------------------------

// In the order they are looked up; the first one missing ends the probe.
#define CRT_GL_ENTRY_POINTS(X)                                                                               \
    X(glGetString) X(glGetIntegerv) X(glIsEnabled) X(glGetError) X(glEnable) X(glDisable) X(glViewport)        \
    X(glClearColor) X(glClear) X(glColorMask) X(glPixelStorei) X(glActiveTexture) X(glGenTextures)            \
    X(glBindTexture) X(glTexParameteri) X(glTexImage2D) X(glTexSubImage2D) X(glCreateShader)                  \
    X(glShaderSource) X(glCompileShader) X(glGetShaderiv) X(glGetShaderInfoLog) X(glDeleteShader)             \
    X(glCreateProgram) X(glAttachShader) X(glLinkProgram) X(glBindFragDataLocation) X(glGetProgramiv)         \
    X(glGetProgramInfoLog) X(glUseProgram) X(glGetUniformLocation) X(glUniform1i) X(glUniform1f)              \
    X(glUniform2i) X(glUniform3f) X(glUniform1fv) X(glUniform3fv) X(glGenVertexArrays) X(glBindVertexArray)   \
    X(glDrawArrays) X(glGenFramebuffers) X(glBindFramebuffer) X(glFramebufferTexture2D)                       \
    X(glCheckFramebufferStatus) X(glGetFramebufferAttachmentParameteriv)

// One function pointer per name in the list above, typed from the header's prototype. A GL
// function newly used here has to be added to that list, which gives it both its member and its
// look-up.
struct GlApi {
#define CRT_GL_MEMBER(name) decltype(&::name) name;
    CRT_GL_ENTRY_POINTS(CRT_GL_MEMBER)
#undef CRT_GL_MEMBER
};

// Filled by look_up_entry_points; the pointers may be called only after it has returned true.
GlApi gl;

// Needs a current GL context. The macro below contains a return, so a missing name leaves this
// function at once and the pointers after it stay unset.
bool look_up_entry_points() {
#define CRT_GL_LOOK_UP(name)                                                            \
    gl.name = reinterpret_cast<decltype(gl.name)>(SDL_GL_GetProcAddress(#name));        \
    if (!gl.name) {                                                                     \
        std::fprintf(stderr, "[CRT GPU] missing %s\n", #name);                          \
        return false;                                                                   \
    }
    CRT_GL_ENTRY_POINTS(CRT_GL_LOOK_UP)
#undef CRT_GL_LOOK_UP
    return true;
}

// --- Shader texts ---------------------------------------------------------------

// One triangle that covers the viewport, made from the vertex index alone, so
// that no vertex buffer is needed.
const char* const kVertexStage = R"(#version 130
void main() {
    vec2 p = vec2(-1.0, -1.0);
    if (gl_VertexID == 1) p = vec2(3.0, -1.0);
    if (gl_VertexID == 2) p = vec2(-1.0, 3.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Shared by every fragment stage. Pixel (x, y) of a render target is memory
// row y of its texture, which SDL shows as row y from the top, so window
// coordinates need no flip.
const char* const kPreamble = R"(#version 130
out vec4 frag;
uniform sampler2D src;
uniform ivec2 src_size;
const float GAMMA = 2.2;

ivec2 clamp_src(ivec2 p) { return clamp(p, ivec2(0), src_size - ivec2(1)); }

vec3 fetch(ivec2 p) { return pow(texelFetch(src, clamp_src(p), 0).rgb, vec3(GAMMA)); }
)";

// Where output pixel d of a content c pixels long samples a source s pixels
// long: p = (d + 0.5) s / c - 0.5, worked in integers as ((2d + 1) s - c) / 2c
// so that the whole part is exact (the processor path does the same).
const char* const kPlacement = R"(
uniform ivec2 origin;
uniform ivec2 content;

void source_step(int d, int s, int c, out int whole, out float frac) {
    int num = (2 * d + 1) * s - c;
    int den = 2 * c;
    whole = num >= 0 ? num / den : -((den - 1 - num) / den);
    frac = float(num - whole * den) / float(den);
}
)";

// Averages the 3 x 3 neighbourhood in linear light, since fetch undoes the gamma first. Clamping
// repeats edge pixels, so the divisor stays 9 even in a corner.
const char* const kGlowStage = R"(
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 sum = vec3(0.0);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += fetch(p + ivec2(dx, dy));
    frag = vec4(sum / 9.0, 1.0);
}
)";

const char* const kCrtStage = R"(
uniform sampler2D glowt;
uniform float BMIN;
uniform float BMAX;
uniform float GAIN;
uniform float GLOW;

vec3 line_colour(int j, int i, float f) {
    return clamp(mix(fetch(ivec2(i, j)), fetch(ivec2(i + 1, j)), f), 0.0, 1.0);
}

vec3 beam(vec3 v, float d) {
    vec3 s = BMIN + (BMAX - BMIN) * v;
    return v * exp(-(d * d) / (2.0 * s * s));
}

vec3 glow_at(int i, int j) { return texelFetch(glowt, clamp_src(ivec2(i, j)), 0).rgb; }

void main() {
    ivec2 xy = ivec2(gl_FragCoord.xy);
    int i;
    int j;
    float fx;
    float t;
    source_step(xy.x - origin.x, src_size.x, content.x, i, fx);
    source_step(xy.y - origin.y, src_size.y, content.y, j, t);
    float f = clamp((fx - 0.5) * 2.5 + 0.5, 0.0, 1.0);
    vec3 a = line_colour(j, i, f);
    vec3 b = line_colour(j + 1, i, f);
    vec3 v = beam(a, t) + beam(b, 1.0 - t);
    vec3 mask = vec3(0.70);
    mask[xy.x % 3] = 1.0;
    vec3 glow = mix(mix(glow_at(i, j), glow_at(i + 1, j), fx), mix(glow_at(i, j + 1), glow_at(i + 1, j + 1), fx), t);
    vec3 r = clamp(v * mask * GAIN + glow * GLOW, 0.0, 1.0);
    frag = vec4(pow(r, vec3(1.0 / GAMMA)), 1.0);
}
)";

const char* const kSharpStage = R"(
vec3 stored(int i, int j) { return texelFetch(src, clamp_src(ivec2(i, j)), 0).rgb; }

void main() {
    ivec2 xy = ivec2(gl_FragCoord.xy);
    int bx;
    int by;
    float qx;
    float qy;
    source_step(xy.x - origin.x, src_size.x, content.x, bx, qx);
    source_step(xy.y - origin.y, src_size.y, content.y, by, qy);
    vec2 k = vec2(content) / vec2(src_size);
    vec2 f = clamp((vec2(qx, qy) - 0.5) * k + 0.5, 0.0, 1.0);
    vec3 top = mix(stored(bx, by), stored(bx + 1, by), f.x);
    vec3 bottom = mix(stored(bx, by + 1), stored(bx + 1, by + 1), f.x);
    frag = vec4(mix(top, bottom, f.y), 1.0);
}
)";

// Indices into CrtGpu::programs, whose length must keep up with this list.
enum { kGlowProgram = 0, kCrtProgram = 1, kSharpProgram = 2 };

// --- GL state ---------------------------------------------------------------------

// What the filter changes in the renderer's context and gives back. The
// colour mask and the clear colour are left as the filter set them.
constexpr GLenum kSwitchedOff[5] = {GL_SCISSOR_TEST, GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE, GL_FRAMEBUFFER_SRGB};

// SDL's renderer remembers what it last set and skips repeated calls, so a value left changed here
// could spoil its next drawing.
struct GlState {
    GLint program;
    GLint active_texture;
    GLint vertex_array;
    GLint framebuffer;
    GLint viewport[4];
    GLint textures[4];  // 2D texture bound on units 0 to 3
    // Same order as kSwitchedOff; the two are walked with one index.
    GLboolean enabled[5];
};

void save_state(GlState* s) {
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &s->program);
    // Read before the loop below, which changes the active unit.
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &s->active_texture);
    gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->vertex_array);
    gl.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s->framebuffer);
    gl.glGetIntegerv(GL_VIEWPORT, s->viewport);
    for (int unit = 0; unit < 4; ++unit) {
        gl.glActiveTexture(GL_TEXTURE0 + unit);
        gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &s->textures[unit]);
    }
    // The loop leaves unit 3 active, so the unit found on entry is selected again.
    gl.glActiveTexture(static_cast<GLenum>(s->active_texture));
    for (int i = 0; i < 5; ++i) s->enabled[i] = gl.glIsEnabled(kSwitchedOff[i]);
}

void restore_state(const GlState& s) {
    gl.glUseProgram(static_cast<GLuint>(s.program));
    gl.glBindVertexArray(static_cast<GLuint>(s.vertex_array));
    gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(s.framebuffer));
    gl.glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    for (int unit = 0; unit < 4; ++unit) {
        gl.glActiveTexture(GL_TEXTURE0 + unit);
        gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.textures[unit]));
    }
    // Has to follow the loop, which selects the units in turn to rebind their textures.
    gl.glActiveTexture(static_cast<GLenum>(s.active_texture));
    for (int i = 0; i < 5; ++i) {
        if (s.enabled[i]) {
            gl.glEnable(kSwitchedOff[i]);
        } else {
            gl.glDisable(kSwitchedOff[i]);
        }
    }
}

// --- Programs -----------------------------------------------------------------------

GLuint compile_stage(GLenum type, const char* const* parts, GLsizei count) {
    const GLuint shader = gl.glCreateShader(type);
    // GL joins the parts in order into one text. A null length array means that the strings end at
    // their terminating zero.
    gl.glShaderSource(shader, count, parts, nullptr);
    gl.glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[4096] = {};
        gl.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "[CRT GPU] shader: %s\n", log);
        gl.glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The vertex shader stays the caller's, so one compiled stage serves the three programs.
GLuint link_program(GLuint vertex, const char* const* parts, GLsizei count) {
    const GLuint fragment = compile_stage(GL_FRAGMENT_SHADER, parts, count);
    if (!fragment) return 0;
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    // Takes effect at the next link, so it must come before glLinkProgram.
    gl.glBindFragDataLocation(program, 0, "frag");
    gl.glLinkProgram(program);
    gl.glDeleteShader(fragment);  // freed with the program
    GLint ok = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[4096] = {};
        gl.glGetProgramInfoLog(program, sizeof log, nullptr, log);
        std::fprintf(stderr, "[CRT GPU] link: %s\n", log);
        return 0;
    }
    return program;
}

// The preamble must be the first part because #version has to open the text, and kPlacement must
// precede the stages that call source_step. The && chain stops at the first program that fails.
bool build_programs(CrtGpu* gpu) {
    const char* const vertex_parts[] = {kVertexStage};
    const GLuint vertex = compile_stage(GL_VERTEX_SHADER, vertex_parts, 1);
    if (!vertex) return false;
    const char* const glow[] = {kPreamble, kGlowStage};
    const char* const crt[] = {kPreamble, kPlacement, kCrtStage};
    const char* const sharp[] = {kPreamble, kPlacement, kSharpStage};
    bool ok = (gpu->programs[kGlowProgram] = link_program(vertex, glow, 2)) != 0 &&
              (gpu->programs[kCrtProgram] = link_program(vertex, crt, 3)) != 0 &&
              (gpu->programs[kSharpProgram] = link_program(vertex, sharp, 3)) != 0;
    // The shader is still attached to the linked programs, so GL only marks it and frees it once
    // they are gone.
    gl.glDeleteShader(vertex);
    return ok;
}

// Gives -1 for a name the linked program does not use; the glUniform calls ignore that location.
GLint uniform(GLuint program, const char* name) { return gl.glGetUniformLocation(program, name); }

// --- Probe ----------------------------------------------------------------------------

const char* gl_text(GLenum name) {
    const GLubyte* s = gl.glGetString(name);
    // A null string becomes "?", so the result can go straight to %s and to the software check.
    return s ? reinterpret_cast<const char*>(s) : "?";
}

// Inside the renderer's context: entry points, version, programs, work
// objects.
bool probe_context(CrtGpu* gpu) {
    // Comes first because the calls below go through the pointers it fills.
    if (!look_up_entry_points()) return false;
    const GLubyte* version = gl.glGetString(GL_VERSION);
    int major = 0, minor = 0;
    // Finding an entry point does not prove that the context supports it, so the version is
    // checked too. GLSL 1.30 came with OpenGL 3.0. "3.3 ..." gives 3 and 3 and passes, "2.1 ..."
    // is too old, and a text starting with letters, as OpenGL ES has, yields no numbers and is
    // refused.
    if (!version || std::sscanf(reinterpret_cast<const char*>(version), "%d.%d", &major, &minor) != 2 ||
        major < 3) {
        std::fprintf(stderr, "[CRT GPU] GL %s too old: CPU filter\n",
                     version ? reinterpret_cast<const char*>(version) : "?");
        return false;
    }
    const char* renderer_name = gl_text(GL_RENDERER);
    if (!gpu->allow_software && crt_gl_renderer_is_software(renderer_name)) {
        std::fprintf(stderr, "[CRT GPU] %s renders in software: CPU filter\n", renderer_name);
        return false;
    }
    GlState saved;
    // Creating the work textures below changes the 2D binding, so the state is taken before and
    // given back whether or not the programs were built.
    save_state(&saved);
    const bool ok = build_programs(gpu);
    if (ok) {
        gl.glGenTextures(2, gpu->work_textures);
        for (GLuint texture : gpu->work_textures) {
            gl.glBindTexture(GL_TEXTURE_2D, texture);
            // The default minifying filter expects mipmaps, which these textures lack; without
            // this they would count as incomplete and not read properly.
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        gl.glGenFramebuffers(2, gpu->framebuffers);
        gl.glGenVertexArrays(1, &gpu->vertex_array);
        // Differs from an accepted source size, so the first draw is bound to call
        // size_work_textures.
        gpu->work_w = gpu->work_h = 0;
    }
    restore_state(saved);
    if (ok) std::fprintf(stderr, "[CRT GPU] ready: %s / %s, GL %s\n", gl_text(GL_VENDOR), gl_text(GL_RENDERER),
                         reinterpret_cast<const char*>(version));
    return ok;
}

bool probe(CrtGpu* gpu, SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    const bool have_info = SDL_GetRendererInfo(renderer, &info) == 0;
    // The name must match exactly: SDL's "opengles2" is a different renderer and is turned down
    // like the non-GL ones.
    if (!have_info || !info.name || std::strcmp(info.name, "opengl") != 0 ||
        !(info.flags & SDL_RENDERER_TARGETTEXTURE)) {
        std::fprintf(stderr, "[CRT GPU] renderer is %s, not opengl: CPU filter\n",
                     have_info && info.name ? info.name : "?");
        return false;
    }
    // A small scratch texture, needed just to have a target to switch to.
    SDL_Texture* probe_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 4, 4);
    if (!probe_texture) return false;
    // Switching the render target makes the renderer's context current.
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    bool ok = SDL_SetRenderTarget(renderer, probe_texture) == 0;
    if (ok) {
        // SDL queues its drawing; what is pending must run before raw GL calls change the state it
        // relies on.
        SDL_RenderFlush(renderer);
        ok = probe_context(gpu);
    }
    // Done on failure too, and before the scratch texture is destroyed, so that it is no longer
    // the target by then.
    SDL_SetRenderTarget(renderer, previous);
    SDL_DestroyTexture(probe_texture);
    if (ok) {
        // crt_gpu_frame compares both later, because the programs and work objects are valid just
        // in the context that made them.
        gpu->renderer = renderer;
        gpu->context = SDL_GL_GetCurrentContext();
    }
    return ok;
}

// --- One frame -----------------------------------------------------------------------

// Gives the two work textures the source size; the glow framebuffer must
// then be complete.
bool size_work_textures(CrtGpu* gpu, int sw, int sh) {
    // Runs when the source size changes. It leaves the glow texture on unit 0 and the glow
    // framebuffer bound, so draw binds what it needs again afterwards.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, gpu->work_textures[0]);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, sw, sh, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    gl.glBindTexture(GL_TEXTURE_2D, gpu->work_textures[1]);
    // Half floats, because the glow is kept in linear light: a stored 10 of 255 is about 0.0008
    // there, which 8 bits would round to 0.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, sw, sh, 0, GL_RGBA, GL_FLOAT, nullptr);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, gpu->framebuffers[1]);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gpu->work_textures[1], 0);
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        std::fprintf(stderr, "[CRT GPU] framebuffer %d incomplete\n", 1);
        // Forgets the old size, since the textures no longer have it.
        gpu->work_w = gpu->work_h = 0;
        return false;
    }
    gpu->work_w = sw;
    gpu->work_h = sh;
    return true;
}

// The program must already be in use, since glUniform writes to the current one. The source is
// read from unit 0.
void set_placement(GLuint program, int sw, int sh, const ContentRect& c) {
    gl.glUniform1i(uniform(program, "src"), 0);
    gl.glUniform2i(uniform(program, "src_size"), sw, sh);
    gl.glUniform2i(uniform(program, "content"), c.w, c.h);
    gl.glUniform2i(uniform(program, "origin"), c.x, c.y);
}

// With the output texture as render target and the context checked.
bool draw(CrtGpu* gpu, const CrtDisplay& display, const u32* source, int sw, int sh, PictureSize size,
          const ContentRect& c) {
    GlState saved;
    // The framebuffer saved here is the one SDL bound for the target texture, so it is also where
    // the final pass draws.
    save_state(&saved);
    // Clears errors left by earlier calls, so the check at the end reports just this frame's. The
    // limit of 64 ends the loop on a context that keeps returning an error.
    for (int i = 0; i < 64 && gl.glGetError() != GL_NO_ERROR; ++i) {
    }
    GLint attached = 0;
    // Framebuffer 0 is the window's own and has no texture attached.
    if (saved.framebuffer != 0) {
        GLint type = GL_NONE;
        gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                 GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // Renderbuffers are numbered separately, so the name is taken as a texture only when the
        // attachment is one.
        if (type == GL_TEXTURE)
            gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                     GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
    }
    // Left on, a scissor box would cut the clear and the passes, blending would mix in old pixels,
    // and sRGB output would encode gamma a second time.
    for (GLenum cap : kSwitchedOff) gl.glDisable(cap);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    bool ok = (gpu->work_w == sw && gpu->work_h == sh) || size_work_textures(gpu, sw, sh);
    if (ok) {
        gl.glActiveTexture(GL_TEXTURE0);
        // Needed even right after a resize, which leaves the glow texture here; the glow pass
        // would then read the texture it is drawing into.
        gl.glBindTexture(GL_TEXTURE_2D, gpu->work_textures[0]);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // Source rows are packed, sw pixels of 4 bytes with no gap. A row length left over from
        // another upload would skew the picture.
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // On a little-endian machine a packed ARGB word lies in memory as B, G, R, A, hence
        // GL_BGRA with bytes.
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sw, sh, GL_BGRA, GL_UNSIGNED_BYTE, source);
        gl.glBindVertexArray(gpu->vertex_array);

        if (display.sharp_mode) {
            const GLuint sharp = gpu->programs[kSharpProgram];
            gl.glUseProgram(sharp);
            set_placement(sharp, sw, sh, c);
        } else {
            const GLuint glow = gpu->programs[kGlowProgram];
            gl.glUseProgram(glow);
            gl.glUniform1i(uniform(glow, "src"), 0);
            gl.glUniform2i(uniform(glow, "src_size"), sw, sh);
            gl.glBindFramebuffer(GL_FRAMEBUFFER, gpu->framebuffers[1]);
            // The glow picture has the source's size, one pixel per source pixel; the CRT stage
            // interpolates it up to the output.
            gl.glViewport(0, 0, sw, sh);
            gl.glDrawArrays(GL_TRIANGLES, 0, 3);

            const GLuint crt = gpu->programs[kCrtProgram];
            gl.glUseProgram(crt);
            gl.glActiveTexture(GL_TEXTURE1);
            gl.glBindTexture(GL_TEXTURE_2D, gpu->work_textures[1]);
            // Back to unit 0, where the source is still bound for the final pass.
            gl.glActiveTexture(GL_TEXTURE0);
            gl.glUniform1i(uniform(crt, "glowt"), 1);
            set_placement(crt, sw, sh, c);
            const CrtPreset& p = display.preset;
            gl.glUniform1f(uniform(crt, "BMIN"), p.bmin);
            gl.glUniform1f(uniform(crt, "BMAX"), p.bmax);
            gl.glUniform1f(uniform(crt, "GAIN"), p.gain);
            gl.glUniform1f(uniform(crt, "GLOW"), p.glow);
        }

        // The glow pass and a resize both leave the glow framebuffer bound, so the output is
        // selected again for either look.
        gl.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved.framebuffer));
        gl.glViewport(0, 0, size.w, size.h);
        // Opaque black for the borders; the clear fills the whole target, regardless of the
        // viewport.
        gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        // Confines the triangle to the content. gl_FragCoord still counts from the target's
        // corner, which is why the stages subtract origin: with c.x = 240, column 240 becomes d =
        // 0.
        gl.glViewport(c.x, c.y, c.w, c.h);
        gl.glDrawArrays(GL_TRIANGLES, 0, 3);
        // Covers the upload and both passes; one error is enough for the caller to turn the path
        // off.
        const GLenum error = gl.glGetError();
        if (error != GL_NO_ERROR) {
            std::fprintf(stderr, "[CRT GPU] GL error 0x%x: CPU filter\n", error);
            ok = false;
        }
    }

    // Also reached when the work textures could not be sized, as that attempt changes bindings
    // too.
    restore_state(saved);
    if (attached) {
        // The host draws this texture next; keep it bound where the
        // renderer expects its texture.
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(attached));
        gl.glActiveTexture(static_cast<GLenum>(saved.active_texture));
    }
    return ok;
}

// Marks the path as failed and destroys the target, so a pointer returned for an earlier frame is
// no longer valid. The shader objects stay until the context goes.
void fail_for_good(CrtGpu* gpu) {
    gpu->probe = kGpuFailed;
    if (gpu->target) SDL_DestroyTexture(gpu->target);
    gpu->target = nullptr;
    gpu->target_w = gpu->target_h = 0;
}

}  // namespace

// The record keeps ownership of the returned texture: the caller must not destroy it, and a later
// change of output size replaces it. width and height are written only on success.
SDL_Texture* crt_gpu_frame(CrtGpu* gpu, const CrtDisplay& display, SDL_Renderer* renderer, const u32* source,
                           int source_w, int source_h, int* width, int* height) {
    if (gpu->probe == kGpuFailed || !renderer) return nullptr;
    // These refusals, and the size checks below, leave probe as it is, so a later frame can still
    // use the path.
    if (!crt_filter_active(display) || !source || !crt_source_accepted(source_w, source_h)) return nullptr;
    int rw = 0, rh = 0;
    if (SDL_GetRendererOutputSize(renderer, &rw, &rh) != 0) return nullptr;
    const PictureSize size = crt_gpu_output_size(rw, rh, source_w, source_h);
    if (source_w < 2 || source_h < 2 || size.w < 2 || size.h < 2) return nullptr;

    // Probing waits until a frame really needs filtering, so an unfiltered picture costs no shader
    // build.
    if (gpu->probe == kGpuUntried) {
        if (!probe(gpu, renderer)) {
            fail_for_good(gpu);
            return nullptr;
        }
        gpu->probe = kGpuUsable;
    }
    // The target texture and the GL objects belong to the renderer seen at the probe and cannot be
    // used with another.
    if (renderer != gpu->renderer) {
        fail_for_good(gpu);
        return nullptr;
    }
    if (!gpu->target || gpu->target_w != size.w || gpu->target_h != size.h) {
        if (gpu->target) SDL_DestroyTexture(gpu->target);
        gpu->target = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, size.w, size.h);
        if (!gpu->target) {
            fail_for_good(gpu);
            return nullptr;
        }
        // The target replaces what lies beneath it when copied, without looking at alpha.
        SDL_SetTextureBlendMode(gpu->target, SDL_BLENDMODE_NONE);
        // Matters when the target and the renderer differ in size, as with the 4096 limit, and the
        // copy has to scale.
        SDL_SetTextureScaleMode(gpu->target, SDL_ScaleModeLinear);
        gpu->target_w = size.w;
        gpu->target_h = size.h;
    }
    const ContentRect c = crt_content_rect(display, source_w, source_h, size.w, size.h);
    if (c.w <= 1 || c.h <= 1) return nullptr;

    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    if (SDL_SetRenderTarget(renderer, gpu->target) != 0) {
        SDL_SetRenderTarget(renderer, previous);  // only this frame goes without
        return nullptr;
    }
    // Makes SDL carry out what it has queued before draw reads the bound framebuffer and takes it
    // as the output.
    SDL_RenderFlush(renderer);
    // Object names mean nothing in another context, so drawing there could touch unrelated
    // objects.
    if (SDL_GL_GetCurrentContext() != gpu->context) {
        SDL_SetRenderTarget(renderer, previous);
        fail_for_good(gpu);
        return nullptr;
    }
    const bool ok = draw(gpu, display, source, source_w, source_h, size, c);
    // Comes before the failure branch, so the target texture is no longer in use when
    // fail_for_good destroys it.
    SDL_SetRenderTarget(renderer, previous);
    if (!ok) {
        fail_for_good(gpu);
        return nullptr;
    }
    *width = size.w;
    *height = size.h;
    return gpu->target;
}

// A null text counts as hardware. The names are lower case because the text is lowered first, and
// are found anywhere in it, so "GDI Generic" matches "gdi generic".
bool crt_gl_renderer_is_software(const char* renderer) {
    if (!renderer) return false;
    std::string text(renderer);
    // The cast to unsigned char is required: tolower is undefined for negative values, which plain
    // char can hold.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "lavapipe", "software", "gdi generic",
                             "basic render"}) {
        if (text.find(name) != std::string::npos) return true;
    }
    return false;
}

// Expects a record that starts zeroed. The first verdict falls on the 120th counted interval, then
// one every 60. With a budget of 17.5 ms, 60 intervals of 20 ms sum to 1200, a mean of 20, and
// give true; a mean equal to the budget does not.
bool crt_gpu_over_budget(CrtGpuTiming* timing, double interval_ms, double budget_ms) {
    // Drops the running block but keeps warm_up, so a pause does not bring another 60 unjudged
    // frames.
    if (interval_ms > 100.0) {
        timing->count = 0;
        timing->sum_ms = 0;
        return false;
    }
    if (timing->warm_up < kCrtGpuTimingFrames) {
        ++timing->warm_up;
        return false;
    }
    timing->sum_ms += interval_ms;
    if (++timing->count < kCrtGpuTimingFrames) return false;
    const double mean = timing->sum_ms / timing->count;
    // Starts a fresh block whatever the verdict, so one slow block does not weigh on the next.
    timing->count = 0;
    timing->sum_ms = 0;
    return mean > budget_ms;
}

void crt_gpu_give_up(CrtGpu* gpu, const char* reason) {
    // Keeps a repeated call from printing a second message.
    if (gpu->probe == kGpuFailed) return;
    std::fprintf(stderr, "[CRT GPU] %s: CPU filter\n", reason);
    fail_for_good(gpu);
}

// Call it while the renderer still exists, since SDL frees a renderer's textures along with it and
// the pointer would then be stale. The cleared record is untried again, so the next filtered frame
// probes the new renderer.
void crt_gpu_forget(CrtGpu* gpu) {
    if (gpu->target) SDL_DestroyTexture(gpu->target);
    *gpu = {};
}
