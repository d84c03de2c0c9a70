// The progress line of a long file: what it says, how often it changes, that it is gone
// before the dialogue goes on, and that nothing at all is shown off a terminal or for a
// short file.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fakes.h"
#include "frontend/progress.h"
#include "frontend/source_path.h"
#include "frontend/texts.h"
#include "test_support/cipher_answers.h"

namespace vok::frontend {
namespace {

using test::FakeStandardError;
constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;

// A clock the test sets, counting how often it is read.
class SetClock final : public platform::Clock {
public:
    double now = 1000.0;
    int readings = 0;
    double now_seconds() override {
        ++readings;
        return now;
    }
};

struct TextCase {
    std::uint64_t done;
    std::uint64_t size;
    double seconds;
    std::string_view expected;
};

TEST(ProgressText, PercentSpeedAndTimeLeft) {
    const TextCase cases[] = {
        {0, 100'000'000, 0.5, "    0%  0.0 MB/s  ?:?? left"},
        {50'000'000, 100'000'000, 1.0, "   50%  50.0 MB/s  0:01 left"},
        {99'999'999, 100'000'000, 1.0, "   99%  100.0 MB/s  0:01 left"},  // 99 until the last byte
        {100'000'000, 100'000'000, 0.25, "  100%  400.0 MB/s  0:00 left"},
        {150'000'000, 100'000'000, 1.0, "  100%  150.0 MB/s  0:00 left"},  // the file grew
        {1'000'000, 10'000'000'000, 1.0, "    0%  1.0 MB/s  2:46:39 left"},
        {1'000'000'000, 2'000'000'000, 0.8, "   50%  1250.0 MB/s  0:01 left"},  // 0.8 s rounds up
        {29'000'000, 100'000'000, 1.0, "   29%  29.0 MB/s  0:03 left"},         // not 28 as 0.29 * 100 is
        {1'000'000, 61'000'000, 1.0, "    1%  1.0 MB/s  1:00 left"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(progress_text(c.done, c.size, c.seconds), c.expected)
            << c.done << " of " << c.size << " in " << c.seconds << " s";
    }
}

TEST(FileProgress, UpdatesAtMostTenTimesASecond) {
    SetClock clock;
    FakeStandardError standard_error;
    FileProgress progress(&standard_error, clock, 64 * mebibyte);
    // A chunk every 1/16 s for two seconds (times exact in binary): the first chunk shows the
    // line, then every second one updates it.
    for (int i = 1; i <= 32; ++i) {
        clock.now = 1000.0 + i * 0.0625;
        progress.advance(mebibyte);
    }
    ASSERT_EQ(standard_error.shown.size(), 16U);
    EXPECT_EQ(standard_error.shown.front(), progress_text(mebibyte, 64 * mebibyte, 0.0625));
    EXPECT_EQ(standard_error.shown[1], progress_text(3 * mebibyte, 64 * mebibyte, 0.1875));
    EXPECT_EQ(standard_error.shown.back(), progress_text(31 * mebibyte, 64 * mebibyte, 1.9375));

    // However many chunks come within one interval, the line stays.
    for (int i = 0; i < 1000; ++i) {
        progress.advance(1);
    }
    EXPECT_EQ(standard_error.shown.size(), 16U);
}

TEST(FileProgress, ClearErasesTheLineAndTheDestructorToo) {
    SetClock clock;
    FakeStandardError standard_error;
    {
        FileProgress progress(&standard_error, clock, 100 * mebibyte);
        clock.now += 0.5;
        progress.advance(10 * mebibyte);
        ASSERT_TRUE(standard_error.showing);
        progress.clear();
        EXPECT_FALSE(standard_error.showing);
        EXPECT_EQ(standard_error.clears, 1);
        clock.now += 0.5;
        progress.advance(10 * mebibyte);  // the next update brings it back
        ASSERT_TRUE(standard_error.showing);
        EXPECT_EQ(standard_error.shown.back(), progress_text(20 * mebibyte, 100 * mebibyte, 1.0));
    }
    EXPECT_FALSE(standard_error.showing);
    EXPECT_EQ(standard_error.clears, 2);
}

struct SilentCase {
    const char* why;
    bool terminal;
    bool with_standard_error;
    std::optional<std::uint64_t> size;
};

// Off a terminal not even the clock is read: the dialogue and its stamps stay as they are.
TEST(FileProgress, NothingOffATerminalForAShortFileOrAnUnknownLength) {
    const SilentCase cases[] = {
        {"not a terminal", false, true, 64 * mebibyte},
        {"one byte short of 64 MiB", true, true, 64 * mebibyte - 1},
        {"a pipe: length unknown", true, true, std::nullopt},
        {"no standard error given", true, false, 64 * mebibyte},
    };
    for (const SilentCase& c : cases) {
        SetClock clock;
        FakeStandardError standard_error;
        standard_error.terminal = c.terminal;
        {
            FileProgress progress(c.with_standard_error ? &standard_error : nullptr, clock, c.size);
            for (int i = 0; i < 10; ++i) {
                clock.now += 1.0;
                progress.advance(8 * mebibyte);
            }
        }
        EXPECT_TRUE(standard_error.shown.empty()) << c.why;
        EXPECT_EQ(standard_error.clears, 0) << c.why;
        EXPECT_EQ(clock.readings, 0) << c.why;
    }
}

// The batch shows the line while a long file is read and erases it before the dialogue writes
// anything more: the next file's lines, or the message of a failure in the middle of the file.
class BatchProgress : public ::testing::Test {
protected:
    BatchProgress() { standard_error.transcript = &console.transcript; }

    int run(const std::string& line) {
        console.lines.push_back(line);
        console.words.push_back("long-random-password");
        Session session(console, files, clock);
        session.standard_error = &standard_error;
        return read_source_path(session);
    }

    test::FakeConsole console;
    test::FakeFileSystem files;
    test::FakeClock clock;  // a quarter of a second per reading: every chunk updates the line
    FakeStandardError standard_error;
};

TEST_F(BatchProgress, ErasedBeforeTheNextFileAndOnlyForTheLongOne) {
    files.files["./big.bin"] = test::sample_bytes(64 * mebibyte);
    files.files["./small.txt"] = test::sample_bytes(1000);
    files.matches["big.bin"] = {"big.bin"};
    files.matches["small.txt"] = {"small.txt"};
    ASSERT_EQ(run("big.bin?small.txt"), 0);

    const std::string& transcript = console.transcript;
    const std::size_t shown = transcript.find("<progress>");
    ASSERT_NE(shown, std::string::npos) << transcript;
    EXPECT_LT(transcript.find("fin=./big.bin"), shown);
    // The dialogue so far goes out before the line appears, also into a pipe.
    EXPECT_EQ(transcript.compare(shown - 7, 7, "<flush>"), 0) << transcript;
    // Shown once, erased once, before the small file's first line.
    EXPECT_EQ(transcript.find("<progress>", shown + 1), std::string::npos);
    const std::size_t cleared = transcript.find("<cleared>");
    ASSERT_NE(cleared, std::string::npos);
    EXPECT_EQ(transcript.find("<cleared>", cleared + 1), std::string::npos);
    EXPECT_EQ(transcript.compare(cleared, 18, "<cleared>name=./sm"), 0) << transcript;
    EXPECT_GE(standard_error.shown.size(), 2U);
    EXPECT_FALSE(standard_error.showing);
}

TEST_F(BatchProgress, ErasedBeforeTheMessageOfAReadErrorInTheFile) {
    files.files["./big.bin"] = test::sample_bytes(64 * mebibyte);
    files.matches["big.bin"] = {"big.bin"};
    files.read_fails_after = 40 * mebibyte;
    ASSERT_EQ(run("big.bin"), 1);

    const std::string& transcript = console.transcript;
    const std::size_t message = transcript.find("入力ファイル ./big.bin を読み込めません");
    ASSERT_NE(message, std::string::npos) << transcript;
    const std::size_t cleared = transcript.find("<cleared>");
    ASSERT_NE(cleared, std::string::npos) << transcript;
    EXPECT_LT(transcript.find("<progress>"), cleared);
    EXPECT_EQ(cleared + std::string_view("<cleared>").size(), message) << transcript;
    EXPECT_FALSE(standard_error.showing);
}

}  // namespace
}  // namespace vok::frontend
