#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>
#include <string>

#include "cipher/cipher.h"
#include "internal/byte_view.h"
#include "internal/field.h"
#include "internal/key_schedule.h"
#include "internal/mixer.h"
#include "internal/polynomial.h"
#include "slow_field.h"
#include "test_support/bytes.h"
#include "test_support/trace_recorder.h"

namespace vok::cipher {
namespace {

using test::slow_mul;
using test::slow_pow;
using test::TraceRecorder;
using Coefficients = std::array<std::uint8_t, 32>;  // c_0..c_31

// The polynomial's value computed from its definition with the bitwise multiply only.
class SlowPolynomial {
public:
    SlowPolynomial() {
        std::uint8_t v = 1;
        for (unsigned k = 0; k < 255; ++k) {
            log_[v] = k;
            v = slow_mul(v, 2);
        }
    }

    [[nodiscard]] std::uint8_t operator()(const Coefficients& c, std::uint8_t x) const {
        std::uint8_t sum = slow_pow(x, 32);
        for (unsigned p = 1; p < 32; ++p) {
            const std::uint8_t coef = c[p] == 0 ? 0 : slow_pow(2, c[p] - 1U);  // c_p is a log form
            std::uint8_t power = 0;
            if (p >= 17 && p <= 21) {
                const unsigned e = x == 0 ? 1U : log_[x] + 1U;
                power = slow_pow(slow_pow(2, p - 1), e);
            } else {
                power = slow_pow(x, p);
            }
            sum ^= slow_mul(coef, power);
        }
        return static_cast<std::uint8_t>(sum ^ c[0]);  // c_0 plain
    }

private:
    std::array<unsigned, 256> log_{};
};

Bytes16 low_half(const Coefficients& c) {
    Bytes16 b{};
    std::copy_n(c.begin(), 16, b.begin());
    return b;
}

Bytes16 high_half(const Coefficients& c) {
    Bytes16 b{};
    std::copy_n(c.begin() + 16, 16, b.begin());
    return b;
}

std::uint8_t fast_value(const Coefficients& c, std::uint8_t x) {
    return evaluate_polynomial(low_half(c), high_half(c), x);
}

void load_coefficients(CipherState& state, const Coefficients& c) {
    state.reg_d = load_le<4>(low_half(c));
    state.reg_c = load_le<4>(high_half(c));
}

Coefficients random_coefficients(std::mt19937_64& rng) {
    Coefficients c{};
    for (auto& b : c) {
        b = static_cast<std::uint8_t>(rng());
    }
    return c;
}

// Coefficient c_0 that makes x a root of the rest.
std::uint8_t cancelling_constant(Coefficients c, std::uint8_t x) {
    c[0] = 0;
    return fast_value(c, x);
}

bool has_root_below(const Coefficients& c, unsigned limit) {
    for (unsigned x = 0; x < limit; ++x) {
        if (fast_value(c, static_cast<std::uint8_t>(x)) == 0) {
            return true;
        }
    }
    return false;
}

struct Checked {
    PolyStatus status;
    std::string trace;
    CipherState state;
};

Checked check(const Coefficients& c, std::uint8_t tap_fill = 0xAB) {
    Checked out{};
    for (auto& table : out.state.tap_tables) {
        table.fill(tap_fill);
    }
    load_coefficients(out.state, c);
    TraceRecorder sink;
    out.status = check_and_build_taps(out.state, sink);
    out.trace = sink.text();
    return out;
}

void expect_taps_untouched(const CipherState& state) {
    for (const auto& table : state.tap_tables) {
        for (std::uint8_t v : table) {
            ASSERT_EQ(v, 0xAB);
        }
    }
}

TEST(Polynomial, EvaluationMatchesSlowDefinition) {
    const SlowPolynomial slow;
    std::mt19937_64 rng(0x706F6C79);
    for (int n = 0; n < 12; ++n) {
        Coefficients c = random_coefficients(rng);
        if (n % 3 == 0) {
            for (std::size_t p = 17; p <= 21; ++p) {
                c[p] = 0;  // also the zero element among the shifted terms
            }
        }
        for (unsigned x = 0; x < 256; ++x) {
            ASSERT_EQ(fast_value(c, static_cast<std::uint8_t>(x)), slow(c, static_cast<std::uint8_t>(x)))
                << "polynomial " << n << " at " << x;
        }
    }
}

TEST(Polynomial, CoefficientsAreTheRegisterBytesInByteView) {
    CipherState state;
    state.reg_d = {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
    state.reg_c = {0x13121110, 0x17161514, 0x1B1A1918, 0x1F1E1D1C};
    TraceRecorder sink;
    (void)check_and_build_taps(state, sink);
    for (std::size_t k = 0; k < 16; ++k) {
        EXPECT_EQ(state.poly_lo[k], k);
        EXPECT_EQ(state.poly_hi[k], 16 + k);
    }
}

TEST(Polynomial, AllZeroHasRootZero) {
    const Checked r = check(Coefficients{});
    EXPECT_EQ(r.status, PolyStatus::rejected);
    EXPECT_EQ(r.trace, "x=0 trace 0\n");
    expect_taps_untouched(r.state);
}

TEST(Polynomial, XToThe32PlusThreeHasSingleRoot28) {
    Coefficients c{};
    c[0] = 3;
    EXPECT_EQ(slow_pow(28, 32), 3);
    const Checked r = check(c);
    EXPECT_EQ(r.status, PolyStatus::rejected);
    EXPECT_EQ(r.trace, "x=28 trace 0\n");
    expect_taps_untouched(r.state);
    int roots = 0;
    for (unsigned x = 0; x < 256; ++x) {
        roots += fast_value(c, static_cast<std::uint8_t>(x)) == 0 ? 1 : 0;
    }
    EXPECT_EQ(roots, 1);
}

// At 0 only c_0 and the shifted terms of degrees 17..21 can be nonzero.
TEST(Polynomial, ZeroIsARootOnlyWithoutShiftedTerms) {
    std::mt19937_64 rng(0x7A65726F);
    Coefficients c = random_coefficients(rng);
    c[0] = 0;
    for (std::size_t p = 17; p <= 21; ++p) {
        c[p] = 0;
    }
    EXPECT_EQ(check(c).trace, "x=0 trace 0\n");

    Coefficients d{};
    d[21] = 1;
    EXPECT_EQ(fast_value(d, 0), 180);  // alpha^20
    EXPECT_NE(check(d).trace, "x=0 trace 0\n");
}

TEST(Polynomial, OnlyC21AcceptedWithKnownScale) {
    Coefficients c{};
    c[21] = 1;  // poly_hi[5]
    const SlowPolynomial slow;
    for (unsigned x = 0; x < 256; ++x) {
        ASSERT_NE(slow(c, static_cast<std::uint8_t>(x)), 0) << x;
    }
    EXPECT_EQ(slow(c, 255), 78);
    EXPECT_EQ(slow_mul(69, 78), 1);

    const Checked r = check(c);
    EXPECT_EQ(r.status, PolyStatus::accepted);
    EXPECT_EQ(r.trace, "aa=256\n");
    const TapTables& taps = r.state.tap_tables;
    for (std::size_t t = 0; t < 32; ++t) {
        EXPECT_EQ(taps[t][0], (t == 0 || t == 11) ? 69 : 0) << "table " << t;
    }
    for (unsigned v = 0; v < 256; ++v) {
        EXPECT_EQ(taps[0][v], 69);
        if (v > 0) {
            EXPECT_EQ(taps[1][v], slow_mul(69, static_cast<std::uint8_t>(v))) << v;
        }
    }
}

TEST(Polynomial, FirstRootInScanOrderIsReported) {
    std::mt19937_64 rng(0x6669727374);
    const SlowPolynomial slow;

    // Root at 1, none at 0.
    Coefficients one{};
    do {
        one = random_coefficients(rng);
        one[0] = cancelling_constant(one, 1);
    } while (has_root_below(one, 1));
    ASSERT_EQ(slow(one, 1), 0);
    EXPECT_EQ(check(one).trace, "x=1 trace 0\n");

    // Roots at 5 and 9, none below 5: c_0 and c_1 solve the two conditions.
    Coefficients c{};
    do {
        c = random_coefficients(rng);
        c[0] = 0;
        c[1] = 0;
        const std::uint8_t r5 = fast_value(c, 5);
        const std::uint8_t r9 = fast_value(c, 9);
        const std::uint8_t a1 = gf_mul(static_cast<std::uint8_t>(r5 ^ r9), gf_inverse(5 ^ 9));
        c[1] = gf_log[a1];
        c[0] = static_cast<std::uint8_t>(r5 ^ gf_mul(5, a1));
    } while (has_root_below(c, 5));
    ASSERT_EQ(slow(c, 5), 0);
    ASSERT_EQ(slow(c, 9), 0);
    const Checked r = check(c);
    EXPECT_EQ(r.status, PolyStatus::rejected);
    EXPECT_EQ(r.trace, "x=5 trace 0\n");
}

TEST(Polynomial, AcceptedTablesHoldScaledPowers) {
    std::mt19937_64 rng(0x7461707321);
    const SlowPolynomial slow;
    int accepted = 0;
    for (int attempt = 0; attempt < 40 && accepted < 3; ++attempt) {
        const Coefficients c = random_coefficients(rng);
        const Checked r = check(c);
        if (r.status != PolyStatus::accepted) {
            continue;
        }
        ++accepted;
        EXPECT_EQ(r.trace, "aa=256\n");
        const std::uint8_t m = r.state.tap_tables[0][0];
        EXPECT_EQ(slow_mul(m, slow(c, 255)), 1);
        const TapTables& taps = r.state.tap_tables;
        for (std::size_t t = 0; t < 32; ++t) {
            // Column 0: the coefficients as plain elements, c_31 in table 1 down to c_1 in table 31.
            const std::uint8_t a = t == 0 ? 1 : c[32 - t];
            EXPECT_EQ(taps[t][0], slow_mul(m, a)) << "table " << t;
            EXPECT_EQ(taps[t][1], m);
            for (unsigned v = 2; v < 256; ++v) {
                ASSERT_EQ(taps[t][v],
                          slow_mul(m, slow_pow(static_cast<std::uint8_t>(v), static_cast<unsigned>(t))))
                    << t << "/" << v;
            }
        }
    }
    EXPECT_EQ(accepted, 3) << "random polynomials are accepted about a third of the time";
}

// A polynomial whose only root is 255 is rejected like any other: its tables would need the
// inverse of zero, and leaving the file unencrypted while reporting success is no option.
TEST(Polynomial, OnlyRootAt255IsRejected) {
    std::mt19937_64 rng(0x323535);
    Coefficients c{};
    do {
        c = random_coefficients(rng);
        c[0] = cancelling_constant(c, 255);
    } while (has_root_below(c, 255));
    const SlowPolynomial slow;
    ASSERT_EQ(slow(c, 255), 0);
    const Checked r = check(c);
    EXPECT_EQ(r.status, PolyStatus::rejected);
    EXPECT_EQ(r.trace, "x=255 trace 0\n");
    expect_taps_untouched(r.state);
}

std::string candidate_name(int n) {
    std::array<char, 16> name{};
    std::snprintf(name.data(), name.size(), "rekey-%04d", n);
    return name.data();
}

std::string first_password_needing_rekey() {
    for (int n = 1; n < 10000; ++n) {
        const std::string name = candidate_name(n);
        CipherState state;
        TraceRecorder sink;
        if (derive_key(state, test::as_bytes(name), ScheduleFrom::password) == KeyOutcome::ready &&
            check_and_build_taps(state, sink) == PolyStatus::rejected) {
            return name;
        }
    }
    return {};
}

TEST(RekeyLoop, TraceOfRejectionsThenAcceptance) {
    const std::string password = first_password_needing_rekey();
    ASSERT_FALSE(password.empty());
    CipherState state;
    TraceRecorder sink;
    ASSERT_EQ(prepare_file_key(state, test::as_bytes(password), sink, {}), KeyOutcome::ready);
    const std::regex shape("x=[0-9]+ trace 0\nl=1\n(x=[0-9]+ trace 0\na\n)*aa=256\nl=0");
    EXPECT_TRUE(std::regex_match(sink.text(), shape)) << sink.text();

    // The tables belong to the final registers' polynomial.
    CipherState again = state;
    TraceRecorder quiet;
    EXPECT_EQ(check_and_build_taps(again, quiet), PolyStatus::accepted);
    EXPECT_EQ(again.tap_tables, state.tap_tables);
    EXPECT_EQ(state.block_counter, 0U);
}

// One pass by hand: the new key state comes from reg_d's bytes laid over key_text, then C and D
// are mixed crosswise. Uses the first candidate whose first rekey is accepted.
TEST(RekeyLoop, OnePassDerivesFromRegDThenCrossMixes) {
    for (int n = 1; n < 10000; ++n) {
        const std::string password = candidate_name(n);
        CipherState state;
        TraceRecorder sink;
        ASSERT_EQ(derive_key(state, test::as_bytes(password), ScheduleFrom::password), KeyOutcome::ready);
        if (check_and_build_taps(state, sink) != PolyStatus::rejected) {
            continue;
        }
        CipherState expected = state;
        ASSERT_EQ(derive_key(expected, store_le(expected.reg_d), ScheduleFrom::rekey), KeyOutcome::ready);
        const Word4 c = expected.reg_c;
        expected.reg_c = mix_block(expected.reg_d);
        expected.reg_d = mix_block(c);
        CipherState probe = expected;
        if (check_and_build_taps(probe, sink) != PolyStatus::accepted) {
            continue;
        }

        sink.clear();
        ASSERT_EQ(rekey_loop(state, sink), KeyOutcome::ready);
        EXPECT_EQ(sink.text(), "aa=256\nl=0");
        EXPECT_EQ(state.key_text, expected.key_text);
        EXPECT_EQ(state.key_words, expected.key_words);
        EXPECT_EQ(state.out_state, expected.out_state);
        EXPECT_EQ(state.reg_a, expected.reg_a);
        EXPECT_EQ(state.reg_b, expected.reg_b);
        EXPECT_EQ(state.reg_c, expected.reg_c);
        EXPECT_EQ(state.reg_d, expected.reg_d);
        EXPECT_EQ(state.tap_tables, probe.tap_tables);
        return;
    }
    FAIL() << "no candidate accepted on its first rekey";
}

TEST(RekeyLoop, RefusedRekeyTextIsReported) {
    CipherState state;
    ASSERT_EQ(derive_key(state, test::as_bytes("123456789"), ScheduleFrom::password), KeyOutcome::ready);
    state.reg_d = {0x64636261, 0x68676665, 0x00000000, 0x11111100};  // "abcdefgh", then a zero byte
    TraceRecorder sink;
    EXPECT_EQ(rekey_loop(state, sink), KeyOutcome::too_short);
    EXPECT_EQ(sink.text(), "");
}

}  // namespace
}  // namespace vok::cipher
