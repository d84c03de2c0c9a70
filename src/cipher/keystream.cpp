#include "cipher/keystream.h"

#include <array>
#include <cstddef>

#include "internal/field.h"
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

void transform_block(CipherState& state, std::span<std::uint8_t, 32> block) {
    std::array<std::uint8_t, 32> work{};
    for (std::size_t i = 0; i < 32; ++i) {
        work[i] = block[i];
    }

    advance_registers(state);
    state.ks_x.fill(0);
    state.ks_y.fill(0);

    // x and h are plain XORs of an exp value and a log value, used as they are: x as a tap
    // index, h as a log form.
    std::array<std::uint8_t, 16> x{};
    std::array<std::uint8_t, 16> h{};
    for (std::size_t k = 0; k < 16; ++k) {
        x[k] = gf_exp[word_byte(state.reg_a, k)] ^ gf_log[word_byte(state.out_state, k)];
        h[k] = gf_exp[word_byte(state.reg_b, k)] ^ gf_log[word_byte(state.out_state, 16 + k)];
    }

    // The tap entry, a plain element, is read here as the second log form of the product.
    for (std::size_t i = 0; i < 16; ++i) {
        std::uint8_t sx = 0;
        std::uint8_t sy = 0;
        for (std::size_t k = 0; k < 16; ++k) {
            const ByteTable& row = gf_mul_table[h[k]];
            sx ^= row[state.tap_tables[i][x[k]]];
            sy ^= row[state.tap_tables[16 + i][x[k]]];
        }
        state.ks_x[i] = sx;
        state.ks_y[i] = sy;
        work[i] ^= sx;
        work[16 + i] ^= sy;
    }

    // The halves cross: ks_x feeds the upper half of out_state, ks_y the lower.
    for (std::size_t i = 0; i < 16; ++i) {
        xor_word_byte(state.out_state, 16 + i, state.ks_x[i]);
        xor_word_byte(state.out_state, i, state.ks_y[i]);
    }

    for (std::size_t i = 0; i < 32; ++i) {
        block[i] = work[i];
    }
}

}  // namespace vok::cipher
