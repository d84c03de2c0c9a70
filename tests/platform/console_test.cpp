#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "platform/system.h"
#include "test_support/descriptors.h"

namespace vok::platform {
namespace {

using test::contents_of;
using test::memory_file;

constexpr std::string_view pause_prompt = "続行するには何かキーを押してください . . . ";

// A console over in-memory files: input given up front, output read back.
class PipedConsole : public ::testing::Test {
protected:
    void give(std::string_view input, TextEncoding encoding = TextEncoding::utf8) {
        in_fd = memory_file(input);
        out_fd = memory_file();
        console = std::make_unique<PosixConsole>(in_fd, out_fd, encoding);
    }
    std::string output() {
        console.reset();  // flushes
        return contents_of(out_fd);
    }
    void TearDown() override {
        console.reset();
        if (in_fd >= 0) close(in_fd);
        if (out_fd >= 0) close(out_fd);
    }
    int in_fd = -1;
    int out_fd = -1;
    std::unique_ptr<PosixConsole> console;
};

TEST_F(PipedConsole, ReadLineDropsTheLineEnd) {
    give("abc\r\ndef\na\rb\n\n\r\nlast");
    EXPECT_EQ(console->read_line(), "abc");
    EXPECT_EQ(console->read_line(), "def");
    EXPECT_EQ(console->read_line(), "a\rb");
    EXPECT_EQ(console->read_line(), "");
    EXPECT_EQ(console->read_line(), "");
    EXPECT_EQ(console->read_line(), "last");  // the end of input ends the line
    EXPECT_EQ(console->read_line(), "");
    EXPECT_EQ(console->read_line(), "");
}

TEST_F(PipedConsole, ReadLineTakesAnyLength) {
    std::string long_line(100000, 'x');
    long_line[4095] = '\r';  // across the edges of the input buffer
    long_line[99999] = '\r';
    give(long_line + "\nnext\n");
    EXPECT_EQ(console->read_line(), long_line.substr(0, 99999));
    EXPECT_EQ(console->read_line(), "next");
}

TEST_F(PipedConsole, ReadWordSkipsWhiteSpaceAndStopsAtIt) {
    give(" \t\n\v\f\r pass word\x01z\n\n");
    EXPECT_EQ(console->read_word(), "pass");
    EXPECT_EQ(console->read_word(), "word\x01z");
    EXPECT_EQ(console->read_word(), std::nullopt);
    EXPECT_EQ(console->read_word(), std::nullopt);
}

// The rest of a word's line, and only of its line, is dropped; it counts when it holds more
// than white space. The rest may reach past the buffer's edge.
TEST_F(PipedConsole, DropRestOfLineTakesTheWordsLineOnly) {
    const std::string far_rest = std::string(5000, ' ') + "x";
    give("pass word more\nnext\npass \t\r\nnext\npass\nnext\npass" + far_rest + "\nnext\npass  tail");
    for (const bool more : {true, false, false, true}) {
        EXPECT_EQ(console->read_word(), "pass");
        EXPECT_EQ(console->drop_rest_of_line(), more);
        EXPECT_EQ(console->read_line(), "next");
    }
    EXPECT_EQ(console->read_word(), "pass");
    EXPECT_TRUE(console->drop_rest_of_line());  // the end of input ends the line
    EXPECT_FALSE(console->drop_rest_of_line());
    EXPECT_EQ(console->read_word(), std::nullopt);
}

TEST_F(PipedConsole, ReadWordTakesAnyLength) {
    const std::string word(20000, 'p');
    give("\n" + word);
    EXPECT_EQ(console->read_word(), word);
    EXPECT_EQ(console->read_word(), std::nullopt);
}

// An input with no end (standard input from /dev/zero) must not take all memory: a line or a
// word is refused once longer than any name or password.
TEST_F(PipedConsole, LineUpToTheLimitIsTakenAndOneByteMoreRefused) {
    const std::string longest(longest_input, 'x');
    give(longest + "\r\n" + longest + "\n" + longest + "y\r\n");
    EXPECT_EQ(console->read_line(), longest);
    EXPECT_EQ(console->read_line(), longest);
    EXPECT_THROW((void)console->read_line(), InputTooLong);
}

TEST_F(PipedConsole, LastLineWithoutItsEndIsRefusedPastTheLimit) {
    give(std::string(longest_input + 1, 'x'));
    EXPECT_THROW((void)console->read_line(), InputTooLong);
}

TEST_F(PipedConsole, WordUpToTheLimitIsTakenAndOneByteMoreRefused) {
    const std::string longest(longest_input, 'p');
    give(longest + " " + longest + "q");
    EXPECT_EQ(console->read_word(), longest);
    EXPECT_THROW((void)console->read_word(), InputTooLong);
}

TEST_F(PipedConsole, EmptyInputGivesNoWordAndEmptyLines) {
    give("");
    EXPECT_EQ(console->read_word(), std::nullopt);
    EXPECT_EQ(console->read_line(), "");
}

TEST_F(PipedConsole, LinesAndWordsShareOneInput) {
    give("*.txt\n  secret  rest\nmore\n");
    EXPECT_EQ(console->read_line(), "*.txt");
    EXPECT_EQ(console->read_word(), "secret");
    EXPECT_EQ(console->read_line(), "  rest");
    EXPECT_EQ(console->read_line(), "more");
}

TEST_F(PipedConsole, TextAndBytesKeepTheirOrder) {
    give("");
    console->text("sum=");
    console->bytes("3");
    console->text("\n");
    for (int i = 0; i < 20000; ++i) console->bytes("0123456789");  // past the buffer
    console->text("end\n");
    std::string expected = "sum=3\n";
    for (int i = 0; i < 20000; ++i) expected += "0123456789";
    EXPECT_EQ(output(), expected + "end\n");
}

TEST_F(PipedConsole, OutputIsFlushedBeforeInputIsReadAndBeforeAPause) {
    give("a\nb\n");
    console->text("prompt: ");
    (void)console->read_line();
    EXPECT_EQ(contents_of(out_fd), "prompt: ");
    console->text("password? ");
    (void)console->read_word();
    EXPECT_EQ(contents_of(out_fd), "prompt: password? ");
    console->text("name=");
    console->bytes("x");
    console->text("\n");
    EXPECT_EQ(contents_of(out_fd), "prompt: password? ");  // a file is no terminal: held past the line end
    console->pause(pause_prompt);
    EXPECT_EQ(contents_of(out_fd), "prompt: password? name=x\n" + std::string(pause_prompt));
}

// Each write into a message socket arrives as one message: the count of writes is seen.
TEST(ConsoleWrites, ManyLinesIntoAPipeGoInFewWritesOfAtMostPipeBuf) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    const int in = memory_file("");
    std::string shown;
    int writes = 0;
    std::thread reader([&] {
        std::vector<char> message(1 << 16);
        for (ssize_t got = 0; (got = recv(ends[1], message.data(), message.size(), 0)) > 0; ++writes) {
            EXPECT_LE(got, PIPE_BUF);
            shown.append(message.data(), static_cast<std::size_t>(got));
        }
    });
    std::string expected;
    {
        PosixConsole console(in, ends[0], TextEncoding::utf8);
        for (int i = 0; i < 1000; ++i) {
            console.text("name=");
            console.bytes("./f" + std::to_string(10000 + i));
            console.text("\n");
            expected += "name=./f" + std::to_string(10000 + i) + "\n";
        }
    }
    shutdown(ends[0], SHUT_WR);
    reader.join();
    close(ends[0]);
    close(ends[1]);
    close(in);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(static_cast<std::size_t>(writes), (expected.size() + PIPE_BUF - 1) / PIPE_BUF);
}

// On a terminal a line shows as soon as it is whole, with no read to come.
TEST(ConsoleWrites, EachLineShowsAtOnceOnATerminal) {
    const test::PseudoTerminal terminal;
    termios raw{};
    tcgetattr(terminal.slave(), &raw);
    cfmakeraw(&raw);  // no "\r" added to the line end
    tcsetattr(terminal.slave(), TCSANOW, &raw);
    const auto shown = [&terminal] {
        return test::read_until_quiet(terminal.master(), std::chrono::milliseconds(100));
    };
    const int in = memory_file("");
    {
        PosixConsole console(in, terminal.slave(), TextEncoding::utf8);
        console.text("Full path is: ");
        console.bytes("/tmp/x\n");
        EXPECT_EQ(shown(), "Full path is: /tmp/x\n");
        console.text("half a line");
        EXPECT_EQ(shown(), "");
    }
    EXPECT_EQ(shown(), "half a line");
    close(in);
}

TEST_F(PipedConsole, ShiftJisConsoleConvertsTextsButNotBytes) {
    give("", TextEncoding::shift_jis);
    console->text("入力 %s\n");
    console->bytes("入力");
    EXPECT_EQ(output(), "\x93\xfc\x97\xcd %s\n入力");
}

TEST_F(PipedConsole, PauseOnPipedInputReadsNothing) {
    give("next answer\n");
    console->pause(pause_prompt);
    EXPECT_EQ(console->read_line(), "next answer");
    EXPECT_EQ(output(), std::string(pause_prompt) + "\n");
}

TEST_F(PipedConsole, ShiftJisPausePrompt) {
    give("", TextEncoding::shift_jis);
    console->pause(pause_prompt);
    EXPECT_EQ(output(),
              "\x91\xb1\x8d\x73\x82\xb7\x82\xe9\x82\xc9\x82\xcd\x89\xbd\x82\xa9\x83\x4c\x81\x5b"
              "\x82\xf0\x89\x9f\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2 . . . \n");
}

// A console on the slave side of a pseudo-terminal; the test types on the master side.
class TerminalConsole : public ::testing::Test {
protected:
    void SetUp() override {
        out_fd = memory_file();
        console = std::make_unique<PosixConsole>(slave, out_fd, TextEncoding::utf8);
    }
    void TearDown() override {
        console.reset();
        close(out_fd);
    }
    [[nodiscard]] termios settings() const {
        termios now{};
        tcgetattr(slave, &now);
        return now;
    }
    // Waits until the console has turned `flag` off, as it does to read.
    void wait_until_off(tcflag_t flag) const {
        for (int i = 0; i < 5000; ++i) {
            if ((settings().c_lflag & flag) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the terminal never changed";
    }
    void type(std::string_view keys) const {
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // What the terminal showed (its echo), as far as it has arrived.
    [[nodiscard]] std::string echoed() const {
        return test::read_until_quiet(master, std::chrono::milliseconds(50));
    }

    const test::PseudoTerminal terminal;
    const int master = terminal.master();
    const int slave = terminal.slave();
    int out_fd = -1;
    std::unique_ptr<PosixConsole> console;
};

TEST_F(TerminalConsole, PasswordIsNotEchoedAndEchoComesBack) {
    ASSERT_NE(settings().c_lflag & ECHO, 0u);
    std::optional<std::string> word;
    std::jthread reader([&] { word = console->read_word(); });
    wait_until_off(ECHO);
    type("secret\n");
    reader.join();
    EXPECT_EQ(word, "secret");
    EXPECT_NE(settings().c_lflag & ECHO, 0u);
    EXPECT_EQ(echoed().find("secret"), std::string::npos);

    // A line read afterwards is echoed again.
    std::string line;
    std::jthread line_reader([&] { line = console->read_line(); });
    type("shown\n");
    line_reader.join();
    EXPECT_EQ(line, "");  // the rest of the password's line
    std::jthread next_reader([&] { line = console->read_line(); });
    next_reader.join();
    EXPECT_EQ(line, "shown");
    EXPECT_NE(echoed().find("shown"), std::string::npos);
}

TEST_F(TerminalConsole, EchoComesBackWhenInputEnds) {
    std::optional<std::string> word{"unset"};
    std::jthread reader([&] { word = console->read_word(); });
    wait_until_off(ECHO);
    type("\x04");  // end of input at the prompt
    reader.join();
    EXPECT_EQ(word, std::nullopt);
    EXPECT_NE(settings().c_lflag & ECHO, 0u);
}

TEST_F(TerminalConsole, PauseWaitsForExactlyOneKey) {
    const termios before = settings();
    std::atomic<bool> done{false};
    std::jthread pauser([&] {
        console->pause(pause_prompt);
        done = true;
    });
    wait_until_off(ICANON);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "the pause went on without a key";
    type("ab\n");
    pauser.join();
    EXPECT_EQ(settings().c_lflag, before.c_lflag);
    EXPECT_EQ(console->read_line(), "b");  // the keys after the first are left
    EXPECT_EQ(contents_of(out_fd), std::string(pause_prompt) + "\n");
    EXPECT_EQ(echoed().find('a'), std::string::npos);
}

TEST_F(TerminalConsole, CursorKeyIsOneKey) {
    std::jthread pauser([&] { console->pause(pause_prompt); });
    wait_until_off(ICANON);
    type("\x1b[Az\n");
    pauser.join();
    EXPECT_EQ(console->read_line(), "z");
}

}  // namespace
}  // namespace vok::platform
