#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/cycle_watch.h"

namespace vok::cipher {
namespace {

// A made-up map on 0 .. tail+cycle-1: a tail of `tail` states leading into a cycle of `cycle`
// states. The first repeated state is the one at step tail + cycle.
struct Shape {
    std::uint64_t tail;
    std::uint64_t cycle;
};

std::uint64_t step(const Shape& s, std::uint64_t x) { return x + 1 < s.tail + s.cycle ? x + 1 : s.tail; }

class CycleWatchShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(CycleWatchShapes, SeesTheRepeatNeverEarlyAndSoonAfter) {
    const Shape s = GetParam();
    std::uint64_t x = 0;
    CycleWatch<std::uint64_t> watch(x);
    std::uint64_t steps = 0;
    do {
        x = step(s, x);
        ++steps;
        ASSERT_LT(steps, 4 * (s.tail + s.cycle) + 4) << "the repeat was not seen in time";
    } while (!watch.repeats(x));
    EXPECT_GE(steps, s.tail + s.cycle) << "a state was reported as seen before it came again";
    EXPECT_LE(steps, 2 * s.tail + 3 * s.cycle);
}

INSTANTIATE_TEST_SUITE_P(Table, CycleWatchShapes,
                         ::testing::Values(Shape{0, 1}, Shape{1, 1}, Shape{2, 1}, Shape{0, 7}, Shape{5, 3},
                                           Shape{3, 100}, Shape{100, 3}, Shape{1000, 1000},
                                           Shape{4095, 4097}),
                         [](const auto& param_info) {
                             return "tail" + std::to_string(param_info.param.tail) + "_cycle" +
                                    std::to_string(param_info.param.cycle);
                         });

// A sequence that never repeats is never reported.
TEST(CycleWatch, DistinctStatesAreNeverARepeat) {
    CycleWatch<std::uint64_t> watch(0);
    for (std::uint64_t x = 1; x < 100000; ++x) {
        ASSERT_FALSE(watch.repeats(x * 2654435761U)) << x;
    }
}

}  // namespace
}  // namespace vok::cipher
