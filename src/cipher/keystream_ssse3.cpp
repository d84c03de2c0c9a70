// The SSSE3 kernel (this file alone is built with -mssse3). x86 is little-endian, so the byte
// view of a word array is its memory image and plain vector loads give it.
#include "internal/kernel_table.h"

#if VOK_HAVE_SIMD
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "internal/cpu_features.h"
#include "internal/kernels.h"

namespace vok::cipher::kernels {
namespace {

struct Mixer {
    __m128i spread;
    __m128i fold[4];
    __m128i first_word;  // all ones in bytes 0..3
};

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

inline __m128i mix(__m128i v, const Mixer& mx) {
    const __m128i s = _mm_shuffle_epi8(v, mx.spread);
    const __m128i rotated = _mm_or_si128(_mm_srli_epi32(s, 5), _mm_slli_epi32(s, 27));
    const __m128i r = _mm_xor_si128(s, _mm_and_si128(_mm_xor_si128(s, rotated), mx.first_word));
    const __m128i f01 = _mm_xor_si128(_mm_shuffle_epi8(r, mx.fold[0]), _mm_shuffle_epi8(r, mx.fold[1]));
    const __m128i f23 = _mm_xor_si128(_mm_shuffle_epi8(r, mx.fold[2]), _mm_shuffle_epi8(r, mx.fold[3]));
    return _mm_xor_si128(f01, f23);
}

// The 64-bit lanes Q0, Q1 are in `low`, Q2, Q3 in `high`: the pair (lane lo_lane, lane hi_lane).
template <int LoLane, int HiLane>
inline __m128i lane_pair(__m128i low, __m128i high) {
    const __m128d a = _mm_castsi128_pd(LoLane < 2 ? low : high);
    const __m128d b = _mm_castsi128_pd(HiLane < 2 ? low : high);
    return _mm_castpd_si128(_mm_shuffle_pd(a, b, (LoLane & 1) | ((HiLane & 1) << 1)));
}

// One register step for counter phase P: reg_a takes lanes (P+1, P), reg_b lanes (P+3, P+2).
template <int P>
inline void step(__m128i& a, __m128i& b, __m128i& k_low, __m128i& k_high, __m128i masks, const Mixer& mx) {
    k_low = _mm_and_si128(_mm_xor_si128(k_low, a), masks);
    k_high = _mm_and_si128(_mm_xor_si128(k_high, b), masks);
    a = mix(_mm_xor_si128(a, lane_pair<(P + 1) % 4, P>(k_low, k_high)), mx);
    b = mix(_mm_xor_si128(b, lane_pair<(P + 3) % 4, (P + 2) % 4>(k_low, k_high)), mx);
}

inline std::uint64_t low_word(__m128i v) { return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)); }
inline std::uint64_t high_word(__m128i v) { return low_word(_mm_unpackhi_epi64(v, v)); }

// Eight terms of a block: byte j of a, s, b and s_high (bytes of reg_a, out_state, reg_b and
// out_state's upper half) gives x[k] = gf_exp[a] ^ gf_log[s] and h[k] = gf_exp[b] ^ gf_log[s_high]
// as row offsets, and the term adds the products of h's two nibble tables with the nibbles of
// row x. In assembly, as the AVX2 kernel's: two bytes a shift through the low and the high byte
// registers, the rows' bases in the addresses; gcc's own code took 26 instructions a term
// against 22.
// clang-format off
#define VOK_SSSE3_TERM(A, S, B, SH)                             \
    "movzbl %%" A ", %%esi\n\t"                                 \
    "movzbl %%" S ", %%edi\n\t"                                 \
    "movl %c[exp_x](%[tables],%%rsi,4), %%r8d\n\t"             \
    "xorl %c[log_x](%[tables],%%rdi,4), %%r8d\n\t"             \
    "movzbl %%" B ", %%esi\n\t"                                 \
    "movzbl %%" SH ", %%edi\n\t"                                \
    "movl %c[exp_h](%[tables],%%rsi,4), %%r9d\n\t"             \
    "xorl %c[log_h](%[tables],%%rdi,4), %%r9d\n\t"             \
    "movdqa %c[products](%[tables],%%r9), %[p]\n\t"            \
    "movdqa %[p], %[q]\n\t"                                    \
    "pshufb %c[nibbles](%[tables],%%r8), %[p]\n\t"             \
    "pshufb %c[nibbles]+32(%[tables],%%r8), %[q]\n\t"          \
    "pxor %[p], %[acc_x]\n\t"                                  \
    "pxor %[q], %[acc_y]\n\t"                                  \
    "movdqa %c[products]+16(%[tables],%%r9), %[p]\n\t"         \
    "movdqa %[p], %[q]\n\t"                                    \
    "pshufb %c[nibbles]+16(%[tables],%%r8), %[p]\n\t"          \
    "pshufb %c[nibbles]+48(%[tables],%%r8), %[q]\n\t"          \
    "pxor %[p], %[acc_x]\n\t"                                  \
    "pxor %[q], %[acc_y]\n\t"

#define VOK_SSSE3_PAIR                                          \
    VOK_SSSE3_TERM("al", "cl", "bl", "dl")                      \
    VOK_SSSE3_TERM("ah", "ch", "bh", "dh")

#define VOK_SSSE3_SHIFT "shrq $16, %%rax\n\tshrq $16, %%rbx\n\tshrq $16, %%rcx\n\tshrq $16, %%rdx\n\t"

[[gnu::always_inline]] inline void eight_terms(const KernelTables& tables, std::uint64_t a, std::uint64_t b,
                                               std::uint64_t s, std::uint64_t s_high, __m128i& acc_x,
                                               __m128i& acc_y) {
    __m128i p;
    __m128i q;
    asm(VOK_SSSE3_PAIR VOK_SSSE3_SHIFT VOK_SSSE3_PAIR VOK_SSSE3_SHIFT
        VOK_SSSE3_PAIR VOK_SSSE3_SHIFT VOK_SSSE3_PAIR
        : "+a"(a), "+b"(b), "+c"(s), "+d"(s_high), [acc_x] "+x"(acc_x), [acc_y] "+x"(acc_y), [p] "=&x"(p),
          [q] "=&x"(q)
        : [tables] "r"(&tables),
          [exp_x] "i"(offsetof(KernelTables, exp_at_row_nibbles)),
          [log_x] "i"(offsetof(KernelTables, log_at_row_nibbles)),
          [exp_h] "i"(offsetof(KernelTables, exp_at_products)),
          [log_h] "i"(offsetof(KernelTables, log_at_products)),
          [products] "i"(offsetof(KernelTables, nibble_products)),
          [nibbles] "i"(offsetof(KernelTables, row_nibbles))
        : "rsi", "rdi", "r8", "r9", "memory");
}
// clang-format on

#undef VOK_SSSE3_SHIFT
#undef VOK_SSSE3_PAIR
#undef VOK_SSSE3_TERM

// The keystream of `count` blocks, XORed onto them or stored in their place.
template <bool onto_data>
void run_ssse3(KernelState& regs, const KernelTables& tables, std::uint8_t* blocks, std::size_t count) {
    Mixer mx{};
    mx.spread = load(tables.mix.spread);
    for (int d = 0; d < 4; ++d) {
        mx.fold[d] = load(tables.mix.fold_layers[d]);
    }
    mx.first_word = _mm_set_epi32(0, 0, 0, -1);
    // K(w) and K(w+4) take M((w+2) mod 4).
    const __m128i masks = _mm_shuffle_epi32(load(regs.lane_masks), _MM_SHUFFLE(1, 0, 3, 2));

    __m128i k_low = load(regs.key_words);
    __m128i k_high = load(regs.key_words + 4);
    __m128i a = load(regs.reg_a);
    __m128i b = load(regs.reg_b);
    std::uint32_t t = regs.block_counter;
    __m128i s_upper = load(regs.out_state + 16);  // out_state bytes 16..31
    __m128i s_lower = load(regs.out_state);       // bytes 0..15
    __m128i ks_x = _mm_setzero_si128();
    __m128i ks_y = _mm_setzero_si128();

    for (std::size_t n = 0; n < count; ++n) {
        switch (t & 3) {
            case 0:
                step<0>(a, b, k_low, k_high, masks, mx);
                break;
            case 1:
                step<1>(a, b, k_low, k_high, masks, mx);
                break;
            case 2:
                step<2>(a, b, k_low, k_high, masks, mx);
                break;
            default:
                step<3>(a, b, k_low, k_high, masks, mx);
                break;
        }
        ++t;
        ks_x = _mm_setzero_si128();
        ks_y = _mm_setzero_si128();
        eight_terms(tables, low_word(a), low_word(b), low_word(s_lower), low_word(s_upper), ks_x, ks_y);
        eight_terms(tables, high_word(a), high_word(b), high_word(s_lower), high_word(s_upper), ks_x, ks_y);
        // ks_x into out_state bytes 16..31, ks_y into bytes 0..15.
        s_upper = _mm_xor_si128(s_upper, ks_x);
        s_lower = _mm_xor_si128(s_lower, ks_y);
        auto* block = reinterpret_cast<__m128i*>(blocks + 32 * n);
        _mm_storeu_si128(block, onto_data ? _mm_xor_si128(_mm_loadu_si128(block), ks_x) : ks_x);
        _mm_storeu_si128(block + 1, onto_data ? _mm_xor_si128(_mm_loadu_si128(block + 1), ks_y) : ks_y);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.key_words), k_low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.key_words + 4), k_high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.reg_a), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.reg_b), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.out_state + 16), s_upper);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.out_state), s_lower);
    regs.block_counter = t;
    if (count != 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.keystream), ks_x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.keystream + 16), ks_y);
    }
}

}  // namespace

void transform_ssse3(KernelState& regs, const KernelTables& tables, const ProductRows* /*rows*/,
                     std::uint8_t* blocks, std::size_t count) {
    run_ssse3<true>(regs, tables, blocks, count);
}

// transform_ssse3 over zeros: the keystream stored to `keystream`, unread.
void keystream_ssse3(KernelState& regs, const KernelTables& tables, std::uint8_t* keystream,
                     std::size_t count) {
    run_ssse3<false>(regs, tables, keystream, count);
}

const KernelEntry ssse3_kernel{.supported = cpu_runs_ssse3, .run = transform_ssse3, .make = keystream_ssse3};

}  // namespace vok::cipher::kernels
#else
namespace vok::cipher::kernels {

const KernelEntry ssse3_kernel = absent_kernel;  // the x86 kernels are not built here

}  // namespace vok::cipher::kernels
#endif
