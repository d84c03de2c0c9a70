#pragma once
// Cleanup on Ctrl-C, Ctrl-Break and the console window closed: the output being written is
// removed, the console's mode is restored, the memory holding secrets is wiped, the dialogue
// still buffered is written out, and the process ends with STATUS_CONTROL_C_EXIT, as a console
// program does that Ctrl-C ends.
//
// The console control handler runs on a thread of its own while the program's threads go on:
// it takes the cleanup lock for good, and every short step that must not be cut in two (naming
// a finished output, publishing or withdrawing a record, the console's buffer) holds the same
// lock. Once the handler has it, nothing more gets a name. The cleanup is also exclusive: the
// handler suspends every registered thread (SecretThreadRegistration) before it wipes anything,
// so that no thread reads a secret while or after it is wiped. A suspended thread may hold any
// lock of the process, the heap's among them: from then on the handler allocates nothing and
// takes no lock.

#include <atomic>
#include <cstddef>
#include <span>

#include "platform/interrupts.h"      // IWYU pragma: export
#include "platform/secret_regions.h"  // IWYU pragma: export

namespace vok::platform {

// Every registered thread but the caller stopped for good, and every thread that registers from
// now on made to wait: the control handler and the fault filter call it before they wipe.
void suspend_secret_threads() noexcept;

// An output file that is incomplete while published. `handle` is the open file (a HANDLE),
// opened with DELETE access and FILE_SHARE_DELETE: the handler marks it for deletion through the
// handle, so that it goes whatever its name is by then, and the process's end closes it.
// Without a handle, `path` (the hidden temporary name) is deleted.
struct PendingOutput {
    void* handle = nullptr;
    const wchar_t* path = nullptr;
};

// The console's input mode as it was before the change (SetConsoleMode gives it back).
struct SavedConsoleMode {
    void* handle = nullptr;
    unsigned long mode = 0;
};

// A console's input (FlushConsoleInputBuffer discards what was typed ahead).
struct ConsoleInput {
    void* handle = nullptr;
};

// For a console read that Ctrl-C or Ctrl-Break cut short: the control handler runs on a thread
// of its own and may not have begun. Waits for it at most `milliseconds`; once it has begun this
// never returns, as the handler ends the process. Returns when it does not come (Ctrl-C is off
// for this process).
void await_control_handler(unsigned long milliseconds);

// The dialogue's output not yet sent; the handler calls `send` under the cleanup lock, which
// every change of the buffer holds as well, with the other threads suspended: `send` must
// allocate nothing and take no other lock.
struct PendingConsoleOutput {
    void (*send)(void* owner) noexcept = nullptr;
    void* owner = nullptr;
};

// A progress line on standard error (a console), erased by writing spaces over it.
struct ProgressLine {
    void* handle = nullptr;
    std::atomic<std::size_t> width{0};  // the characters it takes on the screen
};

// The exit status of a process that Ctrl-C ended (STATUS_CONTROL_C_EXIT).
inline constexpr unsigned long interrupted_exit_status = 0xC000013AUL;

}  // namespace vok::platform
