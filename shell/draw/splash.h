// The splash screen: the abbey at dusk for 270 frames at start, with the
// jingle, fading in and out, its stars and candles cycling colours. The game
// runs underneath meanwhile; when the splash ends (or a key, mouse button or
// controller button skips it) the machine goes back to the state saved as it
// began, so the game starts as if the splash had never been.
#pragma once

#include <cstddef>
#include <vector>

#include "base/types.h"
#include "game/game_module.h"

union SDL_Event;

constexpr int kSplashWidth = 256;
constexpr int kSplashHeight = 240;
constexpr size_t kSplashPixels = static_cast<size_t>(kSplashWidth) * kSplashHeight;
constexpr int kSplashFrames = 270;
constexpr int kSplashFadeFrames = 30;
constexpr int kSplashCycleFrames = 5;

// Expands (count, entry) pairs into 256 x 240 entries. False, with out
// untouched, when the data is larger than the module allows, has an odd
// byte count, runs past the picture, falls short of it or uses an entry
// above 15.
bool splash_decode(const u8* pairs, size_t size, std::vector<u8>* out);

// The fade factor a (0..255) of a splash frame.
int splash_fade(int frame);

// The 0xFFRRGGBB colour of an entry at a frame, the fade applied.
u32 splash_colour(const GameSplash& splash, int entry, int frame);

// One frame of the splash picture.
void splash_render(const GameSplash& splash, const std::vector<u8>& entries, int frame, u32* out);

// Whether an event ends the splash: a key press that is not a repeat, a
// mouse button or a controller button going down.
bool splash_skip_event(const SDL_Event& event);

// --- the running splash (one per start) ---------------------------------------

enum SplashPhase : int { kSplashNotShown = 0, kSplashShowing = 1, kSplashDone = 2 };

struct SplashRun {
    int phase;
    int frame;
    std::vector<u8> entries;
    std::vector<u32> picture;    // this frame's picture
    std::vector<u8> saved_state; // the machine as the splash began
};

// Saves the machine's state and decodes the picture; false (phase done) when
// either fails. True means the splash now shows, at frame 0.
bool splash_begin(SplashRun& run, const GameSplash& splash);
// One emulated frame has passed; true when the splash has run its length.
bool splash_advance(SplashRun& run, const GameSplash& splash);
// Puts the machine back to the saved state and ends the splash. False when
// the state was refused (the game then simply runs on).
bool splash_finish(SplashRun& run);
