// The NEON kernel, for ARM64 (Advanced SIMD is part of every ARMv8-A processor, so nothing here
// needs flags of its own). Only little-endian ARM64 is built: there the byte view of a word array
// is its memory image and plain vector loads give it.
#include "internal/kernel_table.h"

#if VOK_HAVE_NEON
#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "internal/kernels.h"

static_assert(std::endian::native == std::endian::little, "the NEON kernel reads words as their bytes");

namespace vok::cipher::kernels {
namespace {

// Byte indices into K0..K7 (as 32 bytes, lane j at bytes 8j..8j+7) for the lanes reg_a takes in
// the register update, by block_counter mod 4: lane p + 1 into A0, A1 and lane p into A2, A3. The
// lanes of reg_b are two further on (p + 3 and p + 2), the same indices with bit 4 flipped.
alignas(16) constexpr std::uint8_t lane_bytes[4][16] = {
    {8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7},
    {16, 17, 18, 19, 20, 21, 22, 23, 8, 9, 10, 11, 12, 13, 14, 15},
    {24, 25, 26, 27, 28, 29, 30, 31, 16, 17, 18, 19, 20, 21, 22, 23},
    {0, 1, 2, 3, 4, 5, 6, 7, 24, 25, 26, 27, 28, 29, 30, 31},
};

// The bytes of K0..K7 that `at` names: the out-of-range indices of one lookup are those of the
// other, which leaves them alone. (A lookup in both halves at once would hold them in a register
// pair, which gcc then copies through memory.)
[[gnu::always_inline]] inline uint8x16_t key_lanes(uint8x16_t k_low, uint8x16_t k_high, uint8x16_t at,
                                                   uint8x16_t sixteen) {
    return vqtbx1q_u8(vqtbl1q_u8(k_low, at), k_high, veorq_u8(at, sixteen));
}

struct Mixer {
    uint8x16_t spread;
    uint8x16_t fold[4];
    uint32x4_t first_word;  // all ones in bytes 0..3
};

// The fold's index 0x80 is out of a table's range, which TBL turns into zero.
[[gnu::always_inline]] inline uint8x16_t mix(uint8x16_t v, const Mixer& mx) {
    const uint32x4_t s = vreinterpretq_u32_u8(vqtbl1q_u8(v, mx.spread));
    const uint32x4_t rotated = vsriq_n_u32(vshlq_n_u32(s, 27), s, 5);
    const uint8x16_t r = vreinterpretq_u8_u32(vbslq_u32(mx.first_word, rotated, s));
    const uint8x16_t f01 = veorq_u8(vqtbl1q_u8(r, mx.fold[0]), vqtbl1q_u8(r, mx.fold[1]));
    const uint8x16_t f23 = veorq_u8(vqtbl1q_u8(r, mx.fold[2]), vqtbl1q_u8(r, mx.fold[3]));
    return veorq_u8(f01, f23);
}

// A 256-entry byte table looked up for two vectors of 16 bytes: TBL reaches 64 bytes, so each
// quarter of the table takes the indices less its start, and gives zero for the others (out of
// range). Each quarter is loaded once for both.
struct ByteLookup {
    uint8x16_t quarter_size;  // 64 in every byte

    [[gnu::always_inline]] void operator()(const std::uint8_t (&table)[256], uint8x16_t& i,
                                           uint8x16_t& j) const {
        uint8x16_t at_i = i;
        uint8x16_t at_j = j;
        const uint8x16x4_t first = vld1q_u8_x4(&table[0]);
        i = vqtbl4q_u8(first, at_i);
        j = vqtbl4q_u8(first, at_j);
#pragma GCC unroll 3
        for (int q = 1; q < 4; ++q) {
            at_i = vsubq_u8(at_i, quarter_size);
            at_j = vsubq_u8(at_j, quarter_size);
            const uint8x16x4_t quarter = vld1q_u8_x4(&table[64 * q]);
            i = vorrq_u8(i, vqtbl4q_u8(quarter, at_i));
            j = vorrq_u8(j, vqtbl4q_u8(quarter, at_j));
        }
    }
};

// The sums of one keystream block, for ks_x and ks_y, each in two parts (the even and the odd
// terms), so that the sixteen terms make chains of eight XORs rather than of sixteen.
struct Sums {
    uint8x16_t x[2];
    uint8x16_t y[2];
};

// Adds gf_exp[h] * tap_rows[x] for four terms: the two nibble tables of the multiplier, looked up
// with the nibbles of the row's two halves. The terms come as byte offsets of their rows,
// sixteen bits each in x_word and h_word, so that each is one field extract from the word (a
// move of each byte from its vector lane measured fewer instructions, 327 a block against 338,
// but twice the moves from vector to general registers, which may have fewer pipes than integer
// work).
// The row's 64 bytes and the multiplier's 32 come in one load each.
struct Terms {
    const std::uint8_t* products;  // nibble_products, 32 bytes a row
    const std::uint8_t* nibbles;   // row_nibbles, 64 bytes a row

    [[gnu::always_inline]] void add_four(Sums& sums, std::uint64_t x_word, std::uint64_t h_word) const {
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const std::uint8_t* product = products + ((h_word >> (16 * j)) & 0xFFFF);
            const std::uint8_t* row = nibbles + ((x_word >> (16 * j)) & 0xFFFF);
            const uint8x16x2_t tables = vld1q_u8_x2(product);
            const uint8x16x4_t parts = vld1q_u8_x4(row);
            const uint8x16_t x_part =
                veorq_u8(vqtbl1q_u8(tables.val[0], parts.val[0]), vqtbl1q_u8(tables.val[1], parts.val[1]));
            const uint8x16_t y_part =
                veorq_u8(vqtbl1q_u8(tables.val[0], parts.val[2]), vqtbl1q_u8(tables.val[1], parts.val[3]));
            sums.x[j & 1] = veorq_u8(sums.x[j & 1], x_part);
            sums.y[j & 1] = veorq_u8(sums.y[j & 1], y_part);
        }
    }

    // All sixteen terms of a block, from x and h as bytes.
    [[gnu::always_inline]] void add_all(Sums& sums, uint8x16_t x, uint8x16_t h) const {
        // Row offsets: x * 64 in row_nibbles, h * 32 in nibble_products.
        const uint16x8_t x_first = vshll_n_u8(vget_low_u8(x), 6);
        const uint16x8_t x_last = vshll_high_n_u8(x, 6);
        const uint16x8_t h_first = vshll_n_u8(vget_low_u8(h), 5);
        const uint16x8_t h_last = vshll_high_n_u8(h, 5);
        add_four(sums, vgetq_lane_u64(vreinterpretq_u64_u16(x_first), 0),
                 vgetq_lane_u64(vreinterpretq_u64_u16(h_first), 0));
        add_four(sums, vgetq_lane_u64(vreinterpretq_u64_u16(x_first), 1),
                 vgetq_lane_u64(vreinterpretq_u64_u16(h_first), 1));
        add_four(sums, vgetq_lane_u64(vreinterpretq_u64_u16(x_last), 0),
                 vgetq_lane_u64(vreinterpretq_u64_u16(h_last), 0));
        add_four(sums, vgetq_lane_u64(vreinterpretq_u64_u16(x_last), 1),
                 vgetq_lane_u64(vreinterpretq_u64_u16(h_last), 1));
    }
};

inline uint8x16_t fold(const uint8x16_t (&parts)[2]) { return veorq_u8(parts[0], parts[1]); }

}  // namespace

// The split-nibble products with TBL, gf_exp and gf_log looked up for all sixteen terms of a
// block at once. One stage only.
void transform_neon(KernelState& regs, const KernelTables& tables, const ProductRows* /*rows*/,
                    std::uint8_t* blocks, std::size_t count) {
    Mixer mx{};
    mx.spread = vld1q_u8(tables.mix.spread);
    for (int d = 0; d < 4; ++d) {
        mx.fold[d] = vld1q_u8(tables.mix.fold_layers[d]);
    }
    mx.first_word = vsetq_lane_u32(0xFFFFFFFFU, vdupq_n_u32(0), 0);
    const Terms terms{&tables.nibble_products[0][0], &tables.row_nibbles[0][0]};
    const ByteLookup lookup{vdupq_n_u8(64)};
    // K(w) and K(w+4) take M((w+2) mod 4).
    const uint32x4_t m = vld1q_u32(regs.lane_masks);
    const uint8x16_t masks = vreinterpretq_u8_u32(vextq_u32(m, m, 2));

    uint8x16_t k_low = vld1q_u8(reinterpret_cast<const std::uint8_t*>(regs.key_words));  // K0..K3
    uint8x16_t k_high = vld1q_u8(reinterpret_cast<const std::uint8_t*>(regs.key_words + 4));
    const uint8x16_t sixteen = vdupq_n_u8(16);
    uint8x16_t a = vld1q_u8(reinterpret_cast<const std::uint8_t*>(regs.reg_a));
    uint8x16_t b = vld1q_u8(reinterpret_cast<const std::uint8_t*>(regs.reg_b));
    std::uint32_t t = regs.block_counter;
    uint8x16_t s_lower = vld1q_u8(regs.out_state);       // out_state bytes 0..15
    uint8x16_t s_upper = vld1q_u8(regs.out_state + 16);  // bytes 16..31
    uint8x16_t ks_x = vdupq_n_u8(0);
    uint8x16_t ks_y = vdupq_n_u8(0);

    for (std::size_t n = 0; n < count; ++n) {
        k_low = vandq_u8(veorq_u8(k_low, a), masks);
        k_high = vandq_u8(veorq_u8(k_high, b), masks);
        const uint8x16_t lanes = vld1q_u8(lane_bytes[t & 3]);
        a = mix(veorq_u8(a, key_lanes(k_low, k_high, lanes, sixteen)), mx);
        b = mix(veorq_u8(b, key_lanes(k_low, k_high, veorq_u8(lanes, sixteen), sixteen)), mx);
        ++t;

        // x and h for all sixteen terms at once; each term's rows are then found through
        // general registers.
        uint8x16_t exp_a = a;
        uint8x16_t exp_b = b;
        uint8x16_t log_lower = s_lower;
        uint8x16_t log_upper = s_upper;
        lookup(tables.exp, exp_a, exp_b);
        lookup(tables.log, log_lower, log_upper);
        const uint8x16_t x = veorq_u8(exp_a, log_lower);
        const uint8x16_t h = veorq_u8(exp_b, log_upper);
        Sums sums{};
        terms.add_all(sums, x, h);
        ks_x = fold(sums.x);
        ks_y = fold(sums.y);
        // ks_x into out_state bytes 16..31, ks_y into bytes 0..15.
        s_upper = veorq_u8(s_upper, ks_x);
        s_lower = veorq_u8(s_lower, ks_y);
        std::uint8_t* block = blocks + 32 * n;
        vst1q_u8(block, veorq_u8(vld1q_u8(block), ks_x));
        vst1q_u8(block + 16, veorq_u8(vld1q_u8(block + 16), ks_y));
    }

    vst1q_u8(reinterpret_cast<std::uint8_t*>(regs.key_words), k_low);
    vst1q_u8(reinterpret_cast<std::uint8_t*>(regs.key_words + 4), k_high);
    vst1q_u8(reinterpret_cast<std::uint8_t*>(regs.reg_a), a);
    vst1q_u8(reinterpret_cast<std::uint8_t*>(regs.reg_b), b);
    vst1q_u8(regs.out_state, s_lower);
    vst1q_u8(regs.out_state + 16, s_upper);
    regs.block_counter = t;
    if (count != 0) {
        vst1q_u8(regs.keystream, ks_x);
        vst1q_u8(regs.keystream + 16, ks_y);
    }
}

// Every ARM64 processor has Advanced SIMD (and so does the rest of the program, which the
// compiler builds for it).
const KernelEntry neon_kernel{.supported = always, .run = transform_neon};

}  // namespace vok::cipher::kernels
#else
namespace vok::cipher::kernels {

const KernelEntry neon_kernel = absent_kernel;  // built only for ARM64

}  // namespace vok::cipher::kernels
#endif
