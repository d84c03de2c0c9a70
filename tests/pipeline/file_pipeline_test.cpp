// The file pipeline against the definition: every file is its bytes XORed with the keystream
// of its password from block 0 on, whatever the reads, the threads and the files before it.
#include "pipeline/file_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cipher/cipher.h"
#include "test_support/bytes.h"
#include "test_support/trace_recorder.h"

namespace vok::pipeline {
namespace {

using cipher::blocks_per_chunk;
using cipher::chunk_size;
using Bytes = std::vector<std::uint8_t>;
using vok::test::as_bytes;
using vok::test::sample_bytes;
using vok::test::TraceRecorder;

cipher::CipherState key_of(std::string_view password) {
    cipher::CipherState state;
    TraceRecorder trace;
    EXPECT_EQ(cipher::prepare_file_key(state, as_bytes(password), trace, {}), cipher::KeyOutcome::ready);
    return state;
}

// The definition: the whole file in one call of the reference kernel.
Bytes one_shot(cipher::CipherState state, const Bytes& data) {
    Bytes blocks(data);
    cipher::transform_blocks(state, blocks);
    return blocks;
}

// Gives the data in reads of the sizes in `reads` (over again from the start when they run
// out), then 0 for ever; may fail at a read, and may run something before a read.
class ScriptedSource final : public platform::ByteSource {
public:
    ScriptedSource(const Bytes& data, std::vector<std::size_t> reads)
        : data_(data), reads_(std::move(reads)) {}
    std::size_t read(std::span<std::uint8_t> buffer, platform::Error& error) override {
        if (before_read) {
            before_read(calls);
        }
        ++calls;
        if (fail_at_byte && at_ >= *fail_at_byte) {
            error.code = EIO;
            return 0;
        }
        std::size_t want = reads_.empty() ? buffer.size() : reads_[step_++ % reads_.size()];
        want = std::min({want, buffer.size(), data_.size() - at_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at_), want, buffer.begin());
        at_ += want;
        return want;
    }

    std::optional<std::size_t> fail_at_byte;
    std::function<void(int)> before_read;
    int calls = 0;

private:
    const Bytes& data_;
    std::vector<std::size_t> reads_;
    std::size_t step_ = 0;
    std::size_t at_ = 0;
};

class CollectingSink final : public platform::ByteSink {
public:
    bool write(std::span<const std::uint8_t> bytes, platform::Error& error) override {
        if (writes++ == fail_write) {
            error.code = ENOSPC;
            return false;
        }
        written.insert(written.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool commit(platform::Error& /*error*/) override { return true; }

    Bytes written;
    int writes = 0;
    int fail_write = -1;
};

// Counts the threads the pipeline asks for, and notes that they are the starter's own.
struct CountingStarter {
    std::atomic<int> started{0};
    ThreadStarter starter() {
        return [this](std::function<void()> body) {
            ++started;
            return std::thread(std::move(body));
        };
    }
};

struct Buffers {
    Bytes data = Bytes(chunk_size);
};

const ThreadPlan every_plan[] = {{0}, {1}, {2}};

std::string plan_name(const ThreadPlan& plan) { return std::to_string(plan.keystream_threads); }

// The sizes where the chunk and the cache rules change.
const std::size_t edge_sizes[] = {0,
                                  1,
                                  31,
                                  33,
                                  chunk_size - 1,
                                  chunk_size,
                                  chunk_size + 1,
                                  3 * chunk_size,  // a file of exactly k chunks
                                  cache_chunks* chunk_size,
                                  cache_chunks* chunk_size + 100,
                                  (cache_chunks + ring_chunks + 3) * chunk_size + 7};

class Pipeline : public ::testing::TestWithParam<cipher::KernelId> {
protected:
    void SetUp() override {
        if (!cipher::kernel_supported(GetParam())) {
            GTEST_SKIP() << cipher::kernel_name(GetParam()) << " is not built in or this CPU lacks it";
        }
    }
};

// Any reads (whole chunks, short ones from a pipe, one byte at a time), any plan of threads:
// the bytes of the definition. Each file alone in its batch.
TEST_P(Pipeline, EveryFileEqualsOneShotWhateverTheReadsAndThreads) {
    const cipher::CipherState key = key_of("pipeline password");
    const cipher::KeyedKernel keyed(key, GetParam());
    const std::vector<std::vector<std::size_t>> read_scripts = {{}, {1000, 1, 70000}, {chunk_size - 1}};
    std::uint64_t seed = 0;
    for (const ThreadPlan& plan : every_plan) {
        for (const std::size_t size : edge_sizes) {
            const Bytes data = sample_bytes(size, ++seed);
            const Bytes want = one_shot(key, data);
            for (const auto& reads : read_scripts) {
                if (!reads.empty() && size > 3 * chunk_size) {
                    continue;  // short reads of the long files add nothing but time
                }
                Buffers buffers;
                CountingStarter threads;
                FilePipeline files(buffers.data, plan, threads.starter());
                ScriptedSource input(data, reads);
                CollectingSink output;
                std::size_t progressed = 0;
                const FileResult result =
                    files.run(key, keyed, input, output, [&](std::size_t n) { progressed += n; });
                ASSERT_EQ(result.outcome, FileOutcome::done);
                ASSERT_TRUE(output.written == want)
                    << size << " bytes, plan " << plan_name(plan) << ", reads " << reads.size();
                EXPECT_EQ(progressed, size);
            }
        }
    }
}

// One batch, many files of one password, in an order that fills the cache bit by bit and goes
// past it: every file equals its one-shot encryption, and a file the cache covers starts no
// keystream thread.
TEST_P(Pipeline, FilesOfABatchShareTheKeptKeystream) {
    const cipher::CipherState key = key_of("batch of files");
    const cipher::KeyedKernel keyed(key, GetParam());
    const std::size_t sizes[] = {100,
                                 chunk_size + 5,
                                 4096,
                                 chunk_size,
                                 5 * chunk_size,
                                 3 * chunk_size + 1,
                                 40 * chunk_size + 3,
                                 4096,
                                 cache_chunks * chunk_size,
                                 (cache_chunks + 2) * chunk_size,
                                 1};
    for (const ThreadPlan& plan : every_plan) {
        Buffers buffers;
        CountingStarter threads;
        FilePipeline files(buffers.data, plan, threads.starter());
        std::uint64_t seed = 100;
        for (const std::size_t size : sizes) {
            const Bytes data = sample_bytes(size, ++seed);
            ScriptedSource input(data, {});
            CollectingSink output;
            const std::size_t cached_before = files.cached_chunks();
            const int threads_before = threads.started.load();
            ASSERT_EQ(files.run(key, keyed, input, output).outcome, FileOutcome::done);
            ASSERT_TRUE(output.written == one_shot(key, data)) << size << " bytes, plan " << plan_name(plan);
            if (size <= cached_before * chunk_size) {
                EXPECT_EQ(threads.started.load(), threads_before)
                    << size << " bytes are kept already: nothing to make";
            }
            EXPECT_LE(files.cached_chunks(), cache_chunks);
        }
        EXPECT_EQ(files.cached_chunks(), cache_chunks) << plan_name(plan);
    }
}

// The workers are stopped at the end of a file while they are making chunks ahead, some into
// the cache: what the cache holds and the state it goes on from still agree, so the files
// after it are right.
TEST_P(Pipeline, FilesEndingWhileTheWorkersRunAheadLeaveTheCacheWhole) {
    const cipher::CipherState key = key_of("stopped early");
    const cipher::KeyedKernel keyed(key, GetParam());
    for (int run = 0; run < 6; ++run) {
        Buffers buffers;
        FilePipeline files(buffers.data, {run < 3 ? 1 : 2},
                           [](std::function<void()> body) { return std::thread(std::move(body)); });
        for (const std::size_t size : {chunk_size, 2 * chunk_size + 1, 30 * chunk_size}) {
            const Bytes data = sample_bytes(size, static_cast<std::uint64_t>(run));
            ScriptedSource input(data, {});
            if (run % 2 == 1) {
                // Long enough for the workers to fill every place and fall asleep: the stop must wake them.
                input.before_read = [](int call) {
                    if (call == 1) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                };
            }
            CollectingSink output;
            ASSERT_EQ(files.run(key, keyed, input, output).outcome, FileOutcome::done);
            ASSERT_TRUE(output.written == one_shot(key, data)) << "run " << run << ", " << size << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Pipeline, ::testing::ValuesIn(cipher::all_kernels),
                         [](const ::testing::TestParamInfo<cipher::KernelId>& p) {
                             return std::string(cipher::kernel_name(p.param));
                         });

// The first end of input ends the file: what a growing file or a terminal brings after it
// would meet the keystream of another chunk.
TEST(FilePipeline, TheFirstEndOfInputEndsTheFile) {
    const cipher::CipherState key = key_of("ends at the end");
    const cipher::KeyedKernel keyed(key);
    for (const ThreadPlan& plan : every_plan) {
        // 100 bytes, then the end, then more.
        class GrowingSource final : public platform::ByteSource {
        public:
            std::size_t read(std::span<std::uint8_t> buffer, platform::Error& /*error*/) override {
                const std::size_t n = ++calls == 2 ? 0 : std::min<std::size_t>(100, buffer.size());
                std::fill_n(buffer.begin(), n, std::uint8_t{'g'});
                return n;
            }
            int calls = 0;
        } input;
        Buffers buffers;
        FilePipeline files(buffers.data, plan,
                           [](std::function<void()> body) { return std::thread(std::move(body)); });
        CollectingSink output;
        ASSERT_EQ(files.run(key, keyed, input, output).outcome, FileOutcome::done);
        EXPECT_EQ(output.written, one_shot(key, Bytes(100, 'g'))) << plan_name(plan);
        EXPECT_EQ(input.calls, 2) << "nothing read after the end";
    }
}

// A write that failed is what the user hears of, also when a read failed after it; a read
// error alone is a read error. Nothing after the failure is written.
TEST(FilePipeline, AWriteErrorComesBeforeTheReadErrorAfterIt) {
    const cipher::CipherState key = key_of("errors in order");
    const cipher::KeyedKernel keyed(key);
    struct Case {
        int fail_write;                      // -1: none
        std::optional<std::size_t> fail_at;  // the read error from this byte on
        FileOutcome outcome;
        int error;
        std::size_t written;  // bytes the sink took
    };
    const Case cases[] = {
        {1, 2 * chunk_size, FileOutcome::write_failed, ENOSPC, chunk_size},
        {1, std::nullopt, FileOutcome::write_failed, ENOSPC, chunk_size},
        {-1, 2 * chunk_size, FileOutcome::read_failed, EIO, 2 * chunk_size},
        {0, chunk_size, FileOutcome::write_failed, ENOSPC, 0},
    };
    const Bytes data = sample_bytes(5 * chunk_size, 9);
    const Bytes want = one_shot(key, data);
    for (const ThreadPlan& plan : every_plan) {
        for (const Case& c : cases) {
            Buffers buffers;
            FilePipeline files(buffers.data, plan,
                               [](std::function<void()> body) { return std::thread(std::move(body)); });
            ScriptedSource input(data, {});
            input.fail_at_byte = c.fail_at;
            CollectingSink output;
            output.fail_write = c.fail_write;
            const FileResult result = files.run(key, keyed, input, output);
            EXPECT_EQ(result.outcome, c.outcome) << plan_name(plan) << ", write " << c.fail_write;
            EXPECT_EQ(result.error.code, c.error) << plan_name(plan);
            EXPECT_EQ(output.written.size(), c.written) << plan_name(plan);
            EXPECT_TRUE(std::equal(output.written.begin(), output.written.end(), want.begin()));
        }
    }
}

// What the interrupt handler does to a published region: zeroes it byte by byte.
void wipe_like_the_handler(cipher::CipherState& state) {
    auto* bytes = reinterpret_cast<volatile std::byte*>(&state);
    for (std::size_t i = 0; i < sizeof state; ++i) {
        bytes[i] = std::byte{0};
    }
}

// A key state that is not a whole key is never used, whether it was never one or was wiped
// before the file or between two of its reads, and in every plan: nothing of the file is
// written after that, and a file refused at its start is not even read.
TEST(FilePipeline, AStateThatIsNotAReadyKeyIsRefused) {
    const cipher::CipherState key = key_of("a good password");
    const cipher::KeyedKernel keyed(key);
    const Bytes data = sample_bytes(6 * chunk_size, 3);
    for (const ThreadPlan& plan : every_plan) {
        // -1: never prepared; -2: refused as too short after a ready key; else wiped before that read.
        for (const int wipe_before_read : {-1, -2, 0, 2}) {
            Buffers buffers;
            FilePipeline files(buffers.data, plan,
                               [](std::function<void()> body) { return std::thread(std::move(body)); });
            cipher::CipherState state = wipe_before_read == -1 ? cipher::CipherState{} : key;
            if (wipe_before_read == -2) {
                TraceRecorder trace;
                ASSERT_EQ(cipher::prepare_file_key(state, {reinterpret_cast<const std::uint8_t*>("short"), 5},
                                                   trace, {}),
                          cipher::KeyOutcome::too_short);
            }
            ScriptedSource input(data, {});
            input.before_read = [&](int call) {
                if (call == wipe_before_read) {
                    wipe_like_the_handler(state);
                }
            };
            CollectingSink output;
            if (wipe_before_read == 0) {
                wipe_like_the_handler(state);
            }
            EXPECT_THROW((void)files.run(state, keyed, input, output), cipher::KeyNotReady)
                << plan_name(plan) << ", wiped before read " << wipe_before_read;
            const std::size_t chunks_before =
                wipe_before_read > 0 ? static_cast<std::size_t>(wipe_before_read) : 0;
            EXPECT_EQ(input.calls, wipe_before_read > 0 ? wipe_before_read + 1 : 0);
            EXPECT_LE(output.written.size(), chunks_before * chunk_size);
            EXPECT_TRUE(std::equal(output.written.begin(), output.written.end(), one_shot(key, data).begin()))
                << "only chunks made with the whole key";
        }
    }
}

// Every thread comes from the starter; without one, or on one processor, there is none, and the
// bytes are the same in every plan.
TEST(FilePipeline, ThreadsComeOnlyFromTheStarterAndFollowThePlan) {
    EXPECT_EQ(plan_for(1), (ThreadPlan{0}));
    EXPECT_EQ(plan_for(2), (ThreadPlan{1}));
    EXPECT_EQ(plan_for(3), (ThreadPlan{1}));
    EXPECT_EQ(plan_for(4), (ThreadPlan{2}));
    EXPECT_EQ(plan_for(64), (ThreadPlan{2}));
    EXPECT_GE(platform::usable_processors(), 1U);

    const cipher::CipherState key = key_of("counted threads");
    const cipher::KeyedKernel keyed(key);
    const int stage_threads = keyed.has_stages() ? 2 : 1;
    const Bytes data = sample_bytes(cache_chunks * chunk_size + 3 * chunk_size, 4);
    const Bytes want = one_shot(key, data);
    struct Case {
        ThreadPlan plan;
        bool starter;
        int threads;
    };
    for (const Case& c :
         {Case{{2}, false, 0}, Case{{0}, true, 0}, Case{{1}, true, 1}, Case{{2}, true, stage_threads}}) {
        Buffers buffers;
        CountingStarter threads;
        FilePipeline files(buffers.data, c.plan, c.starter ? threads.starter() : ThreadStarter{});
        for (int file = 0; file < 2; ++file) {  // the keystream workers live for one file
            ScriptedSource input(data, {});
            CollectingSink output;
            ASSERT_EQ(files.run(key, keyed, input, output).outcome, FileOutcome::done);
            EXPECT_TRUE(output.written == want) << plan_name(c.plan);
        }
        EXPECT_EQ(threads.started.load(), 2 * c.threads) << plan_name(c.plan);
    }
}

// A starter that has no thread to give: the file is made on the reading thread, the same bytes.
TEST(FilePipeline, NoThreadToBeHadMakesEveryChunkInTurn) {
    const cipher::CipherState key = key_of("no threads here");
    const cipher::KeyedKernel keyed(key);
    const Bytes data = sample_bytes(20 * chunk_size + 9, 5);
    Buffers buffers;
    int asked = 0;
    FilePipeline files(buffers.data, {2}, [&asked](std::function<void()> /*body*/) -> std::thread {
        ++asked;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    ScriptedSource input(data, {});
    CollectingSink output;
    ASSERT_EQ(files.run(key, keyed, input, output).outcome, FileOutcome::done);
    EXPECT_TRUE(output.written == one_shot(key, data));
    EXPECT_GE(asked, 1);
}

// The cache filled by the workers of one file and carried on by the reading thread of the next
// (its threads could not be had): the state kept at the cache's end is the same either way.
TEST(FilePipeline, KeptKeystreamMadeOnWorkersGoesOnOnTheReadingThread) {
    const cipher::CipherState key = key_of("workers then none");
    const cipher::KeyedKernel keyed(key);
    Buffers buffers;
    int asked = 0;
    FilePipeline files(buffers.data, {2}, [&asked](std::function<void()> body) {
        if (++asked > 2) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    });
    for (const std::size_t size : {5 * chunk_size, 30 * chunk_size + 11, 20 * chunk_size}) {
        const Bytes data = sample_bytes(size, size);
        ScriptedSource input(data, {});
        CollectingSink output;
        ASSERT_EQ(files.run(key, keyed, input, output).outcome, FileOutcome::done);
        ASSERT_TRUE(output.written == one_shot(key, data)) << size << " bytes";
    }
    EXPECT_EQ(files.cached_chunks(), cache_chunks);
    EXPECT_GE(asked, 3) << "the second file asked for threads and got none";
}

// Past the cache, the file's own state and the workers' copies are wiped once it is done, in
// every plan; only the state the cache goes on from is kept.
TEST(FilePipeline, WhatAFileMovedOnPastTheCacheIsWipedAfterIt) {
    const cipher::CipherState key = key_of("wiped after");
    const cipher::KeyedKernel keyed(key);
    const Bytes past = sample_bytes((cache_chunks + 3) * chunk_size + 1, 7);
    const auto all_zero = [](const auto& object) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&object);
        return std::all_of(bytes, bytes + sizeof object, [](std::uint8_t b) { return b == 0; });
    };
    for (const ThreadPlan& plan : every_plan) {
        Buffers buffers;
        FilePipeline files(buffers.data, plan,
                           [](std::function<void()> body) { return std::thread(std::move(body)); });
        for (int file = 0; file < 2; ++file) {
            ScriptedSource input(past, {});
            CollectingSink output;
            ASSERT_EQ(files.run(key, keyed, input, output).outcome, FileOutcome::done);
            EXPECT_TRUE(output.written == one_shot(key, past));
            const auto& states = *reinterpret_cast<const KeystreamStates*>(files.secret_regions()[0].data());
            EXPECT_TRUE(all_zero(states.past_cache)) << plan_name(plan);
            EXPECT_TRUE(all_zero(states.register_stage)) << plan_name(plan);
            EXPECT_TRUE(all_zero(states.chain_stage)) << plan_name(plan);
            EXPECT_TRUE(all_zero(states.registers_at_chain)) << plan_name(plan);
            EXPECT_TRUE(all_zero(states.registers_by_slot)) << plan_name(plan);
            EXPECT_EQ(states.after_cache.key_ready, cipher::key_ready_mark);
        }
    }
}

// What the interrupt handler is given: the kept keystream, the ring, the register stage's values
// and the workers' states, all allocated before the first file.
TEST(FilePipeline, SecretRegionsCoverTheKeystreamAndTheWorkersStates) {
    const cipher::CipherState key = key_of("regions of it");
    const cipher::KeyedKernel keyed(key);
    Buffers buffers;
    FilePipeline files(buffers.data, {2},
                       [](std::function<void()> body) { return std::thread(std::move(body)); });
    const auto regions = files.secret_regions();
    EXPECT_EQ(regions[0].size(), sizeof(KeystreamStates));
    EXPECT_EQ(regions[1].size(), cache_chunks * chunk_size);
    EXPECT_EQ(regions[2].size(), ring_chunks * chunk_size);
    EXPECT_EQ(regions[3].size(), stage_offset_slots * stage_offsets_per_chunk * sizeof(std::uint16_t));
    const Bytes data = sample_bytes(2 * chunk_size, 6);
    ScriptedSource input(data, {});
    CollectingSink output;
    ASSERT_EQ(files.run(key, keyed, input, output).outcome, FileOutcome::done);
    // The keystream kept is the keystream: the data XOR the output.
    const Bytes keystream = one_shot(key, Bytes(chunk_size));
    EXPECT_TRUE(std::equal(keystream.begin(), keystream.end(),
                           reinterpret_cast<const std::uint8_t*>(regions[1].data())));
    const auto later = files.secret_regions();
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(later[i].data(), regions[i].data()) << i;
    }
    Buffers small;
    FilePipeline alone(small.data, {0}, {});
    EXPECT_EQ(alone.secret_regions()[2].size(), chunk_size) << "one chunk of ring without workers";
    EXPECT_TRUE(alone.secret_regions()[3].empty());
}

}  // namespace
}  // namespace vok::pipeline
