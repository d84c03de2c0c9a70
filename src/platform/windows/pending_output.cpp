#include "platform/windows/pending_output.h"

#include <windows.h>

#include <atomic>

namespace vok::platform {

namespace {

// Never destroyed: the cleanup may hold it while the process ends.
CRITICAL_SECTION& outputs_lock() {
    static CRITICAL_SECTION* const lock = [] {
        static CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        return &section;
    }();
    return *lock;
}

std::atomic<const PendingOutput*> pending{nullptr};

}  // namespace

OutputsLocked::OutputsLocked() { EnterCriticalSection(&outputs_lock()); }

OutputsLocked::~OutputsLocked() { LeaveCriticalSection(&outputs_lock()); }

void publish_pending_output(const PendingOutput* output) { pending.store(output); }

void withdraw_pending_output(const PendingOutput* output) {
    const PendingOutput* expected = output;
    pending.compare_exchange_strong(expected, nullptr);
}

bool remove_pending_output(const PendingOutput& output) noexcept {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (output.handle != nullptr &&
        SetFileInformationByHandle(output.handle, FileDispositionInfo, &disposition, sizeof disposition)) {
        return true;
    }
    if (output.path == nullptr) return false;
    return DeleteFileW(output.path) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool remove_pending_output_for_exit() noexcept {
    EnterCriticalSection(&outputs_lock());  // not left again
    const PendingOutput* output = pending.exchange(nullptr);
    return output == nullptr || remove_pending_output(*output);
}

}  // namespace vok::platform
