// The two checksums the program uses: FNV-1a (32-bit) for identity hashes of
// program code and headers, CRC-32 (IEEE, zlib's) for file and routine checks.
#pragma once

#include <cstddef>

#include "base/types.h"

constexpr u32 kFnv1aStart = 2166136261u;  // 0x811C9DC5

// FNV-1a over bytes, continuing from h.
inline u32 fnv1a_bytes(const u8* data, size_t length, u32 h = kFnv1aStart) {
    for (size_t i = 0; i < length; ++i) {
        h ^= data[i];
        h *= 16777619u;
    }
    return h;
}

// FNV-1a over the `bytes` low bytes of a value, least significant first.
inline u32 fnv1a_le(u32 h, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        h ^= static_cast<u8>(value >> (8 * i));
        h *= 16777619u;
    }
    return h;
}

// CRC-32 (IEEE, as in zlib), continuing from crc.
u32 crc32_bytes(const u8* data, size_t length, u32 crc = 0);
