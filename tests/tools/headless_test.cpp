// The headless runner's parts: command line, scripted input, the PNG and WAV
// writers, the test programs' result protocols, screen text, suite rows and
// the trace format.
#include <gtest/gtest.h>

#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "base/file_io.h"
#include "base/png_write.h"
#include "cartridge/cartridge.h"
#include "machine/cpu.h"
#include "machine/machine.h"
#include "run/state.h"
#include "tools/headless_options.h"
#include "tools/headless_run.h"
#include "tools/input_script.h"
#include "tools/suite.h"
#include "tools/test_result.h"
#include "tools/trace.h"
#include "tools/wav_write.h"

#ifdef CYC_HAVE_LIBPNG
#include <png.h>
#endif

namespace {

// Checks the runner from the inside out: its parsers, encoders, result decoders and trace text are
// called directly, then, where CYC_HEADLESS is defined, the built program is run through a shell
// and judged by exit code, output and files. Many tests are tables of inputs and expected results
// walked by one loop. The trace and picture hash tests work on the global g_machine, so they first
// write the RAM, registers or pixels they depend on. Tests that write files share one scratch
// folder per process and remove what they used at the end.
ArgsResult parse(std::vector<const char*> args, HeadlessOptions* o, std::string* err) {
    args.insert(args.begin(), "cyc-headless");
    return parse_headless_args(static_cast<int>(args.size()), args.data(), o, err);
}

// Every call in a process returns the same folder, and an existing one is accepted. A test that
// needs a clean place of its own adds a subfolder, and whoever calls this removes what it made.
std::filesystem::path temp_dir() {
    auto d = std::filesystem::temp_directory_path() /
             ("cyc_headless_test_" + std::to_string(static_cast<unsigned long>(::getpid())));
    std::filesystem::create_directories(d);
    return d;
}

// Binary mode keeps the bytes as they are on disk, with no newline translation. A file that cannot
// be opened reads as an empty string, so a comparison with expected text fails rather than throws.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// ---------------------------------------------------------------------------
// Command line

TEST(HeadlessOptions, FullCommandLine) {
    HeadlessOptions o;
    std::string err;
    // Mixes both spellings of an option with a value, "--frames 120" and "--input=in.txt", and
    // repeats --press to show that presses add up in order instead of replacing one another.
    ASSERT_EQ(parse({"game.nes", "--frames", "120", "--until-result", "--prg-ram", "--input=in.txt", "--press",
                     "60:START:4", "--press=100:a+b:2", "--screenshot", "s.png", "--hash-out", "h.txt", "--ram-out",
                     "r.bin", "--vram-out", "v.bin", "--wav-out", "w.wav", "--trace-out", "t.log", "--trace-from=30",
                     "--bench"},
                    &o, &err),
              ArgsResult::Run)
        << err;
    EXPECT_EQ(o.image, "game.nes");
    EXPECT_EQ(o.frames, 120u);
    EXPECT_TRUE(o.until_result && o.prg_ram && o.bench);
    EXPECT_EQ(o.input_file, "in.txt");
    ASSERT_EQ(o.presses.size(), 2u);
    EXPECT_EQ(o.presses[0].frame, 60u);
    EXPECT_EQ(o.presses[0].buttons, kPadStart);
    EXPECT_EQ(o.presses[0].count, 4u);
    // The names were given as "a+b" in lower case and combine into one mask by OR.
    EXPECT_EQ(o.presses[1].buttons, kPadA | kPadB);
    EXPECT_EQ(o.screenshot, "s.png");
    EXPECT_EQ(o.hash_out, "h.txt");
    EXPECT_EQ(o.ram_out, "r.bin");
    EXPECT_EQ(o.vram_out, "v.bin");
    EXPECT_EQ(o.wav_out, "w.wav");
    EXPECT_EQ(o.trace_out, "t.log");
    EXPECT_EQ(o.trace_from, 30u);
}

TEST(HeadlessOptions, Defaults) {
    HeadlessOptions o;
    std::string err;
    ASSERT_EQ(parse({"x.nes"}, &o, &err), ArgsResult::Run);
    EXPECT_EQ(o.frames, 600u);
    EXPECT_FALSE(o.until_result || o.prg_ram || o.bench);
    EXPECT_TRUE(o.presses.empty() && o.screenshot.empty() && o.wav_out.empty());
}

TEST(HeadlessOptions, HelpWinsAnywhere) {
    HeadlessOptions o;
    std::string err;
    EXPECT_EQ(parse({"--help"}, &o, &err), ArgsResult::Help);
    EXPECT_EQ(parse({"x.nes", "--bogus", "--help"}, &o, &err), ArgsResult::Error);  // first problem reported
    EXPECT_EQ(parse({"x.nes", "--help"}, &o, &err), ArgsResult::Help);
    // Every option is documented.
    const std::string usage = headless_usage();
    // A plain substring search in the usage text: it shows that the name is mentioned, not that
    // its description is right.
    for (const char* name : {"--frames", "--until-result", "--prg-ram", "--input", "--press", "--screenshot",
                             "--hash-out", "--ram-out", "--vram-out", "--wav-out", "--trace-out", "--trace-from", "--bench",
                             "--help"})
        EXPECT_NE(usage.find(name), std::string::npos) << name;
}

TEST(HeadlessOptions, Errors) {
    struct Case {
        std::vector<const char*> args;
        const char* message_part;
    };
    // Each row breaks one rule. Digits alone do not make a valid frame count: 99999999999 is
    // refused with the same message as "ten", so a value that is too large is reported and not cut
    // down.
    const Case cases[] = {
        {{}, "no image"},
        {{"--frames", "5"}, "no image"},
        {{"a.nes", "b.nes"}, "more than one image"},
        {{"a.nes", "--fast"}, "unknown option --fast"},
        {{"a.nes", "--frames"}, "--frames needs a value"},
        {{"a.nes", "--frames", "ten"}, "whole number"},
        {{"a.nes", "--frames", "-5"}, "whole number"},
        {{"a.nes", "--frames", "99999999999"}, "whole number"},
        {{"a.nes", "--screenshot="}, "needs a value"},
        {{"a.nes", "--bench=1"}, "takes no value"},
        {{"a.nes", "--press", "60:JUMP:4"}, "unknown button"},
        {{"a.nes", "--press", "60:A"}, "FRAME:BUTTONS:COUNT"},
    };
    for (const Case& c : cases) {
        // Fresh options and a fresh message per case, so that nothing left by one command line can
        // satisfy the checks of the next.
        HeadlessOptions o;
        std::string err;
        EXPECT_EQ(parse(c.args, &o, &err), ArgsResult::Error) << c.message_part;
        EXPECT_NE(err.find(c.message_part), std::string::npos) << "got: " << err;
        EXPECT_EQ(err.find('\n'), std::string::npos) << "one line: " << err;
    }
}

// ---------------------------------------------------------------------------
// Scripted input

TEST(InputScript, ButtonNamesAndPresses) {
    u8 b = 0;
    std::string err;
    ASSERT_TRUE(parse_button_names("A+B+SELECT+START+UP+DOWN+LEFT+RIGHT", &b, &err));
    // Eight names and eight bits: the full mask shows that no two buttons share a bit.
    EXPECT_EQ(b, 0xFF);
    ASSERT_TRUE(parse_button_names("start", &b, &err));
    EXPECT_EQ(b, 0x10);
    ASSERT_TRUE(parse_button_names("Up+Right", &b, &err));
    EXPECT_EQ(b, 0x09);
    // Between them these put an empty name alone, last, first and in the middle, then try a name
    // that does not exist. A stray plus sign is an error, not something to skip.
    for (const char* bad : {"", "A+", "+A", "A++B", "X"}) EXPECT_FALSE(parse_button_names(bad, &b, &err)) << bad;

    PressEvent p;
    // The bad presses cover a zero count, a missing field, a frame that is not a number, a fourth
    // field, empty fields and a negative count.
    for (const char* bad : {"60:A:0", "60:A", "x:A:1", "60:A:1:2", "60::1", ":A:1", "60:A:-1"})
        EXPECT_FALSE(parse_press(bad, &p, &err)) << bad;

    std::vector<PressEvent> list;
    // A blank after a comma is accepted, as before the third entry, but a comma with nothing after
    // it is refused at the end of this test.
    ASSERT_TRUE(parse_press_list("60:A:10,120:B:10, 180:SELECT:10", &list, &err)) << err;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].frame, 180u);
    EXPECT_EQ(list[2].buttons, kPadSelect);
    EXPECT_FALSE(parse_press_list("60:A:10,", &list, &err));
}

TEST(InputScript, InputFileText) {
    std::vector<PadChange> ch;
    std::string err;
    // One text with all the freedom the format allows: whole-line and trailing comments, an empty
    // line, CR LF, tabs, leading blanks, and hex digits in either case with or without a 0x
    // prefix.
    ASSERT_TRUE(parse_input_text("# recorded\n"
                                 "0 00\n"
                                 "\n"
                                 "60 10   # start\n"
                                 "64 0x00 81\r\n"
                                 "  100\tff\t0X0a  \n",
                                 &ch, &err))
        << err;
    // Six lines give four changes, since the comment line and the empty line produce no entry.
    ASSERT_EQ(ch.size(), 4u);
    EXPECT_EQ(ch[1].frame, 60u);
    EXPECT_EQ(ch[1].pad1, 0x10);
    // The line "60 10" names one pad, and the second then counts as released.
    EXPECT_EQ(ch[1].pad2, 0x00);
    EXPECT_EQ(ch[2].pad2, 0x81);
    EXPECT_EQ(ch[3].frame, 100u);
    EXPECT_EQ(ch[3].pad1, 0xFF);
    EXPECT_EQ(ch[3].pad2, 0x0A);

    struct Bad {
        const char* text;
        const char* message_part;
    };
    const Bad bad[] = {
        {"0 00\n10\n", "line 2: expected FRAME PAD1 [PAD2]"},
        {"0 00 00 00\n", "line 1: expected"},
        {"0 100\n", "line 1: pads must be hex"},
        {"0 zz\n", "line 1: pads must be hex"},
        {"-1 00\n", "line 1: bad frame"},
        {"# c\n10 00\n10 01\n", "line 3: frame 10 does not come after frame 10"},
        {"20 00\n10 01\n", "line 2: frame 10"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(parse_input_text(b.text, &ch, &err)) << b.text;
        EXPECT_NE(err.find(b.message_part), std::string::npos) << "got: " << err;
    }
}

TEST(InputScript, PadsPerFrame) {
    // Changes hold until the next change, while a press lasts for its count of frames and is ORed
    // into pad 1 over whatever the changes hold there.
    InputScript s;
    s.changes = {{10, 0x80, 0x01}, {20, 0x00, 0x00}, {30, 0x08, 0x00}};
    s.presses = {{15, kPadStart, 3}, {25, kPadA, 1}};
    struct Row {
        u32 frame;
        u8 pad1, pad2;
    };
    // The press {15, START, 3} covers frames 15 to 17: 0x80 | 0x10 = 0x90, and frame 18 is back to
    // 0x80. Frame 25 has no held button, so A alone gives 0x80, for one frame. Past the last
    // change, its value stays for good, as frame 100000 shows.
    const Row rows[] = {
        {0, 0x00, 0x00},  {9, 0x00, 0x00},  {10, 0x80, 0x01}, {14, 0x80, 0x01}, {15, 0x90, 0x01},
        {17, 0x90, 0x01}, {18, 0x80, 0x01}, {20, 0x00, 0x00}, {25, 0x80, 0x00}, {26, 0x00, 0x00},
        {30, 0x08, 0x00}, {100000, 0x08, 0x00},
    };
    for (const Row& r : rows) {
        u8 p1, p2;
        input_pads_for_frame(s, r.frame, &p1, &p2);
        EXPECT_EQ(p1, r.pad1) << "frame " << r.frame;
        EXPECT_EQ(p2, r.pad2) << "frame " << r.frame;
    }
}

TEST(InputScript, LoadFileNamesFileInErrors) {
    const auto dir = temp_dir();
    std::vector<PadChange> ch;
    std::string err;
    EXPECT_FALSE(load_input_file((dir / "missing.txt").string(), &ch, &err));
    EXPECT_NE(err.find("missing.txt"), std::string::npos);
    EXPECT_FALSE(load_input_file(dir.string(), &ch, &err));  // a folder, not a file
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(dir / "bad.txt") << "0 00\nnonsense\n";
    EXPECT_FALSE(load_input_file((dir / "bad.txt").string(), &ch, &err));
    // The loader puts the file's name in front of the parser's own "line N" message, so a user
    // with several scripts knows which one to open.
    EXPECT_NE(err.find("bad.txt: line 2"), std::string::npos) << err;
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Writers

namespace {

// Reads the big-endian numbers of a PNG, such as chunk lengths and CRCs: 00 00 00 03 gives 3. Four
// bytes must be readable at p.
u32 be32(const u8* p) { return static_cast<u32>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]); }

}  // namespace

TEST(PngWrite, ChunksAreWellFormed) {
    // The fourth pixel has alpha 0 where the others have FF. Its colour A0 B0 C0 is still expected
    // in the output, because the encoder writes RGB and alpha takes no part.
    const u32 pixels[6] = {0xFF102030, 0xFF405060, 0xFF708090, 0x00A0B0C0, 0xFFD0E0F0, 0xFF000000};
    std::vector<u8> png;
    ASSERT_TRUE(encode_png_rgb(pixels, 3, 2, &png));
    ASSERT_GT(png.size(), 8u);
    const u8 sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    ASSERT_EQ(std::memcmp(png.data(), sig, 8), 0);
    // Walk the chunks: each CRC covers type and data; IHDR first, IEND last.
    size_t at = 8;
    std::vector<std::string> types;
    std::vector<u8> idat;
    // Twelve bytes is the smallest chunk: length, type and CRC of four bytes each, with no data
    // between them.
    while (at + 12 <= png.size()) {
        const u32 len = be32(&png[at]);
        // Fatal, because the reads below trust len. A wrong length would otherwise take them past
        // the end of the buffer.
        ASSERT_LE(at + 12 + len, png.size());
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        // The length field counts the data alone, so 4 is added for the type that the CRC also
        // covers; the length itself is not part of it.
        EXPECT_EQ(be32(&png[at + 8 + len]), static_cast<u32>(crc32(0, &png[at + 4], len + 4))) << type;
        if (type == "IHDR") {
            EXPECT_EQ(be32(&png[at + 8]), 3u);
            EXPECT_EQ(be32(&png[at + 12]), 2u);
            EXPECT_EQ(png[at + 16], 8);  // bit depth
            EXPECT_EQ(png[at + 17], 2);  // RGB
        }
        // PNG lets an encoder split the image data over several IDAT chunks. Together they form
        // one zlib stream, so they are joined before being unpacked.
        if (type == "IDAT") idat.insert(idat.end(), &png[at + 8], &png[at + 8 + len]);
        types.push_back(type);
        at += 12 + len;
    }
    // The walk must use up the file exactly: bytes left after the last whole chunk would make this
    // differ.
    EXPECT_EQ(at, png.size());
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    // The image data: per row a filter byte and RGB triples.
    std::vector<u8> raw(2 * (1 + 3 * 3));
    // On entry this is the room available, on return the bytes produced. Two rows of 1 + 3 * 3
    // bytes make 20.
    uLongf raw_size = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_size, idat.data(), idat.size()), Z_OK);
    ASSERT_EQ(raw_size, raw.size());
    // Filter type 0 stores a row unchanged, so the pixels can be read off directly. An encoder
    // that chose another filter would still make a valid PNG but fail here.
    const std::vector<u8> expect = {0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90,
                                    0, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x00, 0x00, 0x00};
    EXPECT_EQ(raw, expect);
}

#ifdef CYC_HAVE_LIBPNG
TEST(PngWrite, FrameDecodesWithLibpng) {
    // Every palette index with emphasis bits, through a palette made up for
    // the test so that each index has its own colour.
    static PixelFrame frame;
    // 7 has no factor in common with 512, so any 512 pixels in a row visit every palette index
    // once.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<u16>((i * 7) & 511);
    static u32 palette[512];
    // The multiplier is odd, so its products stay distinct in 24 bits. Index 1 becomes FF010203
    // and index 256 becomes FF020300, and a wrong index therefore shows as a wrong colour.
    for (u32 i = 0; i < 512; ++i) palette[i] = 0xFF000000u | (i * 0x010203u & 0xFFFFFF);
    const std::vector<u8> png = png_encode_frame(frame, palette);

    png_image img;
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, png.data(), png.size())) << img.message;
    ASSERT_EQ(img.width, 256u);
    ASSERT_EQ(img.height, 240u);
    // Chosen before the buffer is sized, because PNG_IMAGE_SIZE depends on the format: 256 * 240 *
    // 3 = 184320 bytes.
    img.format = PNG_FORMAT_RGB;
    std::vector<u8> rgb(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) << img.message;
    // Looks at 62 of the 61440 pixels. The step 997 shares no factor with the width 256, so the
    // samples move across the columns instead of running down one.
    for (size_t i = 0; i < frame.size(); i += 997) {
        const u32 c = palette[frame[i]];
        EXPECT_EQ(rgb[3 * i], static_cast<u8>(c >> 16)) << i;
        EXPECT_EQ(rgb[3 * i + 1], static_cast<u8>(c >> 8)) << i;
        EXPECT_EQ(rgb[3 * i + 2], static_cast<u8>(c)) << i;
    }
}
#endif

TEST(WavWrite, HeaderAndSamples) {
    const i16 s[3] = {0, -2, 0x1234};
    const std::vector<u8> w = wav_encode_mono16(s, 3, 48000);
    // A 44-byte header and three samples of two bytes. It is fatal because the lambdas below index
    // the header without checks.
    ASSERT_EQ(w.size(), 44u + 6u);
    auto le32 = [&](size_t at) { return static_cast<u32>(w[at] | w[at + 1] << 8 | w[at + 2] << 16 | w[at + 3] << 24); };
    auto le16 = [&](size_t at) { return static_cast<u32>(w[at] | w[at + 1] << 8); };
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    // 50 bytes in all, less the 8 of the "RIFF" tag and this field.
    EXPECT_EQ(le32(4), 42u);  // file size - 8
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(16), 16u);
    EXPECT_EQ(le16(20), 1u);  // PCM
    EXPECT_EQ(le16(22), 1u);  // mono
    EXPECT_EQ(le32(24), 48000u);
    // Bytes per second: 48000 samples of 2 bytes. The next two fields are the bytes per sample
    // frame, 2, and the bits per sample, 16.
    EXPECT_EQ(le32(28), 96000u);
    EXPECT_EQ(le16(32), 2u);
    EXPECT_EQ(le16(34), 16u);
    EXPECT_EQ(std::string(w.begin() + 36, w.begin() + 40), "data");
    EXPECT_EQ(le32(40), 6u);
    const std::vector<u8> data(w.begin() + 44, w.end());
    // Samples are little-endian two's complement: -2 is 0xFFFE, stored as FE FF, and 0x1234
    // becomes 34 12.
    EXPECT_EQ(data, (std::vector<u8>{0x00, 0x00, 0xFE, 0xFF, 0x34, 0x12}));
}

TEST(OutputFiles, FailedWriteLeavesOldFileIntact) {
    const auto dir = temp_dir();
    const auto target = dir / "out.bin";
    std::string err;
    ASSERT_TRUE(write_file_bytes(target.string(), {'o', 'l', 'd'}, &err)) << err;
    EXPECT_EQ(read_text(target), "old");
    // After a successful write the temporary file must be gone from the folder, having taken the
    // target's name.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("out.bin.tmp"), std::string::npos) << e.path();
    // No temporary file can be created (every name is taken): the old file
    // stays as it was.
    for (unsigned n = 0; n < kTemporaryNameAttempts; ++n)
        std::filesystem::create_directory(temporary_name(target.string(), n));
    EXPECT_FALSE(write_file_bytes(target.string(), {'n', 'e', 'w'}, &err));
    EXPECT_NE(err.find("out.bin"), std::string::npos);
    EXPECT_EQ(read_text(target), "old");
    // The writer does not create missing folders; it reports failure.
    EXPECT_FALSE(write_file_bytes((dir / "no" / "such" / "dir.bin").string(), {1}, &err));
    // Reading a folder or a missing file is an error, not a crash.
    std::vector<u8> bytes;
    EXPECT_FALSE(read_file_bytes(dir.string(), 1 << 20, &bytes, &err));
    EXPECT_FALSE(read_file_bytes((dir / "missing.nes").string(), 1 << 20, &bytes, &err));
    EXPECT_NE(err.find("missing.nes"), std::string::npos);
    std::filesystem::remove_all(dir);
}

// Every writer of the runner goes through the one replacement: a link
// planted at the temporary names it would try first is left alone, the
// file it points at is not touched, and the output lands at its own path.
TEST(OutputFiles, EveryWriterIgnoresLinksPlantedAtItsTemporaryNames) {
#if defined(_WIN32)
    GTEST_SKIP() << "planting symbolic links needs a privilege Windows does not give by default";
#else
    // A subfolder of the shared one, so that the checks for planted names and leftovers see only
    // this test's files.
    const auto dir = temp_dir() / "planted";
    std::filesystem::create_directories(dir);
    const auto victim = dir / "victim.txt";
    // The writers have different signatures. Lambdas without captures convert to plain function
    // pointers, which lets one table and one loop drive them all.
    const struct {
        const char* name;
        bool (*write)(const std::string& path, std::string* error);
    } writers[] = {
        {"shot.png", [](const std::string& path, std::string* error) { return write_screenshot(path, error); }},
        {"ram.bin", [](const std::string& path, std::string* error) { return write_cpu_ram(path, error); }},
        {"sound.wav",
         [](const std::string& path, std::string* error) {
             const i16 samples[4] = {1, 2, 3, 4};
             return write_file_bytes(path, wav_encode_mono16(samples, 4, 48000), error);
         }},
        {"trace.log",
         [](const std::string& path, std::string* error) { return trace_start(path, error) && trace_stop(error); }},
        {"slot.state",
         [](const std::string& path, std::string* error) {
             // The state writer reports through a character buffer instead of a string. Zeroing it
             // keeps the copy into *error a valid, empty text if nothing was written there.
             char message[160] = {};
             const bool ok = cyc_state_save_file(path.c_str(), message, sizeof message);
             *error = message;
             return ok;
         }},
    };
    for (const auto& w : writers) {
        const std::string target = (dir / w.name).string();
        // Written afresh for every writer, so damage done by one does not count against the next.
        std::ofstream(victim) << "untouched";
        // Two kinds of link: the first leads to a real file, which a writer following it would
        // overwrite, and the second to nothing, so that following it would create "dangling". Both
        // results are checked after the write.
        std::filesystem::create_symlink(victim, temporary_name(target, 0));
        std::filesystem::create_symlink(dir / "dangling", temporary_name(target, 1));
        std::string error;
        EXPECT_TRUE(w.write(target, &error)) << w.name << ": " << error;
        EXPECT_EQ(read_text(victim), "untouched") << w.name;
        EXPECT_FALSE(std::filesystem::exists(dir / "dangling")) << w.name;
        // symlink_status looks at the path itself. A status that follows links would also accept a
        // target that had become a link to a regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target))) << w.name;
        // With names 0 and 1 taken, name 2 is the next free one, and it must not be left behind
        // once the output is in place.
        EXPECT_FALSE(std::filesystem::exists(temporary_name(target, 2))) << w.name;
    }
    std::filesystem::remove_all(dir);
#endif
}

TEST(OutputFiles, PictureHashIsLittleEndianCrc) {
    // Values run to 511, so both bytes of a pixel count and hashing them in the other order would
    // give another CRC. The all-zero picture below cannot show that.
    for (size_t i = 0; i < g_machine.pixels.size(); ++i) g_machine.pixels[i] = static_cast<u16>(i & 511);
    EXPECT_EQ(pixel_frame_crc(), 0x0E0B4BD8u);
    g_machine.pixels.fill(0);
    EXPECT_EQ(pixel_frame_crc(), 0x5F288CC9u);
}

// ---------------------------------------------------------------------------
// Result protocols

TEST(ResultProtocol, Decode6000) {
    const u8 sig[3] = {0xDE, 0xB0, 0x61};
    // Differs from the real signature in its last byte alone, so a decoder that compares just the
    // first two would be caught.
    const u8 wrong[3] = {0xDE, 0xB0, 0x60};
    const u8 zero[3] = {0, 0, 0};
    struct Row {
        u8 status;
        const u8* signature;
        Status6000 expect;
    };
    // The signature is decisive: without it, even 0x80 means Absent. With it, 0x80 and 0x81 have
    // their own meanings and every other status in the table is a result, including 0x82 and 0xFF,
    // which have the top bit set too.
    const Row rows[] = {
        {0x80, sig, Status6000::Running},     {0x81, sig, Status6000::ResetRequest},
        {0x00, sig, Status6000::Result},      {0x01, sig, Status6000::Result},
        {0x7F, sig, Status6000::Result},      {0x82, sig, Status6000::Result},
        {0xFF, sig, Status6000::Result},      {0x00, wrong, Status6000::Absent},
        {0x80, zero, Status6000::Absent},     {0x00, zero, Status6000::Absent},
    };
    for (const Row& r : rows) EXPECT_EQ(decode_status6000(r.status, r.signature), r.expect) << int(r.status);
}

TEST(ResultProtocol, WatchResetsOncePerRequestAndWaitsForRunning) {
    const u8 sig[3] = {0xDE, 0xB0, 0x61};
    const u8 none[3] = {0, 0, 0};
    // One watch goes through the whole test, fed with rising frame numbers. What it answers
    // depends on what it has already seen, so the calls cannot be reordered.
    Status6000Watch w{};
    // Work RAM still cleared, then a stale 0 with the signature before the
    // program said it is running: no result yet.
    EXPECT_EQ(watch_status6000(&w, 1, 0x00, none), Watch6000Action::None);
    EXPECT_EQ(watch_status6000(&w, 2, 0x00, sig), Watch6000Action::None);
    EXPECT_EQ(watch_status6000(&w, 3, 0x80, sig), Watch6000Action::None);
    // A reset request is answered 6 frames after it was seen, once.
    for (u32 f = 10; f < 10 + kResetDelayFrames; ++f)
        EXPECT_EQ(watch_status6000(&w, f, 0x81, sig), Watch6000Action::None) << f;
    // First seen in frame 10 and answered at 10 + 6 = 16. The program may leave 0x81 standing for
    // a while afterwards, and the watch must not press again for that same request.
    EXPECT_EQ(watch_status6000(&w, 10 + kResetDelayFrames, 0x81, sig), Watch6000Action::PressReset);
    for (u32 f = 17; f < 40; ++f) EXPECT_EQ(watch_status6000(&w, f, 0x81, sig), Watch6000Action::None) << f;
    // Running again, then a second request gets its own press.
    EXPECT_EQ(watch_status6000(&w, 40, 0x80, sig), Watch6000Action::None);
    EXPECT_EQ(watch_status6000(&w, 41, 0x81, sig), Watch6000Action::None);
    EXPECT_EQ(watch_status6000(&w, 47, 0x81, sig), Watch6000Action::PressReset);
    EXPECT_EQ(w.resets, 2u);
    EXPECT_EQ(watch_status6000(&w, 60, 0x80, sig), Watch6000Action::None);
    // Any final status ends the watch once the program has been seen running, here 3, a failure
    // code. Judging the value is left to the caller.
    EXPECT_EQ(watch_status6000(&w, 70, 0x03, sig), Watch6000Action::Finished);
}

TEST(ResultProtocol, FinalLoop) {
    struct Row {
        u16 pc;
        u8 op, lo, hi;
        bool i, nmi;
        bool expect;
    };
    // A loop is final when the instruction is JMP absolute (0x4C), its target equals its own
    // address, and no interrupt can break it. The operand is low byte first: FC E3 is $E3FC. The
    // last row shows that address 0 gets no special treatment.
    const Row rows[] = {
        {0xE3FC, 0x4C, 0xFC, 0xE3, true, false, true},    // sei; lda #0; sta $2000; jmp *
        {0xE3FC, 0x4C, 0xFC, 0xE3, true, true, false},    // NMI still enabled: a wait-for-vblank loop
        {0xE3FC, 0x4C, 0xFC, 0xE3, false, false, false},  // an IRQ could still come
        {0xE3FC, 0x4C, 0xFD, 0xE3, true, false, false},   // jumps elsewhere
        {0xE3FC, 0x6C, 0xFC, 0xE3, true, false, false},   // JMP (ind)
        {0x0000, 0x4C, 0x00, 0x00, true, false, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(is_final_loop(r.pc, r.op, r.lo, r.hi, r.i, r.nmi), r.expect) << std::hex << r.pc;
}

TEST(ScreenText, NametableRowsAndSearch) {
    // Two nametables of 1024 bytes. In each, 30 rows of 32 tiles fill the first 960 bytes and the
    // attribute table takes the other 64.
    std::vector<u8> nt(2048, 0x00);
    auto put = [&](size_t page, size_t row, size_t col, const char* s) {
        // Copies without the terminating zero, so the tile after the text stays as it was. The
        // caller must keep the text inside the buffer.
        std::memcpy(&nt[page * 1024 + row * 32 + col], s, std::strlen(s));
    };
    put(0, 2, 4, "cpu_dummy_reads");
    put(1, 29, 0, "Passed");
    put(0, 5, 28, "WRAP");          // ends at the right edge
    nt[6 * 32 + 0] = 0x7F;          // not printable
    nt[6 * 32 + 1] = 'x';
    std::memcpy(&nt[960], "Attribute", 9);  // attribute table, not text
    const std::vector<std::string> rows = nametable_text(nt.data(), nt.size());
    // 30 rows from each of the two pages. Row 29 of page 1 is therefore row 30 + 29 = 59 of the
    // result.
    ASSERT_EQ(rows.size(), 60u);
    EXPECT_EQ(rows[2], "    cpu_dummy_reads");
    EXPECT_EQ(rows[59], "Passed");
    // Text at the right edge is kept whole and does not run on into the next row. Tiles that are
    // not printable count as blanks, and trailing blanks are dropped.
    EXPECT_EQ(rows[5], std::string(28, ' ') + "WRAP");
    EXPECT_EQ(rows[6], " x");
    EXPECT_TRUE(screen_has(rows, "Passed"));
    EXPECT_TRUE(screen_has(rows, "dummy"));
    EXPECT_FALSE(screen_has(rows, "Attribute"));
    EXPECT_FALSE(screen_has(rows, "Failed"));
    // The summary leaves out empty rows, trims the leading blanks of the others and joins them
    // with bars to fit one line.
    EXPECT_EQ(screen_summary(rows), "cpu_dummy_reads | WRAP | x | Passed");
}

TEST(ScreenText, EightDigitHexRuns) {
    // A checksum is a run of exactly eight hex digits. Runs of nine and of seven are not taken,
    // not even in part, and digit pairs set apart by blanks do not add up to one. Either case is
    // accepted, and a colon ends a run as well as a blank does.
    const std::vector<std::string> rows = {"00 11 22 33", "  159A7A8F", "CRC 5e3df9c4 x", "123456789",
                                           "1234567", "DEADBEEF:"};
    EXPECT_EQ(screen_hex8(rows), (std::vector<u32>{0x159A7A8F, 0x5E3DF9C4, 0xDEADBEEF}));
}

// ---------------------------------------------------------------------------
// Suite rows

TEST(Suite, ParseRowsAndPlans) {
    // Tab-separated with a heading line first. The second row ends in CR LF and the fourth has
    // empty notes, which still count as a field because their tab is there.
    const std::string tsv =
        "path\tprotocol\tmax_frames\treset_needed\tnotes\n"
        "apu_reset/4015_cleared.nes\tblargg6000\t600\tyes\tmapper 0; needs PRG-RAM\n"
        "a/01.len_ctr.nes\tzp:0xF0\t600\tno\t2005-era\r\n"
        "b/cpu.nes\tother:screen-text All tests complete\t3000\tno\tno $6000 output\n"
        "c/dma.nes\tother:screen-crc 159A7A8F,5e3df9c4\t600\tno\t\n"
        "d/nestest.nes\tother:nestest-menu\t400\tno\tmenu\n"
        "e/test_buttons.nes\tother:screen-text Passed\t1500\tno\tinteractive; scripted "
        "input=60:A:10,120:B+START:5; a reference emulator\n";
    std::vector<SuiteRow> rows;
    std::string err;
    ASSERT_TRUE(parse_suite_tsv(tsv, &rows, &err)) << err;
    // The heading line is not among the rows.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].path, "apu_reset/4015_cleared.nes");
    EXPECT_TRUE(rows[0].reset_needed);
    EXPECT_EQ(rows[0].notes, "mapper 0; needs PRG-RAM");
    EXPECT_EQ(rows[2].max_frames, 3000u);

    // Used again for every row, so each plan is checked before the next call fills it in.
    RowPlan p;
    ASSERT_TRUE(plan_row(rows[0], &p, &err)) << err;
    EXPECT_EQ(p.kind, ReportKind::Status6000);
    EXPECT_EQ(p.max_frames, 600u);
    ASSERT_TRUE(plan_row(rows[1], &p, &err)) << err;
    EXPECT_EQ(p.kind, ReportKind::ZeroPage);
    EXPECT_EQ(p.zp_addr, 0xF0);
    ASSERT_TRUE(plan_row(rows[2], &p, &err)) << err;
    EXPECT_EQ(p.kind, ReportKind::ScreenText);
    // Everything after "screen-text " is the text to look for, blanks included.
    EXPECT_EQ(p.text, "All tests complete");
    ASSERT_TRUE(plan_row(rows[3], &p, &err)) << err;
    EXPECT_EQ(p.kind, ReportKind::ScreenCrc);
    EXPECT_EQ(p.crcs, (std::vector<u32>{0x159A7A8F, 0x5E3DF9C4}));
    ASSERT_TRUE(plan_row(rows[4], &p, &err)) << err;
    EXPECT_EQ(p.kind, ReportKind::NestestMenu);
    ASSERT_TRUE(plan_row(rows[5], &p, &err)) << err;
    // The presses come from "input=" inside the free notes. The list stops at the semicolon, so
    // the remark after it is not taken for another press.
    ASSERT_EQ(p.presses.size(), 2u);
    EXPECT_EQ(p.presses[1].frame, 120u);
    EXPECT_EQ(p.presses[1].buttons, kPadB | kPadStart);
    EXPECT_EQ(p.presses[1].count, 5u);
}

TEST(Suite, BadRowsAndProtocols) {
    std::vector<SuiteRow> rows;
    std::string err;
    // Three ways to spoil a row: too few fields, a frame limit that is not a number, and a reset
    // field that is neither yes nor no.
    EXPECT_FALSE(parse_suite_tsv("x.nes\tblargg6000\t600\n", &rows, &err));
    EXPECT_FALSE(parse_suite_tsv("x.nes\tblargg6000\tmany\tno\t\n", &rows, &err));
    EXPECT_FALSE(parse_suite_tsv("x.nes\tblargg6000\t600\tmaybe\t\n", &rows, &err));
    EXPECT_NE(err.find("line 1"), std::string::npos);

    RowPlan p;
    // A zero-page address needs its 0x and must fit a byte, so 0x100 is out. A checksum needs
    // eight hex digits, which rules out "1234" and the G in "159A7A8G". The rest are protocol
    // names that do not exist.
    for (const char* proto : {"zp:", "zp:0x100", "zp:F0", "other:screen-crc 1234", "other:screen-crc 159A7A8G",
                              "blargg", "other:picture"}) {
        const SuiteRow r{"x.nes", proto, 600, false, ""};
        EXPECT_FALSE(plan_row(r, &p, &err)) << proto;
    }
    // The protocol is fine here; the unknown button in the notes alone must make planning fail,
    // instead of running the program without its input.
    const SuiteRow bad_input{"x.nes", "blargg6000", 600, false, "input=60:FIRE:10"};
    EXPECT_FALSE(plan_row(bad_input, &p, &err));
}

// ---------------------------------------------------------------------------
// Trace lines

namespace {

// Puts code into CPU RAM (which the trace reads directly) and sets the registers.
void set_cpu(u16 pc, std::initializer_list<u8> code, u8 a, u8 x, u8 y, u8 s) {
    u16 at = pc;
    // The mask folds the address into the 2 KiB of RAM, as the console's mirroring does, so code
    // placed near $07FF wraps to $0000 instead of leaving the array.
    for (u8 b : code) g_machine.bus.ram[at++ & 0x7FF] = b;
    CpuRegs& c = g_machine.cpu;
    // Clears every register field, including those this function has no parameter for. A test that
    // wants a certain status sets it after this call.
    c = {};
    c.pc = pc;
    c.a = a;
    c.x = x;
    c.y = y;
    c.s = s;
}

}  // namespace

TEST(Trace, DisassemblyOfEveryAddressingMode) {
    std::memset(g_machine.bus.ram, 0, sizeof g_machine.bus.ram);
    // Builds the pointers the indirect rows follow: $80/$81 lead to $0200, which holds 5A, and
    // $89/$8A lead to $02FF. The byte at $33 is the operand of the zero-page rows.
    g_machine.bus.ram[0x80] = 0x00;
    g_machine.bus.ram[0x81] = 0x02;
    g_machine.bus.ram[0x200] = 0x5A;
    g_machine.bus.ram[0x89] = 0xFF;
    g_machine.bus.ram[0x8A] = 0x02;
    g_machine.bus.ram[0x33] = 0xAA;
    g_machine.bus.ram[0x2FF] = 0x00;  // JMP ($02FF) takes its high byte from $0200, not $0300
    struct Row {
        std::initializer_list<u8> code;
        u8 x, y;
        const char* expect;
    };
    // The text shows the effective address and the byte there. LDX $FF,Y with Y = 34 gives FF + 34
    // = 133, kept in the zero page as 33. LDA ($7E,X) with X = 2 reads its pointer at 80. LDA
    // ($89),Y adds Y to the pointer: 02FF + 1 = 0300. An asterisk marks unofficial opcodes.
    const Row rows[] = {
        {{0x60}, 0, 0, "RTS"},
        {{0x0A}, 0, 0, "ASL A"},
        {{0xA9, 0x40}, 0, 0, "LDA #$40"},
        {{0x85, 0x33}, 0, 0, "STA $33 = AA"},
        {{0xB4, 0x33}, 0, 0, "LDY $33,X @ 33 = AA"},
        {{0xB6, 0xFF}, 0, 0x34, "LDX $FF,Y @ 33 = AA"},  // zero page wraps
        {{0xAD, 0x00, 0x02}, 0, 0, "LDA $0200 = 5A"},
        {{0x4C, 0xF5, 0xC5}, 0, 0, "JMP $C5F5"},
        {{0x20, 0x2D, 0xC7}, 0, 0, "JSR $C72D"},
        {{0xBD, 0xFF, 0x01}, 1, 0, "LDA $01FF,X @ 0200 = 5A"},
        {{0xB9, 0x00, 0x02}, 0, 0, "LDA $0200,Y @ 0200 = 5A"},
        {{0xA1, 0x7E}, 2, 0, "LDA ($7E,X) @ 80 = 0200 = 5A"},
        {{0xB1, 0x89}, 0, 1, "LDA ($89),Y = 02FF @ 0300 = 00"},
        {{0x6C, 0xFF, 0x02}, 0, 0, "JMP ($02FF) = 5A00"},
        {{0x04, 0x33}, 0, 0, "*NOP $33 = AA"},
        {{0xEB, 0x40}, 0, 0, "*SBC #$40"},
        {{0xC3, 0x7E}, 2, 0, "*DCP ($7E,X) @ 80 = 0200 = 5A"},
        {{0xA7, 0x33}, 0, 0, "*LAX $33 = AA"},
        {{0x02}, 0, 0, "*JAM"},
    };
    for (const Row& r : rows) {
        // Code goes to $0400, clear of the pointers and data set up above. Each row overwrites the
        // last one's code, and S plays no part in the text.
        set_cpu(0x0400, r.code, 0, r.x, r.y, 0xFD);
        EXPECT_EQ(disasm_text(0x0400), r.expect);
    }
    // Branch targets, forward and backward.
    set_cpu(0x0410, {0xD0, 0x04}, 0, 0, 0, 0xFD);
    // The offset counts from the instruction after the branch: $0410 + 2 + 4 = $0416. FE below is
    // -2, which leads back to the branch itself.
    EXPECT_EQ(disasm_text(0x0410), "BNE $0416");
    set_cpu(0x0410, {0x10, 0xFE}, 0, 0, 0, 0xFD);
    EXPECT_EQ(disasm_text(0x0410), "BPL $0410");
    // BRK counts as one byte here, although the processor skips the byte after it as well.
    EXPECT_EQ(disasm_length(0x00), 1);
    EXPECT_EQ(disasm_length(0xA1), 2);
    EXPECT_EQ(disasm_length(0x6C), 3);
}

TEST(Trace, LineMatchesNestestLogFormat) {
    // From the nestest log, with the code moved into RAM at $0400:
    // CFDB  A1 80     LDA ($80,X) @ 80 = 0200 = 5A    A:5D X:00 Y:69 P:27 SP:FB PPU: 22,139 CYC:2547
    std::memset(g_machine.bus.ram, 0, sizeof g_machine.bus.ram);
    // Only the high byte of the pointer is set; its low byte at $80 is already 0 from the memset.
    // With X = 0 the pointer gives $0200.
    g_machine.bus.ram[0x81] = 0x02;
    g_machine.bus.ram[0x200] = 0x5A;
    set_cpu(0x0400, {0xA1, 0x80}, 0x5D, 0x00, 0x69, 0xFB);
    // Must follow set_cpu, which clears the registers. The flags are passed packed as the log's P
    // column shows them.
    cpu_set_status(0x27);
    g_machine.ppu.scanline = 22;
    g_machine.ppu.dot = 139;
    g_machine.bus.cycles = 2547;
    // The line is put together entirely from g_machine, so RAM, registers, beam position and cycle
    // count must all be in place by now. The expected text fixes the column widths too: scanline
    // and dot are padded to three places.
    EXPECT_EQ(trace_line(),
              "0400  A1 80     LDA ($80,X) @ 80 = 0200 = 5A    A:5D X:00 Y:69 P:27 SP:FB PPU: 22,139 CYC:2547");

    // An unofficial opcode's '*' stands right before the mnemonic:
    // C6BD  04 A9    *NOP $A9 = 00                    A:AA X:97 Y:4E P:EF SP:F9 PPU:128, 89 CYC:14579
    set_cpu(0x0400, {0x04, 0xA9}, 0xAA, 0x97, 0x4E, 0xF9);
    cpu_set_status(0xEF);
    // RAM is not cleared again for this second line, so the operand's byte is set explicitly.
    g_machine.bus.ram[0xA9] = 0;
    g_machine.ppu.scanline = 128;
    g_machine.ppu.dot = 89;
    g_machine.bus.cycles = 14579;
    EXPECT_EQ(trace_line(),
              "0400  04 A9    *NOP $A9 = 00                    A:AA X:97 Y:4E P:EF SP:F9 PPU:128, 89 CYC:14579");
}

// ---------------------------------------------------------------------------
// Work RAM for NROM test programs

namespace {

std::vector<u8> nrom_image(u8 byte6, u8 byte7, u8 byte8) {
    // A header of 16 bytes, two PRG units of 16 KiB and one CHR unit of 8 KiB, matching the counts
    // 2 and 1 in the header. All content is zero, since these tests read the header alone.
    std::vector<u8> img(16 + 32768 + 8192, 0);
    const u8 header[16] = {'N', 'E', 'S', 0x1A, 2, 1, byte6, byte7, byte8, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(img.data(), header, 16);
    return img;
}

}  // namespace

TEST(WorkRam, AddedOnlyWhereTheImageHasNone) {
    CartridgeInfo info{};
    // iNES NROM without PRG RAM gets one 8 KiB unit.
    std::vector<u8> img = nrom_image(0x00, 0x00, 0);
    // Edits the header inside the buffer, which is why the same img is then described and tried
    // again.
    ASSERT_TRUE(image_add_work_ram(&img));
    ASSERT_TRUE(cart_describe_image(img.data(), img.size(), &info));
    EXPECT_EQ(info.prg_ram_size, 8192u);
    EXPECT_FALSE(image_add_work_ram(&img));  // now it has some

    // NES 2.0 NROM without PRG RAM: volatile size nibble 7.
    img = nrom_image(0x00, 0x08, 0);
    ASSERT_TRUE(image_add_work_ram(&img));
    // In NES 2.0 the low nibble of byte 10 is a shift count for volatile PRG RAM: 64 << 7 = 8192.
    // The 0x08 in byte 7 is what marks the header as NES 2.0.
    EXPECT_EQ(img[10], 0x07);
    ASSERT_TRUE(cart_describe_image(img.data(), img.size(), &info));
    EXPECT_EQ(info.prg_ram_size, 8192u);

    // MMC1 has 32 KiB by default: left alone rather than shrunk.
    img = nrom_image(0x10, 0x00, 0);
    // The high nibble of byte 6 is the low part of the mapper number, so 0x10 selects mapper 1.
    EXPECT_FALSE(image_add_work_ram(&img));
    EXPECT_EQ(img[8], 0);

    // Not an image at all.
    std::vector<u8> junk(100, 0x55);
    EXPECT_FALSE(image_add_work_ram(&junk));
}

// ---------------------------------------------------------------------------
// The program itself, on test programs of the collection

#ifdef CYC_HEADLESS
namespace {

struct RunOutput {
    int exit_code;
    std::string output;  // standard output and error
};

// The program's path is quoted here, but args goes to the shell as it is, so callers must quote
// their own paths. Standard error is merged in, which lets tests look for messages in a single
// string.
RunOutput run_headless(const std::string& args) {
    const std::string cmd = std::string("'") + CYC_HEADLESS + "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    // An exit status exists only for a process that ended normally; otherwise -1 is reported, a
    // code no test accepts.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string rom(const char* path) { return std::string(CYC_TESTROMS) + "/" + path; }

// Drops all newlines at the end first, so a trailing empty line is not mistaken for the last one.
// Text without a newline is returned whole, and empty text stays empty.
std::string last_line(const std::string& s) {
    std::string t = s;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    const size_t nl = t.rfind('\n');
    return nl == std::string::npos ? t : t.substr(nl + 1);
}

}  // namespace

TEST(HeadlessProgram, RefusesWhatIsNotAnImage) {
    // A readable regular file that is not a cartridge image, so the refusal comes from its content
    // and not from opening it.
    const RunOutput r = run_headless(std::string("'") + CYC_SOURCE_DIR + "/CMakeLists.txt'");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.output.find("cannot load selected ROM"), std::string::npos) << r.output;
    // The first newline is also the last character, so the message is a single finished line.
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
    EXPECT_EQ(run_headless("--frames 10").exit_code, 2);  // no image
    EXPECT_EQ(run_headless("--help").exit_code, 0);
}

TEST(HeadlessProgram, UntilResultNeedsWorkRamOnNrom) {
    const std::string image = rom("apu_test/rom_singles/1-len_ctr.nes");
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "test ROM absent: " << image;
    const auto dir = temp_dir();
    const std::string hash_file = (dir / "hash.txt").string();

    RunOutput r = run_headless("'" + image + "' --until-result --prg-ram --hash-out '" + hash_file + "'");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Passed"), std::string::npos) << r.output;
    // The last line names the frames run (the program reports well before 600)
    // and the picture's hash, which --hash-out also wrote.
    unsigned frames = 0;
    char hash[9] = {};
    // Two conversions must succeed. The scan set takes upper-case digits alone, at most eight,
    // which leaves room for the terminating zero in hash[9].
    ASSERT_EQ(std::sscanf(last_line(r.output).c_str(), "frames: %u hash: %8[0-9A-F]", &frames, hash), 2)
        << last_line(r.output);
    EXPECT_GT(frames, 0u);
    EXPECT_LT(frames, 600u);
    EXPECT_EQ(read_text(hash_file), std::string(hash) + "\n");

    // Without the added work RAM the NROM program has nowhere to report.
    r = run_headless("'" + image + "' --until-result --frames 120");
    // Code 1 means the run went through but brought no result, as opposed to 2 for a command that
    // is refused.
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("result: none"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("hint: the program wrote $6000-$7FFF"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("--prg-ram"), std::string::npos) << r.output;
    std::filesystem::remove_all(dir);
}

// Outputs that cannot be written are refused before the run where that can
// be known, and a requested output the run never reached is a failure, not
// a note; a pipe in an input's place is refused without waiting on it.
TEST(HeadlessProgram, OutputsThatCannotBeWrittenAreRefused) {
    const std::string image = rom("apu_test/rom_singles/1-len_ctr.nes");
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "test ROM absent: " << image;
    const auto dir = temp_dir() / "refused";
    std::filesystem::create_directories(dir / "folder");
    // Wraps the path in single quotes for the shell. Existence checks further down use the plain
    // path instead.
    const auto f = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
    // Nothing opens the other end of this pipe, so a runner that simply opened it would hang here
    // instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Exactly the size a battery save must have, so the refusal can be put down to the missing
    // write permission and not to a wrong length.
    std::ofstream(dir / "locked.sav") << std::string(8192, '\0');
    std::filesystem::permissions(dir / "locked.sav", std::filesystem::perms::owner_read);
    const std::string img = "'" + image + "' ";
    // A start frame of 30 or 21 in a run of 20 can be refused up front. Frame 2500 lies within the
    // 3000 asked for, but the program reports its result long before, so that failure shows only
    // when the run is over. The last field is null where no new file's absence is checked.
    const struct {
        const char* name;
        std::string args;
        const char* message;
        const char* not_written;  // a file that must not appear
    } cases[] = {
        {"trace from past the end", img + "--frames 20 --trace-from 30 --trace-out " + f("t.log"),
         "past the end of the run", "t.log"},
        {"trace not reached before the result",
         img + "--prg-ram --until-result --frames 3000 --trace-from 2500 --trace-out " + f("t.log"),
         "no trace written", "t.log"},
        {"state not reached before the result",
         img + "--prg-ram --until-result --frames 3000 --save-state 2500:" + f("s.state"), "no state written",
         "s.state"},
        {"state after the last frame", img + "--frames 20 --save-state 21:" + f("s.state"), "the run has 20",
         "s.state"},
        {"missing folder", img + "--frames 5 --screenshot " + f("nowhere/shot.png"), "no folder", nullptr},
        {"folder in the output's place", img + "--frames 5 --wav-out " + f("folder"), "not a regular file", nullptr},
        {"pipe in the output's place", img + "--frames 5 --ram-out " + f("pipe"), "not a regular file", nullptr},
        {"read-only battery save", img + "--prg-ram --frames 5 --save-file " + f("locked.sav"), "read-only",
         nullptr},
        {"pipe as the image", f("pipe") + " --frames 5", "not a regular file", nullptr},
        {"pipe as the input script", img + "--frames 5 --input " + f("pipe"), "not a regular file", nullptr},
    };
    for (const auto& c : cases) {
        const RunOutput r = run_headless(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.name << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
        // Two cases share t.log and two share s.state, so a file left by the first of a pair would
        // also fail the second.
        if (c.not_written) {
            EXPECT_FALSE(std::filesystem::exists(dir / c.not_written)) << c.name;
        }
    }
    std::filesystem::permissions(dir / "locked.sav", std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir);
}

TEST(HeadlessProgram, InputFileAndPressesDriveThePad) {
    const std::string image = rom("other/nestest.nes");
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "test ROM absent: " << image;
    const auto dir = temp_dir();
    // 10 is START. Pressed from frame 60 and released at 64, it is held for frames 60 to 63, the
    // same as 60:START:4.
    std::ofstream(dir / "start.txt") << "# START on frame 60 for 4 frames\n60 10\n64 00\n";

    // nestest's menu reacts to START by running its tests, which changes the
    // picture; the input file and the equivalent --press give the same run.
    const RunOutput idle = run_headless("'" + image + "' --frames 120");
    const RunOutput file = run_headless("'" + image + "' --frames 120 --input '" + (dir / "start.txt").string() + "'");
    const RunOutput press = run_headless("'" + image + "' --frames 120 --press 60:START:4");
    ASSERT_EQ(idle.exit_code, 0) << idle.output;
    ASSERT_EQ(file.exit_code, 0) << file.output;
    ASSERT_EQ(press.exit_code, 0) << press.output;
    EXPECT_EQ(last_line(file.output), last_line(press.output));
    // Without this the equality above would prove little: two runs that both ignored their input
    // would match as well.
    EXPECT_NE(last_line(idle.output), last_line(press.output));
    std::filesystem::remove_all(dir);
}

TEST(HeadlessProgram, OutputFiles) {
    const std::string image = rom("other/nestest.nes");
    if (!std::filesystem::exists(image)) GTEST_SKIP() << "test ROM absent: " << image;
    const auto dir = temp_dir();
    const auto f = [&](const char* name) { return (dir / name).string(); };
    const RunOutput r = run_headless("'" + image + "' --frames 60 --screenshot '" + f("shot.png") + "' --ram-out '" +
                                     f("ram.bin") + "' --vram-out '" + f("vram.bin") + "' --wav-out '" +
                                     f("sound.wav") + "' --trace-out '" + f("trace.log") + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(std::filesystem::file_size(f("ram.bin")), 2048u);
    EXPECT_EQ(std::filesystem::file_size(f("vram.bin")), 2048u);
    const std::string png = read_text(f("shot.png"));
    // Read as binary, the file starts with the PNG signature. The hex escape ends before the P
    // because P is not a hex digit.
    EXPECT_EQ(png.substr(0, 4), "\x89PNG");
    // One second of sound at 48000 Hz, give or take part of a frame.
    const auto wav_size = std::filesystem::file_size(f("sound.wav"));
    // 60 frames at 60.0988 per second are 0.998 s, about 95842 bytes at two bytes a sample once
    // the 44-byte header is taken off. The tolerance of 1600 bytes is 800 samples, about one
    // frame.
    EXPECT_NEAR(static_cast<double>(wav_size - 44), 60 / 60.0988 * 48000 * 2, 1600.0);
    // The menu prints its text through the nametables.
    EXPECT_NE(read_text(f("vram.bin")).find("Run all tests"), std::string::npos);
    // The trace starts at the reset vector's target, nestest's $C004.
    std::ifstream trace(f("trace.log"));
    std::string first;
    std::getline(trace, first);
    // Sixteen characters cover the address, the single opcode byte and the blanks where two
    // operand bytes would stand. 78 is SEI, the mnemonic looked for next.
    EXPECT_EQ(first.substr(0, 16), "C004  78        ") << first;
    EXPECT_NE(first.find(" SEI "), std::string::npos) << first;
    EXPECT_NE(first.find(" CYC:"), std::string::npos) << first;
    // Five outputs were written in this folder, and none may leave its temporary file behind.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    std::filesystem::remove_all(dir);
}
#endif
