// Which keystream kernel runs: chosen once per process from what the CPU offers, or forced
// through VOK_KERNEL for tests and measurements.
#include "cipher/kernel_choice.h"

#include <array>
#include <cstddef>
#include <cstdlib>

#include "internal/kernel_table.h"

namespace vok::cipher {
namespace {

constexpr std::array<std::string_view, kernel_count> kernel_names{
#define VOK_KERNEL_NAME(name) #name,
    VOK_CIPHER_KERNELS(VOK_KERNEL_NAME)
#undef VOK_KERNEL_NAME
};

KernelId choose_kernel() {
    if (const char* forced = std::getenv("VOK_KERNEL"); forced != nullptr) {
        if (const std::optional<KernelId> id = kernel_from_name(forced); id && kernel_supported(*id)) {
            return *id;
        }
    }
    // The fastest the CPU runs; the reference only when asked for.
    for (std::size_t i = kernel_count; i-- > 1;) {
        if (kernel_supported(all_kernels[i])) {
            return all_kernels[i];
        }
    }
    return KernelId::portable;
}

}  // namespace

std::string_view kernel_name(KernelId id) { return kernel_names[static_cast<std::size_t>(id)]; }

std::optional<KernelId> kernel_from_name(std::string_view name) {
    for (const KernelId id : all_kernels) {
        if (kernel_name(id) == name) {
            return id;
        }
    }
    return std::nullopt;
}

bool kernel_supported(KernelId id) { return kernel_entry(id).supported(); }

std::optional<std::string> passed_over_kernel_request() {
    const char* forced = std::getenv("VOK_KERNEL");
    if (forced == nullptr) {
        return std::nullopt;
    }
    if (const std::optional<KernelId> id = kernel_from_name(forced); id && kernel_supported(*id)) {
        return std::nullopt;
    }
    return std::string(forced);
}

KernelId active_kernel() {
    static const KernelId chosen = choose_kernel();
    return chosen;
}

}  // namespace vok::cipher
