// A key state that is not a whole key is never used: the stream and the batch key refuse it
// before any data meets its keystream. And a stream's threads come from its caller only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cipher/engine.h"
#include "test_support.h"

namespace vok::cipher {
namespace {

using testing::bytes_of;
using testing::RecordingSink;

// What the interrupt handler does to a published region: zeroes it byte by byte.
void wipe_like_the_handler(std::span<std::byte> region) {
    volatile std::byte* bytes = region.data();
    for (std::size_t i = 0; i < region.size(); ++i) {
        bytes[i] = std::byte{0};
    }
}
void wipe_like_the_handler(CipherState& state) {
    wipe_like_the_handler(std::as_writable_bytes(std::span(&state, 1)));
}

CipherState ready_state() {
    CipherState state;
    RecordingSink sink;
    EXPECT_EQ(prepare_file_key(state, bytes_of("a good password"), sink, {}), KeyOutcome::ready);
    return state;
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>('y' + i % 7);
    }
    return bytes;
}

// Counts the threads a stream asks for; each is a plain one.
struct CountingStarter {
    std::atomic<int> started{0};
    ThreadStarter starter() {
        return [this](std::function<void()> body) {
            ++started;
            return std::thread(std::move(body));
        };
    }
};

// A key state that was never made whole: the default one, and the one a refused password
// leaves (its schedule ran, and the length test refused it after).
TEST(StreamGuard, AStateThatIsNotAReadyKeyIsRefusedAndTheDataLeftAlone) {
    struct Case {
        std::string name;
        std::function<CipherState()> make;
    };
    const std::vector<Case> cases = {{"never prepared", [] { return CipherState{}; }},
                                     {"too short",
                                      [] {
                                          CipherState state = ready_state();
                                          RecordingSink sink;
                                          EXPECT_EQ(prepare_file_key(state, bytes_of("short"), sink, {}),
                                                    KeyOutcome::too_short);
                                          return state;
                                      }},
                                     {"wiped", [] {
                                          CipherState state = ready_state();
                                          wipe_like_the_handler(state);
                                          return state;
                                      }}};
    const CipherState ready = ready_state();
    const BlockTransformer transformer(ready);
    for (const Case& c : cases) {
        CipherState state = c.make();
        FileStream stream(state, transformer);
        for (const std::size_t size : {std::size_t{100}, chunk_size}) {
            const std::vector<std::uint8_t> plain = pattern(size);
            std::vector<std::uint8_t> data = plain;
            EXPECT_THROW(stream.transform_read(data), KeyNotReady) << c.name << ", " << size << " bytes";
            EXPECT_EQ(data, plain) << c.name << ": no byte met a keystream";
        }
    }
}

// The key is wiped between two reads of a file, in every way the stream makes its keystream:
// the next read is refused before it touches the data, also where the chunks are made ahead.
TEST(StreamGuard, AKeyWipedBetweenReadsIsRefusedAtTheNextRead) {
    const CipherState start = ready_state();
    const BlockTransformer transformer(start);
    CountingStarter threads;
    for (const bool ahead : {false, true}) {
        for (const bool staged : {false, true}) {
            if (staged && !ahead) {
                continue;
            }
            const std::string where = ahead ? (staged ? "staged" : "one thread ahead") : "in turn";
            CipherState state = start;
            std::vector<std::uint8_t> keystream(ahead ? ahead_buffer_size : 0);
            std::vector<std::uint16_t> offsets(staged ? ahead_offsets_size : 0);
            FileStream stream(state, transformer, keystream, offsets, threads.starter());
            std::vector<std::uint8_t> first = pattern(chunk_size);
            stream.transform_read(first);
            EXPECT_NE(first, pattern(chunk_size)) << where << ": a ready key is used";
            if (ahead) {
                // The workers own the rest of the record while the stream lives; the mark is
                // what the handler's wipe clears first.
                *static_cast<volatile std::uint32_t*>(&state.key_ready) = 0;
            } else {
                wipe_like_the_handler(state);
            }
            const std::vector<std::uint8_t> plain = pattern(chunk_size);
            std::vector<std::uint8_t> data = plain;
            EXPECT_THROW(stream.transform_read(data), KeyNotReady) << where;
            EXPECT_EQ(data, plain) << where << ": no byte met a keystream made from the wiped state";
        }
    }
}

// The copy every later file starts from is wiped (it is one of the batch key's published
// regions): the next file is refused, not given a state of zeros.
TEST(StreamGuard, ABatchKeyWhoseCopyWasWipedRefusesTheNextFile) {
    BatchKey batch(bytes_of("a good password"));
    CipherState state;
    RecordingSink sink;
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
    RecordingSink sink;
    ASSERT_EQ(prepare_file_key(state, bytes_of("rekey-0001"), sink, {}), KeyOutcome::ready);
    ASSERT_NE(sink.text().find("l=1\n"), std::string::npos) << "this password needs a rekey";
    EXPECT_EQ(state.key_ready, key_ready_mark) << "ready after its rekeys";
    ASSERT_EQ(prepare_file_key(state, bytes_of("12345678"), sink, {}), KeyOutcome::too_short);
    EXPECT_NE(state.key_ready, key_ready_mark);
}

// Every thread of a stream comes from the starter it was given; without one it starts none
// and makes each chunk in turn, the same bytes either way.
TEST(StreamGuard, ThreadsComeOnlyFromTheGivenStarter) {
    const CipherState start = ready_state();
    const BlockTransformer transformer(start);
    const bool has_stages = transformer.has_stages();
    std::vector<std::uint8_t> expected = pattern(chunk_size);
    std::vector<std::uint8_t> expected_second = pattern(chunk_size);
    {
        CipherState reference = start;
        transform_blocks(reference, expected);
        transform_blocks(reference, expected_second);
    }
    struct Case {
        bool give_starter;
        bool staged;
        int threads;
    };
    for (const Case c : {Case{false, true, 0}, Case{true, false, 1}, Case{true, true, has_stages ? 2 : 1}}) {
        CountingStarter threads;
        CipherState state = start;
        std::vector<std::uint8_t> keystream(ahead_buffer_size);
        std::vector<std::uint16_t> offsets(c.staged ? ahead_offsets_size : 0);
        std::vector<std::uint8_t> first = pattern(chunk_size);
        std::vector<std::uint8_t> second = pattern(chunk_size);
        {
            FileStream stream(state, transformer, keystream, offsets,
                              c.give_starter ? threads.starter() : ThreadStarter{});
            stream.transform_read(first);
            stream.transform_read(second);
        }
        EXPECT_EQ(threads.started.load(), c.threads)
            << "starter " << c.give_starter << " staged " << c.staged;
        EXPECT_EQ(first, expected);
        EXPECT_EQ(second, expected_second);
    }
}

}  // namespace
}  // namespace vok::cipher
