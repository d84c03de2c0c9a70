#pragma once
// Small helpers shared by the cipher tests.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../support/bytes.h"
#include "cipher/cipher_state.h"
#include "cipher/trace.h"

namespace vok::cipher::testing {

class RecordingSink final : public TraceSink {
public:
    void trace(std::string_view text) override { text_.append(text); }
    [[nodiscard]] const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

using vok::testing::as_bytes;

// Lower-case hex, two digits a byte, both ways.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    const auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
    }
    return out;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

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

}  // namespace vok::cipher::testing
