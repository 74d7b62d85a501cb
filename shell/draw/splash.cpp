/*
 * Plays a timed splash picture that fades in and out while some of its colours cycle. splash_begin
 * saves the machine state, unpacks the picture into colour entries and draws frame 0;
 * splash_advance draws each following frame and returns true once the time is up; splash_finish
 * then loads the saved state back. SplashRun carries the phase, frame, entries and state between
 * these calls.
 */
#include "shell/draw/splash.h"

#include <SDL.h>

#include <cstdlib>

#include "machine/palette.h"
#include "run/state.h"

// Unpacks (count, entry) pairs: 3, 5 gives three pixels of entry 5. *out is replaced only when the
// pairs fill the picture exactly, so a failure leaves it untouched.
bool splash_decode(const u8* pairs, size_t size, std::vector<u8>* out) {
    if (size > kSplashPairBytesMax || size % 2 != 0) return false;
    std::vector<u8> entries;
    entries.reserve(kSplashPixels);
    for (size_t i = 0; i < size; i += 2) {
        const u8 count = pairs[i], entry = pairs[i + 1];
        if (entry > 15 || entries.size() + count > kSplashPixels) return false;
        entries.insert(entries.end(), count, entry);
    }
    if (entries.size() != kSplashPixels) return false;
    *out = std::move(entries);
    return true;
}

// Ramps from 0 up to 255, holds, then ramps down; halfway up it gives 127. Frames outside the run
// give 0, which is black.
int splash_fade(int frame) {
    if (frame < 0) return 0;
    if (frame < kSplashFadeFrames) return 255 * frame / kSplashFadeFrames;
    if (frame <= kSplashFrames - kSplashFadeFrames) return 255;
    if (frame < kSplashFrames) return 255 * (kSplashFrames - frame) / kSplashFadeFrames;
    return 0;
}

u32 splash_colour(const GameSplash& splash, int entry, int frame) {
    if (entry <= 0 || entry > 15) return 0xFF000000u;
    // Entries 1..7 read fixed[0..6]; 8..15 pick a cycle row, so entry 10 uses cycle[2] and steps
    // through its eight colours, then wraps.
    const int nes = entry < 8 ? splash.fixed[entry - 1] : splash.cycle[entry - 8][(frame / kSplashCycleFrames) % 8];
    const u32 rgb = system_palette()[nes & 0x3F];
    const u32 a = static_cast<u32>(splash_fade(frame));
    const u32 r = (rgb >> 16 & 0xFF) * a / 255, g = (rgb >> 8 & 0xFF) * a / 255, b = (rgb & 0xFF) * a / 255;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

void splash_render(const GameSplash& splash, const std::vector<u8>& entries, int frame, u32* out) {
    u32 colours[16];
    // Fading and cycling are worked out once per entry, leaving one table lookup per pixel.
    for (int e = 0; e < 16; ++e) colours[e] = splash_colour(splash, e, frame);
    for (size_t i = 0; i < kSplashPixels && i < entries.size(); ++i) out[i] = colours[entries[i] & 15];
}

bool splash_skip_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
            // A key still held down from earlier sends repeats, which must not skip the splash.
            return !event.key.repeat;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_JOYBUTTONDOWN:
            return true;
        default:
            return false;
    }
}

bool splash_begin(SplashRun& run, const GameSplash& splash) {
    // Set first, so that after a failed start splash_advance and splash_finish do nothing.
    run.phase = kSplashDone;
    u8* image = nullptr;
    size_t length = 0;
    char message[160];
    if (!cyc_state_save(&image, &length, message, sizeof message)) return false;
    run.saved_state.assign(image, image + length);
    std::free(image);
    if (!splash_decode(splash.pairs, splash.pair_bytes, &run.entries)) {
        run.saved_state.clear();
        return false;
    }
    run.phase = kSplashShowing;
    run.frame = 0;
    run.picture.resize(kSplashPixels);
    splash_render(splash, run.entries, run.frame, run.picture.data());
    return true;
}

bool splash_advance(SplashRun& run, const GameSplash& splash) {
    if (run.phase != kSplashShowing) return false;
    ++run.frame;
    // The phase stays at showing here; only splash_finish ends it and restores the machine.
    if (run.frame >= kSplashFrames) return true;
    splash_render(splash, run.entries, run.frame, run.picture.data());
    return false;
}

bool splash_finish(SplashRun& run) {
    if (run.phase != kSplashShowing) return false;
    // Changed before the load, so a second call returns false without loading again, even if this
    // load fails.
    run.phase = kSplashDone;
    char message[160];
    const bool ok = cyc_state_load(run.saved_state.data(), run.saved_state.size(), message, sizeof message);
    run.saved_state.clear();
    run.saved_state.shrink_to_fit();
    return ok;
}
