#include "cipher/engine.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "cipher/key_schedule.h"
#include "cipher/keystream.h"
#include "cipher/polynomial.h"
#include "cipher/trace_line.h"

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

void FileStream::transform_read(std::span<std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    if (owed_blocks_ != 0) {
        transformer_.skip(state_, owed_blocks_);
        owed_blocks_ = 0;
    }
    transformer_.transform(state_, data);
    const std::size_t used = (data.size() + block_size - 1) / block_size;
    owed_blocks_ = used < blocks_per_chunk ? blocks_per_chunk - used : 0;
}

namespace {

// Passes the lines on and keeps a copy for the files after the first.
class TeeSink final : public TraceSink {
public:
    TeeSink(TraceSink& out, std::string& copy) : out_(out), copy_(copy) {}
    void trace(std::string_view text) override {
        copy_.append(text);
        out_.trace(text);
    }

private:
    TraceSink& out_;
    std::string& copy_;
};

}  // namespace

KeyOutcome BatchKey::prepare(CipherState& state, TraceSink& trace, const std::function<void()>& after_schedule) {
    if (!prepared_) {
        state_ = std::make_unique<CipherState>();
        TeeSink tee(trace, trace_);
        outcome_ = prepare_file_key(*state_, password_, tee, [this, &after_schedule] {
            scheduled_ = true;
            if (after_schedule) {
                after_schedule();
            }
        });
        prepared_ = true;
        if (outcome_ == KeyOutcome::ready) {
            transformer_.emplace(*state_);
        }
        state = *state_;
        return outcome_;
    }
    if (scheduled_ && after_schedule) {
        after_schedule();
    }
    if (!trace_.empty()) {
        trace.trace(trace_);
    }
    state = *state_;
    return outcome_;
}

}  // namespace vok::cipher
