#include "platform/posix/interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/posix/same_file.h"
#include "platform/secure_wipe.h"

namespace vok::platform {

namespace {

// The one process-wide record: a signal handler can reach nothing else.
std::atomic<const PendingOutput*> pending_output{nullptr};
std::atomic<const PendingWindow*> pending_window{nullptr};
std::atomic<const SavedConsoleMode*> console_mode{nullptr};
std::atomic<const ConsoleInput*> console_input{nullptr};
std::atomic<const PendingConsoleOutput*> console_output{nullptr};
std::atomic<const ProgressLine*> progress_line{nullptr};
static_assert(std::atomic<const PendingOutput*>::is_always_lock_free);
static_assert(std::atomic<const PendingWindow*>::is_always_lock_free);
static_assert(std::atomic<const SavedConsoleMode*>::is_always_lock_free);
static_assert(std::atomic<const ConsoleInput*>::is_always_lock_free);
static_assert(std::atomic<const ProgressLine*>::is_always_lock_free);
static_assert(std::atomic<const PendingConsoleOutput*>::is_always_lock_free);

// The signals that can come from outside and whose default ends the process: those of the
// terminal, of kill, of timers and limits, and the real-time ones. SIGXFSZ is not among them:
// it is ignored, so that a file-size limit shows as a write error. The signals of the program's
// own faults (SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) are not either: only
// when another process sends one does it get the cleanup (fault_signals below); a real fault
// means a bug, core dumps are off, and a sanitizer build reports it through handlers of its own.
struct SignalList {
    std::array<int, 256> numbers{};  // more than any system has signals
    std::size_t count = 0;

    void add(int signal_number) {
        if (count < numbers.size()) numbers[count++] = signal_number;
    }
};

const SignalList& ending_signals() {
    static const SignalList list = [] {
        SignalList made;
        for (const int signal_number :
             {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
            made.add(signal_number);
        }
#ifdef __linux__
        // Ending by default on Linux; elsewhere SIGIO and SIGPWR may be ignored by default.
        for (const int signal_number : {SIGPWR, SIGIO, SIGSTKFLT}) made.add(signal_number);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
        for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
            made.add(signal_number);
        }
#endif
        return made;
    }();
    return list;
}

constexpr std::array<int, 3> job_control_signals{SIGTSTP, SIGTTIN, SIGTTOU};

// The signals of the program's own faults. Sent from outside (`timeout -s ABRT`, kill), they
// get the cleanup of the ending signals; raised by a fault of the program itself, or by
// abort(), they keep the action they had before ours.
constexpr std::array<int, 7> fault_signals{SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

// The action each fault signal had before ours (a sanitizer's handler, or the default), set
// once before any of ours runs, read only afterwards.
std::array<struct sigaction, NSIG> earlier_fault_actions{};

sigset_t handled_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : interrupt_signals()) sigaddset(&set, signal_number);
    for (const int signal_number : job_control_signals) sigaddset(&set, signal_number);
    for (const int signal_number : fault_signals) sigaddset(&set, signal_number);
    return set;
}

void set_signal_action(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = handled_set();  // one handler at a time
    action.sa_flags = flags;
    sigaction(signal_number, &action, nullptr);
}

bool in_foreground(int fd) {
    const pid_t group = tcgetpgrp(fd);  // fails on anything but a terminal
    return group >= 0 && group == getpgrp();
}

// write(2) alone, for a handler; a terminal that takes nothing ends it.
void write_all(int fd, std::string_view text) {
    while (fd >= 0 && !text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put > 0) {
            text.remove_prefix(static_cast<std::size_t>(put));
        } else if (put == 0 || errno != EINTR) {
            return;
        }
    }
}

// The cleanup is exclusive: no thread touches a secret while or after it is wiped. A thread of
// its own, which takes no signal, runs it: it first freezes every thread that may touch a secret
// (the main thread and the workers) with the freeze request, whose handler never returns, and
// waits until each says that it is frozen. An ending signal taken on any thread is handed to it
// through a pipe. Without that thread (it could not be started) the handler cleans up itself.
//
// The request is a queued real-time signal carrying a value only this process knows: it cannot
// merge with a signal sent from outside, as a standard signal would with one already pending,
// and one of the same number from outside, without the value, ends the process like any other
// real-time signal. A request that could not be queued, or that a sanitizer's deferral dropped,
// is sent again until the thread answers.
constexpr int freeze_offset = 1;  // SIGRTMIN + 1: qemu-user keeps the last two for itself
constexpr std::size_t thread_capacity = 16;
constexpr int freeze_wait_seconds = 2;  // a thread held in the kernel that long is not waited for
constexpr long resend_nanoseconds = 20'000'000;

struct SecretThread {
    // `freezing_it`: the cleanup has chosen the thread and sends it the freeze request; from then
    // on the thread may not end, or the request could reach a thread that is gone. `frozen`: it
    // has answered.
    enum : int { free, claimed, ready, freezing_it, frozen };
    std::atomic<int> state{free};
    std::atomic<pthread_t> thread{};
};
static_assert(std::atomic<pthread_t>::is_always_lock_free);
std::array<SecretThread, thread_capacity> secret_threads;

std::atomic<bool> cleanup_running{false};
std::atomic<bool> freezing{false};
std::array<int, 2> wake_pipe{-1, -1};
sem_t answered;
// Set once before any handler is installed; the freeze request carries it.
void* freeze_value = nullptr;
bool freeze_number_ignored = false;  // by whoever started us: one from outside stays ignored

void clean_up() noexcept {
    // The files finished before the interrupted one are kept, whole; the interrupted one goes.
    if (const PendingWindow* window = pending_window.exchange(nullptr)) name_pending_window(*window);
    if (const PendingOutput* output = pending_output.exchange(nullptr)) remove_pending_output(*output);
    if (const SavedConsoleMode* terminal = console_mode.exchange(nullptr))
        tcsetattr(terminal->fd, TCSANOW, &terminal->settings);
    if (const ConsoleInput* input = console_input.exchange(nullptr)) discard_typed_ahead(*input);
    wipe_published_secret_regions();
    if (const ProgressLine* line = progress_line.exchange(nullptr)) erase_progress_line(*line);
    // Last: a slow reader may keep it waiting for a while.
    if (const PendingConsoleOutput* output = console_output.exchange(nullptr))
        send_pending_console_output(*output);
}

[[noreturn]] void die_of(int signal_number) noexcept {
    // Die of the same signal, so the parent sees 128 + its number.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    (void)raise(signal_number);
    // Still here: the signal's default does not end the process. The cleanup is done, so the
    // process must end all the same, with the status a death by the signal would give.
    _exit(128 + signal_number);
}

// Waits, with every signal but the freeze request blocked, until it comes; never returns.
void wait_to_be_frozen() {
    sigset_t only_the_freeze;
    sigfillset(&only_the_freeze);
    sigdelset(&only_the_freeze, freeze_signal());
    for (;;) sigsuspend(&only_the_freeze);
}

extern "C" void on_interrupt(int signal_number);

// The cleanup's own request (queued by this process with its value) freezes the thread for
// good: it says so, then takes no signal ever again. Any other signal of that number was sent
// from outside and ends the process as every real-time signal does.
extern "C" void on_freeze(int signal_number, siginfo_t* info, void* /*context*/) {
    const bool request = info != nullptr && info->si_code == SI_QUEUE && info->si_pid == getpid() &&
                         info->si_value.sival_ptr == freeze_value;
    if (!request) {
        if (!freeze_number_ignored) on_interrupt(signal_number);
        return;
    }
    if (!freezing.load()) return;
    const pthread_t self = pthread_self();
    for (SecretThread& slot : secret_threads) {
        int expected = SecretThread::freezing_it;
        if (pthread_equal(slot.thread.load(), self) &&
            slot.state.compare_exchange_strong(expected, SecretThread::frozen)) {
            sem_post(&answered);
        }
    }
    sigset_t nothing_at_all;
    sigfillset(&nothing_at_all);
    for (;;) sigsuspend(&nothing_at_all);
}

extern "C" void on_interrupt(int signal_number) {
    if (cleanup_running.load()) {
        const auto number = static_cast<unsigned char>(signal_number);
        if (write(wake_pipe[1], &number, 1) == 1) {
            // The cleanup thread takes it from here, and freezes this thread with the others.
            wait_to_be_frozen();
        }
    }
    clean_up();
    die_of(signal_number);
}

// Chooses every registered thread not chosen yet, and asks each chosen one that has not answered
// to freeze, once more; how many have not answered.
int ask_to_freeze() {
    int waiting = 0;
    const pthread_t self = pthread_self();
    union sigval value {};
    value.sival_ptr = freeze_value;
    for (SecretThread& slot : secret_threads) {
        int expected = SecretThread::ready;
        slot.state.compare_exchange_strong(expected, SecretThread::freezing_it);
        if (slot.state.load() != SecretThread::freezing_it) continue;
        const pthread_t thread = slot.thread.load();
        if (pthread_equal(thread, self)) continue;
        // A full queue (EAGAIN) is tried again next round.
        const int sent = pthread_sigqueue(thread, freeze_signal(), value);
        if (sent == 0 || sent == EAGAIN) ++waiting;
    }
    return waiting;
}

void* run_cleanup(void* /*unused*/) {
    unsigned char number = 0;
    while (read(wake_pipe[0], &number, 1) != 1) {
        if (errno != EINTR) return nullptr;
    }
    freezing.store(true);
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += freeze_wait_seconds;
    const auto before = [](const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    };
    // A thread held in the kernel, or one that has just ended, never answers: the wait is bounded.
    while (ask_to_freeze() > 0) {
        timespec next{};
        clock_gettime(CLOCK_REALTIME, &next);
        if (!before(next, deadline)) break;
        next.tv_nsec += resend_nanoseconds;
        if (next.tv_nsec >= 1'000'000'000) {
            next.tv_nsec -= 1'000'000'000;
            ++next.tv_sec;
        }
        // Woken by an answer, or not: the request goes again to those still silent.
        (void)sem_timedwait(&answered, before(next, deadline) ? &next : &deadline);
    }
    clean_up();
    die_of(number);
}

// Starts the cleanup thread with every signal blocked, once.
void start_cleanup_thread() {
    if (cleanup_running.load() || sem_init(&answered, 0, 0) != 0) return;
    if (pipe2(wake_pipe.data(), O_CLOEXEC) != 0) return;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread{};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const bool started = pthread_create(&thread, &attributes, run_cleanup, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (started) {
        cleanup_running.store(true);
    } else {
        close(wake_pipe[0]);
        close(wake_pipe[1]);
    }
}

// Sent by a process (kill, sigqueue): an ending signal like the others. Else a fault of ours:
// the earlier action is back, and gets the signal once more, a sent one at once, a fault of
// the hardware when the faulting instruction runs again on return.
extern "C" void on_fault(int signal_number, siginfo_t* info, void* /*context*/) {
    if (info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE))
        on_interrupt(signal_number);
    sigaction(signal_number, &earlier_fault_actions.at(static_cast<std::size_t>(signal_number)), nullptr);
    if (info == nullptr || info->si_code <= 0) (void)raise(signal_number);  // pending until we return
}

// Stops as the default action would, with the terminal as it was before our change while
// stopped: the shell's prompt then shows what is typed. A process continued in the background
// leaves the terminal alone; its next read of it stops it again, and this runs once more.
extern "C" void on_stop(int signal_number) {
    const int saved_errno = errno;
    // The shell that takes the terminal reads what is in its input queue: a password half typed
    // would be its next command. A stop from the terminal drops it, one sent by kill does not.
    const SavedConsoleMode* terminal = console_mode.load();
    if (terminal != nullptr && in_foreground(terminal->fd)) {
        tcflush(terminal->fd, TCIFLUSH);
        tcsetattr(terminal->fd, TCSANOW, &terminal->settings);
    }
    if (const ConsoleInput* input = console_input.load()) discard_typed_ahead(*input);

    set_signal_action(signal_number, SIG_DFL, 0);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signal_number);  // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &only, nullptr);
    set_signal_action(signal_number, on_stop, SA_RESTART);

    terminal = console_mode.load();
    if (terminal != nullptr && in_foreground(terminal->fd)) {
        tcsetattr(terminal->fd, TCSANOW, &terminal->changed);
        const int prompt_fd = terminal->prompt_fd.load();
        if (prompt_fd >= 0) {
            tcflush(terminal->fd, TCIFLUSH);  // typed before the prompt shows again
            write_all(prompt_fd, terminal->prompt);
        }
    }
    errno = saved_errno;
}

// Clears the slot only while it holds `record`, so that a later publisher is not cleared by an
// earlier one's withdrawal.
template <class Record>
void withdraw(std::atomic<const Record*>& slot, const Record* record) {
    const Record* expected = record;
    slot.compare_exchange_strong(expected, nullptr);
}

// A value no other process can know, for the freeze request; never null.
void* unguessable_value() {
    std::uintptr_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        value = static_cast<std::uintptr_t>(now.tv_nsec) * 0x9E3779B97F4A7C15U ^
                static_cast<std::uintptr_t>(getpid());
    }
    return reinterpret_cast<void*>(value | 1U);
}

}  // namespace

int freeze_signal() noexcept { return SIGRTMIN + freeze_offset; }

std::span<const int> interrupt_signals() noexcept {
    const SignalList& list = ending_signals();
    return {list.numbers.data(), list.count};
}

sigset_t handled_signal_set() noexcept { return handled_set(); }

void install_interrupt_handlers() {
    const auto ignored = [](int signal_number) {
        struct sigaction previous {};
        return sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
    };
    if (freeze_value == nullptr) freeze_value = unguessable_value();
    freeze_number_ignored = ignored(freeze_signal());
    struct sigaction freeze {};
    freeze.sa_sigaction = on_freeze;
    sigfillset(&freeze.sa_mask);
    // Restarted: one from outside, where that number was ignored at start, must not cut a read
    // or a write short.
    freeze.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(freeze_signal(), &freeze, nullptr);
    static const SecretThreadRegistration main_thread;  // for the life of the process
    start_cleanup_thread();
    for (const int signal_number : interrupt_signals())
        if (signal_number != freeze_signal() && !ignored(signal_number))
            set_signal_action(signal_number, on_interrupt, 0);
    for (const int signal_number : fault_signals) {
        struct sigaction& earlier = earlier_fault_actions.at(static_cast<std::size_t>(signal_number));
        if (sigaction(signal_number, nullptr, &earlier) != 0 || earlier.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_sigaction = on_fault;
        action.sa_mask = handled_set();
        action.sa_flags = SA_SIGINFO;
        sigaction(signal_number, &action, nullptr);
    }
    // Restarted: a read of the console goes on where it was once the process continues.
    for (const int signal_number : job_control_signals)
        if (!ignored(signal_number)) set_signal_action(signal_number, on_stop, SA_RESTART);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // A file-size limit (ulimit -f) then fails the write with EFBIG, which is reported and
    // cleaned up like any other write error.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void publish_pending_output(const PendingOutput* output) { pending_output.store(output); }

void withdraw_pending_output(const PendingOutput* output) { withdraw(pending_output, output); }

void publish_pending_window(const PendingWindow* window) { pending_window.store(window); }

void withdraw_pending_window(const PendingWindow* window) { withdraw(pending_window, window); }

void publish_console_mode(const SavedConsoleMode* terminal) { console_mode.store(terminal); }

void withdraw_console_mode(const SavedConsoleMode* terminal) { withdraw(console_mode, terminal); }

void publish_console_input(const ConsoleInput* input) { console_input.store(input); }

void withdraw_console_input(const ConsoleInput* input) { withdraw(console_input, input); }

void publish_console_output(const PendingConsoleOutput* output) { console_output.store(output); }

void withdraw_console_output(const PendingConsoleOutput* output) { withdraw(console_output, output); }

void publish_progress_line(const ProgressLine* line) { progress_line.store(line); }

void withdraw_progress_line(const ProgressLine* line) { withdraw(progress_line, line); }

void erase_progress_line(const ProgressLine& line) noexcept {
    const int saved_errno = errno;
    const ssize_t erased = write(line.fd, "\r\x1b[K", 4);
    static_cast<void>(erased);
    errno = saved_errno;
}

void send_pending_console_output(const PendingConsoleOutput& output) noexcept {
    constexpr int slow_reader_ms = 1000;
    const int saved_errno = errno;
    std::size_t begin = output.begin.load();
    const std::size_t end = output.end.load();
    while (begin < end) {
        // Ready for writing means room for a whole write unit in a pipe: the write cannot block.
        pollfd ready{output.fd, POLLOUT, 0};
        const int polled = poll(&ready, 1, slow_reader_ms);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0 || (ready.revents & POLLOUT) == 0) break;
        const ssize_t put = write(output.fd, output.data + begin, std::min(end - begin, output.write_unit));
        if (put > 0) {
            begin += static_cast<std::size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            break;
        }
    }
    errno = saved_errno;
}

void discard_typed_ahead(const ConsoleInput& input) noexcept {
    const int saved_errno = errno;
    if (in_foreground(input.fd)) tcflush(input.fd, TCIFLUSH);
    errno = saved_errno;
}

bool remove_pending_output(const PendingOutput& output) noexcept {
    const int saved_errno = errno;
    // Empty it first: another hard link or a symlink to it would otherwise keep the data.
    if (output.fd >= 0) (void)ftruncate(output.fd, 0);
    const bool held = output.directory_fd >= 0 && output.name != nullptr;
    const int at_fd = held ? output.directory_fd : AT_FDCWD;
    const char* name = held ? output.name : output.path;
    bool left = false;
    struct stat link_status {};
    if (name != nullptr && fstatat(at_fd, name, &link_status, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only ever a regular file, whatever the caller thinks: never a device node.
        bool ours = S_ISREG(link_status.st_mode) && same_file(link_status, output.device, output.inode);
        if (!ours && S_ISLNK(link_status.st_mode)) {
            struct stat target_status {};
            ours = fstatat(at_fd, name, &target_status, 0) == 0 && S_ISREG(target_status.st_mode) &&
                   same_file(target_status, output.device, output.inode);
        }
        // Anything else now under that name is not ours to delete.
        left = ours && unlinkat(at_fd, name, 0) != 0;
    }
    errno = saved_errno;
    return !left;
}

InterruptsDeferred::InterruptsDeferred() {
    sigset_t set = handled_set();
    sigaddset(&set, freeze_signal());  // not frozen in the middle of the step either
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

SecretThreadRegistration::SecretThreadRegistration() {
    for (std::size_t i = 0; i < secret_threads.size(); ++i) {
        int expected = SecretThread::free;
        if (secret_threads[i].state.compare_exchange_strong(expected, SecretThread::claimed)) {
            secret_threads[i].thread.store(pthread_self());
            secret_threads[i].state.store(SecretThread::ready);
            slot_ = static_cast<int>(i);
            break;
        }
    }
    sigset_t freeze;
    sigemptyset(&freeze);
    sigaddset(&freeze, freeze_signal());
    pthread_sigmask(SIG_UNBLOCK, &freeze, nullptr);
    // Started as the cleanup began: it may have looked at the slots before this one was ready,
    // and then never freezes this thread, which must not reach a secret all the same. Either
    // the cleanup sees the slot ready or this thread sees it freezing (both are sequentially
    // consistent); when both do, the freeze request reaches this thread here and is answered.
    if (freezing.load()) wait_to_be_frozen();
}

SecretThreadRegistration::~SecretThreadRegistration() {
    sigset_t freeze;
    sigemptyset(&freeze);
    sigaddset(&freeze, freeze_signal());
    pthread_sigmask(SIG_BLOCK, &freeze, nullptr);
    if (slot_ < 0) return;
    int expected = SecretThread::ready;
    if (secret_threads.at(static_cast<std::size_t>(slot_))
            .state.compare_exchange_strong(expected, SecretThread::free)) {
        return;
    }
    // The cleanup chose this thread first: it waits to be frozen (the request is on its way, or
    // pending here) instead of ending under it. The process ends with the cleanup.
    wait_to_be_frozen();
}

InterruptsDeferred::~InterruptsDeferred() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace vok::platform
