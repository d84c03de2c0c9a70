#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cipher/engine.h"
#include "cipher/key_schedule.h"
#include "cipher/polynomial.h"
#include "test_support.h"

namespace vok::cipher {
namespace {

using testing::bytes_of;
using testing::RecordingSink;

TEST(PrepareFileKey, TooShortPasswordIsReportedBeforeTheStamp) {
    CipherState state;
    RecordingSink sink;
    int stamps = 0;
    EXPECT_EQ(prepare_file_key(state, bytes_of("12345678"), sink, [&stamps] { ++stamps; }),
              KeyOutcome::too_short);
    EXPECT_EQ(stamps, 0);
    EXPECT_EQ(sink.text(), "");
}

TEST(PrepareFileKey, StampAfterScheduleThenCounterResetAndCheck) {
    CipherState state;
    state.block_counter = 1234;
    RecordingSink sink;
    int stamps = 0;
    std::string trace_at_stamp = "unset";
    const auto stamp = [&] {
        ++stamps;
        trace_at_stamp = sink.text();
    };
    ASSERT_EQ(prepare_file_key(state, bytes_of("a good password"), sink, stamp), KeyOutcome::ready);
    EXPECT_EQ(stamps, 1);
    EXPECT_EQ(trace_at_stamp, "") << "the stamp comes before the polynomial stage";
    EXPECT_EQ(state.block_counter, 0U);
    const std::string& t = sink.text();
    EXPECT_TRUE(t == "aa=256\nl=0\n" || t.find("\nl=1\n") != std::string::npos) << t;
}

TEST(PrepareFileKey, SamePasswordSameStateWhateverCameBefore) {
    CipherState fresh;
    RecordingSink s1;
    ASSERT_EQ(prepare_file_key(fresh, bytes_of("second file"), s1, {}), KeyOutcome::ready);

    CipherState reused;
    RecordingSink s2;
    for (const char* pw : {"rekey-0001", "rekey-0002", "first of the batch"}) {
        ASSERT_EQ(prepare_file_key(reused, bytes_of(pw), s2, {}), KeyOutcome::ready);
        std::vector<std::uint8_t> data(3 * block_size);
        transform_blocks(reused, data);
    }
    s2.clear();
    ASSERT_EQ(prepare_file_key(reused, bytes_of("second file"), s2, {}), KeyOutcome::ready);
    EXPECT_EQ(s2.text(), s1.text());
    EXPECT_EQ(reused.key_words, fresh.key_words);
    EXPECT_EQ(reused.out_state, fresh.out_state);
    EXPECT_EQ(reused.tap_tables, fresh.tap_tables);
    EXPECT_EQ(reused.block_counter, 0U);
}

}  // namespace
}  // namespace vok::cipher
