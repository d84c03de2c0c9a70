#pragma once
// Cleanup on SIGINT, SIGTERM and SIGHUP: the output being written is removed, the terminal
// is restored, and the process then dies of the signal (exit status 128 + its number).
//
// A signal handler can reach nothing but process-wide data, so this is the one place that
// keeps a process-wide record: two atomic pointers to records owned by their publishers.

#include <sys/stat.h>
#include <sys/types.h>
#include <csignal>
#include <termios.h>

namespace vok::platform {

// Installs the handlers (with sigaction). A signal that was ignored when the process
// started (nohup, background jobs) stays ignored. Call once, early in main.
void install_interrupt_handlers();

// An output file that is incomplete while published: removed by the handler.
struct PendingOutput {
    const char* path = nullptr;  // as opened
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// A terminal whose settings are changed while published: restored by the handler.
struct SavedTerminal {
    int fd = -1;
    struct termios settings {};
};

// The record must stay alive and unchanged until withdrawn. Withdraw clears only the
// record it is given, so a later publisher is not cleared by an earlier one's withdrawal.
void publish_pending_output(const PendingOutput* output);
void withdraw_pending_output(const PendingOutput* output);
void publish_saved_terminal(const SavedTerminal* terminal);
void withdraw_saved_terminal(const SavedTerminal* terminal);

// Empties and unlinks the output when the path still names it (directly, or as a symlink
// to it), so that neither the name nor a partial content stays behind. Only
// async-signal-safe calls; the handler uses it too.
void remove_pending_output(const PendingOutput& output) noexcept;

// Blocks the three signals for its lifetime, so that a short step (closing a finished
// output and withdrawing it) cannot be cut in two.
class InterruptsDeferred {
public:
    InterruptsDeferred();
    ~InterruptsDeferred();
    InterruptsDeferred(const InterruptsDeferred&) = delete;
    InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace vok::platform
