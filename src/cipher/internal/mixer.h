#pragma once
// The cipher's one diffusion step on a 128-bit value (four words): no key, no state.

#include "internal/cipher_only.h"

#include "cipher/cipher_state.h"

namespace vok::cipher {

// Spread the 16 bytes by mix_permutation P (byte i to position P(i)), rotate the word at
// positions 0..3 right by 5, then fold in place: s[P(i)] ^= s[i] for i = 0..15 in order, each
// step seeing the earlier ones. A bijection; zero maps to zero. The result may replace its input.
[[nodiscard]] Word4 mix_block(const Word4& x);

}  // namespace vok::cipher
