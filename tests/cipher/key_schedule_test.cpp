#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/fixed_data.h"
#include "internal/key_schedule.h"
#include "test_support/bytes.h"

namespace vok::cipher {
namespace {

using test::as_bytes;
using Bytes = std::vector<std::uint8_t>;

KeyText key_text_of(const Bytes& prefix, std::uint8_t fill = 0) {
    KeyText t{};
    t.fill(fill);
    for (std::size_t i = 0; i < prefix.size() && i < t.size(); ++i) {
        t[i] = prefix[i];
    }
    return t;
}

Bytes repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct CopyCase {
    const char* name;
    KeyText before;
    Bytes text;
    KeyText after;
};

class CopyRule : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyRule, LaysTextOverKeyText) {
    const CopyCase& c = GetParam();
    KeyText t = c.before;
    copy_key_text(t, c.text);
    EXPECT_EQ(t, c.after);
}

const KeyText dots = key_text_of({}, '.');

INSTANTIATE_TEST_SUITE_P(
    KeySchedule, CopyRule,
    ::testing::Values(
        CopyCase{"plain_text_then_its_zero",
                 dots,
                 {'a', 'b', 'c'},
                 key_text_of({'a', 'b', 'c', 0, '.', '.'}, '.')},
        CopyCase{"pair_is_copied_whole", dots, {0x83, 0x70, 'a'}, key_text_of({0x83, 0x70, 'a', 0}, '.')},
        // The zero is the pair's second byte, so the copy goes on to the next zero.
        CopyCase{"pair_with_zero_second_byte",
                 dots,
                 {0x83, 0x00, 'a', 'b'},
                 key_text_of({0x83, 0x00, 'a', 'b', 0}, '.')},
        // A second byte with bit 7 set starts no pair: the 0 after it ends the copy.
        CopyCase{
            "second_byte_starts_no_pair", dots, {0x83, 0x83, 0x00, 'z'}, key_text_of({0x83, 0x83, 0}, '.')},
        CopyCase{"text_ending_inside_a_pair", dots, {0x83}, key_text_of({0x83, 0, 0}, '.')},
        CopyCase{
            "half_width_katakana_pairs_too", dots, {0xB1, 'x', 'y'}, key_text_of({0xB1, 'x', 'y', 0}, '.')},
        CopyCase{"first_byte_zero_changes_position_0_only",
                 key_text_of({'p', 'q', 'r'}, '.'),
                 {0, 'a'},
                 key_text_of({0, 'q', 'r'}, '.')},
        CopyCase{"pair_at_position_31_keeps_first_byte", dots, concat(repeat('a', 31), {0x83, 0x70}),
                 key_text_of(concat(repeat('a', 31), {0x83}))},
        CopyCase{"32_bytes_fill_everything", dots, repeat('k', 32), key_text_of(repeat('k', 32))},
        CopyCase{"40_bytes_keep_32", dots, repeat('k', 40), key_text_of(repeat('k', 32))},
        // A 16-byte rekey text without zero writes 0 at 16 (and 17 after a pair at 15).
        CopyCase{"rekey_text_of_16_bytes", key_text_of(repeat('P', 32)), repeat('r', 16),
                 key_text_of(concat(concat(repeat('r', 16), {0}), repeat('P', 15)))},
        CopyCase{"rekey_text_with_pair_at_15", key_text_of(repeat('P', 32)), concat(repeat('r', 15), {0x90}),
                 key_text_of(concat(concat(repeat('r', 15), {0x90, 0, 0}), repeat('P', 14)))}),
    [](const ::testing::TestParamInfo<CopyCase>& p) { return std::string(p.param.name); });

TEST(KeySchedule, PackingReadsBigEndianGroupsLaneByLane) {
    KeyText t{};
    for (std::size_t i = 0; i < 32; ++i) {
        t[i] = static_cast<std::uint8_t>(i);
    }
    EXPECT_EQ(pack_key_words(t), (Word8{0x04050607, 0x00010203, 0x0C0D0E0F, 0x08090A0B, 0x14151617,
                                        0x10111213, 0x1C1D1E1F, 0x18191A1B}));
}

struct LengthCase {
    Bytes password;
    KeyOutcome expected;
};

TEST(KeySchedule, LengthTestCountsBytesOfTheCopiedText) {
    const Bytes sjis_char{0x83, 0x70};  // one double-byte character
    std::vector<LengthCase> cases;
    cases.push_back({{}, KeyOutcome::ready});  // empty: lane 0 is zero, so not refused
    for (std::size_t n = 1; n <= 8; ++n) {
        cases.push_back({repeat('a', n), KeyOutcome::too_short});
    }
    cases.push_back({repeat('a', 9), KeyOutcome::ready});
    Bytes four, five;
    for (int i = 0; i < 4; ++i) {
        four = concat(four, sjis_char);
    }
    five = concat(four, sjis_char);
    cases.push_back({four, KeyOutcome::too_short});
    cases.push_back({five, KeyOutcome::ready});
    // The last byte pairs with the terminating zero; still only 8 bytes of key.
    cases.push_back({concat(repeat('a', 7), {0x83}), KeyOutcome::too_short});
    cases.push_back({concat(repeat('a', 8), {0x83}), KeyOutcome::ready});

    for (const LengthCase& c : cases) {
        CipherState state;
        EXPECT_EQ(derive_key(state, c.password, ScheduleFrom::password), c.expected)
            << "length " << c.password.size();
    }
}

// A rekey text ending exactly at position 8 is refused over a 9-byte password (bytes 8..15 all
// zero) and accepted over a 10-byte one (byte 9 still holds the password's tenth byte).
TEST(KeySchedule, RekeyTextIsTestedOverWhatThePasswordLeft) {
    const Bytes rekey_text = concat(repeat('r', 8), repeat(0, 8));
    CipherState over_nine;
    ASSERT_EQ(derive_key(over_nine, as_bytes("123456789"), ScheduleFrom::password), KeyOutcome::ready);
    EXPECT_EQ(derive_key(over_nine, rekey_text, ScheduleFrom::rekey), KeyOutcome::too_short);

    CipherState over_ten;
    ASSERT_EQ(derive_key(over_ten, as_bytes("1234567890"), ScheduleFrom::password), KeyOutcome::ready);
    EXPECT_EQ(derive_key(over_ten, rekey_text, ScheduleFrom::rekey), KeyOutcome::ready);
    EXPECT_EQ(over_ten.key_text, key_text_of(concat(repeat('r', 8), {0, '0'})));
}

TEST(KeySchedule, LongFormFromSeventeenBytes) {
    CipherState state;
    pack_key_text(state, as_bytes("0123456789abcdef"));
    EXPECT_FALSE(schedule_is_long(state.key_words));
    state.key_text.fill(0);
    pack_key_text(state, as_bytes("0123456789abcdefg"));
    EXPECT_TRUE(schedule_is_long(state.key_words));

    // Texts that agree on their first 16 bytes: D reads only K0..K3 and A, so it agrees too, while
    // C runs the other form.
    CipherState short_form, long_form;
    ASSERT_EQ(derive_key(short_form, as_bytes("0123456789abcdef"), ScheduleFrom::password),
              KeyOutcome::ready);
    ASSERT_EQ(derive_key(long_form, as_bytes("0123456789abcdefg"), ScheduleFrom::password),
              KeyOutcome::ready);
    EXPECT_NE(short_form.reg_c, long_form.reg_c);
    EXPECT_EQ(short_form.reg_d, long_form.reg_d);
}

TEST(KeySchedule, ResultsArrangedAcrossTheState) {
    CipherState state;
    state.block_counter = 99;
    state.tap_tables[3][4] = 7;
    state.ks_x[0] = 5;
    state.poly_lo[1] = 9;
    const std::string password = "correct horse battery";
    ASSERT_EQ(derive_key(state, as_bytes(password), ScheduleFrom::password), KeyOutcome::ready);

    const KeyText expected_text = key_text_of(Bytes(password.begin(), password.end()));
    EXPECT_EQ(state.key_text, expected_text);
    const Word8 packed = pack_key_words(expected_text);
    EXPECT_EQ(state.reg_a, (Word4{packed[0], packed[1], packed[2], packed[3]}));
    EXPECT_EQ(state.reg_b, (Word4{packed[4], packed[5], packed[6], packed[7]}));
    const Word4& c = state.reg_c;
    const Word4& d = state.reg_d;
    EXPECT_EQ(state.key_words, (Word8{d[0], d[1], d[2], d[3], c[0], c[1], c[2], c[3]}));
    EXPECT_EQ(state.out_state, (Word8{c[0], c[1], c[2], c[3], d[0], d[1], d[2], d[3]}));
    EXPECT_EQ(state.lane_masks, fixed_lane_masks);
    EXPECT_NE(state.reg_c, seed_c);
    EXPECT_NE(state.reg_d, seed_d);

    // Untouched by the schedule.
    EXPECT_EQ(state.block_counter, 99U);
    EXPECT_EQ(state.tap_tables[3][4], 7);
    EXPECT_EQ(state.ks_x[0], 5);
    EXPECT_EQ(state.poly_lo[1], 9);
}

TEST(KeySchedule, PasswordCallStartsFromClearedKeyText) {
    CipherState fresh;
    ASSERT_EQ(derive_key(fresh, as_bytes("short-pass"), ScheduleFrom::password), KeyOutcome::ready);

    CipherState reused;
    ASSERT_EQ(
        derive_key(reused, as_bytes("a much longer password than the other one"), ScheduleFrom::password),
        KeyOutcome::ready);
    ASSERT_EQ(derive_key(reused, concat(repeat('x', 8), repeat(0, 8)), ScheduleFrom::rekey),
              KeyOutcome::ready);
    ASSERT_EQ(derive_key(reused, as_bytes("short-pass"), ScheduleFrom::password), KeyOutcome::ready);
    EXPECT_EQ(reused.key_text, fresh.key_text);
    EXPECT_EQ(reused.key_words, fresh.key_words);
    EXPECT_EQ(reused.reg_c, fresh.reg_c);
    EXPECT_EQ(reused.reg_d, fresh.reg_d);
    EXPECT_EQ(reused.out_state, fresh.out_state);
}

TEST(KeySchedule, OnlyThirtyTwoBytesTakePart) {
    const std::string base(32, 'q');
    CipherState a, b;
    ASSERT_EQ(derive_key(a, as_bytes(base), ScheduleFrom::password), KeyOutcome::ready);
    ASSERT_EQ(derive_key(b, as_bytes(base + "12345678"), ScheduleFrom::password), KeyOutcome::ready);
    EXPECT_EQ(a.key_text, b.key_text);
    EXPECT_EQ(a.key_words, b.key_words);
    EXPECT_EQ(a.out_state, b.out_state);

    // ...while every one of the 32 does.
    std::string changed = base;
    changed[31] = 'r';
    CipherState c;
    ASSERT_EQ(derive_key(c, as_bytes(changed), ScheduleFrom::password), KeyOutcome::ready);
    EXPECT_NE(a.out_state, c.out_state);
}

TEST(KeySchedule, EmptyPasswordRunsShortFormOnZeroKey) {
    CipherState state;
    ASSERT_EQ(derive_key(state, {}, ScheduleFrom::password), KeyOutcome::ready);
    EXPECT_EQ(state.key_text, KeyText{});
    EXPECT_EQ(state.reg_a, Word4{});
    EXPECT_EQ(state.reg_b, Word4{});
}

}  // namespace
}  // namespace vok::cipher
