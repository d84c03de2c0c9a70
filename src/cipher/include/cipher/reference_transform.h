#pragma once
// The reference kernel, kept as the definition that faster kernels are checked against: one
// block, and many blocks one after the other.

#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/cipher_state.h"

namespace vok::cipher {

inline constexpr std::size_t block_size = 32;

// Advances the registers, forms the block's keystream ks_x (bytes 0..15) and ks_y (bytes
// 16..31) through tap_tables and gf_mul_table, XORs it onto `block` and folds it crosswise into
// out_state. Needs tap_tables of an accepted polynomial. The keystream never depends on the data.
void transform_block(CipherState& state, std::span<std::uint8_t, block_size> block);

// transform_block once per block.
// blocks: whole 32-byte blocks, transformed in place, in order; the state moves on one step per block.
// A shorter tail is XORed with the leading bytes of the next keystream block (one step more)
// rather than left in clear. Allocates nothing.
void transform_blocks(CipherState& state, std::span<std::uint8_t> blocks);

}  // namespace vok::cipher
