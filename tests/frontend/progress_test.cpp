// The progress line of a batch and of a long file in it: what it says, how often it changes,
// that it is gone before the dialogue goes on and never written over it, and that nothing at
// all is shown off a terminal, or for short files in a short batch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <regex>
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

// Each reading `step` seconds after the one before.
class StepClock final : public platform::Clock {
public:
    double next = 1700000000.125;
    double step = 0.25;  // every chunk updates the line
    double now_seconds() override {
        const double now = next;
        next += step;
        return now;
    }
};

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

struct BatchTextCase {
    std::size_t files_done;
    std::size_t file_count;
    std::uint64_t bytes;
    double seconds;
    double file_part;
    std::string_view expected;
};

// The time left is the time per file so far times the files left, the file being taken counted
// by how much of it is done.
TEST(ProgressText, FilesBytesSpeedAndTimeLeftOfTheBatch) {
    const BatchTextCase cases[] = {
        {0, 100, 0, 2.0, 0.0, "  0/100 files  0.0 MB  0.0 MB/s  ?:?? left"},
        {4, 5, 4'000, 2.0, 0.0, "  4/5 files  0.0 MB  0.0 MB/s  0:01 left"},  // 0.5 s rounds up
        {10, 100, 48'000'000, 2.0, 0.0, "  10/100 files  48.0 MB  24.0 MB/s  0:18 left"},
        {1, 3, 500'000'000, 10.0, 0.25, "  1/3 files  500.0 MB  50.0 MB/s  0:14 left"},  // 1.25 files in 10 s
        {0, 1, 250'000'000, 5.0, 0.5, "  0/1 files  250.0 MB  50.0 MB/s  0:05 left"},
        {2, 2, 1'000'000, 3.0, 0.0, "  2/2 files  1.0 MB  0.3 MB/s  0:00 left"},
        {25'000, 100'000, 25'000'000'000, 900.0, 0.0,
         "  25000/100000 files  25000.0 MB  27.8 MB/s  45:00 left"},
    };
    for (const BatchTextCase& c : cases) {
        EXPECT_EQ(batch_progress_text(c.files_done, c.file_count, c.bytes, c.seconds, c.file_part),
                  c.expected)
            << c.files_done << " of " << c.file_count << " in " << c.seconds << " s";
    }
}

// The progress object alone, with a clock the test sets.
class LineOfTheBatch : public ::testing::Test {
protected:
    LineOfTheBatch() { standard_error.transcript = &console.transcript; }

    // One short file of `bytes`, taking `seconds` from its start to its end.
    static void short_file(BatchProgress& progress, SetClock& clock, std::uint64_t bytes, double seconds) {
        progress.start_file(bytes, false);
        progress.advance(bytes);
        clock.now += seconds;
        progress.finish_file();
    }

    test::FakeConsole console;
    SetClock clock;
    FakeStandardError standard_error;
};

TEST_F(LineOfTheBatch, LongFileUpdatesAtMostTenTimesASecond) {
    BatchProgress progress(&standard_error, console, clock, 1);
    progress.start_file(64 * mebibyte, false);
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

TEST_F(LineOfTheBatch, ClearErasesTheLineAndTheDestructorToo) {
    {
        BatchProgress progress(&standard_error, console, clock, 1);
        progress.start_file(100 * mebibyte, false);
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

// A long file in a short batch: its line is erased once the file is done, as nothing else is
// to be shown.
TEST_F(LineOfTheBatch, LongFileInAShortBatchIsErasedWhenItIsDone) {
    BatchProgress progress(&standard_error, console, clock, 2);
    progress.start_file(64 * mebibyte, false);
    clock.now += 0.5;
    progress.advance(64 * mebibyte);
    ASSERT_TRUE(standard_error.showing);
    progress.finish_file();
    EXPECT_FALSE(standard_error.showing);
    short_file(progress, clock, 1000, 0.5);
    EXPECT_EQ(standard_error.shown.size(), 1U) << "the short file of a short batch showed a line";
}

struct SilentCase {
    const char* why;
    bool terminal;
    bool with_standard_error;
};

// Off a terminal not even the clock is read: the dialogue and its stamps stay as they are.
TEST_F(LineOfTheBatch, NothingOffATerminalHoweverLongTheBatch) {
    const SilentCase cases[] = {
        {"not a terminal", false, true},
        {"no standard error given", true, false},
    };
    for (const SilentCase& c : cases) {
        SetClock quiet_clock;
        FakeStandardError quiet;
        quiet.terminal = c.terminal;
        {
            BatchProgress progress(c.with_standard_error ? &quiet : nullptr, console, quiet_clock, 20);
            EXPECT_FALSE(progress.shows()) << c.why;
            progress.start_file(64 * mebibyte, false);
            for (int i = 0; i < 10; ++i) {
                quiet_clock.now += 1.0;
                progress.advance(8 * mebibyte);
            }
            progress.finish_file();
            for (int i = 0; i < 10; ++i) {
                short_file(progress, quiet_clock, 1000, 1.0);
            }
        }
        EXPECT_TRUE(quiet.shown.empty()) << c.why;
        EXPECT_TRUE(quiet.lines.empty()) << c.why;
        EXPECT_EQ(quiet.clears, 0) << c.why;
        EXPECT_EQ(quiet_clock.readings, 0) << c.why;
    }
}

// Short files, and inputs of unknown length, show nothing in a batch done within two seconds.
TEST_F(LineOfTheBatch, NothingForShortFilesInAShortBatch) {
    BatchProgress progress(&standard_error, console, clock, 4);
    short_file(progress, clock, 64 * mebibyte - 1, 0.5);  // one byte short of a long file
    progress.start_file(std::nullopt, false);             // a pipe
    for (int i = 0; i < 5; ++i) {
        clock.now += 0.1;
        progress.advance(16 * mebibyte);
    }
    progress.finish_file();
    short_file(progress, clock, 1000, 0.9);
    EXPECT_TRUE(standard_error.shown.empty());
    EXPECT_EQ(console.transcript, "");
}

// From two seconds on, the line of the batch shows, drawn again after every file (the dialogue
// erases it), its text made anew at most ten times a second.
TEST_F(LineOfTheBatch, BatchLineFromTwoSecondsOnRedrawnAfterEachFile) {
    BatchProgress progress(&standard_error, console, clock, 100);
    for (int i = 0; i < 3; ++i) {
        short_file(progress, clock, 1'000'000, 0.5);
    }
    EXPECT_TRUE(standard_error.shown.empty()) << "shown before two seconds";
    short_file(progress, clock, 1'000'000, 0.5);  // ends at two seconds
    ASSERT_EQ(standard_error.shown.size(), 1U);
    EXPECT_EQ(standard_error.shown.back(), batch_progress_text(4, 100, 4'000'000, 2.0, 0.0));
    EXPECT_EQ(standard_error.shown.back(), "  4/100 files  4.0 MB  2.0 MB/s  0:48 left");

    // Many files within one interval: the line comes back after each, with the same text.
    for (int i = 0; i < 5; ++i) {
        progress.clear();  // the next file's lines
        short_file(progress, clock, 1'000'000, 0.01);
    }
    ASSERT_EQ(standard_error.shown.size(), 6U);
    EXPECT_EQ(standard_error.shown.back(), standard_error.shown.front());
    EXPECT_EQ(standard_error.clears, 5);
    progress.clear();
    short_file(progress, clock, 1'000'000, 0.1);
    EXPECT_EQ(standard_error.shown.back(), batch_progress_text(10, 100, 10'000'000, 2.15, 0.0));
}

// A long file in a long batch: its part follows the batch's on the one line.
TEST_F(LineOfTheBatch, LongFileInALongBatchHasItsPartOnTheLine) {
    BatchProgress progress(&standard_error, console, clock, 3);
    short_file(progress, clock, 1'000'000, 2.0);
    progress.clear();
    progress.start_file(100'000'000, false);
    clock.now += 2.0;
    progress.advance(40'000'000);
    ASSERT_FALSE(standard_error.shown.empty());
    // 1.4 files in 4 s: 1.6 more take 4.57 s; 60 MB more of the file at 20 MB/s take 3 s.
    EXPECT_EQ(standard_error.shown.back(),
              batch_progress_text(1, 3, 41'000'000, 4.0, 0.4) + " | file 40% 0:03 left");
    EXPECT_EQ(standard_error.shown.back(), "  1/3 files  41.0 MB  10.2 MB/s  0:05 left | file 40% 0:03 left");
}

// After a line without its line end ("l=0"), the progress line starts on a line of its own, so
// that it never writes over the dialogue; once, not at every update.
TEST_F(LineOfTheBatch, StartsBelowALineLeftOpen) {
    BatchProgress progress(&standard_error, console, clock, 1);
    progress.start_file(64 * mebibyte, true);
    for (int i = 1; i <= 4; ++i) {
        clock.now += 0.5;
        progress.advance(mebibyte);
    }
    EXPECT_EQ(console.transcript, "<flush><line:><progress>");
    EXPECT_EQ(standard_error.shown.size(), 4U);
}

// The batch shows the line while a long file is read and erases it before the dialogue writes
// anything more: the next file's lines, or the message of a failure in the middle of the file.
class BatchProgressRun : public ::testing::Test {
protected:
    BatchProgressRun() { standard_error.transcript = &console.transcript; }

    int run(const std::string& line) {
        console.lines.push_back(line);
        console.words.push_back("long-random-password");
        Session session(console, files, clock);
        session.standard_error = &standard_error;
        return read_source_path(session);
    }

    test::FakeConsole console;
    test::FakeFileSystem files;
    StepClock clock;
    FakeStandardError standard_error;
};

TEST_F(BatchProgressRun, ErasedBeforeTheNextFileAndOnlyForTheLongOne) {
    clock.step = 0.001;  // the batch is done within two seconds: only the long file has a line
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

TEST_F(BatchProgressRun, ErasedBeforeTheMessageOfAReadErrorInTheFile) {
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

// The first dialogue text written while a progress line is shown, or "" when none was: the
// markers of the fakes apart, every text must come after the line was erased.
std::string written_over_the_line(const std::string& transcript) {
    bool shown = false;
    for (std::size_t at = 0; at < transcript.size();) {
        if (transcript[at] == '<') {
            const std::size_t end = transcript.find('>', at);
            const std::string mark = transcript.substr(at, end + 1 - at);
            if (mark == "<progress>") shown = true;
            if (mark == "<cleared>") shown = false;
            if (mark == "<progress>" || mark == "<cleared>" || mark == "<flush>" ||
                mark.starts_with("<line:")) {
                at = end + 1;
                continue;
            }
        }
        if (shown) return transcript.substr(at, 40);
        ++at;
    }
    return "";
}

// The dialogue alone: without the fakes' marks of standard error and flushes, stamps masked (a
// terminal reads the clock more often).
std::string dialogue_of(const std::string& transcript) {
    static const std::regex marks("<progress>|<cleared>|<flush>|<line:[^>]*>");
    static const std::regex stamps("=[0-9]+\\.[0-9]{3}");
    return std::regex_replace(std::regex_replace(transcript, marks, ""), stamps, "=#");
}

// Many short files: from two seconds on, the line of the batch shows after each file's lines,
// is erased before the next file's and before the closing lines, and the dialogue is the same
// as without a terminal.
TEST_F(BatchProgressRun, ManyShortFilesShowTheBatchLineAndNeverWriteOverTheDialogue) {
    const auto thirty_files = [](test::FakeFileSystem& fs) {
        for (std::size_t i = 0; i < 30; ++i) {
            const std::string name = "f" + std::to_string(100 + i) + ".txt";
            fs.files["./" + name] = test::sample_bytes(1000 + i);
            fs.matches["*.txt"].push_back(name);
        }
    };
    thirty_files(files);
    test::FakeFileSystem piped_files;
    thirty_files(piped_files);
    ASSERT_EQ(run("*.txt"), 0);

    ASSERT_FALSE(standard_error.shown.empty());
    EXPECT_TRUE(standard_error.shown.back().ends_with(" left")) << standard_error.shown.back();
    EXPECT_NE(standard_error.shown.back().find("/30 files  0.0"), std::string::npos)
        << standard_error.shown.back();
    EXPECT_EQ(written_over_the_line(console.transcript), "") << console.transcript;
    EXPECT_FALSE(standard_error.showing);
    EXPECT_NE(console.transcript.find("<cleared>That's true!"), std::string::npos) << console.transcript;

    test::FakeConsole piped;
    piped.lines.push_back("*.txt");
    piped.words.push_back("long-random-password");
    FakeStandardError not_a_terminal;
    not_a_terminal.terminal = false;
    StepClock piped_clock;
    Session session(piped, piped_files, piped_clock);
    session.standard_error = &not_a_terminal;
    ASSERT_EQ(read_source_path(session), 0);
    EXPECT_TRUE(not_a_terminal.shown.empty());
    EXPECT_EQ(dialogue_of(console.transcript), dialogue_of(piped.transcript));
    EXPECT_EQ(files.files, piped_files.files);
}

// "password9" ends its key lines with "l=0" and no line end: the progress line goes below it.
TEST_F(BatchProgressRun, StartsOnALineOfItsOwnAfterAnOpenLine) {
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(10 + i) + ".txt";
        files.files["./" + name] = test::sample_bytes(100);
        files.matches["*.txt"].push_back(name);
    }
    console.lines.push_back("*.txt");
    console.words.push_back("password9");
    Session session(console, files, clock);
    session.standard_error = &standard_error;
    ASSERT_EQ(read_source_path(session), 0);

    ASSERT_NE(console.transcript.find("l=0<flush><line:><progress>"), std::string::npos)
        << console.transcript;
    EXPECT_EQ(console.transcript.find("l=0<flush><progress>"), std::string::npos) << console.transcript;
    EXPECT_EQ(written_over_the_line(console.transcript), "") << console.transcript;
    EXPECT_TRUE(
        std::ranges::all_of(standard_error.lines, [](const std::string& line) { return line.empty(); }));
}

}  // namespace
}  // namespace vok::frontend
