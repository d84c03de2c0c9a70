// The GFNI kernel (this file alone is built with AVX-512 BW, VL, VBMI and GFNI). Its field
// products are GF2P8MULB, which multiplies in the field of polynomial 0x11B; ours is 0x11D, and
// the two are one field under the isomorphism phi. The rows, the multipliers and out_state are
// kept in phi's image, where the sum of the products is phi of the keystream; only the keystream
// leaves through phi again (its own inverse), off the chain from block to block. The byte tables
// (gf_exp, gf_log, phi of gf_exp) are looked up 32 bytes at a time with VPERMI2B, so the chain
// has no scalar table load: out of it come only the 16 row indices, through general registers.
#include <immintrin.h>

#include <cstddef>

// gcc 12 warns about the undefined pass-through operand inside its own AVX-512 intrinsics (the
// casts and the unmasked permutes), which no value of ours reaches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "cipher/keystream_kernels.h"
#include "cipher/keystream_x86_registers.h"

namespace vok::cipher::kernels {
namespace {

// A 256-byte table in four registers.
struct ByteLookup {
    explicit ByteLookup(const std::uint8_t* table)
        : q0(_mm512_load_si512(table)),
          q1(_mm512_load_si512(table + 64)),
          q2(_mm512_load_si512(table + 128)),
          q3(_mm512_load_si512(table + 192)) {}

    // table[v] for each byte v of `index`.
    [[nodiscard]] __m256i operator()(__m256i index) const {
        const __m512i wide = _mm512_castsi256_si512(index);
        const __m512i low = _mm512_permutex2var_epi8(q0, wide, q1);   // entries 0..127
        const __m512i high = _mm512_permutex2var_epi8(q2, wide, q3);  // entries 128..255
        return _mm512_castsi512_si256(_mm512_mask_blend_epi8(_mm512_movepi8_mask(wide), low, high));
    }

    __m512i q0;
    __m512i q1;
    __m512i q2;
    __m512i q3;
};

inline __m256i through_phi(__m256i v) {
    return _mm256_gf2p8affine_epi64_epi8(v, _mm256_set1_epi64x(static_cast<long long>(phi_matrix)), 0);
}

class Chain {
public:
    explicit Chain(const KernelTables& tables)
        : rows_(&tables.phi_rows[0][0]), log_(tables.log_of_phi), multiplier_(tables.phi_of_exp) {}

    // One block: `exps` is gf_exp of the bytes of reg_a (0..15) and reg_b (16..31) after the
    // block's advance, `state` phi of out_state. Gives phi of the block's keystream and moves
    // state on.
    [[nodiscard]] __m256i block(__m256i& state, __m256i exps) const {
        // x[k] in bytes 0..15, h[k] in bytes 16..31.
        const __m256i xh = _mm256_xor_si256(exps, log_(state));
        const __m256i multipliers = multiplier_(xh);  // phi(gf_exp[h[k]]) in bytes 16..31
        const __m128i x = _mm256_castsi256_si128(xh);
        const auto x_low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
        const auto x_high = static_cast<std::uint64_t>(_mm_extract_epi64(x, 1));
        __m256i sum[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) {
            const std::uint64_t word = k < 8 ? x_low : x_high;
            const std::size_t row = (word >> (8 * (k % 8))) & 0xFF;
            const __m256i taps = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows_ + 32 * row));
            const __m256i multiplier =
                _mm256_permutexvar_epi8(_mm256_set1_epi8(static_cast<char>(16 + k)), multipliers);
            sum[k % 4] = _mm256_xor_si256(sum[k % 4], _mm256_gf2p8mul_epi8(taps, multiplier));
        }
        const __m256i keystream =
            _mm256_xor_si256(_mm256_xor_si256(sum[0], sum[1]), _mm256_xor_si256(sum[2], sum[3]));
        // ks_x folds into out_state bytes 16..31, ks_y into bytes 0..15.
        state = _mm256_xor_si256(state, _mm256_permute4x64_epi64(keystream, _MM_SHUFFLE(1, 0, 3, 2)));
        return keystream;
    }

private:
    const std::uint8_t* rows_;
    ByteLookup log_;
    ByteLookup multiplier_;
};

inline __m256i load_state(const KernelRegs& regs) {
    return through_phi(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(regs.out_state)));
}

inline void store_state(KernelRegs& regs, __m256i state, __m256i last_keystream, std::size_t count) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.out_state), through_phi(state));
    if (count != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.keystream), last_keystream);
    }
}

}  // namespace

void transform_gfni(KernelRegs& regs, const KernelTables& tables, const ProductRows* /*rows*/,
                    std::uint8_t* blocks, std::size_t count) {
    Registers registers(regs, tables);
    const ByteLookup exp(tables.exp);
    const Chain chain(tables);
    __m256i state = load_state(regs);
    __m256i ks = _mm256_setzero_si256();
    for (std::size_t n = 0; n < count; ++n) {
        ks = through_phi(chain.block(state, exp(registers.advance())));
        auto* block = reinterpret_cast<__m256i*>(blocks + 32 * n);
        _mm256_storeu_si256(block, _mm256_xor_si256(_mm256_loadu_si256(block), ks));
    }
    registers.store(regs);
    store_state(regs, state, ks, count);
}

void registers_gfni(KernelRegs& regs, const KernelTables& tables, std::uint16_t* offsets, std::size_t count) {
    Registers registers(regs, tables);
    const ByteLookup exp(tables.exp);
    for (std::size_t n = 0; n < count; ++n) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + block_offsets * n),
                            exp(registers.advance()));
    }
    registers.store(regs);
}

void chain_gfni(KernelRegs& regs, const KernelTables& tables, const std::uint16_t* offsets,
                std::uint8_t* keystream, std::size_t count) {
    const Chain chain(tables);
    __m256i state = load_state(regs);
    __m256i ks = _mm256_setzero_si256();
    for (std::size_t n = 0; n < count; ++n) {
        const __m256i exps =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + block_offsets * n));
        ks = through_phi(chain.block(state, exps));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(keystream + 32 * n), ks);
    }
    store_state(regs, state, ks, count);
}

}  // namespace vok::cipher::kernels
