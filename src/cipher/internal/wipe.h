#pragma once
// Zeroing copies of key material and keystream so that the compiler cannot drop the stores as
// dead (the cipher has no platform layer to call).

#include "internal/cipher_only.h"

#include <cstddef>
#include <span>

namespace vok::cipher::detail {

inline void wipe(std::span<std::byte> bytes) noexcept {
    volatile std::byte* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        p[i] = std::byte{0};
    }
}

}  // namespace vok::cipher::detail
