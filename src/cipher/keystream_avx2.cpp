// The AVX2 kernel (this file alone is built with -mavx2). x86 is little-endian, so the byte view
// of a word array is its memory image and plain vector loads give it.
#include "internal/kernel_table.h"

#if VOK_HAVE_SIMD
#include <immintrin.h>

#include <cstddef>

#include "internal/cpu_features.h"
#include "internal/kernels.h"
#include "internal/x86_registers.h"

namespace vok::cipher::kernels {
namespace {

// gf_exp of each of the 32 bytes. A shuffle gives row i's byte for any byte whose index reads
// 0x70 to 0x7F, and nothing for one of bit 7: with index v + 0x70 - 16i (saturated at 0xFF),
// each row of a half answers for the bytes up to its own row, and those rows' sum is the byte's
// own row (see exp_row_steps). 16 shuffles in place of 32 scalar loads with their extractions.
inline __m256i exp_bytes(const KernelTables& tables, __m256i v) {
    const __m256i sixteen = _mm256_set1_epi8(16);
    __m256i low = _mm256_adds_epu8(v, _mm256_set1_epi8(0x70));
    __m256i high = _mm256_adds_epu8(_mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80))),
                                    _mm256_set1_epi8(0x70));
    const auto* rows = reinterpret_cast<const __m256i*>(tables.exp_row_steps);
    __m256i sum = _mm256_xor_si256(_mm256_shuffle_epi8(_mm256_load_si256(rows), low),
                                   _mm256_shuffle_epi8(_mm256_load_si256(rows + 8), high));
#pragma GCC unroll 7
    for (int i = 1; i < 8; ++i) {
        // Once saturated an index stays at 0x8F or above over these seven steps: still nothing.
        low = _mm256_sub_epi8(low, sixteen);
        high = _mm256_sub_epi8(high, sixteen);
        sum = _mm256_xor_si256(sum, _mm256_shuffle_epi8(_mm256_load_si256(rows + i), low));
        sum = _mm256_xor_si256(sum, _mm256_shuffle_epi8(_mm256_load_si256(rows + 8 + i), high));
    }
    return sum;
}

// What the register bytes give of x and h for the chain: gf_exp of each byte, as a row offset
// (the rows of row_nibbles are 64 bytes, those of nibble_products 32).
inline void register_offsets(const KernelTables& tables, __m256i ab, std::uint16_t* out) {
    static_assert(sizeof tables.row_nibbles[0] == 64 && sizeof tables.nibble_products[0] == 32);
    const __m256i exps = exp_bytes(tables, ab);
    auto* to = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(to, _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(exps)), 6));
    _mm256_storeu_si256(to + 1,
                        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(exps, 1)), 5));
}

// How a term adds gf_exp[h] * tap_rows[x] to the sums of the two keystream halves, x and h as
// the byte offsets of their rows: with the two nibble tables of a multiplier side by side in
// one register, one shuffle takes the low-nibble products of 16 row bytes in the low lane and
// the high-nibble products in the high lane; the lanes are folded together once per block.
//
// One term of a block in the chain stage: the out_state bytes XB (of bytes 0..15) and HB (of bytes
// 16..31) of term K, each through gf_log's offset table, XORed with what the register stage left
// for the term, then the product of the multiplier's nibble table with the two halves of the
// row's nibbles. The row offset is applied by the address, with no add on the way.
// clang-format off
#define VOK_CHAIN_TERM(XB, HB, K)                               \
    "movzbl %%" XB ", %%esi\n\t"                                \
    "movzbl %%" HB ", %%edi\n\t"                                \
    "movzwl " #K "*2(%[in]), %%r8d\n\t"                         \
    "movzwl 32+" #K "*2(%[in]), %%r9d\n\t"                      \
    "xorl %c[log_x](%[tables],%%rsi,4), %%r8d\n\t"              \
    "xorl %c[log_h](%[tables],%%rdi,4), %%r9d\n\t"              \
    "vmovdqa %c[products](%[tables],%%r9), %[p]\n\t"            \
    "vpshufb %c[nibbles](%[tables],%%r8), %[p], %[q]\n\t"       \
    "vpshufb %c[nibbles]+32(%[tables],%%r8), %[p], %[p]\n\t"    \
    "vpxor %[q], %[acc_x], %[acc_x]\n\t"                        \
    "vpxor %[p], %[acc_y], %[acc_y]\n\t"

#define VOK_CHAIN_SHIFT "shrq $16, %%rax\n\tshrq $16, %%rbx\n\tshrq $16, %%rcx\n\tshrq $16, %%rdx\n\t"

// One block of the out_state chain, written in assembly: gcc's own schedule of the same steps ran
// slower. `in` holds what the register stage gives of the block's x and h (block_offsets values);
// the block's keystream is stored to `out`. The out_state bytes leave through general registers,
// two per shift (the low and the high byte register), and out_state is kept as two halves, so
// that each sum folds into its half with one lane crossing. Every load after the first waits for
// out_state, so fewer loads would pay only without longer steps: a row split into its nibbles in
// registers, with the products loaded twice or swapped across lanes, measured slower here.
[[gnu::always_inline]] inline void chain_block(__m128i& lower, __m128i& upper, const KernelTables& tables,
                                               const std::uint16_t* in, std::uint8_t* out) {
    __m256i acc_x;
    __m256i acc_y;
    __m256i p;
    __m256i q;
    asm("vmovq %[lo], %%rax\n\t"
        "vpextrq $1, %[lo], %%rbx\n\t"
        "vmovq %[up], %%rcx\n\t"
        "vpextrq $1, %[up], %%rdx\n\t"
        "vpxor %[acc_x], %[acc_x], %[acc_x]\n\t"
        "vpxor %[acc_y], %[acc_y], %[acc_y]\n\t"
        VOK_CHAIN_TERM("al", "cl", 0) VOK_CHAIN_TERM("bl", "dl", 8)
        VOK_CHAIN_TERM("ah", "ch", 1) VOK_CHAIN_TERM("bh", "dh", 9)
        VOK_CHAIN_SHIFT
        VOK_CHAIN_TERM("al", "cl", 2) VOK_CHAIN_TERM("bl", "dl", 10)
        VOK_CHAIN_TERM("ah", "ch", 3) VOK_CHAIN_TERM("bh", "dh", 11)
        VOK_CHAIN_SHIFT
        VOK_CHAIN_TERM("al", "cl", 4) VOK_CHAIN_TERM("bl", "dl", 12)
        VOK_CHAIN_TERM("ah", "ch", 5) VOK_CHAIN_TERM("bh", "dh", 13)
        VOK_CHAIN_SHIFT
        VOK_CHAIN_TERM("al", "cl", 6) VOK_CHAIN_TERM("bl", "dl", 14)
        VOK_CHAIN_TERM("ah", "ch", 7) VOK_CHAIN_TERM("bh", "dh", 15)
        // The lanes of each sum fold into ks_x and ks_y; ks_x goes into out_state bytes 16..31
        // and ks_y into bytes 0..15.
        "vextracti128 $1, %[acc_x], %x[q]\n\t"
        "vpxor %x[acc_x], %[up], %[up]\n\t"
        "vpxor %x[q], %[up], %[up]\n\t"
        "vextracti128 $1, %[acc_y], %x[p]\n\t"
        "vpxor %x[acc_y], %[lo], %[lo]\n\t"
        "vpxor %x[p], %[lo], %[lo]\n\t"
        "vpxor %x[acc_x], %x[q], %x[q]\n\t"
        "vpxor %x[acc_y], %x[p], %x[p]\n\t"
        "vmovdqu %x[q], (%[out])\n\t"
        "vmovdqu %x[p], 16(%[out])\n\t"
        : [lo] "+x"(lower), [up] "+x"(upper), [acc_x] "=&x"(acc_x), [acc_y] "=&x"(acc_y), [p] "=&x"(p),
          [q] "=&x"(q)
        : [in] "r"(in), [tables] "r"(&tables), [out] "r"(out),
          [log_x] "i"(offsetof(KernelTables, log_at_row_nibbles)),
          [log_h] "i"(offsetof(KernelTables, log_at_products)),
          [products] "i"(offsetof(KernelTables, nibble_products)),
          [nibbles] "i"(offsetof(KernelTables, row_nibbles))
        : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "memory");
}
// clang-format on

// The sixteen terms of a block in the kernel of one stage, in the same way: here x and h are
// both made from bytes (of reg_a, out_state, reg_b and out_state's upper half, one general
// register each, two bytes a shift), their offsets looked up and XORed in the general
// registers. gcc's own code of the same steps took 18 instructions a term against 15.
// clang-format off
#define VOK_FUSED_TERM(A, S, B, SH)                             \
    "movzbl %%" A ", %%esi\n\t"                                 \
    "movzbl %%" S ", %%edi\n\t"                                 \
    "movl %c[exp_x](%[tables],%%rsi,4), %%r8d\n\t"             \
    "xorl %c[log_x](%[tables],%%rdi,4), %%r8d\n\t"             \
    "movzbl %%" B ", %%esi\n\t"                                 \
    "movzbl %%" SH ", %%edi\n\t"                                \
    "movl %c[exp_h](%[tables],%%rsi,4), %%r9d\n\t"             \
    "xorl %c[log_h](%[tables],%%rdi,4), %%r9d\n\t"             \
    "vmovdqa %c[products](%[tables],%%r9), %[p]\n\t"           \
    "vpshufb %c[nibbles](%[tables],%%r8), %[p], %[q]\n\t"      \
    "vpshufb %c[nibbles]+32(%[tables],%%r8), %[p], %[p]\n\t"   \
    "vpxor %[q], %[acc_x], %[acc_x]\n\t"                       \
    "vpxor %[p], %[acc_y], %[acc_y]\n\t"

#define VOK_FUSED_PAIR                                          \
    VOK_FUSED_TERM("al", "cl", "bl", "dl")                      \
    VOK_FUSED_TERM("ah", "ch", "bh", "dh")

#define VOK_FUSED_EIGHT                                         \
    VOK_FUSED_PAIR VOK_CHAIN_SHIFT VOK_FUSED_PAIR VOK_CHAIN_SHIFT \
    VOK_FUSED_PAIR VOK_CHAIN_SHIFT VOK_FUSED_PAIR

[[gnu::always_inline]] inline void fused_terms(const KernelTables& tables, __m128i a, __m128i b,
                                               __m128i s_lower, __m128i s_upper, __m256i& acc_x,
                                               __m256i& acc_y) {
    __m256i p;
    __m256i q;
    asm("vpxor %[acc_x], %[acc_x], %[acc_x]\n\t"
        "vpxor %[acc_y], %[acc_y], %[acc_y]\n\t"
        "vmovq %[a], %%rax\n\t"
        "vmovq %[s], %%rcx\n\t"
        "vmovq %[b], %%rbx\n\t"
        "vmovq %[sh], %%rdx\n\t"
        VOK_FUSED_EIGHT
        "vpextrq $1, %[a], %%rax\n\t"
        "vpextrq $1, %[s], %%rcx\n\t"
        "vpextrq $1, %[b], %%rbx\n\t"
        "vpextrq $1, %[sh], %%rdx\n\t"
        VOK_FUSED_EIGHT
        : [acc_x] "=&x"(acc_x), [acc_y] "=&x"(acc_y), [p] "=&x"(p), [q] "=&x"(q)
        : [a] "x"(a), [b] "x"(b), [s] "x"(s_lower), [sh] "x"(s_upper), [tables] "r"(&tables),
          [exp_x] "i"(offsetof(KernelTables, exp_at_row_nibbles)),
          [log_x] "i"(offsetof(KernelTables, log_at_row_nibbles)),
          [exp_h] "i"(offsetof(KernelTables, exp_at_products)),
          [log_h] "i"(offsetof(KernelTables, log_at_products)),
          [products] "i"(offsetof(KernelTables, nibble_products)),
          [nibbles] "i"(offsetof(KernelTables, row_nibbles))
        : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "memory");
}
// clang-format on

#undef VOK_FUSED_EIGHT
#undef VOK_FUSED_PAIR
#undef VOK_FUSED_TERM
#undef VOK_CHAIN_SHIFT
#undef VOK_CHAIN_TERM

// The keystream of `count` blocks, XORed onto them or stored in their place (the keystream the
// workers make: no zeros written first and read back).
template <bool onto_data>
void run_avx2(KernelState& regs, const KernelTables& tables, std::uint8_t* blocks, std::size_t count) {
    Registers registers(regs, tables);
    // out_state is kept with its halves swapped, so the keystream XORs in without a lane swap.
    __m256i state = _mm256_permute4x64_epi64(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(regs.out_state)), _MM_SHUFFLE(1, 0, 3, 2));
    __m256i ks = _mm256_setzero_si256();

    for (std::size_t n = 0; n < count; ++n) {
        const __m256i ab = registers.advance();
        const __m128i a_now = _mm256_castsi256_si128(ab);
        const __m128i b_now = _mm256_extracti128_si256(ab, 1);
        // state holds out_state bytes 16..31 first, then bytes 0..15.
        const __m128i s_upper = _mm256_castsi256_si128(state);
        const __m128i s_lower = _mm256_extracti128_si256(state, 1);

        __m256i acc_x;
        __m256i acc_y;
        fused_terms(tables, a_now, b_now, s_lower, s_upper, acc_x, acc_y);
        ks = _mm256_xor_si256(_mm256_permute2x128_si256(acc_x, acc_y, 0x20),
                              _mm256_permute2x128_si256(acc_x, acc_y, 0x31));
        state = _mm256_xor_si256(state, ks);
        auto* block = reinterpret_cast<__m256i*>(blocks + 32 * n);
        _mm256_storeu_si256(block, onto_data ? _mm256_xor_si256(_mm256_loadu_si256(block), ks) : ks);
    }

    registers.store(regs);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.out_state),
                        _mm256_permute4x64_epi64(state, _MM_SHUFFLE(1, 0, 3, 2)));
    if (count != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.keystream), ks);
    }
}

}  // namespace

void transform_avx2(KernelState& regs, const KernelTables& tables, const ProductRows* /*rows*/,
                    std::uint8_t* blocks, std::size_t count) {
    run_avx2<true>(regs, tables, blocks, count);
}

// transform_avx2 over zeros: the keystream of `count` blocks stored to `keystream`, unread.
void keystream_avx2(KernelState& regs, const KernelTables& tables, std::uint8_t* keystream,
                    std::size_t count) {
    run_avx2<false>(regs, tables, keystream, count);
}

// transform_avx2 in two stages, which may run on two threads one after the other over the same
// blocks: nothing the first makes depends on out_state. The first moves key_words, reg_a, reg_b
// and block_counter on `count` blocks and leaves per block what the register bytes give of x and
// h: block_offsets values, the offsets gf_exp[byte k of reg_a] * 64 for k = 0..15, then
// gf_exp[byte k of reg_b] * 32. The second takes them with out_state and does the rest:
// out_state, and the keystream of the blocks, written to `keystream` (32 bytes a block) rather
// than XORed onto data.
void registers_avx2(KernelState& regs, const KernelTables& tables, std::uint16_t* offsets,
                    std::size_t count) {
    Registers registers(regs, tables);
    for (std::size_t n = 0; n < count; ++n) {
        register_offsets(tables, registers.advance(), offsets + block_offsets * n);
    }
    registers.store(regs);
}

void chain_avx2(KernelState& regs, const KernelTables& tables, const std::uint16_t* offsets,
                std::uint8_t* keystream, std::size_t count) {
    __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(regs.out_state));
    __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(regs.out_state + 16));
    for (std::size_t n = 0; n < count; ++n) {
        chain_block(lower, upper, tables, offsets + block_offsets * n, keystream + 32 * n);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.out_state), lower);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(regs.out_state + 16), upper);
    if (count != 0) {
        const std::uint8_t* last = keystream + 32 * (count - 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(regs.keystream),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last)));
    }
}

void apply_avx2(std::uint8_t* data, const std::uint8_t* keystream, std::size_t count) {
    std::size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        auto* at = reinterpret_cast<__m256i*>(data + i);
        _mm256_storeu_si256(
            at, _mm256_xor_si256(_mm256_loadu_si256(at),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keystream + i))));
    }
    for (; i < count; ++i) {
        data[i] ^= keystream[i];
    }
}

// Two stages, its own keystream stored, and its own XOR of keystream onto data.
const KernelEntry avx2_kernel{.supported = cpu_runs_avx2,
                              .run = transform_avx2,
                              .registers = registers_avx2,
                              .chain = chain_avx2,
                              .make = keystream_avx2,
                              .apply = apply_avx2};

}  // namespace vok::cipher::kernels
#else
namespace vok::cipher::kernels {

const KernelEntry avx2_kernel = absent_kernel;  // the x86 kernels are not built here

}  // namespace vok::cipher::kernels
#endif
