#pragma once
// The fixed data the cipher is defined with. Changing any value here changes the keystream of
// every password: files written under one set of values decrypt only under the same values.
//
// How the values are made (kept for good):
//   SplitMix64 with the 64-bit initial state 0x766F6B20302E3032. One draw, all modulo 2^64:
//     state += 0x9E3779B97F4A7C15; z = state;
//     z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9; z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
//     result = z ^ (z >> 31).
//   Draws are taken in this order:
//   1. wide_columns: for table N = 0..31, for j = 0, 8, ..., 248: one draw; entries j..j+7 of
//      table N are its bytes 0..7, least significant byte first (1024 draws).
//   2. seed_c: one draw gives word 0 (low 32 bits) and word 1 (high 32 bits); the next words 2, 3.
//   3. seed_d: the next two draws, the same way.
//   4. lane_masks: the next two draws, the same way (M0, M1, then M2, M3).
//   mix_permutation is P(i) = (5i + 7) mod 16, which moves every position.

#include "internal/cipher_only.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "cipher/cipher_state.h"

namespace vok::cipher {

using WideColumns = std::array<std::array<std::uint8_t, 256>, 32>;

struct FixedData {
    WideColumns wide_columns{};
    Word4 seed_c{};
    Word4 seed_d{};
    Word4 lane_masks{};
};

class SplitMix64 {
public:
    constexpr explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    constexpr std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

inline constexpr std::uint64_t fixed_data_seed = 0x766F6B20302E3032ULL;

constexpr FixedData generate_fixed_data() {
    FixedData data;
    SplitMix64 rng(fixed_data_seed);
    for (auto& table : data.wide_columns) {
        for (std::size_t j = 0; j < 256; j += 8) {
            const std::uint64_t w = rng.next();
            for (std::size_t b = 0; b < 8; ++b) {
                table[j + b] = static_cast<std::uint8_t>(w >> (8 * b));
            }
        }
    }
    const auto four_words = [&rng](Word4& out) {
        for (std::size_t i = 0; i < 4; i += 2) {
            const std::uint64_t w = rng.next();
            out[i] = static_cast<std::uint32_t>(w);
            out[i + 1] = static_cast<std::uint32_t>(w >> 32);
        }
    };
    four_words(data.seed_c);
    four_words(data.seed_d);
    four_words(data.lane_masks);
    return data;
}

inline constexpr FixedData fixed_data = generate_fixed_data();
inline constexpr const WideColumns& wide_columns = fixed_data.wide_columns;
inline constexpr const Word4& seed_c = fixed_data.seed_c;
inline constexpr const Word4& seed_d = fixed_data.seed_d;
inline constexpr const Word4& fixed_lane_masks = fixed_data.lane_masks;

constexpr std::array<std::uint8_t, 16> make_mix_permutation() {
    std::array<std::uint8_t, 16> p{};
    for (std::size_t i = 0; i < 16; ++i) {
        p[i] = static_cast<std::uint8_t>((5 * i + 7) % 16);
    }
    return p;
}

inline constexpr std::array<std::uint8_t, 16> mix_permutation = make_mix_permutation();

// Spot checks: the permutation as listed, the generator against the published first output for
// seed 0, and a few of our values as computed separately from the rule above.
static_assert(mix_permutation ==
              std::array<std::uint8_t, 16>{7, 12, 1, 6, 11, 0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2});
static_assert(SplitMix64(0).next() == 0xE220A8397B1DCDAFULL);
static_assert(wide_columns[0][0] == 0x43 && wide_columns[0][1] == 0x92 && wide_columns[0][2] == 0xB3);
static_assert(seed_c == Word4{0x2AC7782A, 0x976D14A3, 0x501F2F4E, 0x0275CCCE});
static_assert(seed_d == Word4{0x5DFBB72D, 0xA0CC0A5C, 0xB106F029, 0x5A2D1343});
static_assert(fixed_lane_masks == Word4{0x3A4D56B3, 0x84633D52, 0xE57408BB, 0x449E633B});

}  // namespace vok::cipher
