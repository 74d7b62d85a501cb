// The durable file service (base/file_io.h) and the platform calls behind it:
// what a read accepts and refuses, and that a replacement leaves either the
// old file or the new one, never a half-written file or a stray temporary.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/platform.h"
#include "tests/support/portable.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<u8> bytes_of(const std::string& text) { return std::vector<u8>(text.begin(), text.end()); }

class FileIo : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        // The test's own name as well as the process: under wine a process
        // id comes round again quickly, and tests run side by side.
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = fs::temp_directory_path() / ("cyc_file_io_" + std::to_string(getpid()) + "_" + test);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    // Names in the folder that a replacement left behind.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                out.push_back(e.path().filename().string());
        return out;
    }
};

#if !defined(_WIN32)
// Refuses to write more than limit bytes into any file while it lives:
// writes past it fail with EFBIG, which no permission setting can override.
struct FileSizeLimit {
    rlimit saved{};
    void (*saved_handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved);
        saved_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit r = saved;
        r.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, saved_handler);
    }
};
#endif

TEST_F(FileIo, ReadAcceptsRegularFilesWithinTheLimit) {
    struct Case {
        const char* what;
        std::string content;
        size_t limit;
    };
    const Case cases[] = {
        {"a small file", std::string("abc\n\x00\xFF", 6), 100},
        {"exactly at the limit", std::string(4096, 'x'), 4096},
        {"an empty file", "", 0},
        {"larger than one read", std::string(300000, 'y'), 1 << 20},
    };
    for (const Case& c : cases) {
        const fs::path p = dir / "file.bin";
        write_text(p, c.content);
        std::vector<u8> out{1, 2, 3};
        FileError error;
        ASSERT_TRUE(read_whole_file(p.string(), c.limit, &out, &error)) << c.what << ": " << error.text;
        EXPECT_EQ(out, bytes_of(c.content)) << c.what;
        EXPECT_EQ(error.step, FileStep::None) << c.what;
    }
#if !defined(_WIN32)
    // A link to a regular file is read through (Windows links need a
    // privilege a player does not have: not tried there).
    fs::create_symlink(dir / "file.bin", dir / "link.bin");
    std::vector<u8> out;
    EXPECT_TRUE(read_whole_file((dir / "link.bin").string(), 1 << 20, &out));
    EXPECT_EQ(out.size(), 300000u);
#endif
}

TEST_F(FileIo, ReadRefusesWhatIsNotAFileWithinTheLimit) {
    write_text(dir / "five.bin", "12345");
    fs::create_directory(dir / "folder");
#if !defined(_WIN32)
    fs::create_symlink(dir / "nowhere", dir / "dangling");
#endif
    struct Case {
        const char* what;
        fs::path path;
        size_t limit;
        FileStep step;
        int code;
    };
    const Case cases[] = {
        {"one byte over the limit", dir / "five.bin", 4, FileStep::TooLarge, 0},
        {"a directory", dir / "folder", 1 << 20, FileStep::NotRegular, 0},
        {"a missing file", dir / "missing.bin", 1 << 20, FileStep::Open, ENOENT},
#if defined(_WIN32)
        {"a device", "NUL", 1 << 20, FileStep::NotRegular, 0},
#else
        {"a dangling link", dir / "dangling", 1 << 20, FileStep::Open, ENOENT},
        {"a device", "/dev/zero", 1 << 20, FileStep::NotRegular, 0},
#endif
    };
    for (const Case& c : cases) {
        std::vector<u8> out{7};
        FileError error;
        EXPECT_FALSE(read_whole_file(c.path.string(), c.limit, &out, &error)) << c.what;
        EXPECT_EQ(error.step, c.step) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_FALSE(error.text.empty()) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST_F(FileIo, OversizedFileIsRefusedBeforeReading) {
    // A sparse 4 GiB file: reading it before checking would take gigabytes
    // of memory; the refusal must come from its size alone.
    const fs::path p = dir / "huge.bin";
#if defined(_WIN32)
    write_text(p, "");
    fs::resize_file(p, std::uintmax_t{1} << 32);
#else
    {
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 32), 0);
        ::close(fd);
    }
#endif
    std::vector<u8> out;
    FileError error;
    EXPECT_FALSE(read_whole_file(p.string(), 1 << 20, &out, &error));
    EXPECT_EQ(error.step, FileStep::TooLarge);
    EXPECT_EQ(error.size, u64{1} << 32);
    EXPECT_EQ(out.capacity(), 0u);
}

TEST_F(FileIo, PipeIsRefusedWithoutWaitingForAWriter) {
#if defined(_WIN32)
    GTEST_SKIP() << "named pipes live outside the file system on Windows";
#else
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&] {
        std::vector<u8> out;
        FileError error;
        const bool ok = read_whole_file(fifo.string(), 1 << 20, &out, &error);
        return std::make_pair(ok, error.step);
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the read is waiting for a writer";
        // Give it one so that the test can end.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) ::close(fd);
    }
    const auto [ok, step] = reading.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(step, FileStep::NotRegular);

    // The piecewise reader refuses it too, at once; a regular file opens.
    errno = 0;
    EXPECT_EQ(platform::open_regular_stream(fifo.string()), nullptr);
    EXPECT_EQ(errno, EINVAL);
    write_text(dir / "plain.bin", "abc");
    std::FILE* plain = platform::open_regular_stream((dir / "plain.bin").string());
    ASSERT_NE(plain, nullptr);
    char got[4] = {};
    EXPECT_EQ(std::fread(got, 1, 3, plain), 3u);
    EXPECT_STREQ(got, "abc");
    std::fclose(plain);

    // Nor is a pipe replaced by a file: it stays the player's pipe.
    const std::vector<u8> bytes = bytes_of("new");
    FileError error;
    EXPECT_FALSE(replace_file_atomically(fifo.string(), bytes.data(), bytes.size(), &error));
    EXPECT_EQ(error.step, FileStep::NotRegular);
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_TRUE(temporaries().empty());
#endif
}

TEST_F(FileIo, ReplaceWritesOrReplacesAndLeavesNoTemporary) {
    const fs::path target = dir / "save.bin";
    for (const std::string content : {"first", "second, longer than the first", ""}) {
        const std::vector<u8> bytes = bytes_of(content);
        FileError error;
        ASSERT_TRUE(replace_file_atomically(target.string(), bytes.data(), bytes.size(), &error)) << error.text;
        EXPECT_EQ(read_text(target), content);
        EXPECT_TRUE(temporaries().empty());
    }
#if !defined(_WIN32)
    // Owner read and write only (Windows files carry no such bits).
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(FileIo, PlantedLinkAtATemporaryNameIsNeverFollowed) {
#if defined(_WIN32)
    GTEST_SKIP() << "planting links needs a privilege on Windows";
#endif
    const fs::path target = dir / "save.bin";
    write_text(dir / "victim.txt", "untouched");
    write_text(target, "old");
    fs::create_symlink(dir / "victim.txt", temporary_name(target.string(), 0));
    fs::create_symlink(dir / "not-there", temporary_name(target.string(), 1));  // dangling: would create
    const std::vector<u8> bytes = bytes_of("new");
    ASSERT_TRUE(replace_file_atomically(target.string(), bytes.data(), bytes.size()));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_text(dir / "victim.txt"), "untouched");
    EXPECT_FALSE(fs::exists(dir / "not-there"));
    EXPECT_TRUE(fs::is_symlink(temporary_name(target.string(), 0)));
    EXPECT_TRUE(fs::is_symlink(temporary_name(target.string(), 1)));
    EXPECT_FALSE(fs::exists(temporary_name(target.string(), 2)));
}

// A new file never takes a name that anything holds: a file, a folder, a
// link to another file or a dangling link are all left exactly as they were.
TEST_F(FileIo, CreatingANewFileNeverReplacesWhatHoldsTheName) {
    const std::vector<u8> bytes = bytes_of("new");
    write_text(dir / "victim.txt", "untouched");
    write_text(dir / "file.png", "old");
    fs::create_directory(dir / "folder.png");
    struct Case {
        const char* name;
        bool link;  // a symbolic link (not on Windows)
        const char* points_at;
    };
    const Case cases[] = {{"file.png", false, nullptr},
                          {"folder.png", false, nullptr},
                          {"link.png", true, "victim.txt"},
                          {"dangling.png", true, "not-there.txt"}};
    for (const Case& c : cases) {
#if defined(_WIN32)
        if (c.link) continue;
#endif
        const fs::path target = dir / c.name;
        if (c.link) fs::create_symlink(dir / c.points_at, target);
        FileError error;
        EXPECT_FALSE(create_file_durably(target.string(), bytes.data(), bytes.size(), &error)) << c.name;
        if (c.link) {
            EXPECT_EQ(error.step, FileStep::Rename) << c.name;
            EXPECT_EQ(error.code, EEXIST) << c.name;
            EXPECT_TRUE(fs::is_symlink(target)) << c.name;
        }
    }
    EXPECT_EQ(read_text(dir / "file.png"), "old");
    EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
    EXPECT_EQ(read_text(dir / "victim.txt"), "untouched");
    EXPECT_FALSE(fs::exists(dir / "not-there.txt"));
    EXPECT_TRUE(temporaries().empty());

    ASSERT_TRUE(create_file_durably((dir / "fresh.png").string(), bytes.data(), bytes.size()));
    EXPECT_EQ(read_text(dir / "fresh.png"), "new");
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(FileIo, FailedReplacementKeepsTheOldFileWhole) {
    const fs::path target = dir / "save.bin";
    const std::vector<u8> bytes(100000, 0x5A);
    const auto attempt = [&](const fs::path& path) {
        FileError error;
        const bool ok = replace_file_atomically(path.string(), bytes.data(), bytes.size(), &error);
        EXPECT_FALSE(ok);
        return error;
    };

    // Every temporary name taken: nothing can be created.
    write_text(target, "old");
    for (unsigned n = 0; n < kTemporaryNameAttempts; ++n) fs::create_directory(temporary_name(target.string(), n));
    FileError e = attempt(target);
    EXPECT_EQ(e.step, FileStep::Create);
    EXPECT_EQ(e.code, EEXIST);
    EXPECT_EQ(read_text(target), "old");
    for (unsigned n = 0; n < kTemporaryNameAttempts; ++n) fs::remove(temporary_name(target.string(), n));

#if !defined(_WIN32)
    // The disk refuses the bytes part-way (a file size limit stands in for a
    // full disk; Windows has no such limit).
    {
        const FileSizeLimit limit(4096);
        e = attempt(target);
    }
    EXPECT_EQ(e.step, FileStep::Write);
    EXPECT_EQ(e.code, EFBIG);
    EXPECT_EQ(read_text(target), "old");
    EXPECT_TRUE(temporaries().empty());
#endif

    // Nothing can replace a directory.
    fs::create_directories(dir / "folder" / "inside");
    e = attempt(dir / "folder");
    EXPECT_EQ(e.step, FileStep::Rename);
    EXPECT_FALSE(e.text.empty());
    EXPECT_TRUE(fs::is_directory(dir / "folder" / "inside"));
    EXPECT_TRUE(temporaries().empty());

    // A missing folder.
    e = attempt(dir / "no" / "such.bin");
    EXPECT_EQ(e.step, FileStep::Create);
    EXPECT_EQ(e.code, ENOENT);
}

TEST_F(FileIo, UnwritableFolderKeepsTheOldFileWhole) {
#if defined(_WIN32)
    GTEST_SKIP() << "a read-only attribute does not keep files out of a Windows folder";
#else
    const fs::path target = dir / "save.bin";
    write_text(target, "old");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    // The superuser writes anyway; the failure paths above cover it there.
    const int probe = ::open((dir / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (probe >= 0) {
        ::close(probe);
        ::unlink((dir / "probe").c_str());
        GTEST_SKIP() << "this user can write into a read-only folder";
    }
    const std::vector<u8> bytes = bytes_of("new");
    FileError error;
    EXPECT_FALSE(replace_file_atomically(target.string(), bytes.data(), bytes.size(), &error));
    EXPECT_EQ(error.step, FileStep::Create);
    EXPECT_EQ(error.code, EACCES);
    EXPECT_EQ(read_text(target), "old");
    EXPECT_TRUE(temporaries().empty());
#endif
}

// The player's permission bits survive a replacement, and a file they made
// read-only is kept as it is (for the administrator too: the bits decide).
TEST_F(FileIo, ReplacementKeepsTheModeAndRefusesReadOnlyTargets) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permission bits; Windows has only the read-only attribute";
#else
    const struct {
        mode_t mode;
        bool replaced;
    } cases[] = {{0644, true}, {0640, true}, {0600, true}, {0664, true}, {0444, false}, {0400, false}};
    for (const auto& c : cases) {
        const fs::path target = dir / ("save-" + std::to_string(c.mode) + ".bin");
        write_text(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        const std::vector<u8> bytes = bytes_of("new");
        FileError error;
        EXPECT_EQ(replace_file_atomically(target.string(), bytes.data(), bytes.size(), &error), c.replaced)
            << std::oct << c.mode;
        EXPECT_EQ(read_text(target), c.replaced ? "new" : "old") << std::oct << c.mode;
        if (!c.replaced) {
            EXPECT_EQ(error.step, FileStep::ReadOnly);
        }
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
        EXPECT_TRUE(temporaries().empty());
    }
    // The streamed replacement takes the same road.
    const fs::path trace = dir / "trace.log";
    write_text(trace, "old");
    ASSERT_EQ(::chmod(trace.c_str(), 0444), 0);
    FileReplacement r;
    FileError error;
    EXPECT_FALSE(replacement_begin(&r, trace.string(), &error));
    EXPECT_EQ(error.step, FileStep::ReadOnly);
    EXPECT_TRUE(temporaries().empty());
#endif
}

TEST_F(FileIo, StreamedReplacementAppearsOnlyWhenCommitted) {
    const fs::path target = dir / "trace.log";
    write_text(target, "old trace");

    FileReplacement r;
    ASSERT_TRUE(replacement_begin(&r, target.string()));
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        replacement_write(&r, reinterpret_cast<const u8*>(line.data()), line.size());
        expected += line;
    }
    EXPECT_EQ(read_text(target), "old trace") << "replaced before the commit";
    EXPECT_EQ(temporaries().size(), 1u);
    ASSERT_TRUE(replacement_commit(&r));
    EXPECT_EQ(read_text(target), expected);
    EXPECT_TRUE(temporaries().empty());

    // Abandoned: the target stays as it was.
    ASSERT_TRUE(replacement_begin(&r, target.string()));
    replacement_write(&r, reinterpret_cast<const u8*>("partial"), 7);
    replacement_abandon(&r);
    EXPECT_EQ(read_text(target), expected);
    EXPECT_TRUE(temporaries().empty());

#if !defined(_WIN32)
    // A write that fails part-way is reported at the commit, which then
    // leaves the target as it was.
    {
        const FileSizeLimit limit(1 << 16);
        ASSERT_TRUE(replacement_begin(&r, target.string()));
        const std::vector<u8> block(1 << 15, 'z');
        for (int i = 0; i < 8; ++i) replacement_write(&r, block.data(), block.size());
        FileError error;
        EXPECT_FALSE(replacement_commit(&r, &error));
        EXPECT_EQ(error.step, FileStep::Write);
    }
    EXPECT_EQ(read_text(target), expected);
    EXPECT_TRUE(temporaries().empty());
#endif
}

TEST_F(FileIo, NamesOutsideAsciiWorkThroughTheUtf8Interfaces) {
    // UTF-8 text in, the same names on disk (the wide calls on Windows).
    const std::string folder = path_text(dir) + "/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";  // ゲーム
    const std::string name = "\xE3\x83\x80\xE3\x82\xB9\xE3\x82\xAF.sav";                   // ダスク.sav
    ASSERT_TRUE(platform::ensure_directory(folder));
    const std::string target = folder + "/" + name;
    for (const std::string content : {"first", "second"}) {
        const std::vector<u8> bytes = bytes_of(content);
        FileError error;
        ASSERT_TRUE(replace_file_atomically(target, bytes.data(), bytes.size(), &error)) << error.text;
    }
    std::vector<u8> back;
    ASSERT_TRUE(read_whole_file(target, 100, &back));
    EXPECT_EQ(back, bytes_of("second"));
    std::vector<std::string> names;
    ASSERT_TRUE(platform::list_directory(folder, &names));
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_TRUE(fs::is_regular_file(platform::path_from_utf8(target)));
    EXPECT_EQ(platform::utf8_of_path(platform::path_from_utf8(target)), target);
}

// The head of a file: at most the limit, the whole of a shorter file, and
// the size of the whole file beside it.
TEST_F(FileIo, HeadReadsAtMostTheLimitOfAnyLength) {
    const std::string text(3u << 20, 'h');
    write_text(dir / "long", text);
    write_text(dir / "short", "abc");
    std::vector<u8> out;
    u64 size = 0;
    ASSERT_TRUE(read_file_head(path_text(dir / "long"), 17152, &out, nullptr, &size));
    EXPECT_EQ(out.size(), 17152u);
    EXPECT_EQ(size, text.size());
    ASSERT_TRUE(read_file_head(path_text(dir / "short"), 17152, &out, nullptr, &size));
    EXPECT_EQ(out, bytes_of("abc"));
    EXPECT_EQ(size, 3u);
    FileError error;
    EXPECT_FALSE(read_file_head(path_text(dir / "absent"), 16, &out, &error));
    EXPECT_EQ(error.step, FileStep::Open);
    EXPECT_FALSE(read_file_head(path_text(dir), 16, &out, &error));
    EXPECT_EQ(error.step, FileStep::NotRegular);
}

#if !defined(_WIN32)
// A file the player replaced by a symbolic link (kept in another folder, a
// synced one say) stays a link: the file it ends at is replaced, in its own
// folder, whatever the chain of links and whether it exists yet.
TEST_F(FileIo, LinkedTargetIsWrittenThroughAndStaysALink) {
    fs::create_directories(dir / "elsewhere");
    write_text(dir / "elsewhere" / "config.ini", "old");
    const struct {
        const char* name;
        std::function<void()> make;
        fs::path lands;
    } cases[] = {
        {"absolute link", [&] { fs::create_symlink(dir / "elsewhere" / "config.ini", dir / "link"); },
         dir / "elsewhere" / "config.ini"},
        {"relative link through a second link",
         [&] {
             fs::create_symlink("elsewhere/config.ini", dir / "middle");
             fs::create_symlink("middle", dir / "link");
         },
         dir / "elsewhere" / "config.ini"},
        {"dangling link", [&] { fs::create_symlink("elsewhere/new.sav", dir / "link"); },
         dir / "elsewhere" / "new.sav"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir / "link");
        fs::remove(dir / "middle");
        c.make();
        const std::string text = "new " + std::to_string(++round);
        const std::vector<u8> b = bytes_of(text);
        ASSERT_TRUE(replace_file_atomically(path_text(dir / "link"), b.data(), b.size()));
        EXPECT_TRUE(fs::is_symlink(dir / "link"));
        EXPECT_EQ(read_text(c.lands), text);
        EXPECT_TRUE(temporaries().empty());
        for (const auto& e : fs::directory_iterator(dir / "elsewhere"))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
    // A read-only file behind the link is refused and kept, as without one.
    fs::remove(dir / "link");
    fs::create_symlink(dir / "elsewhere" / "config.ini", dir / "link");
    fs::permissions(dir / "elsewhere" / "config.ini", fs::perms::owner_read);
    const std::vector<u8> b = bytes_of("refused");
    FileError error;
    EXPECT_FALSE(replace_file_atomically(path_text(dir / "link"), b.data(), b.size(), &error));
    EXPECT_EQ(error.step, FileStep::ReadOnly);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    fs::permissions(dir / "elsewhere" / "config.ini", fs::perms::owner_all);
    // A loop of links is a failure, not a hang.
    fs::remove(dir / "link");
    fs::create_symlink("loop", dir / "link");
    fs::create_symlink("link", dir / "loop");
    EXPECT_FALSE(replace_file_atomically(path_text(dir / "link"), b.data(), b.size(), &error));
}

// The lock beside a shared file: another process cannot take it while it is
// held, and takes it once it is released.
TEST_F(FileIo, LockIsExclusiveBetweenProcesses) {
    const std::string lock = path_text(dir / "records.lock");
    const int held = platform::lock_file_exclusive(lock, 0);
    ASSERT_GE(held, 0);
    const auto other_process_gets_it = [&] {
        const pid_t child = fork();
        if (child == 0) _exit(platform::lock_file_exclusive(lock, 50) >= 0 ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(other_process_gets_it());
    platform::unlock_file(held);
    EXPECT_TRUE(other_process_gets_it());
}
#endif

TEST(Platform, PathJoinAddsOneSeparator) {
#if defined(_WIN32)
    const std::string sep = "\\";
#else
    const std::string sep = "/";
#endif
    struct Case {
        std::string dir, name, joined;
    };
    const Case cases[] = {
        {"saves", "a.sav", "saves" + sep + "a.sav"},
        {"saves/", "a.sav", "saves/a.sav"},
        {"/", "a.sav", "/a.sav"},
        {"", "a.sav", "a.sav"},
#if defined(_WIN32)
        {"C:\\games\\", "a.sav", "C:\\games\\a.sav"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(platform::path_join(c.dir, c.name), c.joined) << c.dir;
}

// What a start-up sweep removes: only regular temporaries of the named
// files whose process has ended.
TEST_F(FileIo, StaleTemporariesOfOurFilesAreRemoved) {
#if defined(_WIN32)
    GTEST_SKIP() << "a process known to have ended is made with fork here";
#else
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    const std::string live = std::to_string(::getppid());
    fs::create_directory(dir / ("config.ini.tmp-" + dead + "-1"));
    fs::create_symlink(dir / "elsewhere", dir / ("config.ini.tmp-" + dead + "-2"));
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"config.ini.tmp-" + dead + "-0", true},
        {"game.sav.tmp-" + dead + "-17", true},
        {"config.ini.tmp-" + live + "-0", false},    // its process still runs
        {"notes.txt.tmp-" + dead + "-0", false},     // not one of ours
        {"config.ini.tmp-" + dead + "-x", false},    // not a temporary name
        {"config.ini.tmp-" + dead, false},
        {"config.ini", false},
    };
    for (const auto& c : cases) write_text(dir / c.name, "x");
    const auto ours = [](const std::string& target) {
        return target == "config.ini" || (target.size() > 4 && target.compare(target.size() - 4, 4, ".sav") == 0);
    };
    EXPECT_EQ(remove_stale_temporaries(dir.string(), ours), 2);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / ("config.ini.tmp-" + dead + "-1")));
    EXPECT_TRUE(fs::is_symlink(dir / ("config.ini.tmp-" + dead + "-2")));

    std::string target;
    unsigned long pid = 0;
    ASSERT_TRUE(parse_temporary_name(temporary_name("a/b.state", 3), &target, &pid));
    EXPECT_EQ(target, "a/b.state");
    EXPECT_EQ(pid, platform::process_id());
#endif
}

TEST(Platform, ProcessRunning) {
    EXPECT_TRUE(platform::process_running(platform::process_id()));
    EXPECT_FALSE(platform::process_running(0));
#if !defined(_WIN32)
    // A child that has ended and been waited for is gone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(platform::process_running(static_cast<unsigned long>(child)));
#endif
}

}  // namespace
