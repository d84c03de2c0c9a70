#include "cipher/batch_key.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "internal/wipe.h"

namespace vok::cipher {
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
    : password_(password), state_(std::make_unique<CipherState>()) {}

BatchKey::~BatchKey() { detail::wipe(std::as_writable_bytes(std::span(state_.get(), 1))); }

std::array<std::span<std::byte>, 3> BatchKey::secret_regions() {
    const auto tables = keyed_.secret_regions();
    return {std::as_writable_bytes(std::span(state_.get(), 1)), tables[0], tables[1]};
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
            keyed_.build(*state_);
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
