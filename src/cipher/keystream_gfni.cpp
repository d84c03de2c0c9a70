// The GFNI kernel (this file alone is built with AVX-512 BW, DQ, VL, VBMI and GFNI). Its field
// products are GF2P8MULB, which multiplies in the field of polynomial 0x11B; ours is 0x11D, and
// the two are one field under the isomorphism phi. The rows, the multipliers and out_state are
// kept in phi's image, where the sum of the products is phi of the keystream; only the keystream
// leaves through phi again (its own inverse), off the chain from block to block. gf_exp and
// gf_log are looked up 32 bytes at a time with VPERMI2B; out of the chain come only the 16 row
// indices and the 16 multipliers, through general registers.
#include "internal/kernel_table.h"

#if VOK_HAVE_SIMD
#include <immintrin.h>

#include <cstddef>

// gcc 12 warns about the undefined pass-through operand inside its own AVX-512 intrinsics (the
// casts and the unmasked permutes), which no value of ours reaches.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "internal/cpu_features.h"
#include "internal/kernels.h"
#include "internal/x86_registers.h"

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
        : rows_(&tables.phi_rows_swapped[0][0]),
          multipliers_(tables.phi_of_exp_words),
          log_(tables.log_of_phi) {}

    // One block: `exps` is gf_exp of the bytes of reg_a (0..15) and reg_b (16..31) after the
    // block's advance, `state` phi of out_state. Gives phi of the block's keystream with its
    // halves swapped (ks_y, then ks_x) and moves state on.
    [[nodiscard]] __m256i block(__m256i& state, __m256i exps) const {
        // x[k] in bytes 0..15, h[k] in bytes 16..31; both leave through general registers, x as
        // the row and h as the multiplier, each then one load.
        const __m256i xh = _mm256_xor_si256(exps, log_(state));
        const __m128i x = _mm256_castsi256_si128(xh);
        const __m128i h = _mm256_extracti128_si256(xh, 1);
        const std::uint64_t words[4] = {low_word(x), high_word(x), low_word(h), high_word(h)};
        __m256i sum[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
#pragma GCC unroll 16
        for (int k = 0; k < 16; ++k) {
            const std::size_t row = (words[k / 8] >> (8 * (k % 8))) & 0xFF;
            const std::size_t multiplier = (words[2 + k / 8] >> (8 * (k % 8))) & 0xFF;
            const __m256i taps = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows_ + 32 * row));
            const __m256i times = _mm256_castps_si256(
                _mm256_broadcast_ss(reinterpret_cast<const float*>(multipliers_ + multiplier)));
            sum[k % 4] = _mm256_xor_si256(sum[k % 4], _mm256_gf2p8mul_epi8(taps, times));
        }
        const __m256i swapped =
            _mm256_xor_si256(_mm256_xor_si256(sum[0], sum[1]), _mm256_xor_si256(sum[2], sum[3]));
        // ks_x folds into out_state bytes 16..31, ks_y into bytes 0..15: as the halves lie.
        state = _mm256_xor_si256(state, swapped);
        return swapped;
    }

    // The keystream of a block from what block() gave: ks_x then ks_y, out of phi's image.
    [[nodiscard]] static __m256i keystream(__m256i swapped) {
        return through_phi(_mm256_permute4x64_epi64(swapped, _MM_SHUFFLE(1, 0, 3, 2)));
    }

private:
    const std::uint8_t* rows_;
    const std::uint32_t* multipliers_;
    ByteLookup log_;
};

inline __m256i load_state(const KernelState& regs) {
    return through_phi(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(regs.out_state)));
}

inline void store_state(KernelState& regs, __m256i state, __m256i last_keystream, std::size_t count) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.out_state), through_phi(state));
    if (count != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.keystream), last_keystream);
    }
}

// The keystream of `count` blocks, XORed onto them or stored in their place.
template <bool onto_data>
void run_gfni(KernelState& regs, const KernelTables& tables, std::uint8_t* blocks, std::size_t count) {
    Registers registers(regs, tables);
    const ByteLookup exp(tables.exp);
    const Chain chain(tables);
    __m256i state = load_state(regs);
    __m256i ks = _mm256_setzero_si256();
    for (std::size_t n = 0; n < count; ++n) {
        ks = Chain::keystream(chain.block(state, exp(registers.advance())));
        auto* block = reinterpret_cast<__m256i*>(blocks + 32 * n);
        _mm256_storeu_si256(block, onto_data ? _mm256_xor_si256(_mm256_loadu_si256(block), ks) : ks);
    }
    registers.store(regs);
    store_state(regs, state, ks, count);
}

}  // namespace

// No stages: in one thread it keeps the pace of its own out_state chain, the register half
// running in the chain's shadow, so a second thread would only spend processor time (measured:
// the same speed with 1.5 times the processor seconds).
void transform_gfni(KernelState& regs, const KernelTables& tables, const ProductRows* /*rows*/,
                    std::uint8_t* blocks, std::size_t count) {
    run_gfni<true>(regs, tables, blocks, count);
}

// transform_gfni over zeros: the keystream of `count` blocks stored to `keystream`, unread.
void keystream_gfni(KernelState& regs, const KernelTables& tables, std::uint8_t* keystream,
                    std::size_t count) {
    run_gfni<false>(regs, tables, keystream, count);
}

// One stage (see transform_gfni), its own keystream stored, and the AVX2 kernel's XOR.
const KernelEntry gfni_kernel{
    .supported = cpu_runs_gfni, .run = transform_gfni, .make = keystream_gfni, .apply = apply_avx2};

}  // namespace vok::cipher::kernels
#else
namespace vok::cipher::kernels {

const KernelEntry gfni_kernel = absent_kernel;  // the x86 kernels are not built here

}  // namespace vok::cipher::kernels
#endif
