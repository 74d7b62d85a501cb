/*
 * Computes SHA-1 through CNG on Windows and nettle elsewhere. sha1_begin attaches a fresh state,
 * any number of sha1_add calls extend it, and sha1_finish returns the digest and drops the state,
 * so the next hash needs sha1_begin again.
 */
#include "mods/sha1.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <nettle/sha1.h>
#endif

#include <limits>

#if defined(_WIN32)
struct Sha1State {
    BCRYPT_HASH_HANDLE handle = nullptr;
};

namespace {

// The provider lives as long as the process; one opened on first use.
BCRYPT_ALG_HANDLE sha1_provider() {
    // Initialised once, on the first call; a failed open is remembered as null too, so later calls
    // do not try again.
    static BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) < 0) h = nullptr;
        return h;
    }();
    return provider;
}

void release(Sha1State* s) {
    if (s->handle) BCryptDestroyHash(s->handle);
    delete s;
}

}  // namespace

bool sha1_begin(Sha1* hash) {
    // The header only declares Sha1State, so the deleter is attached here, where the type is
    // complete.
    hash->state = {new Sha1State, release};
    const BCRYPT_ALG_HANDLE provider = sha1_provider();
    // Windows 7 and later keep the hash object's memory themselves.
    return provider && BCryptCreateHash(provider, &hash->state->handle, nullptr, 0, nullptr, 0, 0) >= 0;
}

void sha1_add(Sha1* hash, const void* bytes, std::size_t length) {
    // After a refused sha1_begin there is no handle, and adding does nothing.
    if (!hash->state || !hash->state->handle) return;
    auto p = static_cast<PUCHAR>(const_cast<void*>(bytes));
    while (length > 0) {
        // CNG takes a 32-bit length, so more goes in pieces: 5368709120 bytes as 4294967295 and
        // then 1073741825.
        const ULONG n = length > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                    : static_cast<ULONG>(length);
        BCryptHashData(hash->state->handle, p, n, 0);
        p += n;
        length -= n;
    }
}

Sha1Digest sha1_finish(Sha1* hash) {
    Sha1Digest out{};
    if (hash->state && hash->state->handle) BCryptFinishHash(hash->state->handle, out.data(), out.size(), 0);
    hash->state.reset();
    return out;
}
#else
struct Sha1State {
    sha1_ctx ctx;
};

bool sha1_begin(Sha1* hash) {
    hash->state = {new Sha1State, [](Sha1State* s) { delete s; }};
    sha1_init(&hash->state->ctx);
    return true;
}

void sha1_add(Sha1* hash, const void* bytes, std::size_t length) {
    sha1_update(&hash->state->ctx, length, static_cast<const std::uint8_t*>(bytes));
}

Sha1Digest sha1_finish(Sha1* hash) {
    Sha1Digest out{};
    sha1_digest(&hash->state->ctx, out.size(), out.data());
    hash->state.reset();
    return out;
}
#endif
