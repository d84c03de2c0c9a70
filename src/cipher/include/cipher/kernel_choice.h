#pragma once
// The keystream kernels by name, and the choice among them.

#include <optional>
#include <string>
#include <string_view>

#include "cipher/kernel_list.h"  // IWYU pragma: export

namespace vok::cipher {

[[nodiscard]] std::string_view kernel_name(KernelId id);
[[nodiscard]] std::optional<KernelId> kernel_from_name(std::string_view name);
// Built into this program and runnable on this CPU.
[[nodiscard]] bool kernel_supported(KernelId id);
// Chosen once per process: the kernel VOK_KERNEL names when it is supported, else the fastest
// supported one.
[[nodiscard]] KernelId active_kernel();
// The value of VOK_KERNEL when it is set but names no kernel that runs here, so that the choice
// above passed it over; nullopt when it is unset or honoured.
[[nodiscard]] std::optional<std::string> passed_over_kernel_request();

}  // namespace vok::cipher
