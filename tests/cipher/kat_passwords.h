#pragma once
// The passwords of the known-answer vectors (the one that needs a rekey is found by kat_gen).

#include <cstddef>
#include <string_view>

namespace vok::test {

struct KatPassword {
    std::string_view name;
    std::string_view text;
};

inline constexpr KatPassword kat_passwords[] = {
    {"nine_bytes", "abcdefghi"},
    {"sixteen_bytes", "0123456789abcdef"},
    {"seventeen_bytes", "0123456789abcdefg"},
    {"forty_three_bytes", "The quick brown fox jumps over the lazy dog"},
    // "パスワード" in Shift-JIS: five double-byte characters, 10 bytes
    {"shift_jis", "\x83\x70\x83\x58\x83\x8F\x81\x5B\x83\x68"},
};

// Keystream bytes 0..63 and the 64 bytes around the first chunk boundary.
inline constexpr std::size_t kat_span = 64;
inline constexpr std::size_t kat_far_offset = 262112;

}  // namespace vok::test
