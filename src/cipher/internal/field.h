#pragma once
// GF(2^8) with the reduction polynomial x^8+x^4+x^3+x^2+1 (0x11D) and generator 2, the 64 KiB
// product table, the two wide tables of the key schedule, and the byte view of word arrays.
//
// Log form: L(0) = 0 and L(2^k) = k + 1, so 0 always stands for the zero element.

#include "internal/cipher_only.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/cipher_state.h"
#include "internal/fixed_data.h"

namespace vok::cipher {

using ByteTable = std::array<std::uint8_t, 256>;
using MulTable = std::array<ByteTable, 256>;
using WideTable = std::array<Word4, 256>;  // entry j as its words W0..W3

struct ExpLog {
    ByteTable exp{};
    ByteTable log{};
};

constexpr ExpLog build_exp_log() {
    ExpLog t;
    unsigned v = 1;
    for (unsigned n = 1; n <= 255; ++n) {
        t.exp[n] = static_cast<std::uint8_t>(v);
        t.log[v] = static_cast<std::uint8_t>(n);
        v <<= 1;
        if ((v & 0x100U) != 0) {
            v ^= 0x11DU;
        }
    }
    return t;  // exp[0] = log[0] = 0 from the value initialisation
}

inline constexpr ExpLog exp_log = build_exp_log();
inline constexpr const ByteTable& gf_exp = exp_log.exp;  // log form -> element
inline constexpr const ByteTable& gf_log = exp_log.log;  // element -> log form

// Entry [x][y], for log forms x and y, is the plain element of their product: 0 in row and
// column 0, otherwise gf_exp[((x + y - 2) mod 255) + 1]; the index walks along the row, wrapping
// from 255 to 1, instead of being reduced for every entry.
constexpr MulTable build_mul_table() {
    MulTable t{};
    for (std::size_t x = 1; x < 256; ++x) {
        std::size_t n = x;  // the index for y = 1
        for (std::size_t y = 1; y < 256; ++y) {
            t[x][y] = gf_exp[n];
            n = n == 255 ? 1 : n + 1;
        }
    }
    return t;
}

// Every field product on the data path is one lookup here, with no branch for zero.
alignas(64) inline constexpr MulTable gf_mul_table = build_mul_table();

// Product of two plain elements (polynomial stage and tests; not on the data path).
constexpr std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) { return gf_mul_table[gf_log[a]][gf_log[b]]; }

// alpha^k for any k >= 0.
constexpr std::uint8_t gf_alpha_pow(std::uint64_t k) { return gf_exp[(k % 255) + 1]; }

// v^n for a plain element v, with v^0 = 1 also for v = 0.
constexpr std::uint8_t gf_pow(std::uint8_t v, unsigned n) {
    if (n == 0) {
        return 1;
    }
    if (v == 0) {
        return 0;
    }
    return gf_alpha_pow(std::uint64_t{gf_log[v] - 1U} * n);
}

constexpr std::uint8_t gf_inverse(std::uint8_t v) {  // v must not be 0
    return gf_exp[((256U - gf_log[v]) % 255U) + 1U];
}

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

// Byte view of word arrays: byte k is bits 8*(k mod 4).. of word k/4, least significant first,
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

static_assert(gf_exp[1] == 1 && gf_exp[2] == 2 && gf_exp[9] == 0x1D && gf_log[1] == 1);
static_assert(gf_mul_table[128][129] == 1);
static_assert(gf_mul_table[255][255] == gf_exp[254]);

}  // namespace vok::cipher
