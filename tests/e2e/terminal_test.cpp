// The built program at a real terminal: a pseudo-terminal whose other side the test types
// into and reads from. Every wait is bounded, so a program that never asks or never ends
// fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "run_binary.h"
#include "test_support/descriptors.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto patience = std::chrono::seconds(10);  // generous for sanitizer builds

// The program on the far side of a pseudo-terminal, as its session leader with the terminal
// as its controlling terminal (so that Ctrl-C reaches it as a user's would).
class TerminalRun {
public:
    // In a fresh directory of its own.
    TerminalRun() = default;
    ~TerminalRun() {
        if (child_ > 0 && !status_) {
            if (program_ > 0 && program_ != child_) {
                kill(program_, SIGKILL);
            }
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    [[nodiscard]] const fs::path& directory() const { return directory_.path(); }

    // As a job of a shell: the program in a process group of its own under a session leader
    // that waits for it and ends with its status. Job control needs that: the kernel does
    // not stop a process group with no parent in its session but outside the group.
    void start_as_job() { start(true); }

    void start(bool as_job = false) {
        terminal_.emplace();
        master_ = terminal_->master();
        slave_ = terminal_->slave();
        const std::string binary = binary_path();
        const std::string dir = directory_.path().string();
        std::array<int, 2> job_pid{};
        if (as_job && pipe(job_pid.data()) != 0) {
            throw std::runtime_error("pipe failed");
        }
        child_ = fork();
        if (child_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (child_ == 0) {
            // Only async-signal-safe calls from here to exec.
            for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) {
                signal(signal_number, SIG_DFL);
            }
            if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0 || dup2(slave_, 0) < 0 ||
                dup2(slave_, 1) < 0 || dup2(slave_, 2) < 0 || chdir(dir.c_str()) != 0) {
                _exit(126);
            }
            close(master_);
            close(slave_);
            char* const argv[] = {const_cast<char*>(binary.c_str()), nullptr};
            if (as_job) {
                run_as_job(binary.c_str(), argv, job_pid[1]);
            }
            execv(binary.c_str(), argv);
            _exit(127);
        }
        if (as_job) {
            close(job_pid[1]);
            const ssize_t got = read(job_pid[0], &program_, sizeof program_);
            close(job_pid[0]);
            if (got != static_cast<ssize_t>(sizeof program_)) {
                throw std::runtime_error("the job did not start");
            }
        } else {
            program_ = child_;
        }
        // The test keeps its own descriptor of the terminal, to look at its settings and at
        // the input the program left unread once it has ended.
    }

    // Reads what the program shows until `text` has appeared.
    // Waits until `text` shows, at `from` or later in what the terminal received.
    [[nodiscard]] bool wait_for_output(const std::string& text, std::size_t from = 0) {
        const auto limit = Clock::now() + patience;
        while (shown_.find(text, from) == std::string::npos) {
            if (!read_some(limit)) {
                return false;
            }
        }
        return true;
    }

    // Waits until the terminal's local flags satisfy `wanted`.
    template <class Predicate>
    [[nodiscard]] bool wait_for_settings(Predicate wanted) {
        const auto limit = Clock::now() + patience;
        while (Clock::now() < limit) {
            termios now{};
            if (tcgetattr(slave_, &now) == 0 && wanted(now)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void type(const std::string& keys) {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
            throw std::runtime_error("typing failed");
        }
    }

    // The exit status (or 128 + the signal), once it has ended within `wait`.
    [[nodiscard]] std::optional<int> status_within(std::chrono::milliseconds wait) {
        const auto limit = Clock::now() + wait;
        for (;;) {
            int wait_status = 0;
            const pid_t done = waitpid(child_, &wait_status, WNOHANG);
            if (done == child_) {
                status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
                return status_;
            }
            drain();  // a program blocked on a full terminal would never end
            if (Clock::now() >= limit) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    [[nodiscard]] termios settings() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }

    // Input typed but not read by the program, taken from the terminal without waiting.
    [[nodiscard]] std::string unread_input() {
        termios raw = settings();
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);  // a partial line becomes readable
        std::string left;
        const int flags = fcntl(slave_, F_GETFL);
        fcntl(slave_, F_SETFL, flags | O_NONBLOCK);
        std::array<char, 256> buffer{};
        for (ssize_t n = 0; (n = read(slave_, buffer.data(), buffer.size())) > 0;) {
            left.append(buffer.data(), static_cast<std::size_t>(n));
        }
        fcntl(slave_, F_SETFL, flags);
        return left;
    }

    // The program itself (under its session leader when started as a job).
    [[nodiscard]] pid_t program() const { return program_; }

    // Waits until the program is stopped (by job control) or, with `stopped` false, runs again.
    [[nodiscard]] bool wait_for_stopped(bool stopped = true) {
        return wait_for_state(
            [&](const std::vector<std::string>& fields) { return (fields[0] == "T") == stopped; });
    }

    // Waits until the program's process group is the terminal's foreground group, or is not.
    [[nodiscard]] bool wait_for_foreground(bool foreground) {
        // Fields 5 and 8 of the line: its process group and the terminal's foreground group.
        return wait_for_state(
            [&](const std::vector<std::string>& fields) { return (fields[2] == fields[5]) == foreground; });
    }

    // What the session leader does as a shell: take the terminal when the job has stopped, and
    // give it back for `fg`. Waits until the terminal's foreground group has changed.
    [[nodiscard]] bool shell_takes_the_terminal() {
        kill(child_, SIGUSR1);
        return wait_for_foreground(false);
    }
    [[nodiscard]] bool shell_gives_the_terminal() {
        kill(child_, SIGUSR2);
        return wait_for_foreground(true);
    }

    // Sets the terminal as a shell does for its own prompt.
    void set_settings(const termios& settings) { tcsetattr(slave_, TCSANOW, &settings); }

    [[nodiscard]] const std::string& shown() const { return shown_; }
    // The terminal's own name, for giving it to the program as an input file.
    [[nodiscard]] std::string terminal_path() const { return ttyname(slave_); }
    void drain() {
        while (read_some(Clock::now())) {
        }
    }

private:
    static inline pid_t shell_job = -1;  // in the forked session leader only
    static void take_the_terminal(int /*signal*/) { tcsetpgrp(0, getpgrp()); }
    static void give_the_terminal(int /*signal*/) { tcsetpgrp(0, shell_job); }

    // In the forked session leader: starts the program as the terminal's foreground job,
    // tells the test its id, and ends with its status. Never returns.
    // Waits until the fields of /proc/PID/stat after the command name satisfy `wanted`.
    template <class Predicate>
    [[nodiscard]] bool wait_for_state(Predicate wanted) {
        const auto limit = Clock::now() + patience;
        while (Clock::now() < limit) {
            std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
            std::string line;
            std::getline(stat, line);
            const std::size_t after_name = line.rfind(") ");
            if (after_name != std::string::npos) {
                std::istringstream rest(line.substr(after_name + 2));
                std::vector<std::string> fields{std::istream_iterator<std::string>(rest), {}};
                if (fields.size() > 5 && wanted(fields)) {
                    return true;
                }
            }
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    [[noreturn]] static void run_as_job(const char* binary, char* const argv[], int report) {
        const pid_t job = fork();
        if (job == 0) {
            // The foreground group is set from inside, before the program can touch the terminal.
            signal(SIGTTOU, SIG_IGN);
            if (setpgid(0, 0) != 0 || tcsetpgrp(0, getpid()) != 0) {
                _exit(126);
            }
            signal(SIGTTOU, SIG_DFL);
            close(report);
            execv(binary, argv);
            _exit(127);
        }
        if (job < 0 || write(report, &job, sizeof job) != static_cast<ssize_t>(sizeof job)) {
            _exit(126);
        }
        close(report);
        // The test asks, as a user would with the shell's own commands, for the terminal to be
        // taken back (the job stopped) or given to the job (fg).
        shell_job = job;
        signal(SIGTTOU, SIG_IGN);
        signal(SIGUSR1, take_the_terminal);
        signal(SIGUSR2, give_the_terminal);
        int wait_status = 0;
        while (waitpid(job, &wait_status, 0) < 0) {
            if (errno != EINTR) {
                _exit(126);
            }
        }
        _exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status));
    }

    bool read_some(Clock::time_point limit) {
        return read_within(master_, shown_,
                           std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()));
    }

    TempDirectory directory_;
    std::optional<PseudoTerminal> terminal_;
    int master_ = -1;
    int slave_ = -1;
    pid_t child_ = -1;
    pid_t program_ = -1;
    std::optional<int> status_;
    std::string shown_;
};

const std::string password = "terminal-secret-9";
const std::string plain = "plain text";
const std::string pause_prompt = "続行するには何かキーを押してください . . . ";

bool echo_off(const termios& t) { return (t.c_lflag & ECHO) == 0; }
bool key_mode(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }

enum class Start { alone, as_job };

// Starts the program on the one file a.txt and enters its name: the program then waits for
// the password with echo off.
void start_at_the_password_prompt(TerminalRun& run, Start how = Start::alone) {
    write_file(run.directory() / "a.txt", plain);
    if (how == Start::as_job) {
        run.start_as_job();
    } else {
        run.start();
    }
    ASSERT_TRUE(run.wait_for_output("入力ファイル名を入力してください")) << run.shown();
    run.type("a.txt\r");
    ASSERT_TRUE(run.wait_for_output("パスワードを入力してください")) << run.shown();
    // Typed only once echo is off, as a user would type it; never off means it would show.
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on at the password prompt";
}

const std::string again_prompt = "確認のため、パスワードをもう一度入力してください";

// Types the password at its prompt and once more at the prompt that follows, each time once echo
// is off, up to where `after` shows.
void type_the_password_twice(TerminalRun& run, const std::string& second, const std::string& after) {
    const std::size_t before = run.shown().size();
    run.type(password + "\r");
    ASSERT_TRUE(run.wait_for_output(again_prompt + "\r\n", before)) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on at the second password prompt";
    run.type(second + "\r");
    ASSERT_TRUE(run.wait_for_output(after, before)) << run.shown();
}

// Types the password at its prompt and at the second one and waits for the pause at the end
// of the batch.
void type_the_password_up_to_the_pause(TerminalRun& run) {
    ASSERT_NO_FATAL_FAILURE(type_the_password_twice(run, password, pause_prompt));
    ASSERT_TRUE(run.wait_for_settings(key_mode)) << "the pause does not wait for a key";
}

// Runs one file up to the pause at the end of the batch.
void run_to_the_pause(TerminalRun& run) {
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run));
    ASSERT_NO_FATAL_FAILURE(type_the_password_up_to_the_pause(run));
}

// A key at the pause ends the batch: status 0, the password never shown, a.txt encrypted.
void end_at_the_pause(TerminalRun& run) {
    run.type("x");
    ASSERT_EQ(run.status_within(patience), 0) << run.shown();
    run.drain();
    EXPECT_EQ(run.shown().find(password), std::string::npos) << run.shown();
    EXPECT_EQ(listing(run.directory()),
              (std::map<std::string, std::string>{{"a.txt", plain}, {"a.txt.vok", cipher(password, plain)}}))
        << "a file left beside the output";
}

TEST(Terminal, PasswordIsNotEchoedAndEchoIsBackAfterwards) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(run_to_the_pause(run));
    ASSERT_NO_FATAL_FAILURE(end_at_the_pause(run));

    const std::size_t prompt = run.shown().find("パスワードを入力してください");
    EXPECT_EQ(run.shown().substr(prompt + std::string("パスワードを入力してください").size(), 4), "\r\n\r\n")
        << "only the line end shows for the typed password";
    const std::size_t again = run.shown().find(again_prompt);
    ASSERT_NE(again, std::string::npos) << run.shown();
    EXPECT_EQ(run.shown().substr(again + again_prompt.size(), 4), "\r\n\r\n")
        << "only the line end shows for the password typed again";
    const termios after = run.settings();
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_EQ(run.shown().find("\x1b[K"), std::string::npos) << "a batch done at once showed a progress line";
    // What is typed now shows again.
    run.type("seen\r");
    EXPECT_TRUE(run.wait_for_output("seen\r\n")) << run.shown();
}

TEST(Terminal, PauseWaitsForExactlyOneKey) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(run_to_the_pause(run));

    EXPECT_EQ(run.status_within(std::chrono::milliseconds(300)), std::nullopt) << "ended without a key";
    run.type("xy");
    ASSERT_EQ(run.status_within(patience), 0) << run.shown();
    run.drain();

    EXPECT_EQ(run.unread_input(), "") << "typed ahead and not read: discarded, never left for the shell";
    EXPECT_TRUE(run.shown().ends_with(pause_prompt + "\r\n")) << run.shown();
}

// Ctrl-C at the closing pause: the batch is done and every output named, so they all stay;
// the status is that of the signal, and echo is back.
TEST(Terminal, CtrlCAtTheClosingPauseKeepsTheFinishedBatch) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(run_to_the_pause(run));
    run.type("\x03");

    EXPECT_EQ(run.status_within(patience), 128 + SIGINT) << run.shown();
    EXPECT_NE(run.settings().c_lflag & ECHO, 0u);
    EXPECT_EQ(listing(run.directory()),
              (std::map<std::string, std::string>{{"a.txt", plain}, {"a.txt.vok", cipher(password, plain)}}));
}

// A slip in the password typed unseen would lock the file away: the second one differs, and
// nothing is made.
TEST(Terminal, SecondPasswordThatDiffersEndsTheBatchAndCreatesNothing) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run));
    const std::string slip = "terminal-secret-0";
    ASSERT_NO_FATAL_FAILURE(
        type_the_password_twice(run, slip, "パスワードが一致しません。ファイルは作成していません\r\n"));

    ASSERT_EQ(run.status_within(patience), 1) << run.shown();
    run.drain();
    EXPECT_EQ(run.shown().find("name=./a.txt"), std::string::npos) << "a file was taken: " << run.shown();
    EXPECT_EQ(run.shown().find(pause_prompt), std::string::npos) << run.shown();
    EXPECT_EQ(run.shown().find("terminal-secret"), std::string::npos) << run.shown();
    EXPECT_NE(run.settings().c_lflag & ECHO, 0u);
    EXPECT_EQ(listing(run.directory()), (std::map<std::string, std::string>{{"a.txt", plain}}));
}

// A passphrase with spaces: the rest of the first line is not taken for the second password,
// the key is the first word's, and the note about the cut shows once, without the rest.
TEST(Terminal, PasswordLinesWithMoreAfterTheFirstWordAreNotedOnceAndCompareByTheirFirstWord) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run));
    const std::size_t before = run.shown().size();
    run.type(password + " battery staple\r");
    ASSERT_TRUE(run.wait_for_output(again_prompt + "\r\n", before)) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on at the second password prompt";
    run.type(password + " horse\r");
    ASSERT_TRUE(run.wait_for_output(pause_prompt, before)) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(key_mode)) << "the pause does not wait for a key";
    ASSERT_NO_FATAL_FAILURE(end_at_the_pause(run));

    const std::string note =
        "vok: the password ends at its first space, tab, carriage return, vertical tab or form feed; "
        "the rest of its line was ignored";
    const std::size_t first = run.shown().find(note);
    ASSERT_NE(first, std::string::npos) << run.shown();
    EXPECT_LT(first, run.shown().find(again_prompt)) << "noted only after the second prompt";
    EXPECT_EQ(run.shown().find(note, first + 1), std::string::npos) << "noted twice: " << run.shown();
    for (const std::string rest : {"battery", "staple", "horse"}) {
        EXPECT_EQ(run.shown().find(rest), std::string::npos) << run.shown();
    }
}

// A first word the key schedule would refuse is told at once, not after it was typed twice:
// the second prompt never comes, and nothing is made.
TEST(Terminal, TooShortPasswordIsRefusedBeforeTheSecondPrompt) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run));
    run.type("correct horse battery staple\r");  // a first word of 7 bytes

    ASSERT_EQ(run.status_within(patience), 1) << run.shown();
    run.drain();
    const std::string prompt = "パスワードを入力してください";
    const std::string after = run.shown().substr(run.shown().find(prompt) + prompt.size());
    EXPECT_EQ(after,
              "\r\n\r\nvok: the password ends at its first space, tab, carriage return, vertical tab or "
              "form feed; the rest of its line was ignored\r\na鍵が短すぎます\r\n")
        << "the whole answer after the prompt";
    EXPECT_NE(run.settings().c_lflag & ECHO, 0u);
    EXPECT_EQ(listing(run.directory()), (std::map<std::string, std::string>{{"a.txt", plain}}));
}

// A batch that runs longer than two seconds shows its line at the terminal: below the "l=0" that
// the key lines of "password9" leave open, never over it, and erased before the dialogue goes
// on. The second file is a FIFO whose second chunk comes two and a half seconds after the first.
TEST(Terminal, LongBatchShowsItsLineBelowTheDialogueAndErasesIt) {
    TerminalRun run;
    write_file(run.directory() / "a.txt", plain);
    write_file(run.directory() / "b.txt", plain);
    SlowInput slow(run.directory() / "slow");
    const std::string first_chunk = data(262144, 41);
    const std::string rest = data(1000, 42);
    run.start();
    ASSERT_TRUE(run.wait_for_output("入力ファイル名を入力してください")) << run.shown();
    run.type("a.txt?slow?b.txt\r");
    ASSERT_TRUE(run.wait_for_output("パスワードを入力してください")) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on at the password prompt";
    const std::string rekeyed = "password9";
    run.type(rekeyed + "\r");
    ASSERT_TRUE(run.wait_for_output(again_prompt + "\r\n")) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on at the second password prompt";
    bool fed = false;
    std::thread feeder([&] {
        const auto limit = Clock::now() + patience;
        fed = slow.feed(first_chunk, limit) && slow.wait_drained(limit);
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        fed = fed && slow.feed(rest, limit);
        slow.end();
    });
    run.type(rekeyed + "\r");
    const bool paused = run.wait_for_output(pause_prompt);
    feeder.join();
    ASSERT_TRUE(fed);
    ASSERT_TRUE(paused) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(key_mode)) << "the pause does not wait for a key";
    run.type("x");
    ASSERT_EQ(run.status_within(patience), 0) << run.shown();
    run.drain();

    const std::string& shown = run.shown();
    const std::size_t line = shown.find("\r  1/3 files  0.3 MB  ");
    ASSERT_NE(line, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(line - 5, 5), "l=0\r\n") << "not below the open line: " << shown;
    EXPECT_NE(shown.find(" left\x1b[K", line), std::string::npos) << shown;
    // Erased before the next file's lines and before the closing ones.
    EXPECT_NE(shown.find("\r\x1b[Kname=./b.txt\r\n", line), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\x1b[KThat's true!\r\n", line), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\x1b[K"), shown.find("\x1b[K", line)) << "a line before the batch ran two seconds";
    EXPECT_EQ(read_file(run.directory() / "slow.vok"), cipher(rekeyed, first_chunk + rest));
    EXPECT_EQ(read_file(run.directory() / "b.txt.vok"), cipher(rekeyed, plain));
}

// The input ends at the second prompt (Ctrl-D): no password to compare, so nothing is made.
TEST(Terminal, EndOfInputAtTheSecondPasswordPromptCreatesNothing) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run));
    ASSERT_NO_FATAL_FAILURE(type_the_password_twice(run, "\x04", "パスワードが入力されませんでした。\r\n"));

    ASSERT_EQ(run.status_within(patience), 1) << run.shown();
    EXPECT_EQ(listing(run.directory()), (std::map<std::string, std::string>{{"a.txt", plain}}));
}

// Decrypting cannot lose anything to a slip (a wrong password gives wrong bytes, and the .vok
// stays): the password is asked for once.
TEST(Terminal, BatchThatOnlyDecryptsAsksForThePasswordOnce) {
    TerminalRun run;
    write_file(run.directory() / "a.txt.vok", cipher(password, plain));
    write_file(run.directory() / "b.txt.vok", cipher(password, plain));
    run.start();
    ASSERT_TRUE(run.wait_for_output("入力ファイル名を入力してください")) << run.shown();
    run.type("*.vok\r");
    ASSERT_TRUE(run.wait_for_output("パスワードを入力してください")) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on at the password prompt";
    run.type(password + "\r");
    ASSERT_TRUE(run.wait_for_output(pause_prompt)) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(key_mode)) << "the pause does not wait for a key";
    run.type("x");

    ASSERT_EQ(run.status_within(patience), 0) << run.shown();
    EXPECT_EQ(run.shown().find(again_prompt), std::string::npos) << run.shown();
    EXPECT_EQ(read_file(run.directory() / "a.txt.out"), plain);
    EXPECT_EQ(read_file(run.directory() / "b.txt.out"), plain);
}

// One file to encrypt among files to decrypt is enough for the second prompt.
TEST(Terminal, OneFileToEncryptAmongDecryptionsAsksTwice) {
    TerminalRun run;
    write_file(run.directory() / "a.vok", cipher(password, plain));
    write_file(run.directory() / "b.txt", plain);
    run.start();
    ASSERT_TRUE(run.wait_for_output("入力ファイル名を入力してください")) << run.shown();
    run.type("a.vok?b.txt\r");
    ASSERT_TRUE(run.wait_for_output("パスワードを入力してください")) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on at the password prompt";
    ASSERT_NO_FATAL_FAILURE(type_the_password_up_to_the_pause(run));
    run.type("x");

    ASSERT_EQ(run.status_within(patience), 0) << run.shown();
    EXPECT_EQ(read_file(run.directory() / "a.out"), plain);
    EXPECT_EQ(read_file(run.directory() / "b.txt.vok"), cipher(password, plain));
}

// A mistyped name, then the password typed anyway at the pause that follows: the pause takes
// one key, and the rest must not reach the shell that reads the terminal next.
TEST(Terminal, TextTypedAtAFailurePauseIsDiscarded) {
    TerminalRun run;
    run.start();
    ASSERT_TRUE(run.wait_for_output("入力ファイル名を入力してください")) << run.shown();
    run.type("nosuch.txt\r");
    ASSERT_TRUE(run.wait_for_output(pause_prompt)) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(key_mode)) << "the pause does not wait for a key";
    run.type(password + "\r");

    ASSERT_EQ(run.status_within(patience), 1) << run.shown();
    EXPECT_EQ(run.unread_input(), "");
    EXPECT_EQ(run.shown().find(password.substr(1)), std::string::npos) << run.shown();
    EXPECT_FALSE(fs::exists(run.directory() / "nosuch.txt.vok"));
}

// Ctrl-Z at the password prompt, then the job continued in the foreground (fg): the terminal
// echoes while the program is stopped, and no longer once it reads the password again.
TEST(Terminal, CtrlZAtThePasswordPromptThenContinuedKeepsThePasswordHidden) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run, Start::as_job));
    run.type("half");
    run.type("\x1a");  // Ctrl-Z: the terminal sends SIGTSTP (and drops the half-typed line)

    ASSERT_TRUE(run.wait_for_stopped()) << "Ctrl-Z did not stop the program";
    EXPECT_NE(run.settings().c_lflag & ECHO, 0u) << "echo is off for the shell while the program is stopped";
    // The shell takes the terminal with its own settings, then continues the job.
    termios shell = run.settings();
    shell.c_lflag |= ECHO | ICANON;
    run.set_settings(shell);
    run.drain();  // all the program showed before it stopped
    const std::size_t before = run.shown().size();
    ASSERT_EQ(kill(run.program(), SIGCONT), 0);
    ASSERT_TRUE(run.wait_for_stopped(false));
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on after the job is continued";
    // The terminal dropped the half-typed password: the prompt asks for it again.
    EXPECT_TRUE(run.wait_for_output("パスワードを入力してください\r\n", before)) << run.shown();
    ASSERT_NO_FATAL_FAILURE(type_the_password_up_to_the_pause(run));

    ASSERT_NO_FATAL_FAILURE(end_at_the_pause(run));
    EXPECT_NE(run.settings().c_lflag & ECHO, 0u);
}

// Continued in the background (bg), the program leaves the terminal to the shell: its read of
// the password stops it again, and only in the foreground (fg) is echo turned off again.
TEST(Terminal, ContinuedInTheBackgroundItWaitsForTheForeground) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run, Start::as_job));
    run.type("\x1a");
    ASSERT_TRUE(run.wait_for_stopped()) << "Ctrl-Z did not stop the program";
    ASSERT_TRUE(run.shell_takes_the_terminal());

    ASSERT_EQ(kill(run.program(), SIGCONT), 0);  // bg
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(run.wait_for_stopped()) << "the program reads the terminal from the background";
    EXPECT_NE(run.settings().c_lflag & ECHO, 0u) << "the program turned echo off from the background";

    run.drain();  // all the program showed in the background
    const std::size_t before = run.shown().size();
    const std::string prompt = "パスワードを入力してください";
    EXPECT_EQ(run.shown().find(prompt, run.shown().find(prompt) + 1), std::string::npos)
        << "the prompt was shown again in the background: " << run.shown();
    ASSERT_TRUE(run.shell_gives_the_terminal());  // fg
    ASSERT_EQ(kill(run.program(), SIGCONT), 0);
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on in the foreground";
    EXPECT_TRUE(run.wait_for_output("パスワードを入力してください\r\n", before)) << run.shown();
    ASSERT_NO_FATAL_FAILURE(type_the_password_up_to_the_pause(run));

    ASSERT_NO_FATAL_FAILURE(end_at_the_pause(run));
}

// A stop sent by another process (kill -TSTP, or -TTOU, -TTIN) while the password is half
// typed: the terminal drops nothing itself then, and the shell that takes it would read the
// half-typed password as its next command, and keep it in its history. Continued, the program
// asks for the password again and takes it whole.
class StopSentAtThePasswordPrompt : public ::testing::TestWithParam<int> {};

TEST_P(StopSentAtThePasswordPrompt, LeavesNothingTypedForTheShell) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run, Start::as_job));
    run.type("SECRETPW");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the keys reach the terminal
    ASSERT_EQ(kill(run.program(), GetParam()), 0);
    ASSERT_TRUE(run.wait_for_stopped()) << "the stop did not stop the program";
    EXPECT_NE(run.settings().c_lflag & ECHO, 0u) << "echo is off for the shell while the program is stopped";
    EXPECT_EQ(run.unread_input(), "") << "the half-typed password is left for the shell";

    termios shell = run.settings();
    shell.c_lflag |= ECHO | ICANON;
    run.set_settings(shell);
    run.drain();
    const std::size_t before = run.shown().size();
    ASSERT_EQ(kill(run.program(), SIGCONT), 0);
    ASSERT_TRUE(run.wait_for_settings(echo_off)) << "echo stays on after the job is continued";
    EXPECT_TRUE(run.wait_for_output("パスワードを入力してください\r\n", before)) << run.shown();
    ASSERT_NO_FATAL_FAILURE(type_the_password_up_to_the_pause(run));
    ASSERT_NO_FATAL_FAILURE(end_at_the_pause(run));
}

INSTANTIATE_TEST_SUITE_P(Terminal, StopSentAtThePasswordPrompt, ::testing::Values(SIGTSTP, SIGTTOU, SIGTTIN),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                                 case SIGTSTP:
                                     return std::string("SIGTSTP");
                                 case SIGTTOU:
                                     return std::string("SIGTTOU");
                                 default:
                                     return std::string("SIGTTIN");
                             }
                         });

// `key` makes the terminal send `signal_number` while the password is half typed.
void interrupt_at_the_password_prompt(const std::string& key, int signal_number) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run));
    run.type("half");
    run.type(key);

    EXPECT_EQ(run.status_within(patience), 128 + signal_number) << run.shown();
    EXPECT_NE(run.settings().c_lflag & ECHO, 0u);
    EXPECT_FALSE(fs::exists(run.directory() / "a.txt.vok"));
    EXPECT_EQ(read_file(run.directory() / "a.txt"), plain);
}

TEST(Terminal, CtrlCAtThePasswordPromptRestoresEchoAndLeavesNoOutput) {
    interrupt_at_the_password_prompt("\x03", SIGINT);  // Ctrl-C
}

TEST(Terminal, CtrlBackslashAtThePasswordPromptRestoresEchoAndLeavesNoOutput) {
    interrupt_at_the_password_prompt("\x1c", SIGQUIT);  // Ctrl-backslash
}

// Killed from elsewhere while the password is half typed: what was typed goes nowhere.
TEST(Terminal, KilledAtThePasswordPromptDiscardsWhatWasTyped) {
    TerminalRun run;
    ASSERT_NO_FATAL_FAILURE(start_at_the_password_prompt(run));
    run.type("half-typed");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the keys reach the terminal
    ASSERT_EQ(kill(run.program(), SIGTERM), 0);

    EXPECT_EQ(run.status_within(patience), 128 + SIGTERM) << run.shown();
    EXPECT_NE(run.settings().c_lflag & ECHO, 0u);
    EXPECT_EQ(run.unread_input(), "");
    EXPECT_FALSE(fs::exists(run.directory() / "a.txt.vok"));
}

// The terminal as the input file: the end-of-file key ends the input. Text typed after it is
// not read into the file, where it would meet the keystream of the next chunk, not its own.
TEST(Terminal, EndOfFileKeyEndsTheInputFile) {
    TerminalRun run;
    run.start();
    fs::create_symlink(run.terminal_path(), run.directory() / "term");
    ASSERT_TRUE(run.wait_for_output("入力ファイル名を入力してください")) << run.shown();
    run.type("term\r");
    ASSERT_TRUE(run.wait_for_output("パスワードを入力してください")) << run.shown();
    ASSERT_TRUE(run.wait_for_settings(echo_off));
    ASSERT_NO_FATAL_FAILURE(type_the_password_twice(run, password, "l="));
    run.type("first line\r\x04");
    const bool finished = run.wait_for_output(pause_prompt);
    if (!finished) {
        run.type("more text\r\x04");  // let a program still reading come to an end
        (void)run.wait_for_output(pause_prompt);
    }
    run.type("x");
    ASSERT_EQ(run.status_within(patience), 0) << run.shown();
    EXPECT_TRUE(finished) << "the program read on after the end-of-file key";
    EXPECT_EQ(read_file(run.directory() / "term.vok"), cipher(password, "first line\n"));
}

}  // namespace
}  // namespace vok::test
