#include "base/hash.h"

#include <zlib.h>

u32 crc32_bytes(const u8* data, size_t length, u32 crc) {
    uLong c = crc;
    // zlib takes a 32-bit length: feed larger buffers in pieces.
    while (length > 0) {
        const uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        c = ::crc32(c, data, chunk);
        data += chunk;
        length -= chunk;
    }
    return static_cast<u32>(c);
}
