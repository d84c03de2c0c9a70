#pragma once
// The key of a file, and of a batch of files under one password.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "cipher/cipher_state.h"
#include "cipher/key_outcome.h"
#include "cipher/keyed_kernel.h"
#include "cipher/trace.h"

namespace vok::cipher {

// Fewer bytes are refused as too short (the length test alone would let the empty one pass).
inline constexpr std::size_t min_password_size = 9;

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

// The key state after the polynomial stage depends on the password alone: the first file of a
// batch runs prepare_file_key, every later one starts from a copy, with the same trace lines
// replayed and its own after_schedule call in the same place.
class BatchKey {
public:
    // password: the batch's password, which must outlive this object. Everything this object
    // holds is allocated here, before any secret is written to it.
    explicit BatchKey(std::span<const std::uint8_t> password);
    ~BatchKey();  // wipes the key state
    BatchKey(const BatchKey&) = delete;
    BatchKey& operator=(const BatchKey&) = delete;

    // prepare_file_key(state, password, trace, after_schedule), seen from outside. Throws
    // KeyNotReady when the key made for the first file has been wiped since.
    [[nodiscard]] KeyOutcome prepare(CipherState& state, TraceSink& trace,
                                     const std::function<void()>& after_schedule);
    // The kernel for this key; only after prepare returned ready.
    [[nodiscard]] const KeyedKernel& keyed_kernel() const { return keyed_; }
    // Every region of this object that holds key material, for wiping from a signal handler:
    // the key state and the kernel tables.
    [[nodiscard]] std::array<std::span<std::byte>, 3> secret_regions();

private:
    std::span<const std::uint8_t> password_;
    bool prepared_ = false;
    KeyOutcome outcome_ = KeyOutcome::ready;
    bool scheduled_ = false;  // after_schedule was reached
    std::string trace_;
    std::vector<std::size_t> trace_ends_;  // where each traced piece ends in trace_
    std::unique_ptr<CipherState> state_;
    KeyedKernel keyed_;
};

}  // namespace vok::cipher
