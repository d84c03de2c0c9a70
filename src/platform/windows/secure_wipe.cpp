#include "platform/secure_wipe.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/secret_regions.h"
#include "platform/windows/interrupts.h"

namespace vok::platform {

void secure_wipe(std::span<std::byte> bytes) noexcept {
    if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size());
}

namespace {

// A fault that nothing handles: the secrets are wiped and the process ends here, before the
// system's default handler can hand it to Windows Error Reporting, which writes a dump. The
// other threads are suspended first, as for Ctrl-C, so that none reads a secret being wiped.
LONG WINAPI end_without_dump(EXCEPTION_POINTERS* exception) {
    suspend_secret_threads();
    wipe_published_secret_regions();
    const DWORD code = exception != nullptr && exception->ExceptionRecord != nullptr
                           ? exception->ExceptionRecord->ExceptionCode
                           : DWORD{1};
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void keep_secrets_private() noexcept {
    // No fault box and no report for this process.
    (void)SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    (void)SetUnhandledExceptionFilter(end_without_dump);
}

void secure_wipe_resident(std::span<std::byte> bytes) noexcept {
    if (bytes.empty()) return;
    // Reserved regions never touched are committed but hold no page yet; reading their state
    // costs little, zeroing them would bring every page in. VirtualQuery tells only the
    // region's state, so committed memory is wiped whole.
    auto* at = reinterpret_cast<std::uint8_t*>(bytes.data());
    std::uint8_t* const end = at + bytes.size();
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(at, &info, sizeof info) == 0) {
            SecureZeroMemory(at, static_cast<std::size_t>(end - at));
            return;
        }
        auto* const region_end = static_cast<std::uint8_t*>(info.BaseAddress) + info.RegionSize;
        std::uint8_t* const stop = std::min(end, region_end);
        if (info.State == MEM_COMMIT && (info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY)) != 0) {
            SecureZeroMemory(at, static_cast<std::size_t>(stop - at));
        }
        at = stop;
    }
}

bool lock_in_memory(std::span<std::byte> bytes) noexcept {
    if (bytes.empty()) return true;
    // The working set's minimum bounds what VirtualLock takes: a refusal leaves it unlocked.
    return VirtualLock(bytes.data(), bytes.size()) != 0;
}

void secure_wipe(std::string& text) noexcept {
    text.resize(text.capacity());  // within capacity: no reallocation, no throw
    secure_wipe(std::as_writable_bytes(std::span<char>(text.data(), text.size())));
    text.clear();
}

}  // namespace vok::platform
