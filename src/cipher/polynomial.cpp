#include "internal/polynomial.h"

#include <array>
#include <cstddef>

#include "internal/byte_view.h"
#include "internal/cycle_watch.h"
#include "internal/field.h"
#include "internal/key_schedule.h"
#include "internal/mixer.h"
#include "internal/trace_line.h"

namespace vok::cipher {
namespace {

std::uint8_t coefficient(const Bytes16& lo, const Bytes16& hi, std::size_t p) {
    return p < 16 ? lo[p] : hi[p - 16];
}

void build_taps(CipherState& state, std::uint8_t p255) {
    const std::uint8_t m = gf_inverse(p255);
    TapTables& taps = state.tap_tables;
    // Column 0 takes the coefficient bytes as plain elements, from c_31 down to c_1.
    taps[0][0] = m;
    for (std::size_t t = 1; t < 32; ++t) {
        taps[t][0] = gf_mul(m, coefficient(state.poly_lo, state.poly_hi, 32 - t));
    }
    for (unsigned v = 1; v < 256; ++v) {
        std::uint8_t power = m;  // m * v^t
        for (std::size_t t = 0; t < 32; ++t) {
            taps[t][v] = power;
            power = gf_mul(power, static_cast<std::uint8_t>(v));
        }
    }
}

}  // namespace

std::uint8_t evaluate_polynomial(const Bytes16& lo, const Bytes16& hi, std::uint8_t x) {
    const unsigned e = x == 0 ? 1U : gf_log[x];
    std::uint8_t sum = gf_pow(x, 32);
    for (unsigned p = 1; p < 32; ++p) {
        const std::uint8_t c = gf_exp[coefficient(lo, hi, p)];
        const std::uint8_t power =
            (p >= 17 && p <= 21) ? gf_alpha_pow(std::uint64_t{p - 1} * e) : gf_pow(x, p);
        sum ^= gf_mul(c, power);
    }
    return static_cast<std::uint8_t>(sum ^ lo[0]);
}

PolyStatus check_and_build_taps(CipherState& state, TraceSink& trace) {
    state.poly_lo = store_le(state.reg_d);
    state.poly_hi = store_le(state.reg_c);

    unsigned evaluated = 0;
    std::uint8_t value = 0;
    for (unsigned x = 0; x < 256; ++x) {
        value = evaluate_polynomial(state.poly_lo, state.poly_hi, static_cast<std::uint8_t>(x));
        ++evaluated;
        if (value == 0) {
            detail::trace_number_line(trace, "x=", x, " trace 0\n");
            return PolyStatus::rejected;
        }
    }
    build_taps(state, value);  // value is P(255), not 0 here
    detail::trace_number_line(trace, "aa=", evaluated, "\n");
    return PolyStatus::accepted;
}

KeyOutcome rekey_loop(CipherState& state, TraceSink& trace) {
    // Everything the next rekey and its check depend on. For some passwords the rekeys come
    // back to a state they have been in (often a rekey text starting with a zero byte leaves
    // key_text as it was); from there they would go round for ever.
    struct Checked {
        Word4 reg_c;
        Word4 reg_d;
        std::array<std::uint8_t, 32> key_text;
        bool operator==(const Checked&) const = default;
    };
    const auto checked = [&state] { return Checked{state.reg_c, state.reg_d, state.key_text}; };
    CycleWatch<Checked> watch(checked());
    for (;;) {
        const Bytes16 text = store_le(state.reg_d);
        if (derive_key(state, text, ScheduleFrom::rekey) == KeyOutcome::too_short) {
            return KeyOutcome::too_short;
        }
        const Word4 old_c = state.reg_c;
        state.reg_c = mix_block(state.reg_d);
        state.reg_d = mix_block(old_c);
        // A state checked before was rejected then and leads where it led then.
        if (watch.repeats(checked())) {
            return KeyOutcome::unusable;
        }
        if (check_and_build_taps(state, trace) == PolyStatus::accepted) {
            trace.trace("l=0");
            return KeyOutcome::ready;
        }
        trace.trace("a\n");
    }
}

}  // namespace vok::cipher
