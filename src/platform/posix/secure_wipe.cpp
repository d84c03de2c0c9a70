#include "platform/secure_wipe.h"

#include <string.h>  // explicit_bzero
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace vok::platform {

void secure_wipe(std::span<std::byte> bytes) noexcept {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

void keep_secrets_private() noexcept {
    // Not dumpable: the kernel writes no core file and refuses ptrace and /proc/PID/mem to
    // anyone without CAP_SYS_PTRACE. The core limit covers a kernel set to dump even such
    // processes (suid_dumpable).
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const struct rlimit no_core { 0, 0 };
    (void)setrlimit(RLIMIT_CORE, &no_core);
}

void secure_wipe_resident(std::span<std::byte> bytes) noexcept {
    if (bytes.empty()) return;
    const long page_size = sysconf(_SC_PAGESIZE);
    const auto page = static_cast<std::uintptr_t>(page_size > 0 ? page_size : 0);
    if (page == 0 || (page & (page - 1)) != 0) {
        secure_wipe(bytes);
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t end = start + bytes.size();
    const std::uintptr_t first_page = start & ~(page - 1);
    const std::size_t pages = (end - first_page + page - 1) / page;
    std::vector<unsigned char> resident;
    try {
        resident.resize(pages);
    } catch (...) {
        secure_wipe(bytes);
        return;
    }
    if (mincore(reinterpret_cast<void*>(first_page), pages * page, resident.data()) != 0) {
        secure_wipe(bytes);
        return;
    }
    for (std::size_t i = 0; i < pages; ++i) {
        if ((resident[i] & 1U) == 0) continue;
        const std::uintptr_t from = std::max(start, first_page + i * page);
        const std::uintptr_t to = std::min(end, first_page + (i + 1) * page);
        explicit_bzero(reinterpret_cast<void*>(from), to - from);
    }
}

bool lock_in_memory(std::span<std::byte> bytes) noexcept {
    if (bytes.empty()) return true;
#if defined(SYS_mlock2) && defined(MLOCK_ONFAULT)
    // Locked as touched: a large buffer of which a run uses a little costs only that little.
    if (syscall(SYS_mlock2, bytes.data(), bytes.size(), MLOCK_ONFAULT) == 0) return true;
    if (errno != ENOSYS && errno != EINVAL) return false;
#endif
    return mlock(bytes.data(), bytes.size()) == 0;
}

void secure_wipe(std::string& text) noexcept {
    text.resize(text.capacity());  // within capacity: no reallocation, no throw
    secure_wipe(std::as_writable_bytes(std::span<char>(text.data(), text.size())));
    text.clear();
}

}  // namespace vok::platform
