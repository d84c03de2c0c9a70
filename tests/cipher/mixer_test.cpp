#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <utility>

#include "internal/byte_view.h"
#include "internal/fixed_data.h"
#include "internal/mixer.h"

namespace vok::cipher {
namespace {

using Block = std::array<std::uint8_t, 16>;
constexpr std::array<std::size_t, 4> rotated_positions{0, 1, 2, 3};

enum class Spread { forward, inverse };
enum class Rotate { right5, left5, none };
enum class Fold { in_place, from_copy };

// The mixer with one step swapped for a plausible mistake; forward/right5/in_place is correct.
Word4 mix_variant(const Word4& x, Spread spread, Rotate rotate, Fold fold) {
    const Block b = store_le(x);
    Block s{};
    for (std::size_t i = 0; i < 16; ++i) {
        if (spread == Spread::forward) {
            s[mix_permutation[i]] = b[i];
        } else {
            s[i] = b[mix_permutation[i]];
        }
    }
    std::uint32_t r = load_le<1>(std::span<const std::uint8_t, 4>(s.data(), 4))[0];
    if (rotate == Rotate::right5) {
        r = (r >> 5) | (r << 27);
    } else if (rotate == Rotate::left5) {
        r = (r << 5) | (r >> 27);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        s[k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    const Block before = s;
    for (std::size_t i = 0; i < 16; ++i) {
        s[mix_permutation[i]] ^= (fold == Fold::in_place ? s[i] : before[i]);
    }
    return load_le<4>(s);
}

// Undoes each step in reverse, written from the definition: a mixer that got any step wrong
// does not come back.
Word4 unmix(const Word4& y) {
    Block s = store_le(y);
    for (std::size_t i = 16; i-- > 0;) {
        s[mix_permutation[i]] ^= s[i];
    }
    std::uint32_t r = load_le<1>(std::span<const std::uint8_t, 4>(s.data(), 4))[0];
    r = (r << 5) | (r >> 27);
    for (std::size_t k = 0; k < 4; ++k) {
        s[k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    Block b{};
    for (std::size_t i = 0; i < 16; ++i) {
        b[i] = s[mix_permutation[i]];
    }
    return load_le<4>(b);
}

Word4 random_words(std::mt19937_64& rng) {
    return {static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()),
            static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng())};
}

TEST(MixBlock, ZeroGivesZero) { EXPECT_EQ(mix_block(Word4{}), Word4{}); }

TEST(MixBlock, InvertibleAndInjectiveOnRandomInputs) {
    std::mt19937_64 rng(0x6D6978);
    std::set<Word4> outputs;
    constexpr int count = 20000;
    for (int n = 0; n < count; ++n) {
        const Word4 x = random_words(rng);
        const Word4 y = mix_block(x);
        ASSERT_EQ(unmix(y), x);
        outputs.insert(y);
    }
    EXPECT_EQ(outputs.size(), static_cast<std::size_t>(count));
}

TEST(MixBlock, DiffersFromPlausibleMistakes) {
    struct Case {
        const char* name;
        Spread spread;
        Rotate rotate;
        Fold fold;
    };
    const Case cases[] = {
        {"fold from a copy", Spread::forward, Rotate::right5, Fold::from_copy},
        {"rotate left", Spread::forward, Rotate::left5, Fold::in_place},
        {"inverse spread", Spread::inverse, Rotate::right5, Fold::in_place},
    };
    std::mt19937_64 rng(0x77726F6E67);
    for (const Case& c : cases) {
        int differing = 0;
        for (int n = 0; n < 1000; ++n) {
            const Word4 x = random_words(rng);
            differing += mix_block(x) != mix_variant(x, c.spread, c.rotate, c.fold) ? 1 : 0;
        }
        EXPECT_GE(differing, 990) << c.name;
    }
    // The variant with every step right is the mixer itself.
    const Word4 x = random_words(rng);
    EXPECT_EQ(mix_block(x), mix_variant(x, Spread::forward, Rotate::right5, Fold::in_place));
}

// Input bytes 2, 5, 12, 15 are spread to positions 0..3; only they meet the rotation.
TEST(MixBlock, OnlyBytesSpreadToWordZeroAreRotated) {
    std::mt19937_64 rng(0x726F74);
    for (int n = 0; n < 200; ++n) {
        Block b = store_le(random_words(rng));
        for (std::size_t i = 0; i < 16; ++i) {
            if (mix_permutation[i] < 4) {
                b[i] = 0;
            }
        }
        const Word4 x = load_le<4>(b);
        ASSERT_EQ(mix_block(x), mix_variant(x, Spread::forward, Rotate::none, Fold::in_place));
    }
    for (std::size_t pos : rotated_positions) {
        Block b{};
        for (std::size_t i = 0; i < 16; ++i) {
            if (mix_permutation[i] == pos) {
                b[i] = 0x5A;
            }
        }
        const Word4 x = load_le<4>(b);
        EXPECT_NE(mix_block(x), mix_variant(x, Spread::forward, Rotate::none, Fold::in_place)) << pos;
    }
}

// Worked by hand. Input byte 5 (bit 8 of X1) lands at position 0 as bit 0, the rotation moves it
// to bit 27 (byte 3 = 0x08), and the fold carries it 3 -> 6 -> 5. Input byte 2 (bit 16 of X0)
// lands at position 1 as bit 8 of the word, moves to bit 3 (byte 0 = 0x08), and the fold carries
// it 0 -> 7 -> 10 -> 9.
TEST(MixBlock, SingleBitsMoveFivePlacesDownAndThroughTheFold) {
    EXPECT_EQ(mix_block(Word4{0, 0x00000100, 0, 0}), (Word4{0x08000000, 0x00080800, 0, 0}));
    EXPECT_EQ(mix_block(Word4{0x00010000, 0, 0, 0}), (Word4{0x00000008, 0x08000000, 0x00080800, 0}));
}

}  // namespace
}  // namespace vok::cipher
