#include "internal/mixer.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "internal/byte_view.h"
#include "internal/fixed_data.h"

namespace vok::cipher {

Word4 mix_block(const Word4& x) {
    const std::array<std::uint8_t, 16> b = store_le(x);
    std::array<std::uint8_t, 16> s{};
    for (std::size_t i = 0; i < 16; ++i) {
        s[mix_permutation[i]] = b[i];
    }

    // Only the bytes the spread placed at 0..3 are rotated, not the input word X0.
    std::uint32_t r = std::uint32_t{s[0]} | (std::uint32_t{s[1]} << 8) | (std::uint32_t{s[2]} << 16) |
                      (std::uint32_t{s[3]} << 24);
    r = (r >> 5) | (r << 27);
    for (std::size_t k = 0; k < 4; ++k) {
        s[k] = static_cast<std::uint8_t>(r >> (8 * k));
    }

    // In place on purpose: a byte changed early in the pass passes its new value on.
    for (std::size_t i = 0; i < 16; ++i) {
        s[mix_permutation[i]] ^= s[i];
    }
    return load_le<4>(s);
}

}  // namespace vok::cipher
