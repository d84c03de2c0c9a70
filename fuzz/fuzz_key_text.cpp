// The copy of a text into key_text and its packing into key words, for any bytes, over a
// cleared key_text and over one that still holds an earlier text. Input: 32 bytes of
// earlier content, then the text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "internal/key_schedule.h"
#include "require.h"

namespace {

using vok::cipher::KeyText;

KeyText copied(const KeyText& before, std::span<const std::uint8_t> text) {
    KeyText key_text = before;
    vok::cipher::copy_key_text(key_text, text);
    return key_text;
}

// The bytes back from the words: K(2j+1) is bytes 8j..8j+3 and K(2j) bytes 8j+4..8j+7,
// each most significant byte first.
KeyText unpacked(const vok::cipher::Word8& k) {
    KeyText bytes{};
    for (std::size_t j = 0; j < 4; ++j) {
        for (std::size_t b = 0; b < 4; ++b) {
            bytes[8 * j + b] = static_cast<std::uint8_t>(k[2 * j + 1] >> (24 - 8 * b));
            bytes[8 * j + 4 + b] = static_cast<std::uint8_t>(k[2 * j] >> (24 - 8 * b));
        }
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    KeyText earlier{};
    const std::size_t earlier_size = std::min(earlier.size(), input.size());
    std::copy_n(input.begin(), earlier_size, earlier.begin());
    const std::span<const std::uint8_t> text = input.subspan(earlier_size);

    const KeyText over_zero = copied(KeyText{}, text);
    const KeyText over_earlier = copied(earlier, text);
    KeyText sentinel{};
    sentinel.fill(0xEE);
    const KeyText over_sentinel = copied(sentinel, text);

    // Only 32 bytes of text take part: a longer text gives what its first 32 give.
    const auto first_32 = text.first(std::min<std::size_t>(text.size(), 32));
    require(copied(KeyText{}, first_32) == over_zero);
    require(copied(earlier, first_32) == over_earlier);

    // The copy writes a leading run of positions, the same bytes whatever was there; every
    // position after it keeps what it held.
    std::size_t written = 0;
    while (written < 32 && !(over_sentinel[written] == 0xEE && over_zero[written] == 0)) ++written;
    for (std::size_t p = 0; p < 32; ++p) {
        if (p < written) {
            require(over_zero[p] == over_sentinel[p] && over_zero[p] == over_earlier[p]);
        } else {
            require(over_zero[p] == 0 && over_sentinel[p] == 0xEE && over_earlier[p] == earlier[p]);
        }
    }
    // A copy that ends early ends on a zero byte stored on its own (not the partner of a pair).
    if (written < 32) {
        require(written > 0 && over_zero[written - 1] == 0);
        std::size_t p = 0;
        while (p + 1 < written) p += (over_zero[p] & 0x80U) != 0 ? 2 : 1;
        require(p == written - 1);
    }

    // The packing loses nothing and reads big-endian groups.
    require(unpacked(vok::cipher::pack_key_words(over_earlier)) == over_earlier);

    // The whole schedule: a password longer than 32 bytes keys exactly as its first 32.
    if (text.size() > 32) {
        vok::cipher::CipherState whole;
        vok::cipher::CipherState leading;
        const auto whole_outcome = vok::cipher::derive_key(whole, text, vok::cipher::ScheduleFrom::password);
        const auto leading_outcome =
            vok::cipher::derive_key(leading, first_32, vok::cipher::ScheduleFrom::password);
        require(whole_outcome == leading_outcome);
        require(whole.key_text == leading.key_text && whole.key_words == leading.key_words &&
                whole.reg_a == leading.reg_a && whole.reg_b == leading.reg_b &&
                whole.reg_c == leading.reg_c && whole.reg_d == leading.reg_d &&
                whole.out_state == leading.out_state);
    }
    return 0;
}
