#pragma once
// The fast block-transform kernels and the tables they share.
// Every kernel gives exactly the bytes and the final state that transform_block gives when it
// runs once per block. This header uses plain arrays only, so that the files built with ISA
// flags instantiate no inline library code that could be shared with the rest of the program.
//
// The keystream of one block, rewritten: gf_mul_table[h][t] is gf_exp[h] * gf_exp[t], so with
// tap_rows[v][i] = gf_exp[tap_tables[i][v]] the 32 keystream bytes are the XOR over k of
// gf_exp[h[k]] * tap_rows[x[k]] -- sixteen products of a field element with a 32-byte row.

#include "internal/cipher_only.h"

#include <cstddef>
#include <cstdint>

namespace vok::cipher {
struct CipherState;
}

namespace vok::cipher::kernels {

// The changing state a kernel reads and writes, in the byte view where the cipher works on bytes.
struct KernelState {
    std::uint32_t key_words[8];
    std::uint32_t reg_a[4];
    std::uint32_t reg_b[4];
    std::uint8_t out_state[32];  // bytes 0..31 of S0..S7
    std::uint32_t block_counter;
    std::uint8_t keystream[32];   // ks_x then ks_y of the last block; untouched for zero blocks
    std::uint32_t lane_masks[4];  // read only
};

// CipherState and the kernels' view of it, both ways.
void load_kernel_state(const CipherState& state, KernelState& regs);
void store_kernel_state(const KernelState& regs, CipherState& state);

// The mixer as shuffles: spread by mix_permutation, rotate bytes 0..3 right by 5, then output
// byte j is the XOR of the bytes of the rotated block named in fold_layers[0..3][j] (0x80: none).
struct MixShuffles {
    std::uint8_t spread[16];
    std::uint8_t fold_layers[4][16];
};

// The rows of one accepted polynomial, 32 bytes each.
using TapRows = std::uint8_t[256][32];

// Built once per key, after the polynomial is accepted.
struct KernelTables {
    alignas(64) TapRows tap_rows;  // tap_rows[v][i] = gf_exp[tap_tables[i][v]]
    // Split-nibble products for the shuffle kernels: row h holds gf_exp[h] * n (bytes 0..15)
    // and gf_exp[h] * 16n (bytes 16..31) for n = 0..15. Row 0 is zero, as gf_mul_table's is.
    alignas(64) std::uint8_t nibble_products[256][32];
    // The nibbles of each row, ready as shuffle indices: the low nibbles of row bytes 0..15, their
    // high nibbles, then the same for bytes 16..31.
    alignas(64) std::uint8_t row_nibbles[256][64];
    alignas(64) std::uint8_t exp[256];
    alignas(64) std::uint8_t log[256];
    // gf_exp by shuffles, for 32 bytes at once: the bytes of each half of the table (below 128,
    // from 128 on) are looked up in its eight rows of 16, row i of a half holding gf_exp of row
    // i XOR gf_exp of row i + 1 (the last row alone), so that summing the rows from a byte's own
    // row to the half's end leaves its row alone. Each row twice, for both lanes.
    alignas(64) std::uint8_t exp_row_steps[16][32];
    // gf_exp and gf_log pre-scaled to byte offsets of a row: an XOR of two of them is the offset
    // of row (exp ^ log), with no widening or shifting on the way.
    alignas(64) std::uint32_t exp_at_row_nibbles[256];  // gf_exp[v] * 64
    alignas(64) std::uint32_t log_at_row_nibbles[256];
    alignas(64) std::uint32_t exp_at_products[256];  // gf_exp[v] * 32
    alignas(64) std::uint32_t log_at_products[256];
    MixShuffles mix;
    // For the GFNI kernel, which multiplies with the instruction set's own field (polynomial
    // 0x11B) through the isomorphism phi (x -> 3, its own inverse): the rows as phi of tap_rows
    // with their halves swapped (the sums then fold into out_state with no lane crossing),
    // phi(gf_exp[h]) four times over for a multiplier in log form h (a broadcast is then one
    // load), and gf_log of the element phi(y), so that out_state can stay in phi's image from
    // block to block.
    alignas(64) TapRows phi_rows_swapped;
    alignas(64) std::uint32_t phi_of_exp_words[256];
    alignas(64) std::uint8_t log_of_phi[256];
};

// phi(2^j) for j = 0..7: phi is linear, an element maps to the XOR of these for its bits.
inline constexpr std::uint8_t phi_of_bit[8] = {0x01, 0x03, 0x05, 0x0F, 0x11, 0x33, 0x55, 0xFF};
// The same map as the 8x8 bit matrix of GF2P8AFFINEQB: byte 7 - i is row i of phi.
inline constexpr std::uint64_t phi_matrix = 0xFFAACC88F0A0C080U;

// For the portable kernel only: products of every row with the low and the high nibble of a
// multiplier, so a 32-byte product is two row loads: c * r = low[c & 15][r] ^ high[c >> 4][r].
struct ProductRows {
    alignas(64) TapRows low[16];
    alignas(64) TapRows high[16];
    // For a multiplier in log form h: the byte offsets of low[gf_exp[h] & 15] and high[gf_exp[h] >> 4].
    std::uint32_t low_at[256];
    std::uint32_t high_at[256];
};

// What the register stage of a kernel in two stages leaves per block.
inline constexpr std::size_t block_offsets = 32;

// blocks: `count` whole 32-byte blocks, transformed in place, in order.
using Kernel = void (*)(KernelState& regs, const KernelTables& tables, const ProductRows* rows,
                        std::uint8_t* blocks, std::size_t count);

#if VOK_HAVE_SIMD
// XORs keystream[0..count) onto data, 32 bytes at a time (in the AVX2 kernel's file, for every
// x86 kernel built with AVX2).
void apply_avx2(std::uint8_t* data, const std::uint8_t* keystream, std::size_t count);
#endif

// Fills every table of `tables` from the tap tables of `state` (built in the portable file).
void build_kernel_tables(KernelTables& tables, const CipherState& state);
void build_product_rows(ProductRows& rows, const KernelTables& tables);

}  // namespace vok::cipher::kernels
