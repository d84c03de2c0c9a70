#pragma once
// Noticing that an iterated map has come back to a state it was in before, in constant memory.

#include "internal/cipher_only.h"

#include <cstdint>
#include <span>
#include <type_traits>

#include "internal/wipe.h"

namespace vok::cipher {

// Brent's method over a sequence x0, x1 = f(x0), x2 = f(x1), ...: one saved state, moved to the
// newest state whenever the count since the last move reaches a power of two. Once the saved
// state lies on the cycle and the power is at least the cycle's length, the cycle brings the
// sequence back to it, so a repeat is seen within about twice the tail plus three times the
// cycle, and never before a state has really come again. The saved state is wiped when the
// watch goes: here it is key material.
template <typename State>
class CycleWatch {
    static_assert(std::is_trivially_copyable_v<State>);

public:
    explicit CycleWatch(const State& first) : saved_(first) {}
    ~CycleWatch() { detail::wipe(std::as_writable_bytes(std::span(&saved_, 1))); }
    CycleWatch(const CycleWatch&) = delete;
    CycleWatch& operator=(const CycleWatch&) = delete;

    // `next` is the state after the one given last (or after `first`): true once it is one
    // the sequence has already been in.
    [[nodiscard]] bool repeats(const State& next) {
        if (next == saved_) {
            return true;
        }
        if (++steps_ == power_) {
            saved_ = next;
            power_ *= 2;
            steps_ = 0;
        }
        return false;
    }

private:
    State saved_;
    std::uint64_t power_ = 1;
    std::uint64_t steps_ = 0;
};

}  // namespace vok::cipher
