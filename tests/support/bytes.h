#pragma once
// Text as the bytes the program's interfaces take.

#include <cstdint>
#include <span>
#include <string_view>

namespace vok::testing {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vok::testing
