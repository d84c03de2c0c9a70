#pragma once
// The interrupt cleanup: on every signal (POSIX) or console control event (Windows) that ends
// the process from outside, the output being written is removed, the terminal is restored, the
// memory holding secrets (secret_regions.h) is wiped, the dialogue still buffered is written out,
// and the process then dies of the signal (on Windows it ends with STATUS_CONTROL_C_EXIT).
//
// The cleanup reaches only process-wide data: each owner publishes a record of its own and
// withdraws it when done. The records' fields are the system's (posix/interrupts.h,
// windows/interrupts.h); what is done with them is the same on both.

#ifndef _WIN32
#include <csignal>
#endif

namespace vok::platform {

// Installs the cleanup. A signal that was ignored when the process started (nohup, background
// jobs) stays ignored. Call once, early in main, before anything is opened.
void install_interrupt_handlers();

// An output file that is incomplete while published: removed by the cleanup.
struct PendingOutput;
// The console's settings while changed (echo off, one key at a time): restored by the cleanup.
struct SavedConsoleMode;
// The console's input: what was typed ahead and never read is discarded on the way out, so
// that it never reaches the shell that reads next.
struct ConsoleInput;
// The dialogue's output written but not yet sent: the cleanup sends it.
struct PendingConsoleOutput;
// A progress line on standard error: the cleanup erases it, so that what follows (the rest of
// the dialogue, the shell's prompt) starts on a clean line.
struct ProgressLine;

// Each record must stay alive and unchanged until withdrawn. Withdraw clears only the record it
// is given, so a later publisher is not cleared by an earlier one's withdrawal. Publish and
// withdraw under InterruptsDeferred when the step around them must be whole (the rename that
// makes an output complete, then the withdrawal).
void publish_pending_output(const PendingOutput* output);
void withdraw_pending_output(const PendingOutput* output);
void publish_console_mode(const SavedConsoleMode* saved);
void withdraw_console_mode(const SavedConsoleMode* saved);
void publish_console_input(const ConsoleInput* input);
void withdraw_console_input(const ConsoleInput* input);
void publish_console_output(const PendingConsoleOutput* output);
void withdraw_console_output(const PendingConsoleOutput* output);
void publish_progress_line(const ProgressLine* line);
void withdraw_progress_line(const ProgressLine* line);

// What the cleanup does with each record, also called by their owners. None allocates or
// takes a lock of the process: the cleanup runs with the other threads frozen.
//
// Removes the output while its name still leads to it; false when it is still there.
bool remove_pending_output(const PendingOutput& output) noexcept;
// Discards the keys typed ahead and never read (on POSIX only while the process is in the
// terminal's foreground: a background process would be stopped for touching it).
void discard_typed_ahead(const ConsoleInput& input) noexcept;
// Sends what is pending, giving up on a reader that takes nothing for a while: the process
// must still end.
void send_pending_console_output(const PendingConsoleOutput& output) noexcept;
// Back to the start of the line and erased; a failure leaves only a stale line.
void erase_progress_line(const ProgressLine& line) noexcept;

// Holds the cleanup off for its lifetime, so that a short step (naming a finished output and
// withdrawing it) cannot be cut in two. Never held while waiting for the user or for a long read
// or write. On POSIX it blocks the handled signals on the calling thread (a thread started
// meanwhile inherits them); on Windows it takes the cleanup lock, which nests.
class InterruptsDeferred {
public:
    InterruptsDeferred();
    ~InterruptsDeferred();
    InterruptsDeferred(const InterruptsDeferred&) = delete;
    InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

private:
#ifndef _WIN32
    sigset_t previous_{};  // the mask given back at the end
#endif
};

}  // namespace vok::platform
