#include "platform/threads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/interrupts.h"

namespace vok::platform {
namespace {

// Every signal that ends the process through our cleanup, and the terminal stop.
const int must_be_blocked[] = {SIGINT,  SIGTERM,   SIGHUP, SIGQUIT, SIGUSR1,  SIGUSR2,  SIGALRM, SIGXCPU,
                               SIGPROF, SIGVTALRM, SIGPWR, SIGIO,   SIGRTMIN, SIGRTMAX, SIGTSTP};

sigset_t current_mask() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

std::vector<int> members(const sigset_t& mask) {
    std::vector<int> found;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&mask, signal_number) == 1) {
            found.push_back(signal_number);
        }
    }
    return found;
}

// Sets the caller's mask for the scope, whatever the test does.
class MaskForScope {
public:
    explicit MaskForScope(const sigset_t& mask) { pthread_sigmask(SIG_SETMASK, &mask, &saved_); }
    ~MaskForScope() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    MaskForScope(const MaskForScope&) = delete;
    MaskForScope& operator=(const MaskForScope&) = delete;

private:
    sigset_t saved_{};
};

// From a caller with nothing blocked, and from one that already blocks a signal of the set and
// one outside it: the worker gets the whole set, and the caller keeps exactly its own mask.
TEST(StartThread, TheWorkerBlocksTheInterruptSignalsAndTheCallersMaskIsKept) {
    sigset_t nothing;
    sigemptyset(&nothing);
    sigset_t some = nothing;
    sigaddset(&some, SIGUSR1);
    sigaddset(&some, SIGWINCH);
    for (const sigset_t& callers : {nothing, some}) {
        const MaskForScope scope(callers);
        const std::vector<int> before = members(current_mask());
        sigset_t seen;
        sigemptyset(&seen);
        std::thread worker = start_thread([&seen] { seen = current_mask(); });
        worker.join();
        for (const int signal_number : must_be_blocked) {
            EXPECT_EQ(sigismember(&seen, signal_number), 1) << "signal " << signal_number;
        }
        const sigset_t handled = handled_signal_set();
        for (const int signal_number : members(handled)) {
            // The freeze request alone reaches a registered worker.
            EXPECT_EQ(sigismember(&seen, signal_number), signal_number == freeze_signal() ? 0 : 1)
                << "handled signal " << signal_number;
        }
        EXPECT_EQ(sigismember(&seen, SIGWINCH), sigismember(&callers, SIGWINCH))
            << "beyond the set the worker has its caller's mask";
        EXPECT_EQ(members(current_mask()), before);
    }
}

std::atomic<pid_t> handled_on{0};
extern "C" void note_thread(int) { handled_on.store(gettid()); }

// A signal sent to the process while the main thread holds it off (as it does around closing
// an output) waits for the main thread, however long a worker is there to take it.
TEST(StartThread, ASignalForTheProcessIsNeverTakenByAWorker) {
    struct sigaction action {};
    action.sa_handler = note_thread;
    sigemptyset(&action.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    handled_on.store(0);

    std::atomic<bool> release{false};
    // Started while the caller accepts the signal, so that the worker does not inherit it blocked.
    std::thread worker = start_thread([&release] {
        while (!release.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGUSR1);
        const MaskForScope scope(held);
        EXPECT_EQ(kill(getpid(), SIGUSR1), 0);
        // Time for the kernel to hand it to any thread that accepts it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(handled_on.load(), 0) << "a worker took the signal";
    }  // the caller's mask opens: the pending signal is handled here, before this returns
    EXPECT_EQ(handled_on.load(), gettid());
    release.store(true);
    worker.join();
    sigaction(SIGUSR1, &saved, nullptr);
}

}  // namespace
}  // namespace vok::platform
