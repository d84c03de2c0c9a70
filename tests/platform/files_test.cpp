#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

#include "platform/posix.h"
#include "support.h"

namespace vok::platform {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class Files : public ::testing::Test {
protected:
    std::unique_ptr<ByteSource> open(const std::string& path) {
        Error error;
        auto source = files.open_input(path, error);
        EXPECT_TRUE(source) << path << ": " << error.reason();
        return source;
    }
    std::string read_all(ByteSource& source) {
        std::string content;
        std::array<std::uint8_t, 4096> buffer{};
        Error error;
        while (const std::size_t got = source.read(buffer, error))
            content.append(reinterpret_cast<const char*>(buffer.data()), got);
        EXPECT_FALSE(error.failed()) << error.reason();
        return content;
    }

    test::TempDir dir;
    PosixFileSystem files;
};

TEST_F(Files, OpenInputRefusesDirectoryAndMissingFile) {
    Error error;
    EXPECT_EQ(files.open_input(dir.path().string(), error), nullptr);
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_FALSE(error.reason().empty());

    error = {};
    EXPECT_EQ(files.open_input(dir / "missing", error), nullptr);
    EXPECT_EQ(error.code, ENOENT);

    // A name cut at a zero byte would open some other file.
    test::write_file(dir / "a", "x");
    error = {};
    EXPECT_EQ(files.open_input(std::string(dir / "a").append(1, '\0').append("b"), error), nullptr);
    EXPECT_TRUE(error.failed());
}

TEST_F(Files, ReadFillsTheBufferAndEndsWithZero) {
    const std::string content(10000, 'q');
    test::write_file(dir / "in", content);
    auto source = open(dir / "in");
    std::array<std::uint8_t, 4096> buffer{};
    Error error;
    EXPECT_EQ(source->read(buffer, error), 4096u);
    EXPECT_EQ(source->read(buffer, error), 4096u);
    EXPECT_EQ(source->read(buffer, error), 10000u - 8192u);
    EXPECT_EQ(source->read(buffer, error), 0u);
    EXPECT_FALSE(error.failed());
}

TEST_F(Files, FifoFedInSmallPiecesFillsWholeBuffers) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += static_cast<char>('a' + i % 26);
    std::jthread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t at = 0; at < sent.size(); at += 7) {
            const std::size_t piece = std::min<std::size_t>(7, sent.size() - at);
            (void)!::write(fd, sent.data() + at, piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    auto source = open(fifo);
    std::array<std::uint8_t, 256> buffer{};
    Error error;
    ASSERT_EQ(source->read(buffer, error), 256u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 256), sent.substr(0, 256));
    EXPECT_EQ(source->read(buffer, error), 44u);
    EXPECT_EQ(source->read(buffer, error), 0u);
    EXPECT_FALSE(error.failed());
    writer.join();
}

TEST_F(Files, ReadErrorIsReportedWithTheCountSoFar) {
    // Offset 0 of a process's own memory is never mapped: reading it fails with EIO.
    Error error;
    auto source = files.open_input("/proc/self/mem", error);
    if (!source) GTEST_SKIP() << "/proc/self/mem: " << error.reason();
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(source->read(buffer, error), 0u);
    EXPECT_EQ(error.code, EIO);
}

TEST_F(Files, CommittedOutputHoldsExactlyWhatWasWritten) {
    test::write_file(dir / "in", "input");
    test::write_file(dir / "out", "an older and longer content");
    auto source = open(dir / "in");
    Error error;
    auto sink = files.create_output(dir / "out", *source, error);
    ASSERT_TRUE(sink) << error.reason();
    EXPECT_EQ(test::read_file(dir / "out"), "");  // emptied at creation
    EXPECT_TRUE(sink->write(as_bytes("new "), error));
    EXPECT_TRUE(sink->write(as_bytes("content"), error));
    EXPECT_TRUE(sink->commit(error)) << error.reason();
    sink.reset();
    EXPECT_EQ(test::read_file(dir / "out"), "new content");
    EXPECT_EQ(test::read_file(dir / "in"), "input");
}

TEST_F(Files, NewOutputGetsTheUsualPermissions) {
    test::write_file(dir / "in", "input");
    auto source = open(dir / "in");
    const mode_t old_mask = umask(022);
    Error error;
    auto sink = files.create_output(dir / "out", *source, error);
    umask(old_mask);
    ASSERT_TRUE(sink);
    struct stat status {};
    ASSERT_EQ(stat((dir / "out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_TRUE(sink->commit(error));
}

// A decrypted private file stays private: a new output has the input's read and write bits
// for group and others; its owner can always rewrite it.
class OutputPermissions : public Files, public ::testing::WithParamInterface<std::pair<mode_t, mode_t>> {};

TEST_P(OutputPermissions, FollowTheInputLessTheUmask) {
    const auto [input_mode, expected] = GetParam();
    test::write_file(dir / "in", "input");
    ASSERT_EQ(chmod((dir / "in").c_str(), input_mode), 0);
    auto source = open(dir / "in");
    const mode_t old_mask = umask(022);
    Error error;
    auto sink = files.create_output(dir / "out", *source, error);
    umask(old_mask);
    ASSERT_TRUE(sink) << error.reason();
    struct stat status {};
    ASSERT_EQ(stat((dir / "out").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, expected);
    EXPECT_TRUE(sink->commit(error));
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputPermissions,
                         ::testing::Values(std::pair<mode_t, mode_t>{0600, 0600},
                                           std::pair<mode_t, mode_t>{0640, 0640},
                                           std::pair<mode_t, mode_t>{0400, 0600},
                                           std::pair<mode_t, mode_t>{0666, 0644},
                                           std::pair<mode_t, mode_t>{04755, 0644}));

TEST_F(Files, UncommittedOutputIsRemoved) {
    test::write_file(dir / "in", "input");
    test::write_file(dir / "existing", "old");
    auto source = open(dir / "in");
    for (const char* name : {"new", "existing"}) {
        Error error;
        auto sink = files.create_output(dir / name, *source, error);
        ASSERT_TRUE(sink) << name;
        EXPECT_TRUE(sink->write(as_bytes("partial"), error));
        sink.reset();
        EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    }
    EXPECT_EQ(test::read_file(dir / "in"), "input");
}

TEST_F(Files, UncommittedOutputThroughSymlinkLeavesNoData) {
    test::write_file(dir / "in", "input");
    test::write_file(dir / "target", "old");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    auto source = open(dir / "in");
    Error error;
    auto sink = files.create_output(dir / "link", *source, error);
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->write(as_bytes("partial"), error));
    sink.reset();
    // The link goes; the file it named is emptied but not deleted.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(test::read_file(dir / "target"), "");
}

TEST_F(Files, RemovalSparesAFileThatReplacedTheOutput) {
    test::write_file(dir / "in", "input");
    auto source = open(dir / "in");
    Error error;
    auto sink = files.create_output(dir / "out", *source, error);
    ASSERT_TRUE(sink);
    std::filesystem::remove(dir / "out");
    test::write_file(dir / "out", "someone else's");
    sink.reset();
    EXPECT_EQ(test::read_file(dir / "out"), "someone else's");
}

// Every other name of the input is refused before anything is emptied.
class SameFile : public Files, public ::testing::WithParamInterface<const char*> {};

TEST_P(SameFile, OutputNamingTheInputIsRefusedAndTheInputKept) {
    const std::string content = "precious plaintext";
    std::filesystem::create_directory(dir.path() / "sub");
    test::write_file(dir / "x", content);
    std::filesystem::create_hard_link(dir / "x", dir / "hard");
    std::filesystem::create_symlink(dir / "x", dir / "soft");
    std::filesystem::create_symlink("soft", dir / "soft2");
    const test::ChangeDir inside(dir.path());

    auto source = open("x");
    Error error;
    EXPECT_EQ(files.create_output(GetParam(), *source, error), nullptr) << GetParam();
    EXPECT_TRUE(error.same_file);
    EXPECT_TRUE(error.failed());
    EXPECT_EQ(test::read_file("x"), content);
    EXPECT_EQ(read_all(*source), content);
}

INSTANTIATE_TEST_SUITE_P(Spellings, SameFile,
                         ::testing::Values("x", "./x", "sub/../x", ".//x", "hard", "soft", "soft2"));

TEST_F(Files, FullDeviceFailsTheWriteAndIsLeftAlone) {
    struct stat before {};
    if (stat("/dev/full", &before) != 0) GTEST_SKIP() << "no /dev/full";
    test::write_file(dir / "in", "input");
    std::filesystem::create_symlink("/dev/full", dir / "full");
    auto source = open(dir / "in");
    for (const std::string& path : {std::string("/dev/full"), dir / "full"}) {
        Error error;
        auto sink = files.create_output(path, *source, error);
        ASSERT_TRUE(sink) << path << ": " << error.reason();
        const std::string chunk(262144, 'z');
        EXPECT_FALSE(sink->write(as_bytes(chunk), error));
        EXPECT_EQ(error.code, ENOSPC) << error.reason();
        Error late;
        EXPECT_FALSE(sink->commit(late));  // an output that missed bytes is never finished
        EXPECT_EQ(late.code, ENOSPC);
        sink.reset();
        struct stat after {};
        ASSERT_EQ(stat("/dev/full", &after), 0);
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
}

// Interrupts are held off while an output is created, so the creation must never wait:
// a FIFO nobody reads is refused at once instead of blocking an uninterruptible program.
TEST_F(Files, OutputFifoWithoutReaderIsRefusedWithoutWaiting) {
    GTEST_FLAG_SET(death_test_style, "fast");
    test::write_file(dir / "in", "input");
    ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            alarm(5);  // a blocked open ends here, as a failure
            Error error;
            auto source = files.open_input(dir / "in", error);
            auto sink = files.create_output(dir / "out", *source, error);
            _exit(sink == nullptr && error.code == ENXIO ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Files, FileSizeLimitFailsTheWriteAndRemovesTheOutput) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's directory
    test::write_file(dir / "in", "input");
    const std::string out = dir / "out";
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 1000;
            setrlimit(RLIMIT_FSIZE, &limit);
            Error error;
            auto source = files.open_input(dir / "in", error);
            auto sink = files.create_output(out, *source, error);
            if (!sink) _exit(2);
            const std::string chunk(4096, 'z');
            if (sink->write(as_bytes(chunk), error)) _exit(3);  // a partial write is a failure
            if (error.code != EFBIG) _exit(4);
            if (sink->commit(error)) _exit(6);
            sink.reset();
            _exit(std::filesystem::exists(out) ? 5 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Files, OutputInMissingDirectoryFails) {
    test::write_file(dir / "in", "input");
    auto source = open(dir / "in");
    Error error;
    EXPECT_EQ(files.create_output(dir / "missing/out", *source, error), nullptr);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(error.same_file);
}

TEST(Clock, GivesWallClockSecondsInWholeMilliseconds) {
    PosixClock clock;
    const auto before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double now = clock.now_seconds();
    EXPECT_NEAR(now, before, 5.0);
    const double milliseconds = now * 1000.0;
    EXPECT_NEAR(milliseconds, std::round(milliseconds), 1e-3);
}

}  // namespace
}  // namespace vok::platform
