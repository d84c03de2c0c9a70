#include "platform/windows/interrupts.h"

#include <windows.h>

#include <algorithm>
#include <array>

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
std::atomic<const ConsoleInput*> console_input{nullptr};
// Set as the control handler begins, for the reads that Ctrl-C cut short.
std::atomic<HANDLE> handler_begun{nullptr};
std::atomic<const ProgressLine*> progress_line{nullptr};

template <class Record>
void withdraw(std::atomic<const Record*>& slot, const Record* record) {
    const Record* expected = record;
    slot.compare_exchange_strong(expected, nullptr);
}

// The threads that may touch a secret. `suspending_it`: the handler has chosen the thread and
// suspends it; from then on the thread may not end, or its handle could be closed under the
// handler.
constexpr std::size_t thread_capacity = 16;

struct SecretThread {
    enum : int { free, claimed, ready, suspending_it };
    std::atomic<int> state{free};
    std::atomic<HANDLE> handle{nullptr};  // THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT
    std::atomic<DWORD> id{0};
};
std::array<SecretThread, thread_capacity> secret_threads;
std::atomic<bool> suspending{false};

// Set by the handler as it sends the dialogue's rest, the last thing it does.
std::atomic<HANDLE> last_write_begun{nullptr};
constexpr DWORD last_write_wait_ms = 1000;

// A reader that takes nothing for a second is given up on, as on POSIX: the handler's write
// cannot be bounded by itself, so this thread, made before any Ctrl-C, ends the process.
DWORD WINAPI watch_last_write(void* begun) {
    if (WaitForSingleObject(begun, INFINITE) != WAIT_OBJECT_0) return 0;
    Sleep(last_write_wait_ms);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(interrupted_exit_status));
    return 0;
}

// Until the process ends, which the handler does: no thread waits for this one.
[[noreturn]] void wait_for_the_end() {
    for (;;) Sleep(INFINITE);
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
    if (const HANDLE begun = handler_begun.load()) SetEvent(begun);
    // Whatever step holds the lock ends first (an output being named is named whole); after
    // this nothing more gets a name or is made, whichever thread goes on.
    EnterCriticalSection(&cleanup_lock());
    // Before the suspension: deleting by the name may allocate in the system. The threads that
    // still write to the file write to one that goes with the process.
    if (const PendingOutput* output = pending_output.exchange(nullptr)) (void)remove_pending_output(*output);
    suspend_secret_threads();
    // From here on nothing allocates or takes a lock: a suspended thread may hold it.
    if (const SavedConsoleMode* saved = console_mode.exchange(nullptr)) {
        (void)SetConsoleMode(saved->handle, saved->mode);
    }
    if (const ProgressLine* line = progress_line.exchange(nullptr)) erase_progress_line(*line);
    if (const ConsoleInput* input = console_input.exchange(nullptr)) discard_typed_ahead(*input);
    wipe_published_secret_regions();
    if (const PendingConsoleOutput* output = console_output.exchange(nullptr)) {
        if (const HANDLE begun = last_write_begun.load()) SetEvent(begun);
        send_pending_console_output(*output);
    }
    // The status a console program gets when Ctrl-C ends it; the suspended threads end here too.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(interrupted_exit_status));
    return TRUE;
}

}  // namespace

// SuspendThread only asks: the thread stops on its way back from the system, later.
// GetThreadContext returns once it has stopped.
void suspend_secret_threads() noexcept {
    suspending.store(true);
    const DWORD self = GetCurrentThreadId();
    for (SecretThread& slot : secret_threads) {
        int expected = SecretThread::ready;
        if (!slot.state.compare_exchange_strong(expected, SecretThread::suspending_it)) continue;
        if (slot.id.load() == self) continue;
        const HANDLE thread = slot.handle.load();
        if (SuspendThread(thread) == static_cast<DWORD>(-1)) continue;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        (void)GetThreadContext(thread, &context);
    }
}

void install_interrupt_handlers() {
    (void)cleanup_lock();
    if (handler_begun.load() == nullptr) {
        handler_begun.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        const HANDLE begun = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const HANDLE watch =
            begun != nullptr ? CreateThread(nullptr, 0, watch_last_write, begun, 0, nullptr) : nullptr;
        if (watch != nullptr) {
            last_write_begun.store(begun);
            CloseHandle(watch);
        } else if (begun != nullptr) {
            CloseHandle(begun);
        }
    }
    static const SecretThreadRegistration main_thread;  // for the life of the process
    // Where Ctrl-C was turned off for this process (started in a new process group), the
    // handler is not called for it: it stays off.
    (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptsDeferred::InterruptsDeferred() { EnterCriticalSection(&cleanup_lock()); }

SecretThreadRegistration::SecretThreadRegistration() {
    HANDLE self = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0) != 0) {
        for (std::size_t i = 0; i < secret_threads.size() && slot_ < 0; ++i) {
            SecretThread& slot = secret_threads[i];
            int expected = SecretThread::free;
            if (!slot.state.compare_exchange_strong(expected, SecretThread::claimed)) continue;
            slot.handle.store(self);
            slot.id.store(GetCurrentThreadId());
            slot.state.store(SecretThread::ready);
            slot_ = static_cast<int>(i);
        }
        if (slot_ < 0) CloseHandle(self);
    }
    // Registered as the cleanup began: the handler may have looked at the slots before this one
    // was ready, and then never suspends this thread, which must not reach a secret all the same.
    // Either the handler sees the slot ready or this thread sees the suspension begun (both are
    // sequentially consistent); when both do, the handler suspends it here.
    if (suspending.load()) wait_for_the_end();
}

SecretThreadRegistration::~SecretThreadRegistration() {
    if (slot_ < 0) return;
    SecretThread& slot = secret_threads.at(static_cast<std::size_t>(slot_));
    int expected = SecretThread::ready;
    // The handler chose this thread first: it is suspended here instead of ending under it.
    if (!slot.state.compare_exchange_strong(expected, SecretThread::claimed)) wait_for_the_end();
    CloseHandle(slot.handle.exchange(nullptr));
    slot.state.store(SecretThread::free);
}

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

void publish_console_input(const ConsoleInput* input) { console_input.store(input); }
void withdraw_console_input(const ConsoleInput* input) { withdraw(console_input, input); }

void await_control_handler(unsigned long milliseconds) {
    const HANDLE begun = handler_begun.load();
    if (begun != nullptr && WaitForSingleObject(begun, milliseconds) == WAIT_OBJECT_0) wait_for_the_end();
}

void discard_typed_ahead(const ConsoleInput& input) noexcept { (void)FlushConsoleInputBuffer(input.handle); }

void send_pending_console_output(const PendingConsoleOutput& output) noexcept { output.send(output.owner); }

void publish_console_output(const PendingConsoleOutput* output) { console_output.store(output); }
void withdraw_console_output(const PendingConsoleOutput* output) { withdraw(console_output, output); }

void publish_progress_line(const ProgressLine* line) { progress_line.store(line); }
void withdraw_progress_line(const ProgressLine* line) { withdraw(progress_line, line); }

void erase_progress_line(const ProgressLine& line) noexcept {
    std::size_t width = line.width.load();
    if (width == 0) return;
    // From memory of its own: the control handler calls this with the other threads suspended.
    static constexpr std::array<wchar_t, 128> blanks = [] {
        std::array<wchar_t, 128> spaces{};
        spaces.fill(L' ');
        return spaces;
    }();
    const auto put = [&line](const wchar_t* text, std::size_t count) {
        DWORD written = 0;
        return WriteConsoleW(line.handle, text, static_cast<DWORD>(count), &written, nullptr) != 0 &&
               written == count;
    };
    if (!put(L"\r", 1)) return;
    while (width > 0) {
        const std::size_t piece = std::min(width, blanks.size());
        if (!put(blanks.data(), piece)) break;
        width -= piece;
    }
    (void)put(L"\r", 1);
}

}  // namespace vok::platform
