#pragma once
// The per-block advance of the running registers, the first step of every block's transform.

#include "internal/cipher_only.h"

#include "cipher/cipher_state.h"

namespace vok::cipher {

// One step per block: K(w) and K(w+4) masked with M((w+2) mod 4) after XOR with A(w) / B(w);
// lanes p, q, r, s = block_counter + 0, 1, 2, 3 (mod 4) chosen from the counter's two low bits;
// block_counter + 1; then reg_a and reg_b replaced through mix_block.
void advance_registers(CipherState& state);

}  // namespace vok::cipher
