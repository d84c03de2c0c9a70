#pragma once
// Every kernel's entry points, by KernelId: each kernel's file defines its entry, the kernel
// table (kernel_table.cpp) lists them in the order of kernel_list.h.

#include "internal/cipher_only.h"

#include <cstddef>
#include <cstdint>

#include "cipher/kernel_list.h"
#include "internal/kernels.h"

namespace vok::cipher::kernels {

// Whether this CPU runs the kernel, its function (none for the reference, which runs
// transform_block itself), whether it reads the portable kernel's ProductRows, its two stages
// where it has them, its own keystream stored rather than XORed onto data, and its own XOR of
// keystream onto data.
struct KernelEntry {
    bool (*supported)() = nullptr;
    Kernel run = nullptr;
    bool product_rows = false;
    void (*registers)(KernelState&, const KernelTables&, std::uint16_t*, std::size_t) = nullptr;
    void (*chain)(KernelState&, const KernelTables&, const std::uint16_t*, std::uint8_t*,
                  std::size_t) = nullptr;
    void (*make)(KernelState&, const KernelTables&, std::uint8_t*, std::size_t) = nullptr;
    void (*apply)(std::uint8_t*, const std::uint8_t*, std::size_t) = nullptr;
};

// Defined in kernel_table.cpp, never inline here: the files built with ISA flags include this
// header, and an inline copy of theirs could stand in for the rest of the program's.
bool never();
bool always();

// The entry of a kernel that this build leaves out (another processor, or no SIMD): never runs.
inline constexpr KernelEntry absent_kernel{.supported = never};

// <name>_kernel, defined in the kernel's own file.
#define VOK_KERNEL_ENTRY(name) extern const KernelEntry name##_kernel;
VOK_CIPHER_KERNELS(VOK_KERNEL_ENTRY)
#undef VOK_KERNEL_ENTRY

}  // namespace vok::cipher::kernels

namespace vok::cipher {

[[nodiscard]] const kernels::KernelEntry& kernel_entry(KernelId id);

}  // namespace vok::cipher
