#pragma once
// Writing a chunk while the next one is read: the two take about as long as each other, and
// the output gets the same bytes in the same order either way.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "pipeline/threads.h"
#include "platform/platform.h"

namespace vok::pipeline {

// At most one write is under way at a time, and its outcome is collected with finish() before
// anything else happens to the output, so errors are met in the order of the writes.
class WriteBehind {
public:
    // start_thread: how the writing thread is started, once, at the first write.
    explicit WriteBehind(ThreadStarter start_thread) : start_thread_(std::move(start_thread)) {}
    ~WriteBehind();  // waits for a write under way, then stops the thread
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Starts writing `bytes` to `sink`; both must stay as they are until finish(). The thread
    // starts on first use; where no thread can be had, the write happens here and now.
    void start(platform::ByteSink& sink, std::span<const std::uint8_t> bytes);
    // Waits for the write under way, if any: false, with `error` set, when it failed.
    [[nodiscard]] bool finish(platform::Error& error);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    platform::ByteSink* sink_ = nullptr;  // set while a write is under way
    std::span<const std::uint8_t> bytes_;
    bool done_ = true;
    bool written_ = true;
    platform::Error error_;
    bool stopping_ = false;
    bool no_thread_ = false;
    ThreadStarter start_thread_;
    std::thread thread_;
};

// Collects a write still under way when its output goes out of scope, whatever the way out.
class FinishWrites {
public:
    explicit FinishWrites(WriteBehind& writer) : writer_(writer) {}
    ~FinishWrites() {
        platform::Error ignored;
        (void)writer_.finish(ignored);
    }
    FinishWrites(const FinishWrites&) = delete;
    FinishWrites& operator=(const FinishWrites&) = delete;

private:
    WriteBehind& writer_;
};

}  // namespace vok::pipeline
