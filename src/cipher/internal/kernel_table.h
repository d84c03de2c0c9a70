#pragma once
// Every kernel's entry points, by KernelId.

#include "internal/cipher_only.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cipher/kernel_choice.h"
#include "internal/kernels.h"

namespace vok::cipher {

// Every kernel in one place, in the order of KernelId, from the slowest to the fastest of those
// that one machine can run (the x86 kernels, then the ARM64 one, which never meet): its name,
// whether this CPU runs it, its function (none for the reference, which runs transform_block
// itself) and its two stages where it has them.
struct KernelEntry {
    KernelId id;
    std::string_view name;
    bool (*supported)();
    kernels::Kernel run;
    void (*registers)(kernels::KernelState&, const kernels::KernelTables&, std::uint16_t*, std::size_t);
    void (*chain)(kernels::KernelState&, const kernels::KernelTables&, const std::uint16_t*, std::uint8_t*,
                  std::size_t);
    // Keystream stored rather than XORed onto data, and the XOR of keystream onto data, where the
    // kernel has its own.
    void (*make)(kernels::KernelState&, const kernels::KernelTables&, std::uint8_t*, std::size_t);
    void (*apply)(std::uint8_t*, const std::uint8_t*, std::size_t);
};

inline constexpr std::size_t kernel_count = 6;

[[nodiscard]] const KernelEntry& kernel_entry(KernelId id);

}  // namespace vok::cipher
