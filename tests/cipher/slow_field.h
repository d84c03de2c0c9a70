#pragma once
// The field's product and power the slow way, for the cipher tests.

#include <cstdint>

namespace vok::test {

// Product in GF(2^8) mod 0x11D, bit by bit: the slow definition the tables are checked against.
constexpr std::uint8_t slow_mul(std::uint8_t a, std::uint8_t b) {
    unsigned x = a;
    unsigned result = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (((unsigned{b} >> bit) & 1U) != 0) {
            result ^= x;
        }
        x <<= 1;
        if ((x & 0x100U) != 0) {
            x ^= 0x11DU;
        }
    }
    return static_cast<std::uint8_t>(result);
}

constexpr std::uint8_t slow_pow(std::uint8_t v, unsigned n) {
    std::uint8_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r = slow_mul(r, v);
    }
    return r;
}

}  // namespace vok::test
