#pragma once
// Cleanup on every signal that ends the process from outside (interrupt_signals()): the
// output being written is removed, the terminal is restored, the memory holding secrets is
// wiped, the dialogue still buffered is written out, and the process then dies of the signal
// (exit status 128 + its number). The cleanup runs on a thread of its own, which first freezes
// every registered thread (SecretThreadRegistration), so that it is exclusive.
//
// A signal handler can reach nothing but process-wide data: the records it reads are owned by
// their publishers and reached through atomic pointers, kept here and, for the secrets, in
// secret_regions.cpp.

#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/interrupts.h"            // IWYU pragma: export
#include "platform/posix/pending_window.h"  // IWYU pragma: export
#include "platform/secret_regions.h"        // IWYU pragma: export

namespace vok::platform {

// The signals from outside whose default would end the process (the terminal's, kill's, the
// timers' and limits', the real-time ones), each handled by the cleanup above. The signals of
// the program's own faults (SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS) get the
// same cleanup only when another process sends them (si_code SI_USER or SI_QUEUE); raised by a
// fault or by abort() they keep the action they had.
[[nodiscard]] std::span<const int> interrupt_signals() noexcept;

// Every signal that has a handler of ours: the interrupt signals, the fault signals and the
// job-control stops.
// A worker thread blocks this set for its whole life, so that the handlers run on the main
// thread only.
[[nodiscard]] sigset_t handled_signal_set() noexcept;

// The one signal a registered thread (SecretThreadRegistration) takes: the real-time signal the
// cleanup asks it to freeze with. Sent from outside without the cleanup's own value, it ends the
// process as the other real-time signals do.
[[nodiscard]] int freeze_signal() noexcept;

// install_interrupt_handlers (platform/interrupts.h) installs them with sigaction.
// SIGTSTP, SIGTTIN and SIGTTOU stop the process as by default, with the terminal restored
// while it is stopped.
// SIGPIPE is ignored: a reader that went away (standard output piped into a program that
// ended, an output FIFO) shows as a write error, and never kills the process in the middle
// of a file. SIGXFSZ is ignored for the same reason.

// Empties and unlinks the output (remove_pending_output) when the path, or the name in the held
// directory, still names it (directly, or as a symlink to it), so that neither the name nor a
// partial content stays behind.
struct PendingOutput {
    const char* path = nullptr;  // as opened
    // Where set, the file is found as `name` in the directory held open as `directory_fd`
    // instead of by `path`: a directory renamed or moved meanwhile still loses it.
    int directory_fd = -1;
    const char* name = nullptr;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
};

// The open commit window (pending_window.h): the handler flushes and names what waits in it.
void publish_pending_window(const PendingWindow* window);
void withdraw_pending_window(const PendingWindow* window);

// A terminal whose settings are changed while published: restored by the handler. On a
// job-control stop (Ctrl-Z, kill -TSTP, or a background read) what was typed is discarded, so
// that the shell never reads it, and the terminal gets `settings` back while the process is
// stopped, and `changed` again once it is continued in the foreground; then, while `prompt_fd`
// is not -1, what was typed meanwhile is discarded too and `prompt` is written to `prompt_fd`
// once more: the shell's lines now stand below the first one, and the answer is typed whole
// again. Setting `prompt_fd` to -1 withdraws the prompt alone.
struct SavedConsoleMode {
    int fd = -1;
    struct termios settings {};
    struct termios changed {};
    std::atomic<int> prompt_fd{-1};
    std::string_view prompt;  // set before prompt_fd
};

// The console's input descriptor.
struct ConsoleInput {
    int fd = -1;
};

// The console's output written but not yet sent: the handler sends it (write(2) alone), so
// that no line of the dialogue is lost when it goes to a pipe or a file. The bytes from `begin`
// to `end` of `data` are pending; the owner stores the bytes before it moves `end` over them,
// moves `begin` past each piece once written, and empties the record by setting `end` to 0
// before `begin`. `write_unit` is the largest piece per write: a write to a pipe of at most
// PIPE_BUF bytes happens whole or not at all, so that a signal cannot leave the handler
// unsure of what an interrupted write already sent.
struct PendingConsoleOutput {
    int fd = -1;
    const char* data = nullptr;
    std::size_t write_unit = 0;
    std::atomic<std::size_t> begin{0};
    std::atomic<std::size_t> end{0};
};

// A terminal on which a progress line stands.
struct ProgressLine {
    int fd = -1;
};

}  // namespace vok::platform
