#pragma once
// The byte view of word arrays, the same on every machine.

#include "internal/cipher_only.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vok::cipher {

// Byte k is bits 8*(k mod 4).. of word k/4, least significant first,
// on every machine. Written out with shifts so no byte order of the host leaks in.
template <std::size_t N>
constexpr std::uint8_t word_byte(const std::array<std::uint32_t, N>& words, std::size_t k) {
    return static_cast<std::uint8_t>(words[k / 4] >> (8 * (k % 4)));
}

template <std::size_t N>
constexpr void xor_word_byte(std::array<std::uint32_t, N>& words, std::size_t k, std::uint8_t v) {
    words[k / 4] ^= std::uint32_t{v} << (8 * (k % 4));
}

template <std::size_t N>
constexpr std::array<std::uint8_t, 4 * N> store_le(const std::array<std::uint32_t, N>& words) {
    std::array<std::uint8_t, 4 * N> bytes{};
    for (std::size_t k = 0; k < 4 * N; ++k) {
        bytes[k] = word_byte(words, k);
    }
    return bytes;
}

template <std::size_t N>
constexpr std::array<std::uint32_t, N> load_le(std::span<const std::uint8_t, 4 * N> bytes) {
    std::array<std::uint32_t, N> words{};
    for (std::size_t k = 0; k < 4 * N; ++k) {
        words[k / 4] |= std::uint32_t{bytes[k]} << (8 * (k % 4));
    }
    return words;
}

template <std::size_t N>
constexpr std::array<std::uint32_t, N> load_le(const std::array<std::uint8_t, 4 * N>& bytes) {
    return load_le<N>(std::span<const std::uint8_t, 4 * N>(bytes));
}

}  // namespace vok::cipher
