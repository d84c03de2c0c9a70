#pragma once
// One trace line "<before><number><after>" formed on the stack and handed over in one piece.

#include "internal/cipher_only.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

#include "cipher/trace.h"

namespace vok::cipher::detail {

template <typename Int>
void trace_number_line(TraceSink& trace, std::string_view before, Int value, std::string_view after) {
    std::array<char, 64> line{};
    // The texts are short literals of this library; the number takes at most 11 characters.
    char* out = std::copy(before.begin(), before.end(), line.data());
    out = std::to_chars(out, line.data() + line.size() - after.size(), value).ptr;
    out = std::copy(after.begin(), after.end(), out);
    trace.trace(std::string_view(line.data(), static_cast<std::size_t>(out - line.data())));
}

}  // namespace vok::cipher::detail
