// The portable kernel, in plain C++: the definition of fast on any machine, and the builder of
// the tables that every kernel shares.
#include <array>
#include <bit>
#include <cstring>

#include "cipher/cipher_state.h"
#include "internal/field.h"
#include "internal/fixed_data.h"
#include "internal/kernel_table.h"
#include "internal/kernels.h"

namespace vok::cipher::kernels {
namespace {

constexpr std::uint8_t none = 0x80;  // a shuffle index that yields zero

// The fold s[P(i)] ^= s[i], i = 0..15 in order, is linear over the bytes: follow which bytes of
// the rotated block each position holds the XOR of, then list them by layer.
constexpr MixShuffles make_mix_shuffles() {
    MixShuffles m{};
    for (std::size_t i = 0; i < 16; ++i) {
        m.spread[mix_permutation[i]] = static_cast<std::uint8_t>(i);
    }
    std::array<unsigned, 16> sources{};
    for (std::size_t j = 0; j < 16; ++j) {
        sources[j] = 1U << j;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        sources[mix_permutation[i]] ^= sources[i];
    }
    for (std::size_t j = 0; j < 16; ++j) {
        std::size_t layer = 0;
        for (std::size_t p = 0; p < 16; ++p) {
            if ((sources[j] >> p & 1U) != 0) {
                m.fold_layers[layer++][j] = static_cast<std::uint8_t>(p);
            }
        }
        for (; layer < 4; ++layer) {
            m.fold_layers[layer][j] = none;
        }
    }
    return m;
}

constexpr MixShuffles mix_shuffles = make_mix_shuffles();

// No position of the fold gathers more than four bytes: four shuffle layers are enough.
constexpr bool fits_four_layers() {
    std::array<unsigned, 16> sources{};
    for (std::size_t j = 0; j < 16; ++j) {
        sources[j] = 1U << j;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        sources[mix_permutation[i]] ^= sources[i];
    }
    for (unsigned s : sources) {
        if (std::popcount(s) > 4) {
            return false;
        }
    }
    return true;
}
static_assert(fits_four_layers());

// mix_block on four words, written out so the compiler keeps the 16 bytes in registers.
inline void mix_words(std::uint32_t (&w)[4]) {
    std::uint8_t s[16];
    for (std::size_t j = 0; j < 16; ++j) {
        const std::size_t from = mix_shuffles.spread[j];
        s[j] = static_cast<std::uint8_t>(w[from / 4] >> (8 * (from % 4)));
    }
    std::uint32_t r = std::uint32_t{s[0]} | std::uint32_t{s[1]} << 8 | std::uint32_t{s[2]} << 16 |
                      std::uint32_t{s[3]} << 24;
    r = (r >> 5) | (r << 27);
    for (std::size_t k = 0; k < 4; ++k) {
        s[k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    for (std::size_t i = 0; i < 16; ++i) {
        s[mix_permutation[i]] ^= s[i];
    }
    for (std::size_t k = 0; k < 4; ++k) {
        w[k] = std::uint32_t{s[4 * k]} | std::uint32_t{s[4 * k + 1]} << 8 |
               std::uint32_t{s[4 * k + 2]} << 16 | std::uint32_t{s[4 * k + 3]} << 24;
    }
}

inline std::uint64_t load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

inline std::uint8_t byte_of(const std::uint32_t (&w)[4], std::size_t k) {
    return static_cast<std::uint8_t>(w[k / 4] >> (8 * (k % 4)));
}

}  // namespace

void build_kernel_tables(KernelTables& tables, const CipherState& state) {
    for (std::size_t v = 0; v < 256; ++v) {
        for (std::size_t i = 0; i < 32; ++i) {
            tables.tap_rows[v][i] = gf_exp[state.tap_tables[i][v]];
        }
    }
    for (std::size_t v = 0; v < 256; ++v) {
        for (std::size_t half = 0; half < 2; ++half) {
            for (std::size_t i = 0; i < 16; ++i) {
                const std::uint8_t r = tables.tap_rows[v][16 * half + i];
                tables.row_nibbles[v][32 * half + i] = r & 0x0F;
                tables.row_nibbles[v][32 * half + 16 + i] = static_cast<std::uint8_t>(r >> 4);
            }
        }
    }
    for (std::size_t h = 0; h < 256; ++h) {
        const std::uint8_t c = gf_exp[h];
        for (std::size_t n = 0; n < 16; ++n) {
            tables.nibble_products[h][n] = gf_mul(c, static_cast<std::uint8_t>(n));
            tables.nibble_products[h][16 + n] = gf_mul(c, static_cast<std::uint8_t>(n << 4));
        }
    }
    for (std::size_t v = 0; v < 256; ++v) {
        tables.exp[v] = gf_exp[v];
        tables.log[v] = gf_log[v];
        tables.exp_at_row_nibbles[v] = std::uint32_t{gf_exp[v]} * sizeof tables.row_nibbles[0];
        tables.log_at_row_nibbles[v] = std::uint32_t{gf_log[v]} * sizeof tables.row_nibbles[0];
        tables.exp_at_products[v] = std::uint32_t{gf_exp[v]} * sizeof tables.nibble_products[0];
        tables.log_at_products[v] = std::uint32_t{gf_log[v]} * sizeof tables.nibble_products[0];
    }
    for (std::size_t row = 0; row < 16; ++row) {
        const bool last_of_half = row % 8 == 7;
        for (std::size_t j = 0; j < 32; ++j) {
            const std::size_t v = 16 * row + j % 16;
            tables.exp_row_steps[row][j] =
                last_of_half ? gf_exp[v] : static_cast<std::uint8_t>(gf_exp[v] ^ gf_exp[v + 16]);
        }
    }
    tables.mix = mix_shuffles;
    const auto phi = [](std::uint8_t v) {
        std::uint8_t image = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (((static_cast<unsigned>(v) >> j) & 1U) != 0) image ^= phi_of_bit[j];
        }
        return image;
    };
    for (std::size_t v = 0; v < 256; ++v) {
        for (std::size_t i = 0; i < 32; ++i) {
            tables.phi_rows_swapped[v][i ^ 16] = phi(tables.tap_rows[v][i]);
        }
        tables.phi_of_exp_words[v] = std::uint32_t{phi(gf_exp[v])} * 0x01010101U;
        tables.log_of_phi[v] = gf_log[phi(static_cast<std::uint8_t>(v))];
    }
}

void build_product_rows(ProductRows& rows, const KernelTables& tables) {
    for (std::size_t h = 0; h < 256; ++h) {
        rows.low_at[h] = static_cast<std::uint32_t>((gf_exp[h] & 15U) * sizeof(TapRows));
        rows.high_at[h] = static_cast<std::uint32_t>((gf_exp[h] >> 4U) * sizeof(TapRows));
    }
    for (std::size_t n = 0; n < 16; ++n) {
        const auto lo = static_cast<std::uint8_t>(n);
        const auto hi = static_cast<std::uint8_t>(n << 4);
        for (std::size_t v = 0; v < 256; ++v) {
            for (std::size_t i = 0; i < 32; ++i) {
                rows.low[n][v][i] = gf_mul(lo, tables.tap_rows[v][i]);
                rows.high[n][v][i] = gf_mul(hi, tables.tap_rows[v][i]);
            }
        }
    }
}

void transform_portable(KernelState& regs, const KernelTables& tables, const ProductRows* rows,
                        std::uint8_t* blocks, std::size_t count) {
    const ProductRows& pr = *rows;
    std::uint32_t k[8];
    std::uint32_t a[4];
    std::uint32_t b[4];
    std::uint32_t m[4];
    std::memcpy(k, regs.key_words, sizeof k);
    std::memcpy(a, regs.reg_a, sizeof a);
    std::memcpy(b, regs.reg_b, sizeof b);
    std::memcpy(m, regs.lane_masks, sizeof m);
    std::uint32_t t = regs.block_counter;
    std::uint8_t s[32];
    std::memcpy(s, regs.out_state, sizeof s);
    std::uint64_t ks[4] = {};
    const std::uint8_t* const low_base = &pr.low[0][0][0];
    const std::uint8_t* const high_base = &pr.high[0][0][0];

    for (std::size_t n = 0; n < count; ++n) {
        for (std::size_t w = 0; w < 4; ++w) {
            k[w] = (k[w] ^ a[w]) & m[(w + 2) % 4];
            k[w + 4] = (k[w + 4] ^ b[w]) & m[(w + 2) % 4];
        }
        const std::size_t p = t % 4;
        const std::size_t q = (t + 1) % 4;
        const std::size_t r = (t + 2) % 4;
        const std::size_t u = (t + 3) % 4;
        a[0] ^= k[2 * q];
        a[1] ^= k[2 * q + 1];
        a[2] ^= k[2 * p];
        a[3] ^= k[2 * p + 1];
        b[0] ^= k[2 * u];
        b[1] ^= k[2 * u + 1];
        b[2] ^= k[2 * r];
        b[3] ^= k[2 * r + 1];
        ++t;
        mix_words(a);
        mix_words(b);

        std::uint8_t ab[32];
        for (std::size_t j = 0; j < 16; ++j) {
            ab[j] = byte_of(a, j);
            ab[16 + j] = byte_of(b, j);
        }
        ks[0] = ks[1] = ks[2] = ks[3] = 0;
        for (std::size_t j = 0; j < 16; ++j) {
            // x comes as the offset of its row; h picks the two product tables of gf_exp[h].
            const std::uint32_t x = tables.exp_at_products[ab[j]] ^ tables.log_at_products[s[j]];
            const std::uint8_t h = tables.exp[ab[16 + j]] ^ tables.log[s[16 + j]];
            const std::uint8_t* lo = low_base + pr.low_at[h] + x;
            const std::uint8_t* hi = high_base + pr.high_at[h] + x;
            for (std::size_t w = 0; w < 4; ++w) {
                ks[w] ^= load64(lo + 8 * w) ^ load64(hi + 8 * w);
            }
        }
        // The halves cross into out_state: ks_x to bytes 16..31, ks_y to bytes 0..15.
        store64(s + 16, load64(s + 16) ^ ks[0]);
        store64(s + 24, load64(s + 24) ^ ks[1]);
        store64(s + 0, load64(s + 0) ^ ks[2]);
        store64(s + 8, load64(s + 8) ^ ks[3]);
        std::uint8_t* block = blocks + 32 * n;
        for (std::size_t w = 0; w < 4; ++w) {
            store64(block + 8 * w, load64(block + 8 * w) ^ ks[w]);
        }
    }

    std::memcpy(regs.key_words, k, sizeof k);
    std::memcpy(regs.reg_a, a, sizeof a);
    std::memcpy(regs.reg_b, b, sizeof b);
    std::memcpy(regs.out_state, s, sizeof s);
    regs.block_counter = t;
    if (count != 0) {
        for (std::size_t w = 0; w < 4; ++w) {
            store64(regs.keystream + 8 * w, ks[w]);
        }
    }
}

// The only kernel that reads the product rows.
const KernelEntry portable_kernel{.supported = always, .run = transform_portable, .product_rows = true};

}  // namespace vok::cipher::kernels
