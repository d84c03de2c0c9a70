#pragma once
// The register half of the x86 vector kernels: advance_registers on K0..K7, reg_a and reg_b held
// in vector registers, and the mixer as shuffles. Included only by the files built with ISA
// flags (AVX2 and up), and kept in an unnamed namespace, so that each of them compiles a copy of
// its own for its own instruction set: no copy built for a wider set can stand in for another.

#include "internal/cipher_only.h"

#include <immintrin.h>

#include <cstdint>

#include "internal/kernels.h"

namespace vok::cipher::kernels {
namespace {  // NOLINT(cert-dcl59-cpp,google-build-namespaces): one copy per ISA file, see above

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

// The registers as both kernels here keep them: K0..K7 in one vector, reg_a and reg_b in the two
// lanes of another, and the counter. Nothing here reads out_state.
class Registers {
public:
    Registers(const KernelState& regs, const KernelTables& tables)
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

    void store(KernelState& regs) const {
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
}  // namespace vok::cipher::kernels
