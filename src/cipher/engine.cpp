#include "cipher/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cipher/key_schedule.h"
#include "cipher/keystream.h"
#include "cipher/keystream_kernels.h"
#include "cipher/polynomial.h"
#include "cipher/trace_line.h"
#include "cipher/wipe.h"

namespace vok::cipher {

KeyOutcome prepare_file_key(CipherState& state, std::span<const std::uint8_t> password, TraceSink& trace,
                            const std::function<void()>& after_schedule) {
    state.key_ready = 0;  // until the key is whole
    // A C string ends at its first zero byte. Passed whole, a password holding one would have
    // the key text end there (all such passwords sharing one key), or, after a byte of a pair,
    // go on past it.
    password = password.first(
        static_cast<std::size_t>(std::find(password.begin(), password.end(), 0) - password.begin()));
    if (password.size() < min_password_size) {
        return KeyOutcome::too_short;
    }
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
    const KeyOutcome outcome = status == poly_rejected ? rekey_loop(state, trace) : KeyOutcome::ready;
    if (outcome == KeyOutcome::ready) {
        state.key_ready = key_ready_mark;
    }
    return outcome;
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

// Workers that make the keystream of the chunks after the current one, in order, up to
// ahead_chunks ahead: the blocks transformed over zeros are the keystream itself. With a kernel
// in two stages and room for its values, one worker runs the register stage up to as many chunks
// ahead of a second that runs the out_state chain; otherwise one worker runs the whole kernel.
// A side that waits for a chunk spins a little before it sleeps: a chunk takes a few hundred
// microseconds, about what waking a sleeping thread can cost on a virtual machine. A side that
// waits for room has its chunks made already and sleeps at once, leaving the processor to the
// others.
class FileStream::ReadAhead {
public:
    // room: slots * chunk_size bytes; offsets: empty, or slots chunks of register-stage values.
    // Both are owned by the caller, who also says how a thread is started.
    ReadAhead(CipherState& state, const BlockTransformer& transformer, std::span<std::uint8_t> room,
              std::span<std::uint16_t> offsets, const ThreadStarter& start_thread)
        : state_(state), transformer_(transformer), room_(room), offsets_(offsets) {
        if (staged()) {
            detail::to_kernel_regs(state_, chain_regs_);
            registers_regs_ = chain_regs_;
            registers_worker_ = start_thread([this] { make_registers(); });
            try {
                worker_ = start_thread([this] { make_chain(); });
            } catch (...) {
                stop(registers_worker_);
                wipe_copies();
                throw;
            }
        } else {
            worker_ = start_thread([this] { work(); });
        }
    }

    ~ReadAhead() {
        stop(worker_);
        if (staged()) {
            stop(registers_worker_);
            // The state after the last chunk the chain finished: its out_state, with the
            // registers as they stood after that chunk.
            std::copy(std::begin(made_registers_.key_words), std::end(made_registers_.key_words),
                      std::begin(chain_regs_.key_words));
            std::copy(std::begin(made_registers_.reg_a), std::end(made_registers_.reg_a),
                      std::begin(chain_regs_.reg_a));
            std::copy(std::begin(made_registers_.reg_b), std::end(made_registers_.reg_b),
                      std::begin(chain_regs_.reg_b));
            chain_regs_.block_counter = made_registers_.block_counter;
            if (produced_.load(std::memory_order_acquire) != 0) {
                detail::from_kernel_regs(chain_regs_, state_, true);
            }
            wipe_copies();
        }
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The keystream of the next chunk, once made. The state belongs to the workers for as long
    // as this object lives.
    std::span<const std::uint8_t> next() {
        const std::uint64_t want = consumed_.load(std::memory_order_relaxed);
        await([&] { return produced_.load(std::memory_order_acquire) > want; }, produced_, want);
        return room_.subspan((want % slots) * chunk_size, chunk_size);
    }

    // The chunk from next() has been used: its slot may be made again.
    void release() {
        consumed_.fetch_add(1, std::memory_order_release);
        consumed_.notify_one();
    }

    static constexpr std::size_t slots = ahead_chunks;
    static constexpr std::size_t chunk_offsets = blocks_per_chunk * kernels::block_offsets;
    static_assert(slots * chunk_offsets == ahead_offsets_size);

private:
    [[nodiscard]] bool staged() const {
        return transformer_.has_stages() && offsets_.size() >= slots * chunk_offsets;
    }

    // The staged workers' copies of the state are key material too.
    void wipe_copies() {
        for (kernels::KernelRegs* regs : {&chain_regs_, &registers_regs_, &made_registers_}) {
            detail::wipe(std::as_writable_bytes(std::span(regs, 1)));
        }
        for (kernels::KernelRegs& regs : registers_after_) {
            detail::wipe(std::as_writable_bytes(std::span(&regs, 1)));
        }
    }

    // Wakes every waiting side, then joins `thread`.
    void stop(std::thread& thread) {
        stopping_.store(true, std::memory_order_release);
        // A changed value wakes a worker asleep on a full ring; it then sees stopping_.
        for (std::atomic<std::uint64_t>* word : {&consumed_, &offsets_consumed_, &offsets_produced_}) {
            word->fetch_add(1, std::memory_order_release);
            word->notify_all();
        }
        if (thread.joinable()) {
            thread.join();
        }
    }

    enum class Wait { spin_first, sleep };

    // Until ready() holds: spin for a while if asked to, then sleep on `word` while it still
    // reads `seen`.
    template <typename Ready>
    static void await(Ready ready, std::atomic<std::uint64_t>& word, std::uint64_t seen,
                      Wait how = Wait::spin_first) {
        const auto spin_until = std::chrono::steady_clock::now() + spin_time;
        for (unsigned spin = 0; how == Wait::spin_first; ++spin) {
            if (ready()) {
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (spin % 64 == 63 && std::chrono::steady_clock::now() >= spin_until) {
                break;
            }
        }
        while (!ready()) {
            word.wait(seen, std::memory_order_acquire);
            seen = word.load(std::memory_order_acquire);
        }
    }

    [[nodiscard]] bool stopping() const { return stopping_.load(std::memory_order_acquire); }

    // Waits until chunk `made` may go into a ring whose reader has taken `taken` chunks.
    bool await_free(std::uint64_t made, std::atomic<std::uint64_t>& taken) {
        await([&] { return stopping() || made - taken.load(std::memory_order_acquire) < slots; }, taken,
              taken.load(std::memory_order_acquire), Wait::sleep);
        return !stopping();
    }

    std::span<std::uint8_t> keystream_slot(std::uint64_t made) {
        return room_.subspan((made % slots) * chunk_size, chunk_size);
    }

    void work() {
        for (std::uint64_t made = 0; await_free(made, consumed_); ++made) {
            const std::span<std::uint8_t> slot = keystream_slot(made);
            std::fill(slot.begin(), slot.end(), std::uint8_t{0});
            transformer_.transform(state_, slot);
            produced_.store(made + 1, std::memory_order_release);
            produced_.notify_one();
        }
    }

    void make_registers() {
        for (std::uint64_t made = 0; await_free(made, offsets_consumed_); ++made) {
            transformer_.registers_stage(registers_regs_, offsets_.data() + (made % slots) * chunk_offsets,
                                         blocks_per_chunk);
            registers_after_[made % slots] = registers_regs_;
            offsets_produced_.store(made + 1, std::memory_order_release);
            offsets_produced_.notify_one();
        }
    }

    void make_chain() {
        for (std::uint64_t made = 0; await_free(made, consumed_); ++made) {
            await([&] { return stopping() || offsets_produced_.load(std::memory_order_acquire) > made; },
                  offsets_produced_, offsets_produced_.load(std::memory_order_acquire));
            if (stopping()) {
                return;
            }
            const std::span<std::uint8_t> slot = keystream_slot(made);
            transformer_.chain_stage(chain_regs_, offsets_.data() + (made % slots) * chunk_offsets,
                                     slot.data(), blocks_per_chunk);
            made_registers_ = registers_after_[made % slots];
            offsets_consumed_.store(made + 1, std::memory_order_release);
            offsets_consumed_.notify_one();
            produced_.store(made + 1, std::memory_order_release);
            produced_.notify_one();
        }
    }

    static constexpr std::chrono::microseconds spin_time{400};

    CipherState& state_;
    const BlockTransformer& transformer_;
    std::span<std::uint8_t> room_;
    std::span<std::uint16_t> offsets_;
    std::atomic<std::uint64_t> produced_{0};
    std::atomic<std::uint64_t> consumed_{0};
    std::atomic<std::uint64_t> offsets_produced_{0};
    std::atomic<std::uint64_t> offsets_consumed_{0};
    std::atomic<bool> stopping_{false};
    // The staged workers' own copies of the state: the register stage's, the chain's, the
    // registers after each chunk in the offsets ring, and after the chunk the chain made last.
    kernels::KernelRegs registers_regs_{};
    kernels::KernelRegs chain_regs_{};
    std::array<kernels::KernelRegs, slots> registers_after_{};
    kernels::KernelRegs made_registers_{};
    std::thread registers_worker_;
    std::thread worker_;
};

FileStream::FileStream(CipherState& state, const BlockTransformer& transformer,
                       std::span<std::uint8_t> ahead_buffer, std::span<std::uint16_t> ahead_offsets,
                       ThreadStarter start_thread)
    : state_(state),
      transformer_(transformer),
      ahead_buffer_(ahead_buffer),
      ahead_offsets_(ahead_offsets),
      start_thread_(std::move(start_thread)),
      read_ahead_(ahead_buffer.size() == ahead_buffer_size && start_thread_ != nullptr) {}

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

// Read afresh each time: the wipe comes from a signal handler, unseen by the compiler.
void require_ready(const CipherState& state) {
    if (*static_cast<const volatile std::uint32_t*>(&state.key_ready) != key_ready_mark) {
        throw KeyNotReady();
    }
}

}  // namespace

void FileStream::transform_read(std::span<std::uint8_t> data) {
    require_ready(state_);
    if (data.empty()) {
        return;
    }
    if (ahead_) {
        // From the first full read on, every chunk's keystream is made ahead, all 8192 blocks
        // of it, so nothing is owed.
        xor_into(data, ahead_->next().data());
        ahead_->release();
        // Again after: a wipe that clears the state before the keystream (as the program's
        // interrupt cleanup does) and came meanwhile shows here.
        require_ready(state_);
        return;
    }
    if (owed_blocks_ != 0) {
        transformer_.skip(state_, owed_blocks_);
    }
    transformer_.transform(state_, data);
    require_ready(state_);
    const std::size_t used = (data.size() + block_size - 1) / block_size;
    owed_blocks_ = used < blocks_per_chunk ? blocks_per_chunk - used : 0;
    if (read_ahead_ && data.size() == chunk_size) {
        try {
            ahead_ = std::make_unique<ReadAhead>(state_, transformer_, ahead_buffer_, ahead_offsets_,
                                                 start_thread_);
        } catch (const std::system_error&) {
            read_ahead_ = false;  // no thread to be had: every chunk in turn, as before
        }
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
    : password_(password),
      state_(std::make_unique<CipherState>()),
      ahead_buffer_(ahead_buffer_size),
      // A third thread pays only where it gets a processor of its own beside the program's
      // other two busy threads (the reading one and the chain).
      ahead_offsets_(std::thread::hardware_concurrency() >= 4 ? ahead_offsets_size : 0) {}

BatchKey::~BatchKey() {
    detail::wipe(std::as_writable_bytes(std::span(state_.get(), 1)));
    detail::wipe(std::as_writable_bytes(std::span(ahead_buffer_)));
    detail::wipe(std::as_writable_bytes(std::span(ahead_offsets_)));
}

std::array<std::span<std::byte>, 5> BatchKey::secret_regions() {
    const auto tables = transformer_.secret_regions();
    return {std::as_writable_bytes(std::span(state_.get(), 1)), tables[0], tables[1],
            std::as_writable_bytes(std::span(ahead_buffer_)),
            std::as_writable_bytes(std::span(ahead_offsets_))};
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
    if (outcome_ == KeyOutcome::ready) {
        require_ready(*state_);  // never hand on a key that was wiped since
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
