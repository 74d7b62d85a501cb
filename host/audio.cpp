#include "host/audio.h"

#include <SDL.h>

#include <cstdio>

#include "host/host.h"
#include "machine/apu.h"

AudioState g_audio;

void apply_volume(i16* samples, size_t count, int volume) {
    if (volume >= 100) return;
    // C++ integer division truncates toward zero: -3 at 50 gives -1.
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<i16>(samples[i] * volume / 100);
}

void audio_open() {
    g_audio = {};
    const u32 hook_rate = g_host.hooks.audio_rate;
    SDL_AudioSpec want{};
    want.freq = hook_rate ? static_cast<int>(hook_rate) : kDefaultAudioRate;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = 1024;
    want.callback = nullptr;  // queue mode
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (dev == 0) {
        std::fprintf(stderr, "SDL audio: %s (continuing without sound)\n", SDL_GetError());
        apu_set_output(false, 0);
        return;
    }
    g_audio.device = dev;
    g_audio.rate = have.freq;
    apu_set_output(g_audio.rate > 0, static_cast<u32>(g_audio.rate));
    if (g_audio.rate > 0) SDL_PauseAudioDevice(dev, 0);
}

void audio_drain(bool fast) {
    // The machine's buffer is emptied every host frame, also while muted or
    // fast-forwarding, so it never overflows and the shell's music keeps its
    // position.
    i16 chunk[kAudioChunk];
    const ShellHooks& h = g_host.hooks;
    const u32 limit = audio_queue_limit(g_audio.rate);
    while (true) {
        const u32 n = apu_read_samples(chunk, kAudioChunk);
        if (n == 0) break;
        if (h.filter_audio) h.filter_audio(h.user, chunk, n);
        if (g_audio.device == 0 || fast || !g_host.settings.audio_enabled) continue;
        if (SDL_GetQueuedAudioSize(g_audio.device) >= limit) continue;  // whole chunk dropped
        apply_volume(chunk, n, g_host.settings.volume);
        SDL_QueueAudio(g_audio.device, chunk, n * 2);
    }
}

void audio_close() {
    if (g_audio.device) SDL_CloseAudioDevice(g_audio.device);
    g_audio = {};
}
