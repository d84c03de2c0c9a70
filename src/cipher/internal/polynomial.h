#pragma once
// The feedback polynomial taken from the schedule registers, its root scan, the tap tables of an
// accepted polynomial, and the rekeying of a rejected one.

#include "internal/cipher_only.h"

#include <cstdint>

#include "cipher/cipher_state.h"
#include "cipher/key_outcome.h"
#include "cipher/trace.h"

namespace vok::cipher {

// P(x) = x^32 + sum of the terms of c_0..c_31 (c_k = lo[k] for k < 16, hi[k-16] otherwise):
// c_0 is the plain byte; c_1..c_31 are log forms (element gf_exp[c_p]); the term of degree p is
// gf_exp[c_p] * x^p, except for p = 17..21, where it is gf_exp[c_p] * (alpha^(p-1))^e with
// e = gf_log[x], and e = 1 at x = 0.
[[nodiscard]] std::uint8_t evaluate_polynomial(const Bytes16& lo, const Bytes16& hi, std::uint8_t x);

// Status of a check; its number is what the "l=" trace line shows.
enum class PolyStatus : int {
    accepted = 0,  // tap_tables built
    rejected = 1,  // a root was found; tap_tables untouched, rekey needed
};

// Copies reg_d / reg_c into poly_lo / poly_hi and scans x = 0..255 for a root. The first root
// gives "x=%u trace 0\n" and PolyStatus::rejected. With no root, builds tap_tables, prints
// "aa=256\n" and returns PolyStatus::accepted. A root at 255 rejects like any other: its tables
// would need the inverse of 0.
[[nodiscard]] PolyStatus check_and_build_taps(CipherState& state, TraceSink& trace);

// Rekeys after a rejected first check until a polynomial is accepted: derive_key over the bytes
// of reg_d, reg_c = mix(D), reg_d = mix(old C), check again; "a\n" after each rejection, "l=0"
// (no line end) on acceptance. Returns ready with tap_tables built, too_short when the length
// test refused a rekey text, or unusable as soon as the rekeys are seen to have come back to a
// state already checked (they would never end); the state is then not to be used for data.
[[nodiscard]] KeyOutcome rekey_loop(CipherState& state, TraceSink& trace);

}  // namespace vok::cipher
