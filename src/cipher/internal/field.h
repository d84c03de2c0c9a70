#pragma once
// GF(2^8) with the reduction polynomial x^8+x^4+x^3+x^2+1 (0x11D) and generator 2: its log and
// exp tables, the 64 KiB product table and the few operations the polynomial stage needs.
//
// Log form: L(0) = 0 and L(2^k) = k + 1, so 0 always stands for the zero element.

#include "internal/cipher_only.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vok::cipher {

using ByteTable = std::array<std::uint8_t, 256>;
using MulTable = std::array<ByteTable, 256>;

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

static_assert(gf_exp[1] == 1 && gf_exp[2] == 2 && gf_exp[9] == 0x1D && gf_log[1] == 1);
static_assert(gf_mul_table[128][129] == 1);
static_assert(gf_mul_table[255][255] == gf_exp[254]);

}  // namespace vok::cipher
