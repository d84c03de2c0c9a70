// The AVX2 kernel (this file alone is built with -mavx2). x86 is little-endian, so the byte view
// of a word array is its memory image and plain vector loads give it.
#include <immintrin.h>

#include "cipher/keystream_kernels.h"

namespace vok::cipher::kernels {
namespace {

// Word indices into K0..K7 for the lanes of the register update, by block_counter mod 4:
// reg_a takes lanes q, p and reg_b lanes s, r, with p..s = counter + 0..3 (mod 4).
alignas(32) constexpr int lane_index[4][8] = {
    {2, 3, 0, 1, 6, 7, 4, 5},
    {4, 5, 2, 3, 0, 1, 6, 7},
    {6, 7, 4, 5, 2, 3, 0, 1},
    {0, 1, 6, 7, 4, 5, 2, 3},
};

struct Mixer {
    __m256i spread;
    __m256i fold[4];
};

// reg_a in the low lane, reg_b in the high lane: one pass mixes both.
inline __m256i mix_pair(__m256i v, const Mixer& mx) {
    const __m256i s = _mm256_shuffle_epi8(v, mx.spread);
    const __m256i rotated = _mm256_or_si256(_mm256_srli_epi32(s, 5), _mm256_slli_epi32(s, 27));
    const __m256i r = _mm256_blend_epi32(s, rotated, 0x11);  // only the word at bytes 0..3 of a lane
    const __m256i f01 =
        _mm256_xor_si256(_mm256_shuffle_epi8(r, mx.fold[0]), _mm256_shuffle_epi8(r, mx.fold[1]));
    const __m256i f23 =
        _mm256_xor_si256(_mm256_shuffle_epi8(r, mx.fold[2]), _mm256_shuffle_epi8(r, mx.fold[3]));
    return _mm256_xor_si256(f01, f23);
}

inline __m256i both_lanes(const std::uint8_t* sixteen) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

inline std::uint64_t low_word(__m128i v) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)); }
inline std::uint64_t high_word(__m128i v) { return static_cast<std::uint64_t>(_mm_extract_epi64(v, 1)); }

// Adds gf_exp[h] * tap_rows[x] to the sums of the two keystream halves; x and h come as the
// byte offsets of their rows. With the two nibble tables of a multiplier side by side in one
// register, one shuffle takes the low-nibble products of 16 row bytes in the low lane and the
// high-nibble products in the high lane; the lanes are folded together once per block.
inline void add_product(__m256i& acc_x, __m256i& acc_y, const KernelTables& tables, std::uint32_t x,
                        std::uint32_t h) {
    const __m256i products =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(&tables.nibble_products[0][0] + h));
    const auto* nibbles = reinterpret_cast<const __m256i*>(&tables.row_nibbles[0][0] + x);
    acc_x = _mm256_xor_si256(acc_x, _mm256_shuffle_epi8(products, _mm256_load_si256(nibbles)));
    acc_y = _mm256_xor_si256(acc_y, _mm256_shuffle_epi8(products, _mm256_load_si256(nibbles + 1)));
}

// The registers as both kernels here keep them: K0..K7 in one vector, reg_a and reg_b in the two
// lanes of another, and the counter. Nothing here reads out_state.
class Registers {
public:
    Registers(const KernelRegs& regs, const KernelTables& tables)
        : key_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(regs.key_words))),
          ab_(_mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(regs.reg_b)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(regs.reg_a)))),
          t_(regs.block_counter) {
        mx_.spread = both_lanes(tables.mix.spread);
        for (int d = 0; d < 4; ++d) {
            mx_.fold[d] = both_lanes(tables.mix.fold_layers[d]);
        }
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(regs.lane_masks));
        // K(w) and K(w+4) take M((w+2) mod 4).
        masks_ = _mm256_broadcastsi128_si256(_mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    }

    // advance_registers for one block; gives the new reg_a (low lane) and reg_b (high lane).
    __m256i advance() {
        key_ = _mm256_and_si256(_mm256_xor_si256(key_, ab_), masks_);
        const __m256i lanes = _mm256_permutevar8x32_epi32(
            key_, _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_index[t_ & 3])));
        ab_ = mix_pair(_mm256_xor_si256(ab_, lanes), mx_);
        ++t_;
        return ab_;
    }

    void store(KernelRegs& regs) const {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.key_words), key_);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.reg_a), _mm256_castsi256_si128(ab_));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.reg_b), _mm256_extracti128_si256(ab_, 1));
        regs.block_counter = t_;
    }

private:
    Mixer mx_{};
    __m256i masks_;
    __m256i key_;
    __m256i ab_;
    std::uint32_t t_;
};

}  // namespace

void transform_avx2(KernelRegs& regs, const KernelTables& tables, const ProductRows* /*rows*/,
                    std::uint8_t* blocks, std::size_t count) {
    Registers registers(regs, tables);
    // out_state is kept with its halves swapped, so the keystream XORs in without a lane swap.
    __m256i state = _mm256_permute4x64_epi64(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(regs.out_state)), _MM_SHUFFLE(1, 0, 3, 2));
    __m256i ks = _mm256_setzero_si256();

    for (std::size_t n = 0; n < count; ++n) {
        const __m256i ab = registers.advance();
        // The index bytes leave through general registers, eight per word, rather than through
        // memory: loads are the scarce resource here (measured faster than byte loads).
        const __m128i a_now = _mm256_castsi256_si128(ab);
        const __m128i b_now = _mm256_extracti128_si256(ab, 1);
        // state holds out_state bytes 16..31 first, then bytes 0..15.
        const __m128i s_upper = _mm256_castsi256_si128(state);
        const __m128i s_lower = _mm256_extracti128_si256(state, 1);

        __m256i acc_x = _mm256_setzero_si256();
        __m256i acc_y = _mm256_setzero_si256();
        const auto eight = [&](std::uint64_t a_word, std::uint64_t b_word, std::uint64_t s_word,
                               std::uint64_t s_high_word) {
#pragma GCC unroll 4  // more makes gcc hoist the products and spill them
            for (int j = 0; j < 8; ++j) {
                // x and h come as offsets of their rows.
                const std::uint32_t x =
                    tables.exp_at_row_nibbles[a_word & 0xFF] ^ tables.log_at_row_nibbles[s_word & 0xFF];
                const std::uint32_t h =
                    tables.exp_at_products[b_word & 0xFF] ^ tables.log_at_products[s_high_word & 0xFF];
                a_word >>= 8;
                b_word >>= 8;
                s_word >>= 8;
                s_high_word >>= 8;
                add_product(acc_x, acc_y, tables, x, h);
            }
        };
        eight(low_word(a_now), low_word(b_now), low_word(s_lower), low_word(s_upper));
        eight(high_word(a_now), high_word(b_now), high_word(s_lower), high_word(s_upper));
        ks = _mm256_xor_si256(_mm256_permute2x128_si256(acc_x, acc_y, 0x20),
                              _mm256_permute2x128_si256(acc_x, acc_y, 0x31));
        state = _mm256_xor_si256(state, ks);
        auto* block = reinterpret_cast<__m256i*>(blocks + 32 * n);
        _mm256_storeu_si256(block, _mm256_xor_si256(_mm256_loadu_si256(block), ks));
    }

    registers.store(regs);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.out_state),
                        _mm256_permute4x64_epi64(state, _MM_SHUFFLE(1, 0, 3, 2)));
    if (count != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.keystream), ks);
    }
}

// The two stages of transform_avx2, for two threads: nothing the first makes depends on out_state.
void registers_avx2(KernelRegs& regs, const KernelTables& tables, std::uint16_t* offsets, std::size_t count) {
    Registers registers(regs, tables);
    for (std::size_t n = 0; n < count; ++n) {
        const __m256i ab = registers.advance();
        const __m128i a_now = _mm256_castsi256_si128(ab);
        const __m128i b_now = _mm256_extracti128_si256(ab, 1);
        const auto eight = [&](std::uint64_t a_word, std::uint64_t b_word, std::uint16_t* at) {
            for (int j = 0; j < 8; ++j) {
                at[j] = static_cast<std::uint16_t>(tables.exp_at_row_nibbles[a_word >> (8 * j) & 0xFF]);
                at[16 + j] = static_cast<std::uint16_t>(tables.exp_at_products[b_word >> (8 * j) & 0xFF]);
            }
        };
        std::uint16_t* out = offsets + block_offsets * n;
        eight(low_word(a_now), low_word(b_now), out);
        eight(high_word(a_now), high_word(b_now), out + 8);
    }
    registers.store(regs);
}

void chain_avx2(KernelRegs& regs, const KernelTables& tables, const std::uint16_t* offsets,
                std::uint8_t* keystream, std::size_t count) {
    // out_state is kept in its own order here; the keystream is crossed on its way in.
    __m256i state = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(regs.out_state));
    __m256i ks = _mm256_setzero_si256();
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint16_t* in = offsets + block_offsets * n;
        const __m128i s_lower = _mm256_castsi256_si128(state);
        const __m128i s_upper = _mm256_extracti128_si256(state, 1);
        __m256i acc_x = _mm256_setzero_si256();
        __m256i acc_y = _mm256_setzero_si256();
        // The register-stage values come in as two vectors and leave through general registers,
        // four to a word, like the out_state bytes: loads are the scarce resource here.
        const __m256i e_x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i e_h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
        const auto four = [&](std::uint64_t s_word, std::uint64_t s_high_word, std::uint64_t x_word,
                              std::uint64_t h_word) {
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const std::uint32_t x =
                    static_cast<std::uint32_t>(x_word & 0xFFFF) ^ tables.log_at_row_nibbles[s_word & 0xFF];
                const std::uint32_t h =
                    static_cast<std::uint32_t>(h_word & 0xFFFF) ^ tables.log_at_products[s_high_word & 0xFF];
                s_word >>= 8;
                s_high_word >>= 8;
                x_word >>= 16;
                h_word >>= 16;
                add_product(acc_x, acc_y, tables, x, h);
                // Keeps gcc from gathering all sixteen products first and spilling them (measured
                // a fifth slower); the sums then go in order, as the loads come.
                asm("" : "+x"(acc_x), "+x"(acc_y));
            }
        };
        const __m128i x_low = _mm256_castsi256_si128(e_x);
        const __m128i x_high = _mm256_extracti128_si256(e_x, 1);
        const __m128i h_low = _mm256_castsi256_si128(e_h);
        const __m128i h_high = _mm256_extracti128_si256(e_h, 1);
        const std::uint64_t s0 = low_word(s_lower);
        const std::uint64_t s1 = high_word(s_lower);
        const std::uint64_t u0 = low_word(s_upper);
        const std::uint64_t u1 = high_word(s_upper);
        four(s0, u0, low_word(x_low), low_word(h_low));
        four(s0 >> 32, u0 >> 32, high_word(x_low), high_word(h_low));
        four(s1, u1, low_word(x_high), low_word(h_high));
        four(s1 >> 32, u1 >> 32, high_word(x_high), high_word(h_high));
        // out_state takes the halves crossed: ks_y into bytes 0..15, ks_x into bytes 16..31.
        const __m256i crossed = _mm256_xor_si256(_mm256_permute2x128_si256(acc_y, acc_x, 0x20),
                                                 _mm256_permute2x128_si256(acc_y, acc_x, 0x31));
        state = _mm256_xor_si256(state, crossed);
        ks = _mm256_permute4x64_epi64(crossed, _MM_SHUFFLE(1, 0, 3, 2));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(keystream + 32 * n), ks);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.out_state), state);
    if (count != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.keystream), ks);
    }
}

}  // namespace vok::cipher::kernels
