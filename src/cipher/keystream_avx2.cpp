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
    const __m256i f01 = _mm256_xor_si256(_mm256_shuffle_epi8(r, mx.fold[0]), _mm256_shuffle_epi8(r, mx.fold[1]));
    const __m256i f23 = _mm256_xor_si256(_mm256_shuffle_epi8(r, mx.fold[2]), _mm256_shuffle_epi8(r, mx.fold[3]));
    return _mm256_xor_si256(f01, f23);
}

inline __m256i both_lanes(const std::uint8_t* sixteen) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

}  // namespace

void transform_avx2(KernelRegs& regs, const KernelTables& tables, const ProductRows* /*rows*/,
                    std::uint8_t* blocks, std::size_t count) {
    Mixer mx{};
    mx.spread = both_lanes(tables.mix.spread);
    for (int d = 0; d < 4; ++d) {
        mx.fold[d] = both_lanes(tables.mix.fold_layers[d]);
    }
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(regs.lane_masks));
    // K(w) and K(w+4) take M((w+2) mod 4).
    const __m256i masks = _mm256_broadcastsi128_si256(_mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);

    __m256i key = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(regs.key_words));
    __m256i ab = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(regs.reg_b)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(regs.reg_a)));
    std::uint32_t t = regs.block_counter;
    // out_state is kept with its halves swapped, so the keystream XORs in without a lane swap.
    alignas(32) std::uint8_t s[32];
    __m256i state = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(regs.out_state)),
                                             _MM_SHUFFLE(1, 0, 3, 2));
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), state);
    alignas(32) std::uint8_t ab_bytes[32];
    __m256i ks = _mm256_setzero_si256();

    for (std::size_t n = 0; n < count; ++n) {
        key = _mm256_and_si256(_mm256_xor_si256(key, ab), masks);
        const __m256i lanes =
            _mm256_permutevar8x32_epi32(key, _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_index[t & 3])));
        ab = mix_pair(_mm256_xor_si256(ab, lanes), mx);
        ++t;
        _mm256_store_si256(reinterpret_cast<__m256i*>(ab_bytes), ab);

        ks = _mm256_setzero_si256();
        for (int j = 0; j < 16; ++j) {
            // s holds out_state bytes 16..31 first, then bytes 0..15.
            const std::uint8_t x = tables.exp[ab_bytes[j]] ^ tables.log[s[16 + j]];
            const std::uint8_t h = tables.exp[ab_bytes[16 + j]] ^ tables.log[s[j]];
            const __m256i row = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.tap_rows[x]));
            const __m256i lo_table = both_lanes(tables.nibble_products[h]);
            const __m256i hi_table = both_lanes(tables.nibble_products[h] + 16);
            const __m256i lo = _mm256_and_si256(row, low_nibbles);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(row, 4), low_nibbles);
            ks = _mm256_xor_si256(ks, _mm256_xor_si256(_mm256_shuffle_epi8(lo_table, lo),
                                                       _mm256_shuffle_epi8(hi_table, hi)));
        }
        state = _mm256_xor_si256(state, ks);
        _mm256_store_si256(reinterpret_cast<__m256i*>(s), state);
        auto* block = reinterpret_cast<__m256i*>(blocks + 32 * n);
        _mm256_storeu_si256(block, _mm256_xor_si256(_mm256_loadu_si256(block), ks));
    }

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.key_words), key);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.reg_a), _mm256_castsi256_si128(ab));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.reg_b), _mm256_extracti128_si256(ab, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.out_state), _mm256_permute4x64_epi64(state, _MM_SHUFFLE(1, 0, 3, 2)));
    regs.block_counter = t;
    if (count != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.keystream), ks);
    }
}

}  // namespace vok::cipher::kernels
