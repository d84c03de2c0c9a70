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

}  // namespace vok::cipher
