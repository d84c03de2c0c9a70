// Every kernel's entry, in the order of the kernel list.
#include "internal/kernel_table.h"

#include <array>
#include <cstddef>

namespace vok::cipher {
namespace kernels {

bool never() { return false; }
bool always() { return true; }

// The reference has no function of its own: the keyed kernel runs transform_block for it.
const KernelEntry reference_kernel{.supported = always};

}  // namespace kernels
namespace {

constexpr std::array<const kernels::KernelEntry*, kernel_count> kernel_table{
#define VOK_KERNEL_ENTRY(name) &kernels::name##_kernel,
    VOK_CIPHER_KERNELS(VOK_KERNEL_ENTRY)
#undef VOK_KERNEL_ENTRY
};

}  // namespace

const kernels::KernelEntry& kernel_entry(KernelId id) { return *kernel_table[static_cast<std::size_t>(id)]; }

}  // namespace vok::cipher
