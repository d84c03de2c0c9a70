#include "cipher/reference_transform.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "internal/byte_view.h"
#include "internal/field.h"
#include "internal/registers.h"
#include "internal/wipe.h"

namespace vok::cipher {

void transform_block(CipherState& state, std::span<std::uint8_t, block_size> block) {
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

void transform_blocks(CipherState& state, std::span<std::uint8_t> blocks) {
    std::size_t at = 0;
    for (; at + block_size <= blocks.size(); at += block_size) {
        transform_block(state, blocks.subspan(at).first<block_size>());
    }
    // A tail shorter than a block (the driver never passes one) still meets its keystream bytes
    // rather than passing through in clear.
    if (at < blocks.size()) {
        std::array<std::uint8_t, block_size> tail{};
        const std::span<std::uint8_t> rest = blocks.subspan(at);
        std::copy(rest.begin(), rest.end(), tail.begin());
        transform_block(state, tail);
        std::copy_n(tail.begin(), rest.size(), rest.begin());
        detail::wipe(std::as_writable_bytes(std::span(tail)));  // keystream bytes past the data
    }
}

}  // namespace vok::cipher
