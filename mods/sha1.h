// SHA-1 of byte streams, for checking the player's ROM files against the
// digests a mod names. nettle's on POSIX systems; on Windows the system's
// own (CNG), so the Windows build carries no extra library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct Sha1State;

struct Sha1 {
    std::unique_ptr<Sha1State, void (*)(Sha1State*)> state{nullptr, nullptr};
};

using Sha1Digest = std::array<std::uint8_t, 20>;

// A fresh hash; false only when the system refuses one (Windows).
bool sha1_begin(Sha1* hash);
void sha1_add(Sha1* hash, const void* bytes, std::size_t length);
// The digest of everything added; the hash is spent afterwards.
Sha1Digest sha1_finish(Sha1* hash);
