#pragma once
// Bytes for tests: text as the bytes the program's interfaces take, hex both ways, and sample
// bytes from a seed.

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vok::test {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Two hex digits a byte (either case); an odd last digit is ignored.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    const auto nibble = [](char c) {
        if (c <= '9') return static_cast<std::uint8_t>(c - '0');
        return static_cast<std::uint8_t>((c | 0x20) - 'a' + 10);
    };
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
    }
    return out;
}

// Lower-case hex, two digits a byte.
inline std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Bytes that differ from position to position and from seed to seed, the same on every run and
// every machine (the standard fixes mt19937_64's sequence), so that a failure can be replayed.
inline void fill_sample(std::span<std::uint8_t> bytes, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(rng());
    }
}

inline std::vector<std::uint8_t> sample_bytes(std::size_t size, std::uint64_t seed = 1) {
    std::vector<std::uint8_t> bytes(size);
    fill_sample(bytes, seed);
    return bytes;
}

}  // namespace vok::test
