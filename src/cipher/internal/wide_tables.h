#pragma once
// The two wide tables of the key schedule, made at compile time from the fixed columns.

#include "internal/cipher_only.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "cipher/cipher_state.h"
#include "internal/fixed_data.h"

namespace vok::cipher {

using WideTable = std::array<Word4, 256>;  // entry j as its words W0..W3

struct WideTables {
    WideTable w1{};  // from columns 0..15
    WideTable w2{};  // from columns 16..31
};

// Each 64-bit half of an entry is the big-endian concatenation of entry j of eight columns, the
// lowest-numbered column in the most significant byte; W0 = low word of H0, W1 = high word of H0,
// W2 = low word of H1, W3 = high word of H1. Every entry is overwritten, whatever it held.
constexpr WideTables build_wide_tables(const WideColumns& columns) {
    WideTables out;
    const auto half = [&columns](std::size_t first, std::size_t j) {
        std::uint64_t acc = 0;
        for (std::size_t n = first; n < first + 8; ++n) {
            acc = (acc << 8) ^ columns[n][j];
        }
        return acc;
    };
    const auto entry = [&half](std::size_t first, std::size_t j) {
        const std::uint64_t h0 = half(first, j);
        const std::uint64_t h1 = half(first + 8, j);
        return Word4{static_cast<std::uint32_t>(h0), static_cast<std::uint32_t>(h0 >> 32),
                     static_cast<std::uint32_t>(h1), static_cast<std::uint32_t>(h1 >> 32)};
    };
    for (std::size_t j = 0; j < 256; ++j) {
        out.w1[j] = entry(0, j);
        out.w2[j] = entry(16, j);
    }
    return out;
}

inline constexpr WideTables wide_tables = build_wide_tables(wide_columns);
inline constexpr const WideTable& wide_w1 = wide_tables.w1;
inline constexpr const WideTable& wide_w2 = wide_tables.w2;  // only entries 0..63 are read

}  // namespace vok::cipher
