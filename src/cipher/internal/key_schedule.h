#pragma once
// The key schedule: a text (password or rekey text) to key words, the four registers and
// out_state.

#include "internal/cipher_only.h"

#include <array>
#include <cstdint>
#include <span>

#include "cipher/cipher_state.h"
#include "cipher/key_outcome.h"

namespace vok::cipher {

using KeyText = std::array<std::uint8_t, 32>;

// Lays `text` over `key_text`: a byte with bit 7 set is stored together with the byte after it,
// whatever that is (also 0); any other byte is stored alone and a 0 stored this way ends the copy.
// Bytes past the end of `text` read as 0; positions 32 and on are dropped (a pair starting at 31
// keeps its first byte). Positions after the last stored byte keep what they held.
void copy_key_text(KeyText& key_text, std::span<const std::uint8_t> text);

// Big-endian groups, unlike the byte view used elsewhere: K1 = bytes 0..3, K0 = 4..7,
// K3 = 8..11, K2 = 12..15, ..., K6 = 28..31, so lane Qj = K(2j+1):K(2j) is bytes 8j..8j+7.
[[nodiscard]] Word8 pack_key_words(const KeyText& key_text);

// The copy onto state.key_text, then state.key_words packed from it.
void pack_key_text(CipherState& state, std::span<const std::uint8_t> text);

// A and B from the packed key words, C and D from the fixed seeds, the fixed lane masks.
void init_schedule(CipherState& state);

// Lane Q2 nonzero: some byte of key_text 16..23 is set.
[[nodiscard]] constexpr bool schedule_is_long(const Word8& k) { return k[4] != 0 || k[5] != 0; }

// What a schedule starts from: the password, or the text of a rekey.
enum class ScheduleFrom { password, rekey };

// The whole schedule. A password schedule clears key_text first; a rekey lays its text over
// what the password and earlier rekeys left there. Returns too_short when bytes
// 0..7 of key_text are not all zero but bytes 8..15 are: then only key_text and key_words have
// been written and the state must not be used for data.
[[nodiscard]] KeyOutcome derive_key(CipherState& state, std::span<const std::uint8_t> text,
                                    ScheduleFrom from);

}  // namespace vok::cipher
