// The rewind ring: states come back newest first and byte for byte, through
// the ring's wrap, a depth change and states of changing length; the depth,
// the interval and the memory cap hold; an empty ring gives nothing. On the
// stand-in game played through its walkthrough: every state taken over many
// frames comes back equal in every section, and running on from one gives
// the same pictures and memory as the first time through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/hash.h"
#include "cartridge/cartridge.h"
#include "machine/machine.h"
#include "run/frame_loop.h"
#include "run/image_file.h"
#include "run/rewind.h"
#include "run/state.h"
#include "tools/headless_run.h"
#include "tools/input_script.h"

namespace {

// Images that change a little from one to the next, as states do: a few
// scattered bytes and one longer stretch, from a fixed seed.
struct ImageMaker {
    u32 seed = 12345;
    std::vector<u8> bytes;

    u32 next() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    std::vector<u8> make(size_t length) {
        bytes.resize(length, 0x5A);
        for (int i = 0; i < 20; ++i) bytes[next() % length] = static_cast<u8>(next());
        const size_t at = next() % length;
        for (size_t i = at; i < std::min(length, at + 300); ++i) bytes[i] ^= static_cast<u8>(i * 7);
        return bytes;
    }
};

std::vector<std::vector<u8>> pop_all(RewindRing& r) {
    std::vector<std::vector<u8>> out;
    std::vector<u8> s;
    while (rewind_pop(r, &s)) out.push_back(s);
    return out;
}

TEST(RewindRing, EmptyRingGivesNothing) {
    RewindRing r;
    std::vector<u8> out = {1, 2, 3};
    EXPECT_EQ(rewind_states(r), 0);
    EXPECT_FALSE(rewind_pop(r, &out));
    EXPECT_EQ(out, (std::vector<u8>{1, 2, 3})) << "the output is left alone";
    EXPECT_FALSE(rewind_step_back(r));
    EXPECT_FALSE(rewind_push(r, nullptr, 0));
    EXPECT_EQ(rewind_states(r), 0);

    // Emptied by popping, then used again.
    const u8 one[3] = {7, 8, 9};
    ASSERT_TRUE(rewind_push(r, one, 3));
    ASSERT_TRUE(rewind_pop(r, &out));
    EXPECT_EQ(out, (std::vector<u8>{7, 8, 9}));
    EXPECT_FALSE(rewind_pop(r, &out));
    EXPECT_EQ(rewind_memory(r), 0u);
}

TEST(RewindRing, StatesComeBackNewestFirstThroughTheWrap) {
    // Depth 5 wraps the ring of older states several times; popping part of
    // the way and pushing again moves its start and end past each other.
    RewindRing r;
    rewind_configure(r, 5, 1);
    ImageMaker maker;
    std::vector<std::vector<u8>> pushed;
    for (int i = 0; i < 23; ++i) {
        pushed.push_back(maker.make(4096));
        ASSERT_TRUE(rewind_push(r, pushed.back().data(), pushed.back().size()));
        EXPECT_EQ(rewind_states(r), std::min(i + 1, 5));
    }
    std::vector<u8> s;
    ASSERT_TRUE(rewind_pop(r, &s));
    EXPECT_EQ(s, pushed[22]);
    ASSERT_TRUE(rewind_pop(r, &s));
    EXPECT_EQ(s, pushed[21]);
    pushed.resize(21);
    for (int i = 0; i < 3; ++i) {
        pushed.push_back(maker.make(4096));
        ASSERT_TRUE(rewind_push(r, pushed.back().data(), pushed.back().size()));
    }
    const std::vector<std::vector<u8>> back = pop_all(r);
    ASSERT_EQ(back.size(), 5u);
    for (size_t k = 0; k < back.size(); ++k) EXPECT_EQ(back[k], pushed[pushed.size() - 1 - k]) << "pop " << k;
}

TEST(RewindRing, StatesOfChangingLength) {
    // Longer, shorter, equal, empty-of-change and wholly different states.
    struct Case {
        size_t length;
        bool random;
    };
    const Case cases[] = {{1000, false}, {1000, false}, {1700, false}, {33, false},  {1, false},
                          {64, false},   {65, true},    {4000, true},  {4000, false}, {31, false}};
    RewindRing r;
    rewind_configure(r, 20, 1);
    ImageMaker maker;
    std::vector<std::vector<u8>> pushed;
    for (const Case& c : cases) {
        std::vector<u8> image = maker.make(c.length);
        if (c.random)
            for (u8& b : image) b = static_cast<u8>(maker.next());
        pushed.push_back(image);
        ASSERT_TRUE(rewind_push(r, image.data(), image.size()));
    }
    // The same image twice in a row packs to almost nothing.
    ASSERT_TRUE(rewind_push(r, pushed.back().data(), pushed.back().size()));
    pushed.push_back(pushed.back());
    const std::vector<std::vector<u8>> back = pop_all(r);
    ASSERT_EQ(back.size(), pushed.size());
    for (size_t k = 0; k < back.size(); ++k)
        EXPECT_EQ(back[k], pushed[pushed.size() - 1 - k]) << "pop " << k << " of length " << back[k].size();
}

TEST(RewindRing, DepthKeepsTheNewestAndClamps) {
    RewindRing r;
    rewind_configure(r, 6, 1);
    ImageMaker maker;
    std::vector<std::vector<u8>> pushed;
    for (int i = 0; i < 6; ++i) {
        pushed.push_back(maker.make(2048));
        rewind_push(r, pushed.back().data(), pushed.back().size());
    }
    ASSERT_EQ(rewind_states(r), 6);
    const size_t before = rewind_memory(r);
    rewind_configure(r, 4, 1);  // shrinking drops the two oldest at once
    EXPECT_EQ(rewind_states(r), 4);
    EXPECT_LT(rewind_memory(r), before);
    rewind_configure(r, 10, 1);  // growing keeps what is there
    EXPECT_EQ(rewind_states(r), 4);
    const std::vector<std::vector<u8>> back = pop_all(r);
    ASSERT_EQ(back.size(), 4u);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(back[k], pushed[5 - k]);

    struct Clamp {
        int depth, interval, want_depth, want_interval;
    };
    const Clamp clamps[] = {{0, 0, 4, 1}, {3, -5, 4, 1}, {4, 1, 4, 1}, {240, 60, 240, 60}, {241, 61, 240, 60},
                            {100000, 1000, 240, 60}};
    for (const Clamp& c : clamps) {
        rewind_configure(r, c.depth, c.interval);
        EXPECT_EQ(r.depth, c.want_depth) << c.depth;
        EXPECT_EQ(r.interval, c.want_interval) << c.interval;
    }
}

TEST(RewindRing, CaptureIsDueEveryIntervalFrames) {
    for (const int interval : {1, 3, 4, 60}) {
        RewindRing r;
        rewind_configure(r, 10, interval);
        std::vector<int> due;
        for (int frame = 1; frame <= 3 * interval; ++frame)
            if (rewind_frame_due(r)) due.push_back(frame);
        EXPECT_EQ(due, (std::vector<int>{interval, 2 * interval, 3 * interval})) << "interval " << interval;
        // Counting afresh: the next one comes a whole interval later.
        if (interval > 1) {
            rewind_frame_due(r);
            rewind_restart_count(r);
            for (int frame = 1; frame < interval; ++frame) EXPECT_FALSE(rewind_frame_due(r)) << interval;
            EXPECT_TRUE(rewind_frame_due(r)) << interval;
        }
    }
}

TEST(RewindRing, MemoryCapDropsTheOldest) {
    // Random states do not pack: each one costs its whole length.
    RewindRing r;
    rewind_configure(r, 100, 1);
    r.cap = 5 * 1000 + 500;
    ImageMaker maker;
    std::vector<std::vector<u8>> pushed;
    for (int i = 0; i < 12; ++i) {
        std::vector<u8> image(1000);
        for (u8& b : image) b = static_cast<u8>(maker.next());
        pushed.push_back(image);
        ASSERT_TRUE(rewind_push(r, image.data(), image.size()));
        EXPECT_LE(rewind_memory(r), r.cap) << "after push " << i;
    }
    EXPECT_GE(rewind_states(r), 3);
    EXPECT_LT(rewind_states(r), 6);
    const std::vector<std::vector<u8>> back = pop_all(r);
    for (size_t k = 0; k < back.size(); ++k) EXPECT_EQ(back[k], pushed[11 - k]);

    // The cap is sized for the deepest ring of states that do not pack at all.
    EXPECT_GE(kRewindMemoryCap, static_cast<size_t>(kRewindMaxDepth) * 340000);
}

// --- on the stand-in game ---------------------------------------------------------

std::vector<u8> save_image() {
    u8* image = nullptr;
    size_t length = 0;
    char message[128] = {};
    EXPECT_TRUE(cyc_state_save(&image, &length, message, sizeof message)) << message;
    std::vector<u8> out(image, image + length);
    std::free(image);
    return out;
}

u32 get32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

// The first section (by tag) in which two state images differ, "" when
// they are equal in their header and every section.
std::string first_difference(const std::vector<u8>& a, const std::vector<u8>& b) {
    if (a.size() < 32 || b.size() < 32 || std::memcmp(a.data(), b.data(), 32) != 0) return "header";
    size_t pa = 32, pb = 32;
    while (pa + 8 <= a.size() && pb + 8 <= b.size()) {
        const std::string tag(reinterpret_cast<const char*>(a.data() + pa), 4);
        const u32 la = get32(a.data() + pa + 4), lb = get32(b.data() + pb + 4);
        if (std::memcmp(a.data() + pa, b.data() + pb, 4) != 0 || la != lb ||
            std::memcmp(a.data() + pa + 8, b.data() + pb + 8, la) != 0)
            return tag;
        pa += 8 + la;
        pb += 8 + lb;
    }
    return pa == a.size() && pb == b.size() ? "" : "length";
}

u32 machine_hash() {
    u32 h = crc32_bytes(g_machine.bus.ram, sizeof g_machine.bus.ram);
    const WorkRam w = cart_work_ram();
    if (w.bytes) h = crc32_bytes(w.bytes, w.size, h);
    return crc32_bytes(reinterpret_cast<const u8*>(g_machine.pixels.data()), sizeof g_machine.pixels, h);
}

class RewindOnStandin : public ::testing::Test {
protected:
    InputScript script;

    void SetUp() override {
        std::vector<u8> image;
        std::string error;
        ASSERT_TRUE(read_file_bytes(std::string(CYC_STANDIN_DIR) + "/dusk-abbey-retail.nes", kMaxImageFileSize,
                                    &image, &error))
            << error;
        ASSERT_TRUE(load_input_file(std::string(CYC_SOURCE_DIR) + "/game/standin/scripts/walkthrough.txt",
                                    &script.changes, &error))
            << error;
        ASSERT_TRUE(headless_start(image, false, &error)) << error;
        headless_set_state_identity();
    }
    void run_frame(u32 frame) {
        u8 pad1 = 0, pad2 = 0;
        input_pads_for_frame(script, frame, &pad1, &pad2);
        cyc_run_frame_with_pads(pad1, pad2);
    }
};

// The walkthrough from power-on through rooms, pick-ups, the in-game save
// and the cutscene: 120 states of 9 frames each, the last 120 of 127 taken.
TEST_F(RewindOnStandin, EveryStateComesBackEqualInEverySection) {
    RewindRing r;
    rewind_configure(r, 120, 9);
    std::vector<std::vector<u8>> taken;
    for (u32 frame = 0; frame < 1150; ++frame) {
        run_frame(frame);
        if (rewind_frame_due(r)) {
            ASSERT_TRUE(rewind_capture(r));
            taken.push_back(save_image());
            if (taken.size() > 120) taken.erase(taken.begin());
        }
    }
    ASSERT_EQ(rewind_states(r), 120);
    EXPECT_LT(rewind_memory(r), taken.back().size() + 120 * 20 * 1024) << "under 20 KiB a state";
    for (size_t k = 0; k < 120; ++k) {
        ASSERT_TRUE(rewind_step_back(r)) << "step " << k;
        const std::vector<u8>& want = taken[taken.size() - 1 - k];
        EXPECT_EQ(first_difference(save_image(), want), "") << "step " << k;
    }
    EXPECT_EQ(rewind_states(r), 0);
    EXPECT_FALSE(rewind_step_back(r));
}

TEST_F(RewindOnStandin, RunningOnAgainGivesTheSamePictures) {
    RewindRing r;
    rewind_configure(r, 100, 4);
    std::vector<u32> hashes;  // after every frame
    std::vector<u32> captured_after;  // the frame each state followed
    for (u32 frame = 0; frame < 700; ++frame) {
        run_frame(frame);
        hashes.push_back(machine_hash());
        if (rewind_frame_due(r)) {
            ASSERT_TRUE(rewind_capture(r));
            captured_after.push_back(frame);
        }
    }
    // 25 states back: from frame 600, through the second room's entry.
    const int steps = 25;
    for (int k = 0; k < steps; ++k) ASSERT_TRUE(rewind_step_back(r));
    const u32 from = captured_after[captured_after.size() - steps];
    EXPECT_EQ(machine_hash(), hashes[from]) << "the state shown is the one taken after frame " << from;
    for (u32 frame = from + 1; frame < 700; ++frame) {
        run_frame(frame);
        ASSERT_EQ(machine_hash(), hashes[frame]) << "first differing frame " << frame;
    }
}

}  // namespace
