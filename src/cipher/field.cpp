// Compile-time checks of the field tables, evaluated once here rather than in every user.
#include "internal/field.h"

namespace vok::cipher {
namespace {

constexpr bool exp_log_round_trip() {
    for (std::size_t v = 0; v < 256; ++v) {
        if (gf_exp[gf_log[v]] != v) {
            return false;
        }
    }
    for (std::size_t n = 1; n < 256; ++n) {
        if (gf_log[gf_exp[n]] != n) {
            return false;
        }
    }
    return true;
}

static_assert(exp_log_round_trip());
static_assert(build_mul_table() == gf_mul_table);  // a second build changes nothing
static_assert(gf_inverse(2) == 0x8E);              // 2 * 0x8E = 0x11C ^ 0x11D = 1

}  // namespace
}  // namespace vok::cipher
