#include "pipeline/write_behind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace vok::pipeline {
namespace {

std::thread plain_thread(std::function<void()> body) { return std::thread(std::move(body)); }

// A slow sink: each write takes a while, and may be told to fail.
class SlowSink final : public platform::ByteSink {
public:
    bool write(std::span<const std::uint8_t> bytes, platform::Error& error) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fail_next) {
            fail_next = false;
            error.code = ENOSPC;
            return false;
        }
        written.insert(written.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool commit(platform::Error& /*error*/) override { return true; }

    std::vector<std::uint8_t> written;
    bool fail_next = false;
};

TEST(WriteBehind, WritesInOrderAndReportsAFailureOnceAtTheFinishAfterIt) {
    SlowSink sink;
    WriteBehind writer(plain_thread);
    const std::vector<std::uint8_t> first{1, 2, 3};
    const std::vector<std::uint8_t> second{4, 5};
    platform::Error error;

    writer.start(sink, first);
    EXPECT_TRUE(writer.finish(error));
    writer.start(sink, second);
    EXPECT_TRUE(writer.finish(error));
    EXPECT_EQ(sink.written, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(error.failed());

    sink.fail_next = true;
    writer.start(sink, first);
    EXPECT_FALSE(writer.finish(error));
    EXPECT_EQ(error.code, ENOSPC);
    platform::Error later;
    EXPECT_TRUE(writer.finish(later)) << "the failure belongs to that one write";
    EXPECT_FALSE(later.failed());
}

TEST(WriteBehind, GoingOutOfScopeWaitsForTheWriteUnderWay) {
    SlowSink sink;
    const std::vector<std::uint8_t> bytes(1000, 7);
    {
        WriteBehind writer(plain_thread);
        writer.start(sink, bytes);
    }
    EXPECT_EQ(sink.written, bytes);
    {
        WriteBehind writer(plain_thread);
        const FinishWrites finish(writer);
        writer.start(sink, bytes);
    }
    EXPECT_EQ(sink.written.size(), 2 * bytes.size());
}

}  // namespace
}  // namespace vok::pipeline

namespace vok::pipeline {
namespace {

// Where no thread is to be had, each write happens at once, with the same outcome.
TEST(WriteBehind, WithoutAThreadEachWriteHappensAtOnce) {
    SlowSink sink;
    WriteBehind writer({});
    const std::vector<std::uint8_t> bytes{9, 8, 7};
    platform::Error error;
    writer.start(sink, bytes);
    EXPECT_EQ(sink.written, bytes) << "written before start returns";
    EXPECT_TRUE(writer.finish(error));
    sink.fail_next = true;
    writer.start(sink, bytes);
    EXPECT_FALSE(writer.finish(error));
    EXPECT_EQ(error.code, ENOSPC);
}

}  // namespace
}  // namespace vok::pipeline
