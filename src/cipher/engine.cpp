#include "cipher/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "cipher/key_schedule.h"
#include "cipher/keystream.h"
#include "cipher/polynomial.h"
#include "cipher/trace_line.h"
#include "cipher/wipe.h"

namespace vok::cipher {

KeyOutcome prepare_file_key(CipherState& state, std::span<const std::uint8_t> password, TraceSink& trace,
                            const std::function<void()>& after_schedule) {
    if (derive_key(state, password, true) == KeyOutcome::too_short) {
        return KeyOutcome::too_short;
    }
    if (after_schedule) {
        after_schedule();
    }
    state.block_counter = 0;
    state.ks_x.fill(0);
    state.ks_y.fill(0);

    const int status = check_and_build_taps(state, trace);
    detail::trace_number_line(trace, "l=", status, "\n");
    if (status == poly_rejected) {
        return rekey_loop(state, trace);
    }
    return KeyOutcome::ready;
}

void transform_blocks(CipherState& state, std::span<std::uint8_t> blocks) {
    std::size_t at = 0;
    for (; at + block_size <= blocks.size(); at += block_size) {
        transform_block(state, blocks.subspan(at).first<block_size>());
    }
    // A tail shorter than a block (the driver never passes one) still meets its keystream bytes
    // rather than passing through in clear.
    if (at < blocks.size()) {
        std::array<std::uint8_t, block_size> tail{};
        const std::span<std::uint8_t> rest = blocks.subspan(at);
        std::copy(rest.begin(), rest.end(), tail.begin());
        transform_block(state, tail);
        std::copy_n(tail.begin(), rest.size(), rest.begin());
    }
}

// One worker thread that makes a chunk of keystream on request: the blocks transformed over
// zeros are the keystream itself. Each side spins a little before it sleeps: a chunk takes a few
// hundred microseconds, about what waking a sleeping thread can cost on a virtual machine.
class FileStream::ReadAhead {
public:
    // keystream: chunk_size bytes, owned by the caller.
    ReadAhead(CipherState& state, const BlockTransformer& transformer, std::span<std::uint8_t> keystream)
        : state_(state), transformer_(transformer), keystream_(keystream), worker_([this] { work(); }) {}

    ~ReadAhead() {
        (void)wait();  // a request made before the stop is still carried out
        phase_.store(stopping, std::memory_order_release);
        phase_.notify_one();
        worker_.join();
    }

    // The state belongs to the worker until wait() returns.
    void start() {
        phase_.store(requested, std::memory_order_release);
        phase_.notify_one();
    }

    std::span<const std::uint8_t> wait() {
        await_change(requested);
        return keystream_;
    }

private:
    static constexpr int idle = 0;
    static constexpr int requested = 1;
    static constexpr int stopping = 2;

    // Returns once the phase is no longer `from`.
    int await_change(int from) {
        for (int spin = 0; spin < spin_limit; ++spin) {
            const int now = phase_.load(std::memory_order_acquire);
            if (now != from) {
                return now;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        for (;;) {
            phase_.wait(from, std::memory_order_acquire);
            const int now = phase_.load(std::memory_order_acquire);
            if (now != from) {
                return now;
            }
        }
    }

    void work() {
        while (await_change(idle) == requested) {
            std::fill(keystream_.begin(), keystream_.end(), std::uint8_t{0});
            transformer_.transform(state_, keystream_);
            phase_.store(idle, std::memory_order_release);
            phase_.notify_one();
        }
    }

    static constexpr int spin_limit = 1 << 14;

    CipherState& state_;
    const BlockTransformer& transformer_;
    std::span<std::uint8_t> keystream_;
    std::atomic<int> phase_{idle};
    std::thread worker_;  // last: starts once everything it uses exists
};

FileStream::FileStream(CipherState& state, const BlockTransformer& transformer,
                       std::span<std::uint8_t> ahead_buffer)
    : state_(state),
      transformer_(transformer),
      ahead_buffer_(ahead_buffer),
      read_ahead_(ahead_buffer.size() == chunk_size) {}

FileStream::~FileStream() = default;  // a chunk still being made is finished, then dropped

namespace {

// Eight bytes at a time, so the compiler can keep it in vector registers.
void xor_into(std::span<std::uint8_t> data, const std::uint8_t* keystream) {
    std::uint8_t* out = data.data();
    const std::size_t words = data.size() / 8;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t d;
        std::uint64_t k;
        std::memcpy(&d, out + 8 * w, 8);
        std::memcpy(&k, keystream + 8 * w, 8);
        d ^= k;
        std::memcpy(out + 8 * w, &d, 8);
    }
    for (std::size_t i = 8 * words; i < data.size(); ++i) {
        out[i] ^= keystream[i];
    }
}

}  // namespace

void FileStream::transform_read(std::span<std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    if (ahead_pending_) {
        // This chunk's keystream was made ahead: all 8192 blocks, so nothing stays owed.
        const std::span<const std::uint8_t> keystream = ahead_->wait();
        ahead_pending_ = false;
        xor_into(data, keystream.data());
        owed_blocks_ = 0;
    } else {
        if (owed_blocks_ != 0) {
            transformer_.skip(state_, owed_blocks_);
        }
        transformer_.transform(state_, data);
        const std::size_t used = (data.size() + block_size - 1) / block_size;
        owed_blocks_ = used < blocks_per_chunk ? blocks_per_chunk - used : 0;
    }
    if (read_ahead_ && data.size() == chunk_size) {
        if (!ahead_) {
            try {
                ahead_ = std::make_unique<ReadAhead>(state_, transformer_, ahead_buffer_);
            } catch (const std::system_error&) {
                read_ahead_ = false;  // no thread to be had: every chunk in turn, as before
                return;
            }
        }
        ahead_->start();
        ahead_pending_ = true;
    }
}

namespace {

// Passes the lines on and keeps a copy, piece by piece as they came, for the files after the
// first: a console that flushes on line ends then sees the very same calls.
class TeeSink final : public TraceSink {
public:
    TeeSink(TraceSink& out, std::string& copy, std::vector<std::size_t>& ends)
        : out_(out), copy_(copy), ends_(ends) {}
    void trace(std::string_view text) override {
        copy_.append(text);
        ends_.push_back(copy_.size());
        out_.trace(text);
    }

private:
    TraceSink& out_;
    std::string& copy_;
    std::vector<std::size_t>& ends_;
};

}  // namespace

BatchKey::BatchKey(std::span<const std::uint8_t> password)
    : password_(password), state_(std::make_unique<CipherState>()), ahead_buffer_(chunk_size) {}

BatchKey::~BatchKey() {
    detail::wipe(std::as_writable_bytes(std::span(state_.get(), 1)));
    detail::wipe(std::as_writable_bytes(std::span(ahead_buffer_)));
}

std::array<std::span<std::byte>, 4> BatchKey::secret_regions() {
    const auto tables = transformer_.secret_regions();
    return {std::as_writable_bytes(std::span(state_.get(), 1)), tables[0], tables[1],
            std::as_writable_bytes(std::span(ahead_buffer_))};
}

KeyOutcome BatchKey::prepare(CipherState& state, TraceSink& trace,
                             const std::function<void()>& after_schedule) {
    if (!prepared_) {
        TeeSink tee(trace, trace_, trace_ends_);
        outcome_ = prepare_file_key(*state_, password_, tee, [this, &after_schedule] {
            scheduled_ = true;
            if (after_schedule) {
                after_schedule();
            }
        });
        prepared_ = true;
        if (outcome_ == KeyOutcome::ready) {
            transformer_.build(*state_);
        }
        state = *state_;
        return outcome_;
    }
    if (scheduled_ && after_schedule) {
        after_schedule();
    }
    std::size_t begin = 0;
    for (const std::size_t end : trace_ends_) {
        trace.trace(std::string_view(trace_).substr(begin, end - begin));
        begin = end;
    }
    state = *state_;
    return outcome_;
}

}  // namespace vok::cipher
