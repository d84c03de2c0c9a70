#pragma once
// A property that must hold for every input: a broken one ends the run as a crash, which
// libFuzzer reports with the input that caused it.

#include <cstdlib>

inline void require(bool holds) {
    if (!holds) std::abort();
}
