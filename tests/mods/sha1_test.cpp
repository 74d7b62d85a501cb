// SHA-1 (mods/sha1.h) against the published test vectors, on both sides of
// it: nettle's on POSIX systems, the system's CNG on Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/resources.h"
#include "mods/sha1.h"

namespace {

std::string hex(const Sha1Digest& d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Sha1, PublishedVectors) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const Case& c : cases) {
        Sha1 h;
        ASSERT_TRUE(sha1_begin(&h));
        sha1_add(&h, c.text.data(), c.text.size());
        EXPECT_EQ(hex(sha1_finish(&h)), c.digest) << '"' << c.text << '"';
        EXPECT_EQ(sha1_hex(c.text.data(), c.text.size()), c.digest) << '"' << c.text << '"';
    }
}

TEST(Sha1, PiecesAddUpToTheWhole) {
    // A million 'a' in uneven pieces, as a file is read in chunks.
    const std::vector<char> block(7919, 'a');
    Sha1 h;
    ASSERT_TRUE(sha1_begin(&h));
    size_t left = 1000000;
    while (left > 0) {
        const size_t n = left < block.size() ? left : block.size();
        sha1_add(&h, block.data(), n);
        left -= n;
    }
    EXPECT_EQ(hex(sha1_finish(&h)), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
