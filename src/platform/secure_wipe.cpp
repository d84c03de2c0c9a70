#include "platform/secure_wipe.h"

#include <string.h>  // explicit_bzero
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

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

bool lock_in_memory(std::span<std::byte> bytes) noexcept {
    return bytes.empty() || mlock(bytes.data(), bytes.size()) == 0;
}

void secure_wipe(std::string& text) noexcept {
    text.resize(text.capacity());  // within capacity: no reallocation, no throw
    secure_wipe(std::as_writable_bytes(std::span<char>(text.data(), text.size())));
    text.clear();
}

}  // namespace vok::platform
