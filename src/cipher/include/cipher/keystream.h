#pragma once
// The per-block advance of the running registers and the reference block transform.

#include <cstdint>
#include <span>

#include "cipher/cipher_state.h"

namespace vok::cipher {

// One step per block: K(w) and K(w+4) masked with M((w+2) mod 4) after XOR with A(w) / B(w);
// lanes p, q, r, s = block_counter + 0, 1, 2, 3 (mod 4) chosen from the counter's two low bits;
// block_counter + 1; then reg_a and reg_b replaced through mix_block.
void advance_registers(CipherState& state);

// The reference kernel, kept as the definition that faster kernels are checked against: advances
// the registers, forms the block's keystream ks_x (bytes 0..15) and ks_y (bytes 16..31) through
// tap_tables and gf_mul_table, XORs it onto `block` and folds it crosswise into out_state.
// Needs tap_tables of an accepted polynomial. The keystream never depends on the data.
void transform_block(CipherState& state, std::span<std::uint8_t, 32> block);

}  // namespace vok::cipher
