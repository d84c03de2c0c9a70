#include "cipher/file_key.h"

#include <algorithm>
#include <cstddef>

#include "internal/key_schedule.h"
#include "internal/polynomial.h"
#include "internal/trace_line.h"

namespace vok::cipher {

namespace {

// A C string ends at its first zero byte. Passed whole, a password holding one would have the
// key text end there (all such passwords sharing one key), or, after a byte of a pair, go on
// past it.
std::span<const std::uint8_t> before_zero(std::span<const std::uint8_t> password) {
    return password.first(
        static_cast<std::size_t>(std::find(password.begin(), password.end(), 0) - password.begin()));
}

}  // namespace

bool password_long_enough(std::span<const std::uint8_t> password) {
    return before_zero(password).size() >= min_password_size;
}

KeyOutcome prepare_file_key(CipherState& state, std::span<const std::uint8_t> password, TraceSink& trace,
                            const std::function<void()>& after_schedule) {
    state.key_ready = 0;  // until the key is whole
    if (!password_long_enough(password)) {
        return KeyOutcome::too_short;
    }
    password = before_zero(password);
    if (derive_key(state, password, ScheduleFrom::password) == KeyOutcome::too_short) {
        return KeyOutcome::too_short;
    }
    if (after_schedule) {
        after_schedule();
    }
    state.block_counter = 0;
    state.ks_x.fill(0);
    state.ks_y.fill(0);

    const PolyStatus status = check_and_build_taps(state, trace);
    detail::trace_number_line(trace, "l=", static_cast<int>(status), "\n");
    const KeyOutcome outcome = status == PolyStatus::rejected ? rekey_loop(state, trace) : KeyOutcome::ready;
    if (outcome == KeyOutcome::ready) {
        state.key_ready = key_ready_mark;
    }
    return outcome;
}

// Read afresh each time: the wipe comes from a signal handler, unseen by the compiler.
void require_ready(const CipherState& state) {
    if (*static_cast<const volatile std::uint32_t*>(&state.key_ready) != key_ready_mark) {
        throw KeyNotReady();
    }
}

}  // namespace vok::cipher
