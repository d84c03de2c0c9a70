// Each owner of a secret holds its own regions in the record the interrupt cleanup wipes: what
// is held is wiped, what was given back is not, and no owner's slot is taken by another.

#include "platform/secret_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace vok::platform {
namespace {

constexpr std::byte filled{0xA5};

bool all_are(std::span<const std::byte> bytes, std::byte value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](std::byte b) { return b == value; });
}

TEST(HeldSecretRegions, WhatIsHeldIsWipedAndWhatWasGivenBackIsNot) {
    std::array<std::byte, 64> first{};
    std::array<std::byte, 32> second{};
    std::array<std::byte, 16> third{};
    SecretRegions record;
    const HeldSecretRegions kept(record,
                                 std::array{std::span<std::byte>(first), std::span<std::byte>(second)});
    std::optional<HeldSecretRegions> dropped;
    dropped.emplace(record, std::array{std::span<std::byte>(third)});

    for (const std::span<std::byte> bytes :
         {std::span<std::byte>(first), std::span<std::byte>(second), std::span<std::byte>(third)}) {
        std::fill(bytes.begin(), bytes.end(), filled);
    }
    record.wipe();
    EXPECT_TRUE(all_are(first, std::byte{0}));
    EXPECT_TRUE(all_are(second, std::byte{0}));
    EXPECT_TRUE(all_are(third, std::byte{0}));

    dropped.reset();
    for (const std::span<std::byte> bytes : {std::span<std::byte>(first), std::span<std::byte>(third)}) {
        std::fill(bytes.begin(), bytes.end(), filled);
    }
    record.wipe();
    EXPECT_TRUE(all_are(first, std::byte{0})) << "still held";
    EXPECT_TRUE(all_are(third, filled)) << "given back";
}

// An empty region (a buffer a plan does without) still holds its slot: the next owner's region
// must not land in it and be cleared when the first owner gives its slots back.
TEST(HeldSecretRegions, AnEmptyRegionKeepsItsSlotFromTheNextOwner) {
    std::array<std::byte, 16> secret{};
    SecretRegions record;
    std::optional<HeldSecretRegions> empty;
    empty.emplace(record, std::array{std::span<std::byte>()});
    const HeldSecretRegions held(record, std::array{std::span<std::byte>(secret)});
    empty.reset();
    std::fill(secret.begin(), secret.end(), filled);
    record.wipe();
    EXPECT_TRUE(all_are(secret, std::byte{0}));
}

// More regions than the record has slots are refused as a whole, and the refused owner keeps
// none of the slots it took on the way: afterwards every slot can be had again.
TEST(HeldSecretRegions, TooManyRegionsAreRefusedAndLeaveEverySlotFree) {
    std::vector<std::byte> memory(SecretRegions::capacity + 1, std::byte{0});
    std::vector<std::span<std::byte>> regions;
    for (std::byte& b : memory) {
        regions.emplace_back(&b, 1);
    }
    SecretRegions record;
    EXPECT_THROW(HeldSecretRegions(record, regions), std::length_error);
    const HeldSecretRegions all(record, std::span(regions).first(SecretRegions::capacity));
    std::fill(memory.begin(), memory.end(), filled);
    record.wipe();
    EXPECT_TRUE(all_are(std::span(memory).first(SecretRegions::capacity), std::byte{0}));
    EXPECT_EQ(memory.back(), filled) << "never held";
}

}  // namespace
}  // namespace vok::platform
