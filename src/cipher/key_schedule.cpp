#include "internal/key_schedule.h"

#include <cstddef>

#include "internal/fixed_data.h"
#include "internal/mixer.h"
#include "internal/wide_tables.h"

namespace vok::cipher {
namespace {

constexpr std::uint32_t load_be32(const KeyText& t, std::size_t at) {
    return (std::uint32_t{t[at]} << 24) | (std::uint32_t{t[at + 1]} << 16) | (std::uint32_t{t[at + 2]} << 8) |
           std::uint32_t{t[at + 3]};
}

constexpr std::uint64_t lane(const Word8& k, std::size_t j) {
    return (std::uint64_t{k[2 * j + 1]} << 32) | k[2 * j];
}

// Each line sees the values of the lines before it: D3 takes the new D0.
constexpr void chain_add(Word4& r, const Word4& e) {
    r[0] = (r[0] + e[0]) ^ r[1];
    r[1] = (r[1] + e[1]) ^ r[2];
    r[2] = (r[2] + e[2]) ^ r[3];
    r[3] = (r[3] + e[3]) ^ r[0];
}

constexpr void xor_into(Word4& r, const Word4& v) {
    for (std::size_t i = 0; i < 4; ++i) {
        r[i] ^= v[i];
    }
}

}  // namespace

void copy_key_text(KeyText& key_text, std::span<const std::uint8_t> text) {
    const auto at = [text](std::size_t n) -> std::uint8_t { return n < text.size() ? text[n] : 0; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (j < key_text.size()) {
        const std::uint8_t b = at(i);
        if ((b & 0x80U) != 0) {
            key_text[j] = b;
            if (j + 1 < key_text.size()) {
                key_text[j + 1] = at(i + 1);
            }
            i += 2;
            j += 2;
            continue;
        }
        key_text[j] = b;
        ++i;
        ++j;
        if (b == 0) {
            break;  // always reached: bytes past the text read as 0
        }
    }
}

Word8 pack_key_words(const KeyText& key_text) {
    Word8 k{};
    for (std::size_t j = 0; j < 4; ++j) {
        k[2 * j + 1] = load_be32(key_text, 8 * j);
        k[2 * j] = load_be32(key_text, 8 * j + 4);
    }
    return k;
}

void pack_key_text(CipherState& state, std::span<const std::uint8_t> text) {
    copy_key_text(state.key_text, text);
    state.key_words = pack_key_words(state.key_text);
}

void init_schedule(CipherState& state) {
    const Word8& k = state.key_words;
    for (std::size_t i = 0; i < 4; ++i) {
        state.reg_d[i] = seed_d[i];
        state.reg_c[i] = seed_c[i];
        state.reg_a[i] = k[i];
        state.reg_b[i] = k[i + 4];
    }
    state.lane_masks = fixed_lane_masks;
}

KeyOutcome derive_key(CipherState& state, std::span<const std::uint8_t> text, ScheduleFrom from) {
    // The wide tables are compile-time constants, so there is nothing to build first.
    if (from == ScheduleFrom::password) {
        state.key_text.fill(0);
    }
    pack_key_text(state, text);

    const Word8& k = state.key_words;
    if (lane(k, 0) != 0 && lane(k, 1) == 0) {
        return KeyOutcome::too_short;
    }

    init_schedule(state);
    const bool long_form = schedule_is_long(k);
    const Word4 k_lo{k[0], k[1], k[2], k[3]};
    const Word4 k_hi{k[4], k[5], k[6], k[7]};
    const Word4& e = long_form ? k_hi : k_lo;

    Word4& c = state.reg_c;
    Word4& d = state.reg_d;
    for (int round = 0; round < 10; ++round) {
        chain_add(d, k_lo);
        chain_add(c, e);
        xor_into(d, wide_w1[d[0] & 0xFFU]);
        xor_into(c, wide_w2[c[0] & 0x3FU]);
        d = mix_block(d);
        xor_into(c, d);
        c = mix_block(c);
        xor_into(d, state.reg_a);
        if (long_form) {
            xor_into(c, state.reg_b);
        } else {
            c = mix_block(mix_block(c));
        }
    }

    state.key_words = Word8{d[0], d[1], d[2], d[3], c[0], c[1], c[2], c[3]};
    state.out_state = Word8{c[0], c[1], c[2], c[3], d[0], d[1], d[2], d[3]};
    return KeyOutcome::ready;
}

}  // namespace vok::cipher
