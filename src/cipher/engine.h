#pragma once
// What the batch driver needs of the cipher engine, per file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "cipher/cipher_state.h"
#include "cipher/trace.h"

namespace vok::cipher {

inline constexpr std::size_t block_size = 32;
inline constexpr std::size_t chunk_size = 262144;
inline constexpr std::size_t blocks_per_chunk = chunk_size / block_size;

enum class KeyOutcome {
    ready,      // tap tables built; the data phase may start
    too_short,  // the length test refused the password or a rekey text
};

// The whole per-file key preparation: the password's key schedule, then
// `after_schedule` (the caller takes its clock stamp there), block_counter = 0,
// the polynomial check with its "l=%d\n" line, and the rekeys it needs.
// All trace lines go to `trace`, in order. The refusal is returned, never printed: too_short comes
// before `after_schedule` for the password, or during a rekey (after the lines traced so far).
// A polynomial whose only root is 255 is rejected and rekeyed like any other, so ready always
// means the tap tables are built.
[[nodiscard]] KeyOutcome prepare_file_key(CipherState& state, std::span<const std::uint8_t> password,
                                          TraceSink& trace, const std::function<void()>& after_schedule);

// blocks: whole 32-byte blocks, transformed in place, in order; the state moves on one step per block.
// A shorter tail, which the driver never passes, is XORed with the leading bytes of the next
// keystream block (one step more) rather than left in clear. Allocates nothing.
void transform_blocks(CipherState& state, std::span<std::uint8_t> blocks);

}  // namespace vok::cipher
