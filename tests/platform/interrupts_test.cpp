#include "platform/posix/interrupts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "file_helpers.h"
#include "platform/secure_wipe.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "test_support/bytes.h"
#include "test_support/descriptors.h"

namespace vok::platform {
namespace {

using vok::test::as_bytes;

class Interrupts : public ::testing::TestWithParam<int> {
protected:
    // A forked child, not a new run of the test: it must see this test's directory.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    test::TempDirectory dir;
};

TEST_P(Interrupts, RemoveTheOutputBeingWrittenAndDieOfTheSignal) {
    const int signal_number = GetParam();
    test::write_file(dir / "in", "input");
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            PosixFileSystem files;
            Error error;
            auto source = files.open_input(dir / "in", error);
            auto done = files.create_output(dir / "done", *source, error);
            if (!done->write(as_bytes("complete"), error) || !done->commit(error)) _exit(3);
            auto partial = files.create_output(dir / "partial", *source, error);
            if (!partial->write(as_bytes("half"), error)) _exit(3);
            raise(signal_number);
            _exit(4);  // not reached
        },
        ::testing::KilledBySignal(signal_number), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "partial"));
    EXPECT_EQ(test::read_file(dir / "done"), "complete");
    EXPECT_EQ(test::read_file(dir / "in"), "input");
}

// The dialogue into a pipe is held in the console's buffer; the handler sends it before dying.
TEST_P(Interrupts, SendTheBufferedDialogueAndDieOfTheSignal) {
    const int signal_number = GetParam();
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "line " + std::to_string(1000 + i) + "\n";  // past PIPE_BUF
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            PosixConsole console(test::memory_file(""), ends[1], TextEncoding::utf8);
            console.text(expected);
            raise(signal_number);
            _exit(4);  // not reached
        },
        ::testing::KilledBySignal(signal_number), "");
    close(ends[1]);
    std::string shown;
    char chunk[4096];
    for (ssize_t got = 0; (got = read(ends[0], chunk, sizeof chunk)) > 0;)
        shown.append(chunk, static_cast<std::size_t>(got));
    close(ends[0]);
    EXPECT_EQ(shown, expected);
}

// Every signal whose default action ends the process.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupts,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                           SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT, SIGRTMIN,
                                           SIGRTMAX));

// The signals of the program's own faults. Sent by another process (kill, `timeout -s ABRT`)
// they end it as the others do, with the new output removed: on the named way, where the new
// file has a hidden name from the start. Raised by the program itself (a fault, abort()) they
// keep the action they had, and no cleanup runs: the hidden file stays, and the process dies
// of the signal, or of a sanitizer's report of it.
class FaultSignals : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

    // The hidden files left beside "partial".
    [[nodiscard]] int hidden_files_left() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".partial.") && name.ends_with(".vok-tmp")) ++count;
        }
        return count;
    }

    // In the child: installs the handlers, starts "partial" the named way, then `end`s.
    void start_then(const std::function<void()>& end) const {
        install_interrupt_handlers();
        PosixFileSystem files(PosixFileSystem::NewFiles::named);
        Error error;
        auto source = files.open_input(dir / "in", error);
        auto partial = files.create_output(dir / "partial", *source, error);
        if (!partial || !partial->write(as_bytes("half"), error)) _exit(3);
        end();
        _exit(4);  // not reached
    }

    test::TempDirectory dir;
};

TEST_P(FaultSignals, SentFromOutsideRemoveTheOutputAndDieOfTheSignal) {
    const int signal_number = GetParam();
    test::write_file(dir / "in", "input");
    EXPECT_EXIT(start_then([signal_number] { kill(getpid(), signal_number); }),
                ::testing::KilledBySignal(signal_number), "");
    EXPECT_EQ(hidden_files_left(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "partial"));
}

// Not ended by our handler: killed by the signal, or reported by a sanitizer.
bool not_ended_by_us(int status) {
    return !WIFEXITED(status) || (WEXITSTATUS(status) != 3 && WEXITSTATUS(status) != 4);
}

TEST_P(FaultSignals, RaisedByTheProgramItselfKeepTheirAction) {
    const int signal_number = GetParam();
    test::write_file(dir / "in", "input");
    EXPECT_EXIT(start_then([signal_number] { raise(signal_number); }), not_ended_by_us, "");
    EXPECT_EQ(hidden_files_left(), 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultSignals,
                         ::testing::Values(SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS));

// A fault of the hardware, a write to memory that may not be written: the faulting instruction
// runs again with the earlier action back, and the process dies of it, with no cleanup.
TEST(FaultSignal, RealFaultKeepsItsAction) {
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDirectory dir;
    test::write_file(dir / "in", "input");
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            PosixFileSystem files(PosixFileSystem::NewFiles::named);
            Error error;
            auto source = files.open_input(dir / "in", error);
            auto partial = files.create_output(dir / "partial", *source, error);
            if (!partial) _exit(3);
            *static_cast<volatile char*>(page) = 1;
            _exit(4);  // not reached
        },
        not_ended_by_us, "");
    munmap(page, 4096);
    int hidden = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with(".partial.")) ++hidden;
    }
    EXPECT_EQ(hidden, 1) << "the cleanup ran for a fault of the program's own";
}

// A progress line on a terminal is erased by the handler, so that the shell's prompt that
// follows starts on a clean line; a line already erased is not erased again.
TEST(InterruptsProgressLine, ErasedBeforeDying) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const bool erased_before : {false, true}) {
        test::PseudoTerminal terminal;
        EXPECT_EXIT(
            {
                install_interrupt_handlers();
                PosixStandardError standard_error(terminal.slave());
                standard_error.show_progress(" 50%");
                if (erased_before) standard_error.clear_progress();
                raise(SIGTERM);
                _exit(4);  // not reached
            },
            ::testing::KilledBySignal(SIGTERM), "");
        terminal.close_slave();
        const std::string shown = test::read_until_quiet(terminal.master(), std::chrono::milliseconds(200));
        EXPECT_EQ(shown, "\r 50%\x1b[K\r\x1b[K") << erased_before;
    }
}

// A reader that takes nothing (a full pipe) cannot keep the process from ending.
TEST(InterruptsConsoleOutput, FullPipeStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int flags = fcntl(ends[1], F_GETFL);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, flags | O_NONBLOCK), 0);
    const std::string block(4096, 'x');
    while (write(ends[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(ends[1], F_SETFL, flags), 0);
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            PosixConsole console(test::memory_file(""), ends[1], TextEncoding::utf8);
            console.text("a line that finds no room\n");
            raise(SIGTERM);
            _exit(4);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    close(ends[0]);
    close(ends[1]);
}

TEST(InterruptsTerminal, EchoIsRestoredWhenInterruptedAtThePasswordPrompt) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must use this very terminal
    const test::PseudoTerminal terminal;
    const int slave = terminal.slave();
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            PosixConsole console(slave, STDOUT_FILENO, TextEncoding::utf8);
            std::thread interrupter([slave] {
                for (int i = 0; i < 5000; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    termios now{};
                    tcgetattr(slave, &now);
                    if ((now.c_lflag & ECHO) == 0) kill(getpid(), SIGINT);
                }
                _exit(5);  // echo was never turned off
            });
            interrupter.detach();
            (void)console.read_word();
            _exit(4);  // not reached: no password is typed
        },
        ::testing::KilledBySignal(SIGINT), "");
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
}

// Memory shared with the dying child, so that what the handler left there can be read.
class SharedPage {
public:
    SharedPage()
        : bytes_(static_cast<std::byte*>(
              mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {}
    ~SharedPage() { munmap(bytes_, size); }
    SharedPage(const SharedPage&) = delete;
    SharedPage& operator=(const SharedPage&) = delete;
    [[nodiscard]] bool mapped() const { return bytes_ != MAP_FAILED; }
    [[nodiscard]] std::span<std::byte> bytes() const { return {bytes_, size}; }
    static constexpr std::size_t size = 4096;

private:
    std::byte* bytes_;
};

TEST_P(Interrupts, WipeTheRegisteredSecretsAndNothingElse) {
    const int signal_number = GetParam();
    SharedPage page;
    ASSERT_TRUE(page.mapped());
    const std::span<std::byte> memory = page.bytes();
    std::fill(memory.begin(), memory.end(), std::byte{0xA5});
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            SecretRegions secrets;
            secrets.set(0, memory.subspan(0, 100));
            secrets.set(3, memory.subspan(1000, 33));
            secrets.set(5, memory.subspan(2000, 10));
            secrets.clear(5);  // withdrawn: no longer a secret of ours
            secrets.set(SecretRegions::capacity - 1, memory.subspan(3000, 1));
            publish_secret_regions(&secrets);
            raise(signal_number);
            _exit(4);  // not reached
        },
        ::testing::KilledBySignal(signal_number), "");
    const auto wiped = [&](std::size_t from, std::size_t count) {
        const auto part = memory.subspan(from, count);
        return std::all_of(part.begin(), part.end(), [](std::byte b) { return b == std::byte{0}; });
    };
    const auto kept = [&](std::size_t from, std::size_t count) {
        const auto part = memory.subspan(from, count);
        return std::all_of(part.begin(), part.end(), [](std::byte b) { return b == std::byte{0xA5}; });
    };
    EXPECT_TRUE(wiped(0, 100));
    EXPECT_TRUE(kept(100, 900));
    EXPECT_TRUE(wiped(1000, 33));
    EXPECT_TRUE(kept(1033, 967));
    EXPECT_TRUE(kept(2000, 1000));
    EXPECT_TRUE(wiped(3000, 1));
    EXPECT_TRUE(kept(3001, SharedPage::size - 3001));
}

#ifdef __SANITIZE_THREAD__
constexpr bool under_thread_sanitizer = true;
#else
constexpr bool under_thread_sanitizer = false;
#endif

// The cleanup is exclusive: a worker that reads a secret all the time (as the keystream
// workers read the key tables) is frozen before the secret is wiped, so it never reads the
// wiped bytes, and nothing it does comes after the wipe.
TEST_P(Interrupts, NoThreadReadsASecretOnceItIsWiped) {
    const int signal_number = GetParam();
    SharedPage page;
    ASSERT_TRUE(page.mapped());
    const std::span<std::byte> memory = page.bytes();
    std::fill(memory.begin(), memory.end(), std::byte{0xA5});
    memory[200] = std::byte{0};  // set by the worker when it reads a wiped secret
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            SecretRegions secrets;
            secrets.set(0, memory.subspan(0, 100));
            publish_secret_regions(&secrets);
            std::thread reader = start_thread([memory] {
                const volatile std::byte* secret = memory.data();
                for (;;) {
                    if (secret[99] == std::byte{0}) memory[200] = std::byte{1};
                    // ThreadSanitizer hands a thread its signals only when it calls into the
                    // library: the keystream workers do after every unit, this loop never would.
                    if (under_thread_sanitizer) usleep(1);
                }
            });
            reader.detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kill(getpid(), signal_number);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            _exit(4);  // not reached
        },
        ::testing::KilledBySignal(signal_number), "");
    EXPECT_TRUE(
        std::all_of(memory.begin(), memory.begin() + 100, [](std::byte b) { return b == std::byte{0}; }));
    EXPECT_EQ(memory[200], std::byte{0}) << "a worker read the secret after it was wiped";
}

// Every thread of `child` (as /proc lists them) is sent `signal_number` by this process, over
// and over, until `stop`: a flood as another user's program could send.
void flood_threads(pid_t child, int signal_number, const std::atomic<bool>& stop) {
    const std::string tasks = "/proc/" + std::to_string(child) + "/task";
    while (!stop.load()) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            const pid_t thread = std::stoi(task.path().filename().string());
            syscall(SYS_tgkill, child, thread, signal_number);
        }
        if (error) return;  // the child is gone
    }
}

// SIGURG, whose default is to be ignored, sent to every thread all the time, then SIGTERM: the
// cleanup freezes every thread all the same, at once. A request of its own that merged with
// one sent from outside was lost, and the cleanup wiped the secret after a wait of seconds while
// a worker still read it.
TEST(InterruptsUnderAFlood, EveryThreadIsFrozenAtOnceAndNoneReadsTheWipedSecret) {
    for (int run = 0; run < 5; ++run) {
        SharedPage page;
        ASSERT_TRUE(page.mapped());
        const std::span<std::byte> memory = page.bytes();
        std::fill(memory.begin(), memory.end(), std::byte{0xA5});
        memory[200] = std::byte{0};  // set by a worker when it reads a wiped secret
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            install_interrupt_handlers();
            SecretRegions secrets;
            secrets.set(0, memory.subspan(0, 100));
            publish_secret_regions(&secrets);
            for (int i = 0; i < 3; ++i) {
                std::thread reader = start_thread([memory] {
                    const volatile std::byte* secret = memory.data();
                    for (;;) {
                        if (secret[99] == std::byte{0}) memory[200] = std::byte{1};
                        if (under_thread_sanitizer) usleep(1);
                    }
                });
                reader.detach();
            }
            if (write(ready[1], "r", 1) != 1) _exit(3);
            for (;;) pause();
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        std::atomic<bool> stop{false};
        std::thread flood([child, &stop] { flood_threads(child, SIGURG, stop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto sent = std::chrono::steady_clock::now();
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        const auto took = std::chrono::steady_clock::now() - sent;
        stop.store(true);
        flood.join();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "run " << run << ": " << status;
        EXPECT_TRUE(
            std::all_of(memory.begin(), memory.begin() + 100, [](std::byte b) { return b == std::byte{0}; }));
        EXPECT_EQ(memory[200], std::byte{0})
            << "run " << run << ": a worker read the secret after it was wiped";
        // Not a measure of speed: the cleanup gives up on a silent thread after 2 s, and only a
        // lost request makes it wait that long.
        EXPECT_LT(took, std::chrono::milliseconds(1500)) << "run " << run << ": a thread was never frozen";
    }
}

// Every real-time signal sent by another process ends the process with the cleanup, the one the
// cleanup freezes its threads with as well: only its own request, with a value no other process
// knows, freezes a thread.
TEST(InterruptsRealTime, EverySignalQueuedFromOutsideEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "fast");
    test::TempDirectory dir;
    test::write_file(dir / "in", "input");
    // qemu-user keeps the last two for itself.
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX - 2; ++signal_number) {
        EXPECT_EXIT(
            {
                install_interrupt_handlers();
                std::thread worker = start_thread([] {
                    for (;;) pause();
                });
                worker.detach();
                PosixFileSystem files;
                Error error;
                auto source = files.open_input(dir / "in", error);
                auto partial = files.create_output(dir / "partial", *source, error);
                if (!partial || !partial->write(as_bytes("half"), error)) _exit(3);
                // As another process would queue it: to the process, with a value of its own.
                union sigval value {};
                value.sival_int = signal_number;
                sigqueue(getpid(), signal_number, value);
                std::this_thread::sleep_for(std::chrono::seconds(10));
                _exit(4);
            },
            ::testing::KilledBySignal(signal_number), "")
            << signal_number;
        EXPECT_FALSE(std::filesystem::exists(dir / "partial")) << signal_number;
    }
}

// A thread that starts while the cleanup is freezing the others was never seen by it: it must
// stop before it reaches a secret. The cleanup is held waiting for a thread that keeps the
// freeze out for a while (a short step of its own); meanwhile a new thread starts.
TEST(InterruptsWhileFreezing, AThreadStartedMeanwhileNeverReadsTheSecret) {
    SharedPage page;
    ASSERT_TRUE(page.mapped());
    const std::span<std::byte> memory = page.bytes();
    std::fill(memory.begin(), memory.end(), std::byte{0xA5});
    memory[200] = std::byte{0};  // set by the late thread when it reads a wiped secret
    memory[201] = std::byte{0};  // set by the late thread once it runs its body
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            SecretRegions secrets;
            secrets.set(0, memory.subspan(0, 100));
            publish_secret_regions(&secrets);
            std::atomic<bool> in_step{false};
            std::thread busy = start_thread([&in_step] {
                const InterruptsDeferred step;
                in_step.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
            });
            busy.detach();
            while (!in_step.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::thread starter([memory] {
                sigset_t all;
                sigfillset(&all);
                pthread_sigmask(SIG_BLOCK, &all, nullptr);  // the signal is the main thread's
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::thread late = start_thread([memory] {
                    memory[201] = std::byte{1};
                    const volatile std::byte* secret = memory.data();
                    for (;;) {
                        if (secret[99] == std::byte{0}) memory[200] = std::byte{1};
                        if (under_thread_sanitizer) usleep(1);
                    }
                });
                late.detach();
            });
            starter.detach();
            kill(getpid(), SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            _exit(4);  // not reached
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(
        std::all_of(memory.begin(), memory.begin() + 100, [](std::byte b) { return b == std::byte{0}; }));
    EXPECT_EQ(memory[201], std::byte{0}) << "a thread started during the cleanup ran its body";
    EXPECT_EQ(memory[200], std::byte{0}) << "a thread started during the cleanup read the wiped secret";
}

TEST_P(Interrupts, DeferredUntilTheShortStepIsDone) {
    const int signal_number = GetParam();
    SharedPage page;
    ASSERT_TRUE(page.mapped());
    const std::span<std::byte> memory = page.bytes();
    memory[0] = std::byte{0};
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            {
                const InterruptsDeferred deferred;
                raise(signal_number);
                sigset_t pending;
                sigpending(&pending);
                if (sigismember(&pending, signal_number) == 1) memory[0] = std::byte{1};
            }
            _exit(4);  // not reached: the signal comes once the step is done
        },
        ::testing::KilledBySignal(signal_number), "");
    EXPECT_EQ(memory[0], std::byte{1}) << "the signal cut the step in two";
}

class InterruptsIgnoredAtStart : public ::testing::TestWithParam<int> {};

TEST_P(InterruptsIgnoredAtStart, StayIgnored) {
    const int signal_number = GetParam();
    EXPECT_EXIT(
        {
            signal(signal_number, SIG_IGN);
            install_interrupt_handlers();
            raise(signal_number);
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

// A background job started by a shell without job control ignores SIGINT and SIGQUIT;
// nohup ignores SIGHUP; a program may ignore the stops. The signal the cleanup freezes its
// threads with, too, when it comes from outside.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptsIgnoredAtStart,
                         ::testing::Values(SIGINT, SIGQUIT, SIGUSR1, SIGTSTP, SIGTTIN, SIGTTOU,
                                           freeze_signal()));

// A file-size limit fails the write that crosses it (EFBIG) instead of killing the process.
TEST(InterruptsFileSize, LimitGivesAWriteError) {
    test::TempDirectory dir;
    const std::string path = dir / "limited";
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 10;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
            install_interrupt_handlers();
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const std::string bytes(20, 'x');
            if (write(fd, bytes.data(), bytes.size()) != 10) _exit(5);
            _exit(write(fd, bytes.data(), bytes.size()) < 0 && errno == EFBIG ? 7 : 6);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(SecretsPrivate, NoCoreDumpAndNoAttaching) {
    EXPECT_EXIT(
        {
            keep_secrets_private();
            struct rlimit core {};
            if (getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0) _exit(5);
            _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 7 : 6);
        },
        ::testing::ExitedWithCode(7), "");
}

// The kibibytes of locked memory of this process, from /proc/self/status.
long locked_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmLck:")) return std::stol(line.substr(6));
    }
    return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool mlock_works = false;  // the sanitizer makes mlock a no-op
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool mlock_works = false;
#else
constexpr bool mlock_works = true;
#endif
#else
constexpr bool mlock_works = true;
#endif

TEST(SecretsPrivate, SecretRegionsAreLockedInMemory) {
    if (!mlock_works) GTEST_SKIP() << "mlock does nothing under AddressSanitizer";
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    if (limit.rlim_cur < (256u << 10) && geteuid() != 0) GTEST_SKIP() << "RLIMIT_MEMLOCK is below 256 KiB";
    EXPECT_EXIT(
        {
            const long before = locked_kib();
            std::vector<std::byte> buffer(128 << 10);
            SecretRegions secrets;
            secrets.set(0, buffer);
            _exit(before >= 0 && locked_kib() >= before + 128 ? 7 : 6);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(InterruptsIgnored, SignalIgnoredAtStartStaysIgnored) {
    EXPECT_EXIT(
        {
            signal(SIGHUP, SIG_IGN);
            install_interrupt_handlers();
            raise(SIGHUP);
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST(SecureWipe, ClearsTheBytesAndTheWholeString) {
    std::array<std::uint8_t, 33> key{};
    key.fill(0xA5);
    secure_wipe_object(key);
    for (const std::uint8_t b : key) EXPECT_EQ(b, 0);

    std::array<char, 8> buffer{'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
    { const WipeOnExit wipe(std::as_writable_bytes(std::span(buffer).first(6))); }
    EXPECT_EQ(std::string(buffer.data(), 8), std::string("\0\0\0\0\0\0!!", 8));

    std::string password = "a long password that does not fit the small buffer";
    password.resize(4);
    const char* data = password.data();
    const std::size_t capacity = password.capacity();
    secure_wipe(password);
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(password.data(), data);  // the same buffer, wiped in place
    for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(data[i], '\0') << i;
}

}  // namespace
}  // namespace vok::platform
