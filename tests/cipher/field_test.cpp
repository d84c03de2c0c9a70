#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <set>

#include "internal/byte_view.h"
#include "internal/field.h"
#include "internal/fixed_data.h"
#include "internal/wide_tables.h"
#include "slow_field.h"

namespace vok::cipher {
namespace {

using test::slow_mul;

TEST(FieldTables, ExpIsPowersOfTwoUnderSlowMultiply) {
    EXPECT_EQ(gf_exp[0], 0);
    std::uint8_t v = 1;
    for (unsigned n = 1; n <= 255; ++n) {
        ASSERT_EQ(gf_exp[n], v) << "n=" << n;
        v = slow_mul(v, 2);
    }
    EXPECT_EQ(v, 1) << "2 generates the multiplicative group";
}

TEST(FieldTables, MulTableEqualsSlowMultiplyForAllPairs) {
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const auto ua = static_cast<std::uint8_t>(a);
            const auto ub = static_cast<std::uint8_t>(b);
            ASSERT_EQ(gf_mul_table[gf_log[a]][gf_log[b]], slow_mul(ua, ub)) << a << "*" << b;
        }
    }
}

TEST(FieldTables, MulTableEdgesAndWrap) {
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(gf_mul_table[0][i], 0);
        EXPECT_EQ(gf_mul_table[i][0], 0);
        EXPECT_EQ(gf_mul_table[1][i], gf_exp[i]);
        EXPECT_EQ(gf_mul_table[i][1], gf_exp[i]);
        for (std::size_t j = 0; j < 256; ++j) {
            ASSERT_EQ(gf_mul_table[i][j], gf_mul_table[j][i]);
        }
    }
    EXPECT_EQ(gf_mul_table[128][129], 1);  // alpha^127 * alpha^128 = alpha^255
    EXPECT_EQ(gf_mul_table[255][255], gf_exp[254]);
}

TEST(FieldTables, InverseAndPower) {
    for (unsigned v = 1; v < 256; ++v) {
        const auto u = static_cast<std::uint8_t>(v);
        EXPECT_EQ(slow_mul(u, gf_inverse(u)), 1) << v;
        for (unsigned n : {0U, 1U, 2U, 7U, 31U, 32U, 300U}) {
            EXPECT_EQ(gf_pow(u, n), test::slow_pow(u, n)) << v << "^" << n;
        }
    }
    EXPECT_EQ(gf_pow(0, 0), 1);
    EXPECT_EQ(gf_pow(0, 5), 0);
}

// Column N filled with N shows where each column lands in the 16-byte view of an entry.
TEST(WideTables, ColumnNFilledWithNGivesByteOrder) {
    WideColumns columns{};
    for (std::size_t n = 0; n < 32; ++n) {
        columns[n].fill(static_cast<std::uint8_t>(n));
    }
    const WideTables t = build_wide_tables(columns);
    const std::array<std::uint8_t, 16> w1_bytes{7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
    const std::array<std::uint8_t, 16> w2_bytes{23, 22, 21, 20, 19, 18, 17, 16,
                                                31, 30, 29, 28, 27, 26, 25, 24};
    for (std::size_t j = 0; j < 256; ++j) {
        ASSERT_EQ(store_le(t.w1[j]), w1_bytes) << "entry " << j;
        ASSERT_EQ(store_le(t.w2[j]), w2_bytes) << "entry " << j;
    }
}

// The same order over the fixed columns: entry j takes entry j of each column and nothing else.
TEST(WideTables, FixedEntriesTakeTheirOwnIndex) {
    const std::array<std::size_t, 16> source{7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};
    for (std::size_t j = 0; j < 256; ++j) {
        const auto b1 = store_le(wide_w1[j]);
        const auto b2 = store_le(wide_w2[j]);
        for (std::size_t k = 0; k < 16; ++k) {
            ASSERT_EQ(b1[k], wide_columns[source[k]][j]) << j << "/" << k;
            ASSERT_EQ(b2[k], wide_columns[16 + source[k]][j]) << j << "/" << k;
        }
    }
}

TEST(ByteView, LeastSignificantByteOfWordZeroFirst) {
    const Word4 w{0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
    const auto bytes = store_le(w);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(bytes[k], k);
        EXPECT_EQ(word_byte(w, k), k);
    }
    EXPECT_EQ(load_le<4>(bytes), w);

    Word8 s{};
    xor_word_byte(s, 17, 0xAB);
    EXPECT_EQ(s[4], 0x0000AB00U);
    xor_word_byte(s, 17, 0xAB);
    EXPECT_EQ(s, Word8{});
}

TEST(FixedData, SplitMix64MatchesPublishedSequence) {
    SplitMix64 rng(1234567);
    for (std::uint64_t expected : {6457827717110365317ULL, 3203168211198807973ULL, 9817491932198370423ULL,
                                   4593380528125082431ULL, 16408922859458223821ULL}) {
        EXPECT_EQ(rng.next(), expected);
    }
}

// FNV-1a (64 bits) over every byte of the fixed columns, table 0 entry 0 first. The value was
// computed from the rule in fixed_data.h by a program of its own, so a change to the generator,
// its draw order or its byte order fails here even where fixed_data.h's spot checks still hold.
// The seeds and the lane masks are pinned whole there.
TEST(FixedData, ColumnsMatchTheirDigest) {
    std::uint64_t digest = 0xCBF29CE484222325ULL;
    for (const auto& column : wide_columns) {
        for (const std::uint8_t byte : column) {
            digest = (digest ^ byte) * 0x100000001B3ULL;
        }
    }
    EXPECT_EQ(digest, 0x3D3320A1F95B470BULL);
}

TEST(FixedData, PermutationMovesEveryPositionOnce) {
    std::set<unsigned> seen;
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_NE(mix_permutation[i], i);
        seen.insert(mix_permutation[i]);
    }
    EXPECT_EQ(seen.size(), 16U);
}

}  // namespace
}  // namespace vok::cipher
