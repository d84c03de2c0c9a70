#pragma once
// How many bytes one key press sends to a terminal.

#include <cstddef>
#include <string_view>

#include "platform/posix/encoding.h"

namespace vok::platform {

// The length of the key that `pending` starts with: 1 for a plain byte, the whole escape
// sequence of a cursor or function key (ESC [ ... final, ESC O x, ESC x), the whole
// multi-byte character of the encoding. 0 while `pending` holds only the start of a key.
[[nodiscard]] std::size_t key_length(std::string_view pending, TextEncoding encoding);

}  // namespace vok::platform
