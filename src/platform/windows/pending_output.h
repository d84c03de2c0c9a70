#pragma once
// The output being written, as the interrupt cleanup finds it. The console's control handler
// runs on a thread of its own while the main thread goes on, so the two meet at a lock instead
// of a masked signal: every step that makes, names or removes a new file holds it.

namespace vok::platform {

// A new file under its hidden name, incomplete while published.
struct PendingOutput {
    const wchar_t* path = nullptr;  // the hidden name
    void* handle = nullptr;         // open on it with delete access (a HANDLE)
};

// Holds the lock for its lifetime. It may be taken again on the same thread.
class OutputsLocked {
public:
    OutputsLocked();
    ~OutputsLocked();
    OutputsLocked(const OutputsLocked&) = delete;
    OutputsLocked& operator=(const OutputsLocked&) = delete;
};

// With the lock held. The record must stay alive and unchanged until withdrawn; withdrawing
// clears only the record it is given.
void publish_pending_output(const PendingOutput* output);
void withdraw_pending_output(const PendingOutput* output);

// Marks the file for deletion through its handle, so that it is gone at the latest when the
// handle closes, which the end of the process does; by its name where the handle cannot.
// The handle stays open: another thread may still be writing through it. False when the file
// will stay.
bool remove_pending_output(const PendingOutput& output) noexcept;

// For the interrupt cleanup: takes the lock and keeps it for the rest of the process, so that
// no output is named or started after it, then removes the output being written, if any.
// False when one could not be removed.
bool remove_pending_output_for_exit() noexcept;

}  // namespace vok::platform
