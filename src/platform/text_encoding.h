#pragma once
// The two encodings of the dialogue's bytes, and Shift-JIS read by characters. The second byte
// of a double-byte character can be any of 0x40..0x7E or 0x80..0xFC: "\" (0x5C, as in "表"
// and "ソ"), "@", "[", letters. A search for such a byte must skip the second bytes, or it
// cuts a character in two. Bytes below 0x40 ("/", "*", "?", ".", ":") are never part of a
// double-byte character and are found byte by byte in either encoding; so is every ASCII byte
// in UTF-8, whose multi-byte characters hold none.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vok::platform {

enum class TextEncoding { utf8, shift_jis };

// Whether `byte` starts a double-byte character of code page 932.
[[nodiscard]] constexpr bool is_shift_jis_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Whether `byte` can be the second byte of a double-byte character of code page 932.
[[nodiscard]] constexpr bool is_shift_jis_trail(unsigned char byte) {
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// The length of the character at `at` (< text.size()): 2 for a Shift-JIS lead byte followed by
// a byte that can end it, else 1. A lead byte without such a second byte stands alone, as a
// stray byte, so that it never swallows a separator after it.
[[nodiscard]] std::size_t character_length(std::string_view text, std::size_t at, TextEncoding encoding);

// The position of the last `byte` of `text` that is a character of its own, not the second byte
// of a double-byte one; npos when there is none.
[[nodiscard]] std::size_t find_last_character(std::string_view text, char byte, TextEncoding encoding);

// For each position 0..text.size(), whether a character starts there (the end counts as one).
// All true in UTF-8, where a piece of valid text never matches inside a character.
[[nodiscard]] std::vector<bool> character_starts(std::string_view text, TextEncoding encoding);

}  // namespace vok::platform
