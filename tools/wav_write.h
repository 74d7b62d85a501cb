// WAV encoding of the sound output (16-bit PCM, mono).
#pragma once

#include <vector>

#include "base/types.h"

std::vector<u8> wav_encode_mono16(const i16* samples, size_t count, u32 rate);
