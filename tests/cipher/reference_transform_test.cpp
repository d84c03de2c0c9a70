#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/reference_transform.h"
#include "internal/byte_view.h"
#include "internal/field.h"
#include "internal/mixer.h"
#include "internal/polynomial.h"
#include "internal/registers.h"
#include "test_support/bytes.h"
#include "test_support/trace_recorder.h"

namespace vok::cipher {
namespace {

using test::as_bytes;
using test::sample_bytes;
using test::TraceRecorder;
using Buffer = std::vector<std::uint8_t>;

CipherState prepared(std::string_view password) {
    CipherState state;
    TraceRecorder sink;
    EXPECT_EQ(prepare_file_key(state, as_bytes(password), sink, {}), KeyOutcome::ready);
    return state;
}

// Distinct key words, no masking, zero registers: the register inputs then show which lanes
// were taken.
TEST(AdvanceRegisters, LaneTableForEveryCounterPhaseAndTheWrap) {
    // Rows: t mod 4 -> lanes for (A0,A1), (A2,A3), (B0,B1), (B2,B3).
    const std::array<std::array<std::size_t, 4>, 4> lanes{
        {{1, 0, 3, 2}, {2, 1, 0, 3}, {3, 2, 1, 0}, {0, 3, 2, 1}}};
    for (std::uint32_t t : {0U, 1U, 2U, 3U, 4U, 5U, 0xFFFFFFFCU, 0xFFFFFFFDU, 0xFFFFFFFEU, 0xFFFFFFFFU}) {
        CipherState state;
        state.key_words = {0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x40, 0x41};
        state.lane_masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        state.block_counter = t;
        const Word8 k = state.key_words;
        advance_registers(state);

        const auto& row = lanes[t % 4];
        const auto lane = [&k](std::size_t j) {
            return std::array<std::uint32_t, 2>{k[2 * j], k[2 * j + 1]};
        };
        const Word4 a_in{lane(row[0])[0], lane(row[0])[1], lane(row[1])[0], lane(row[1])[1]};
        const Word4 b_in{lane(row[2])[0], lane(row[2])[1], lane(row[3])[0], lane(row[3])[1]};
        EXPECT_EQ(state.reg_a, mix_block(a_in)) << "t=" << t;
        EXPECT_EQ(state.reg_b, mix_block(b_in)) << "t=" << t;
        EXPECT_EQ(state.block_counter, t + 1U) << "t=" << t;  // 0xFFFFFFFF wraps to 0
        EXPECT_EQ(state.key_words, k);
    }
}

TEST(AdvanceRegisters, MasksBelongToKeyWordsTwoApart) {
    CipherState state;
    state.key_words = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                       0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    state.reg_a = {0x0000000F, 0, 0, 0};
    state.reg_b = {0, 0, 0, 0xF0000000};
    state.lane_masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
    advance_registers(state);
    // K0, K4 with M2; K1, K5 with M3; K2, K6 with M0; K3, K7 with M1; A and B XORed in first.
    EXPECT_EQ(state.key_words, (Word8{0x00FF0000, 0xFF000000, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000,
                                      0x000000FF, 0x0000FF00}));
    state.key_words.fill(0xFFFFFFFF);
    state.reg_a = {0x00F00000, 0, 0, 0};
    state.reg_b = {0, 0, 0, 0x00000F00};
    state.lane_masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    advance_registers(state);
    EXPECT_EQ(state.key_words[0], 0xFF0FFFFFU);
    EXPECT_EQ(state.key_words[7], 0xFFFFF0FFU);
}

// Choose out_state so that every multiplier byte h[k] is 0: then no product contributes.
TEST(TransformBlock, ZeroMultipliersGiveZeroKeystream) {
    CipherState state = prepared("zero-multipliers");
    state.block_counter = 5;
    CipherState probe = state;
    advance_registers(probe);
    for (std::size_t k = 0; k < 16; ++k) {
        const std::uint8_t target = gf_exp[gf_exp[word_byte(probe.reg_b, k)]];  // gf_log[target] = gf_exp[b]
        const std::uint8_t now = word_byte(state.out_state, 16 + k);
        xor_word_byte(state.out_state, 16 + k, static_cast<std::uint8_t>(now ^ target));
    }
    const Word8 out_before = state.out_state;
    const Buffer data = sample_bytes(32, 1);
    std::array<std::uint8_t, 32> block{};
    std::copy(data.begin(), data.end(), block.begin());
    transform_block(state, block);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin()));
    EXPECT_EQ(state.ks_x, Bytes16{});
    EXPECT_EQ(state.ks_y, Bytes16{});
    EXPECT_EQ(state.out_state, out_before);
    EXPECT_EQ(state.block_counter, 6U);
}

// ks_x covers block bytes 0..15 and goes into out_state bytes 16..31; ks_y the other way.
TEST(TransformBlock, KeystreamOntoBlockAndCrossedIntoOutState) {
    CipherState state = prepared("crossed-fold");
    for (int n = 0; n < 50; ++n) {
        const Word8 before = state.out_state;
        const Buffer data = sample_bytes(32, static_cast<std::uint64_t>(n));
        std::array<std::uint8_t, 32> block{};
        std::copy(data.begin(), data.end(), block.begin());
        transform_block(state, block);
        for (std::size_t i = 0; i < 16; ++i) {
            ASSERT_EQ(block[i], data[i] ^ state.ks_x[i]);
            ASSERT_EQ(block[16 + i], data[16 + i] ^ state.ks_y[i]);
            ASSERT_EQ(word_byte(state.out_state, 16 + i), word_byte(before, 16 + i) ^ state.ks_x[i]);
            ASSERT_EQ(word_byte(state.out_state, i), word_byte(before, i) ^ state.ks_y[i]);
        }
    }
    EXPECT_EQ(state.block_counter, 50U);
}

TEST(TransformBlocks, TwiceWithTheSamePasswordIsIdentity) {
    const Buffer plain = sample_bytes(2 * chunk_size + 96, 7);
    Buffer data = plain;
    CipherState enc = prepared("round trip pass");
    transform_blocks(enc, data);
    EXPECT_NE(data, plain);
    CipherState dec = prepared("round trip pass");
    transform_blocks(dec, data);
    EXPECT_EQ(data, plain);
}

TEST(TransformBlocks, KeystreamDoesNotDependOnTheData) {
    const Buffer a = sample_bytes(4096, 11);
    const Buffer b = sample_bytes(4096, 12);
    Buffer ta = a, tb = b;
    CipherState sa = prepared("same password!");
    CipherState sb = prepared("same password!");
    transform_blocks(sa, ta);
    transform_blocks(sb, tb);
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i] ^ ta[i], b[i] ^ tb[i]) << i;
    }
    CipherState other = prepared("another password");
    Buffer tc = a;
    transform_blocks(other, tc);
    EXPECT_NE(tc, ta);
}

TEST(TransformBlocks, ChunkedEqualsOneShotAtAnyBlockSplit) {
    const Buffer data = sample_bytes(chunk_size + 3 * block_size, 21);
    Buffer whole = data;
    CipherState one = prepared("chunking split");
    transform_blocks(one, whole);
    for (std::size_t split : {std::size_t{0}, block_size, 5 * block_size, chunk_size - block_size, chunk_size,
                              chunk_size + 2 * block_size}) {
        Buffer parts = data;
        CipherState s = prepared("chunking split");
        const std::span<std::uint8_t> all(parts);
        transform_blocks(s, all.first(split));
        transform_blocks(s, all.subspan(split));
        EXPECT_EQ(parts, whole) << "split at " << split;
        EXPECT_EQ(s.out_state, one.out_state);
        EXPECT_EQ(s.block_counter, one.block_counter);
    }
}

// The driver only passes whole blocks; a shorter tail still gets its keystream bytes.
TEST(TransformBlocks, TailShorterThanABlockIsNotLeftInClear) {
    Buffer zeros(64);
    CipherState full = prepared("tail handling");
    transform_blocks(full, zeros);
    Buffer tail(40);
    CipherState s = prepared("tail handling");
    transform_blocks(s, tail);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), zeros.begin()));
    EXPECT_EQ(s.block_counter, 2U);
}

}  // namespace
}  // namespace vok::cipher
