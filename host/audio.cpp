#include "host/audio.h"

#include <SDL.h>

#include <cstdio>
#include <vector>

#include "host/host.h"
#include "host/play_control.h"
#include "machine/apu/apu.h"

AudioState g_audio;

namespace {

RateControl g_rate;
Stretcher g_stretcher;
std::vector<i16> g_frame_samples;   // this host frame's machine samples, filtered
std::vector<i16> g_stretched;

double seconds_now() {
    return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

double target_fill() { return static_cast<double>(kAudioDeviceBuffer) * kAudioTargetBuffers; }

void queue_silence(int samples) {
    static const i16 zeros[1024] = {};
    while (samples > 0) {
        const int n = samples < 1024 ? samples : 1024;
        SDL_QueueAudio(g_audio.device, zeros, static_cast<Uint32>(n) * 2);
        rate_control_queued(&g_rate, n);
        samples -= n;
    }
}

}  // namespace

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
    want.samples = kAudioDeviceBuffer;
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
    g_audio.restart = true;
    g_audio.speed_base = 1.0;
    rate_control_reset(&g_rate, target_fill(), 1.0);
    apu_set_output(g_audio.rate > 0, static_cast<u32>(g_audio.rate));
    if (g_audio.rate > 0) SDL_PauseAudioDevice(dev, 0);
}

void audio_drain(bool fast) {
    // The machine's buffer is emptied every host frame, also while muted or
    // fast-forwarding, so it never overflows and the shell's music keeps its
    // position.
    i16 chunk[kAudioChunk];
    const ShellHooks& h = g_host.hooks;
    const bool queuing = g_audio.device != 0 && !fast && g_host.settings.audio_enabled;
    g_frame_samples.clear();
    while (true) {
        const u32 n = apu_read_samples(chunk, kAudioChunk);
        if (n == 0) break;
        if (h.filter_audio) h.filter_audio(h.user, chunk, n);
        if (queuing) g_frame_samples.insert(g_frame_samples.end(), chunk, chunk + n);
    }
    if (!queuing) {
        // Nothing queued: the queue runs out, leaving no backlog.
        g_audio.restart = true;
        return;
    }
    if (g_frame_samples.empty()) {
        // Paused, in the menu or rewinding: no emulated frame ran, and the
        // queue runs out as with fast-forward.
        g_audio.restart = true;
        return;
    }

    const double fill = SDL_GetQueuedAudioSize(g_audio.device) / 2.0;
    if (fill * 2 >= audio_queue_limit(g_audio.rate)) {
        // The last safety net: the frame's sound is dropped whole.
        ++g_audio.dropped_frames;
        return;
    }
    if (g_audio.restart || fill <= 0) {
        // After a pause, or run dry while fed (a stall): what the device took
        // meanwhile was silence, so the measurement starts over, from the
        // ratio it had (the sound card's clock has not changed).
        rate_control_reset(&g_rate, target_fill(), g_audio.speed_base, g_rate.ratio);
        if (g_audio.restart) g_stretcher = {};
    }
    const int pad = rate_control_padding(g_rate, fill, g_audio.restart);
    queue_silence(pad);
    g_audio.restart = false;

    const size_t made = g_frame_samples.size();
    const double factor = rate_control_step(&g_rate, seconds_now(), fill + pad, static_cast<double>(made));
    g_stretched.resize(made + made / 8 + 16);
    const size_t n = stretch_samples(&g_stretcher, g_frame_samples.data(), made, factor, g_stretched.data(),
                                     g_stretched.size());
    apply_volume(g_stretched.data(), n, g_host.settings.volume);
    SDL_QueueAudio(g_audio.device, g_stretched.data(), static_cast<Uint32>(n * 2));
    rate_control_queued(&g_rate, static_cast<double>(n));
}

void audio_set_speed(double emulation_speed) {
    const double base = emulation_speed > 0 ? 1.0 / emulation_speed : 1.0;
    if (base == g_audio.speed_base) return;
    // The measured ratio carries over, scaled to the new speed; the queue is kept.
    const double ratio = g_rate.ratio * base / g_audio.speed_base;
    g_audio.speed_base = base;
    rate_control_reset(&g_rate, target_fill(), base, ratio);
}

void audio_close() {
    if (g_audio.device) SDL_CloseAudioDevice(g_audio.device);
    g_audio = {};
}
