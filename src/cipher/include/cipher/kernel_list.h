#pragma once
// Every keystream kernel, once. The kernel ids and names, the order the choice prefers them in,
// the kernel table, the tests, the benchmarks and the build's forced runs all read this list;
// each kernel's file defines its entry (internal/kernel_table.h). From the slowest to the
// fastest of those that one machine can run (the x86 kernels, then the ARM64 one, which never
// meet), the reference first: it is the definition the others are checked against.

#include <cstddef>

// X(name) for each kernel, in that order.
#define VOK_CIPHER_KERNELS(X) \
    X(reference)              \
    X(portable)               \
    X(ssse3)                  \
    X(avx2)                   \
    X(gfni)                   \
    X(neon)

namespace vok::cipher {

// Every one gives the bytes and the final state of the reference.
enum class KernelId {
#define VOK_KERNEL_ID(name) name,
    VOK_CIPHER_KERNELS(VOK_KERNEL_ID)
#undef VOK_KERNEL_ID
};

// A plain array: the kernels' own files, built with ISA flags, read this header through theirs,
// and instantiate no library code that could be shared with the rest of the program.
inline constexpr KernelId all_kernels[] = {
#define VOK_KERNEL_ID(name) KernelId::name,
    VOK_CIPHER_KERNELS(VOK_KERNEL_ID)
#undef VOK_KERNEL_ID
};
inline constexpr std::size_t kernel_count = sizeof all_kernels / sizeof all_kernels[0];

}  // namespace vok::cipher
