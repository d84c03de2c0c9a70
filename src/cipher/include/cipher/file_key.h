#pragma once
// The key of one file: the whole key preparation from the password, and the mark that says the
// record holds a whole key.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>

#include "cipher/cipher_state.h"
#include "cipher/key_outcome.h"
#include "cipher/trace.h"

namespace vok::cipher {

// Fewer bytes are refused as too short (the length test alone would let the empty one pass).
inline constexpr std::size_t min_password_size = 9;

// Whether prepare_file_key takes `password` past the length test: its bytes before the first
// zero byte number min_password_size or more. Those bytes are also the key text's first ones,
// so the key schedule's own test (key text bytes 8..15 not all zero) then passes as well. For
// a refusal told before anything else is asked.
[[nodiscard]] bool password_long_enough(std::span<const std::uint8_t> password);

// The whole per-file key preparation: the password's key schedule, then
// `after_schedule` (the caller takes its clock stamp there), block_counter = 0,
// the polynomial check with its "l=%d\n" line, and the rekeys it needs.
// All trace lines go to `trace`, in order. The refusal is returned, never printed: too_short comes
// before `after_schedule` for the password, or during a rekey (after the lines traced so far);
// unusable during the rekeys. The password is its bytes before the first zero byte, and needs
// at least min_password_size of them.
// A polynomial whose only root is 255 is rejected and rekeyed like any other, so ready always
// means the tap tables are built.
[[nodiscard]] KeyOutcome prepare_file_key(CipherState& state, std::span<const std::uint8_t> password,
                                          TraceSink& trace, const std::function<void()>& after_schedule);

// A key state that is not a whole key: never made ready by prepare_file_key, or wiped since
// (the interrupt handler wipes it). Its keystream would leave the data as good as in clear, so
// whoever makes keystream refuses it rather than use it.
class KeyNotReady : public std::runtime_error {
public:
    KeyNotReady() : std::runtime_error("the key state is not a ready key (never prepared, or wiped)") {}
};

// Throws KeyNotReady unless `state` holds a ready key. Reads the mark afresh each time: the
// wipe comes from a signal handler, unseen by the compiler.
void require_ready(const CipherState& state);

}  // namespace vok::cipher
