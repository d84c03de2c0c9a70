#pragma once
// Wiping secrets (the password, key state, buffers) so that the compiler cannot drop the
// stores as dead, and keeping them from swap and from core dumps.

#include <cstddef>
#include <span>
#include <string>
#include <type_traits>

namespace vok::platform {

void secure_wipe(std::span<std::byte> bytes) noexcept;

// Wipes the pages of `bytes` that are in memory: a page never written since it was mapped holds
// nothing, and zeroing it would only fault it in. For large buffers that a run may touch only in
// part (the keystream kept for a batch of small files). Pages that were written to swap are out
// of reach of any wipe; lock_in_memory keeps them from it. Where residency cannot be asked, the
// whole span is wiped.
void secure_wipe_resident(std::span<std::byte> bytes) noexcept;

// Keeps the process's memory out of core dumps and away from other processes of the same
// user: no core file, no attaching with a debugger (gcore), no reading through /proc/PID/mem.
// Call once, early in main.
void keep_secrets_private() noexcept;

// Locks the pages holding `bytes` in memory, so that they are never written to swap; false
// where the limit on locked memory (RLIMIT_MEMLOCK) refuses it. Pages not yet touched are locked
// as they are first touched, not faulted in now, where the kernel can do so. The pages stay
// locked for the life of the process: another secret may share them.
bool lock_in_memory(std::span<std::byte> bytes) noexcept;

// The whole string buffer, also the part past its current size; the string is then empty.
// Copies left by earlier reallocations cannot be reached: reserve before filling.
void secure_wipe(std::string& text) noexcept;

template <class T>
    requires std::is_trivially_copyable_v<T>
void secure_wipe_object(T& object) noexcept {
    secure_wipe(std::as_writable_bytes(std::span<T, 1>(&object, 1)));
}

// Wipes the bytes it watches when it goes out of scope, on every path out.
class WipeOnExit {
public:
    explicit WipeOnExit(std::span<std::byte> bytes) noexcept : bytes_(bytes) {}
    template <class T>
        requires std::is_trivially_copyable_v<T>
    explicit WipeOnExit(T& object) noexcept : bytes_(std::as_writable_bytes(std::span<T, 1>(&object, 1))) {}
    ~WipeOnExit() { secure_wipe(bytes_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::span<std::byte> bytes_;
};

}  // namespace vok::platform
