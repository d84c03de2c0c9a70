#pragma once
// Writing the dialogue's texts with their values.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vok::frontend {

// Writes `text` (one of texts.h) through Console::text, with each "%s", "%d" or "%.3f" in it
// replaced, in order, by the next of `values`, which go out unchanged through Console::bytes.
void say(platform::Console& console, std::string_view text,
         std::initializer_list<std::string_view> values = {});

// Numbers as the C library's "%d" and "%.3f" would print them in the "C" locale.
[[nodiscard]] std::string format_count(std::size_t count);
[[nodiscard]] std::string format_seconds(double seconds);

}  // namespace vok::frontend
