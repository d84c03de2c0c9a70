#include "pipeline/write_behind.h"

#include <system_error>

namespace vok::pipeline {

WriteBehind::~WriteBehind() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void WriteBehind::start(platform::ByteSink& sink, std::span<const std::uint8_t> bytes) {
    if (!thread_.joinable() && !no_thread_) {
        no_thread_ = start_thread_ == nullptr;
    }
    if (!thread_.joinable() && !no_thread_) {
        try {
            thread_ = start_thread_([this] { run(); });
        } catch (const std::system_error&) {
            no_thread_ = true;
        }
    }
    if (no_thread_) {
        platform::Error error;
        const bool written = sink.write(bytes, error);
        const std::lock_guard lock(mutex_);
        written_ = written;
        error_ = error;
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        sink_ = &sink;
        bytes_ = bytes;
        done_ = false;
    }
    changed_.notify_all();
}

bool WriteBehind::finish(platform::Error& error) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    const bool written = written_;
    if (!written) {
        error = error_;
    }
    written_ = true;
    error_ = {};
    return written;
}

void WriteBehind::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || sink_ != nullptr; });
        if (sink_ == nullptr) {
            return;
        }
        platform::ByteSink& sink = *sink_;
        const std::span<const std::uint8_t> bytes = bytes_;
        lock.unlock();
        platform::Error error;
        const bool written = sink.write(bytes, error);
        lock.lock();
        sink_ = nullptr;
        written_ = written;
        error_ = error;
        done_ = true;
        changed_.notify_all();
    }
}

}  // namespace vok::pipeline
