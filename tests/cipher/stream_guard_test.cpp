// A key state that is not a whole key is never used: the batch key refuses it, and only a ready
// outcome marks a state as a key.
#include <gtest/gtest.h>

#include <cstddef>
#include <span>
#include <string>

#include "cipher/cipher.h"
#include "test_support/bytes.h"
#include "test_support/trace_recorder.h"

namespace vok::cipher {
namespace {

using test::as_bytes;
using test::TraceRecorder;

// What the interrupt handler does to a published region: zeroes it byte by byte.
void wipe_like_the_handler(std::span<std::byte> region) {
    volatile std::byte* bytes = region.data();
    for (std::size_t i = 0; i < region.size(); ++i) {
        bytes[i] = std::byte{0};
    }
}

// The copy every later file starts from is wiped (it is one of the batch key's published
// regions): the next file is refused, not given a state of zeros.
TEST(StreamGuard, ABatchKeyWhoseCopyWasWipedRefusesTheNextFile) {
    BatchKey batch(as_bytes("a good password"));
    CipherState state;
    TraceRecorder sink;
    ASSERT_EQ(batch.prepare(state, sink, {}), KeyOutcome::ready);
    EXPECT_EQ(state.key_ready, key_ready_mark);
    ASSERT_EQ(batch.prepare(state, sink, {}), KeyOutcome::ready);
    wipe_like_the_handler(batch.secret_regions()[0]);
    CipherState next;
    int stamps = 0;
    EXPECT_THROW((void)batch.prepare(next, sink, [&stamps] { ++stamps; }), KeyNotReady);
    EXPECT_EQ(stamps, 0);
    EXPECT_NE(next.key_ready, key_ready_mark);
}

// A ready key carries the mark, and a later refusal of the same record takes it away.
TEST(StreamGuard, OnlyAReadyOutcomeMarksTheState) {
    CipherState state;
    EXPECT_NE(state.key_ready, key_ready_mark);
    TraceRecorder sink;
    ASSERT_EQ(prepare_file_key(state, as_bytes("rekey-0001"), sink, {}), KeyOutcome::ready);
    ASSERT_NE(sink.text().find("l=1\n"), std::string::npos) << "this password needs a rekey";
    EXPECT_EQ(state.key_ready, key_ready_mark) << "ready after its rekeys";
    ASSERT_EQ(prepare_file_key(state, as_bytes("12345678"), sink, {}), KeyOutcome::too_short);
    EXPECT_NE(state.key_ready, key_ready_mark);
}

}  // namespace
}  // namespace vok::cipher
