#pragma once
// The commit window as the interrupt handler sees it: finished outputs waiting for their names,
// which the handler flushes and names before the process dies, so that a batch interrupted
// keeps the files finished before the interrupted one. Everything here is async-signal-safe.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace vok::platform {

// A finished output waiting for its name in a commit window. Every text is made ready before
// the record is published: the handler only flushes and names it.
struct WaitingOutput {
    int fd = -1;
    dev_t device = 0;
    const char* path = nullptr;         // the output's name
    const char* hidden = nullptr;       // a hidden name beside it, for a replacement
    const char* link_source = nullptr;  // "/proc/self/fd/N", where the descriptor cannot be linked
    bool by_descriptor = false;         // linked through its descriptor first (AT_EMPTY_PATH)
    bool has_hidden_name = false;       // a named file: `hidden` is its name, renamed over `path`
    bool named_alone = false;           // flushed and named already: only its folder waits
    // Held open for the flush that makes the name durable: the folder, or where it could not be
    // opened for reading, a descriptor on its file system that syncfs flushes whole.
    int folder_fd = -1;
    bool folder_by_sync = false;
};

// The outputs of the open commit window, in batch order. The owner fills an entry before it
// raises `count` over it. Closing, it names them and sets `named` while interrupts are
// deferred, flushes their folders, then empties the window by setting `count` and `named` to 0,
// deferred again: a handler between the two still flushes the folders of those named.
struct PendingWindow {
    static constexpr std::size_t capacity = 256;
    std::array<WaitingOutput, capacity> outputs{};
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> named{0};  // the first `named` have their names already
    // Whether syncfs tells of a write that failed (Linux 5.8 on); else each file is flushed alone.
    bool sync_tells_failures = false;
};

// Whether this kernel's syncfs reports the write errors of the files it flushes: older ones
// returned 0 whatever failed, so a file lost on the way to the disk would get its name.
bool file_system_sync_tells_failures();

// Flushes the outputs from `begin` to `end` of `window` (one syncfs per file system where that
// tells failures; else, or when it fails, each alone, in order) and returns the end of those
// flushed: the first that could not be, whose error goes to `failure`, or `end`. Those named
// alone are flushed already. Both the commit window's close and the handler flush with it, so
// that no output is named before it is on disk, interrupted or not.
std::size_t flush_waiting_outputs(const PendingWindow& window, std::size_t begin, std::size_t end,
                                  int& failure) noexcept;

// Flushes the outputs of `window` not yet named and names those before the first that cannot be
// flushed, in order, then flushes the folder of every named one. The handler's way: nobody is
// left to hear of a failure, so each step does what it can and goes on. The commit window's
// close names and flushes the folders itself, where each failure is told.
void name_pending_window(const PendingWindow& window) noexcept;

}  // namespace vok::platform
