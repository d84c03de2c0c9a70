#pragma once
// The key of a batch of files under one password: made once, copied for every file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cipher/cipher_state.h"
#include "cipher/file_key.h"  // IWYU pragma: export
#include "cipher/key_outcome.h"
#include "cipher/keyed_kernel.h"
#include "cipher/trace.h"

namespace vok::cipher {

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
