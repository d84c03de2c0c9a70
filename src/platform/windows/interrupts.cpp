#include "platform/windows/interrupts.h"

#include <windows.h>

#include <string>

namespace vok::platform {

namespace {

// The cleanup lock: the control handler takes it and never lets it go.
CRITICAL_SECTION& cleanup_lock() {
    static CRITICAL_SECTION* const lock = [] {
        static CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        return &section;
    }();
    return *lock;
}

std::atomic<const PendingOutput*> pending_output{nullptr};
std::atomic<const SavedConsoleMode*> console_mode{nullptr};
std::atomic<const PendingConsoleOutput*> console_output{nullptr};
std::atomic<const ProgressLine*> progress_line{nullptr};

template <class Record>
void withdraw(std::atomic<const Record*>& slot, const Record* record) {
    const Record* expected = record;
    slot.compare_exchange_strong(expected, nullptr);
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    // Whatever step holds the lock ends first (an output being named is named whole); after
    // this nothing more gets a name, whichever thread goes on.
    EnterCriticalSection(&cleanup_lock());
    if (const PendingOutput* output = pending_output.exchange(nullptr)) (void)remove_pending_output(*output);
    if (const SavedConsoleMode* saved = console_mode.exchange(nullptr)) {
        (void)SetConsoleMode(saved->handle, saved->mode);
    }
    if (const ProgressLine* line = progress_line.exchange(nullptr)) erase_progress_line(*line);
    wipe_published_secret_regions();
    if (const PendingConsoleOutput* output = console_output.exchange(nullptr)) output->send(output->owner);
    // The status a console program gets when Ctrl-C ends it; the other threads end here too,
    // before any of them reads a wiped secret into a file that could still be named.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(interrupted_exit_status));
    return TRUE;
}

}  // namespace

void install_interrupt_handlers() {
    (void)cleanup_lock();
    // Where Ctrl-C was turned off for this process (started in a new process group), the
    // handler is not called for it: it stays off.
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptsDeferred::InterruptsDeferred() { EnterCriticalSection(&cleanup_lock()); }

InterruptsDeferred::~InterruptsDeferred() { LeaveCriticalSection(&cleanup_lock()); }

void publish_pending_output(const PendingOutput* output) { pending_output.store(output); }
void withdraw_pending_output(const PendingOutput* output) { withdraw(pending_output, output); }

bool remove_pending_output(const PendingOutput& output) noexcept {
    if (output.handle != nullptr && output.handle != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        if (SetFileInformationByHandle(output.handle, FileDispositionInfo, &disposition,
                                       sizeof disposition) != 0) {
            return true;
        }
    }
    if (output.path == nullptr) return false;
    return DeleteFileW(output.path) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void publish_console_mode(const SavedConsoleMode* saved) { console_mode.store(saved); }
void withdraw_console_mode(const SavedConsoleMode* saved) { withdraw(console_mode, saved); }

void publish_console_output(const PendingConsoleOutput* output) { console_output.store(output); }
void withdraw_console_output(const PendingConsoleOutput* output) { withdraw(console_output, output); }

void publish_progress_line(const ProgressLine* line) { progress_line.store(line); }
void withdraw_progress_line(const ProgressLine* line) { withdraw(progress_line, line); }

void erase_progress_line(const ProgressLine& line) noexcept {
    const std::size_t width = line.width.load();
    if (width == 0) return;
    try {
        std::wstring blank = L"\r";
        blank.append(width, L' ');
        blank += L'\r';
        DWORD written = 0;
        (void)WriteConsoleW(line.handle, blank.data(), static_cast<DWORD>(blank.size()), &written, nullptr);
    } catch (...) {
        // Out of memory: the line stays.
    }
}

}  // namespace vok::platform
