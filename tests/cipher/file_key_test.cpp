#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cipher/file_key.h"
#include "cipher/reference_transform.h"
#include "internal/key_schedule.h"
#include "internal/polynomial.h"
#include "test_support/bytes.h"
#include "test_support/trace_recorder.h"

namespace vok::cipher {
namespace {

using test::as_bytes;
using test::TraceRecorder;

TEST(PrepareFileKey, TooShortPasswordIsReportedBeforeTheStamp) {
    CipherState state;
    TraceRecorder sink;
    int stamps = 0;
    EXPECT_EQ(prepare_file_key(state, as_bytes("12345678"), sink, [&stamps] { ++stamps; }),
              KeyOutcome::too_short);
    EXPECT_EQ(stamps, 0);
    EXPECT_EQ(sink.text(), "");
}

// The password ends at its first zero byte, as a C string does; fewer than nine bytes before it
// are refused, the empty password included (the length test alone lets that one through).
TEST(PrepareFileKey, PasswordEndsAtItsFirstZeroByte) {
    using namespace std::string_literals;
    struct Row {
        std::string password;
        std::optional<std::string> same_key_as;  // nullopt: refused as too short
    };
    const Row rows[] = {
        {"\0anything-else"s, std::nullopt},
        {""s, std::nullopt},
        {"\x81\0abcdefgh"s, std::nullopt},  // the pair does not carry the copy past the end
        {"123456789\0junk"s, "123456789"s},
        // After the cut the second byte of a pair reads as zero, whatever followed the zero.
        {"12345678\x81\0XYZ-XYZ-XYZ"s, "12345678\x81"s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(test::hex(as_bytes(row.password)));
        CipherState state;
        TraceRecorder sink;
        int stamps = 0;
        const KeyOutcome outcome =
            prepare_file_key(state, as_bytes(row.password), sink, [&stamps] { ++stamps; });
        if (!row.same_key_as) {
            EXPECT_EQ(outcome, KeyOutcome::too_short);
            EXPECT_EQ(stamps, 0);
            EXPECT_EQ(sink.text(), "");
            continue;
        }
        ASSERT_EQ(outcome, KeyOutcome::ready);
        CipherState expected;
        TraceRecorder expected_sink;
        ASSERT_EQ(prepare_file_key(expected, as_bytes(*row.same_key_as), expected_sink, {}),
                  KeyOutcome::ready);
        EXPECT_EQ(state.key_text, expected.key_text);
        EXPECT_EQ(state.out_state, expected.out_state);
        EXPECT_EQ(state.tap_tables, expected.tap_tables);
        EXPECT_EQ(sink.text(), expected_sink.text());
    }
    // And that key is the one of "12345678" with 0x81 and zeros, not the bytes after the zero.
    CipherState paired;
    TraceRecorder quiet;
    ASSERT_EQ(prepare_file_key(paired, as_bytes("12345678\x81\0XYZ-XYZ-XYZ"s), quiet, {}), KeyOutcome::ready);
    const std::array<std::uint8_t, 32> key_text = {'1', '2', '3', '4', '5', '6', '7', '8', 0x81};
    EXPECT_EQ(paired.key_text, key_text);
}

// For these two passwords the rekeys come back to a state already checked, so they would go on
// for ever: they are refused once the repeat is seen, after the lines of the rekeys so far.
TEST(PrepareFileKey, PasswordWhoseRekeysGoRoundIsUnusable) {
    struct Row {
        const char* password_hex;
        const char* trace_start;
        const char* trace_end;  // the lines the rekeys would repeat for ever
    };
    const Row rows[] = {
        {"d2e5899d2cbe8b476ce63687bb271964ba63353ef2b6497b85fd6fdb1f47fde5a194271d2298ff5e9d2e58b4f2e43050"
         "d56181985ccad6d506532f",
         "x=117 trace 0\nl=1\nx=236 trace 0\na\nx=120 trace 0\na\n", "x=120 trace 0\na\n"},
        {"774174536c70662647315f3d3d5c5f702a3d2d5d7a63363a447536226369403a", "", "x=123 trace 0\na\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.password_hex);
        const std::vector<std::uint8_t> password = test::from_hex(row.password_hex);
        CipherState state;
        TraceRecorder sink;
        EXPECT_EQ(prepare_file_key(state, password, sink, {}), KeyOutcome::unusable);
        const std::string trace = sink.text();
        EXPECT_TRUE(trace.starts_with(row.trace_start)) << trace;
        EXPECT_TRUE(trace.ends_with(row.trace_end)) << trace;
        EXPECT_EQ(trace.find("aa="), std::string::npos) << trace;
        EXPECT_LT(trace.size(), 400U) << "seen late: " << trace;
    }
}

TEST(PrepareFileKey, StampAfterScheduleThenCounterResetAndCheck) {
    CipherState state;
    state.block_counter = 1234;
    TraceRecorder sink;
    int stamps = 0;
    std::string trace_at_stamp = "unset";
    const auto stamp = [&] {
        ++stamps;
        trace_at_stamp = sink.text();
    };
    ASSERT_EQ(prepare_file_key(state, as_bytes("a good password"), sink, stamp), KeyOutcome::ready);
    EXPECT_EQ(stamps, 1);
    EXPECT_EQ(trace_at_stamp, "") << "the stamp comes before the polynomial stage";
    EXPECT_EQ(state.block_counter, 0U);
    const std::string& t = sink.text();
    EXPECT_TRUE(t == "aa=256\nl=0\n" || t.find("\nl=1\n") != std::string::npos) << t;
}

TEST(PrepareFileKey, SamePasswordSameStateWhateverCameBefore) {
    CipherState fresh;
    TraceRecorder s1;
    ASSERT_EQ(prepare_file_key(fresh, as_bytes("second file"), s1, {}), KeyOutcome::ready);

    CipherState reused;
    TraceRecorder s2;
    for (const char* pw : {"rekey-0001", "rekey-0002", "first of the batch"}) {
        ASSERT_EQ(prepare_file_key(reused, as_bytes(pw), s2, {}), KeyOutcome::ready);
        std::vector<std::uint8_t> data(3 * block_size);
        transform_blocks(reused, data);
    }
    s2.clear();
    ASSERT_EQ(prepare_file_key(reused, as_bytes("second file"), s2, {}), KeyOutcome::ready);
    EXPECT_EQ(s2.text(), s1.text());
    EXPECT_EQ(reused.key_words, fresh.key_words);
    EXPECT_EQ(reused.out_state, fresh.out_state);
    EXPECT_EQ(reused.tap_tables, fresh.tap_tables);
    EXPECT_EQ(reused.block_counter, 0U);
}

}  // namespace
}  // namespace vok::cipher
