#include "internal/registers.h"

#include <cstddef>

#include "internal/mixer.h"

namespace vok::cipher {

void advance_registers(CipherState& state) {
    Word8& k = state.key_words;
    const Word4& a = state.reg_a;
    const Word4& b = state.reg_b;
    const Word4& m = state.lane_masks;
    for (std::size_t w = 0; w < 4; ++w) {
        k[w] = (k[w] ^ a[w]) & m[(w + 2) % 4];
        k[w + 4] = (k[w + 4] ^ b[w]) & m[(w + 2) % 4];
    }

    const std::uint32_t t = state.block_counter;
    const std::size_t p = t % 4;
    const std::size_t q = (t + 1) % 4;
    const std::size_t r = (t + 2) % 4;
    const std::size_t s = (t + 3) % 4;
    const Word4 next_a{a[0] ^ k[2 * q], a[1] ^ k[2 * q + 1], a[2] ^ k[2 * p], a[3] ^ k[2 * p + 1]};
    const Word4 next_b{b[0] ^ k[2 * s], b[1] ^ k[2 * s + 1], b[2] ^ k[2 * r], b[3] ^ k[2 * r + 1]};

    state.block_counter = t + 1;  // wraps modulo 2^32
    state.reg_a = mix_block(next_a);
    state.reg_b = mix_block(next_b);
}

}  // namespace vok::cipher
