// Shift-JIS read by characters: the lead-byte rule that the directory split, the name matching
// and the Windows enumeration share, on every system.

#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vok::platform {
namespace {

struct LastCase {
    std::string text;
    char byte;
    std::size_t in_shift_jis;
    std::size_t in_utf8;
};

void PrintTo(const LastCase& c, std::ostream* os) { *os << '"' << c.text << "\" '" << c.byte << "'"; }

class FindLastCharacter : public ::testing::TestWithParam<LastCase> {};

TEST_P(FindLastCharacter, SkipsSecondBytesInShiftJisOnly) {
    const LastCase& c = GetParam();
    EXPECT_EQ(find_last_character(c.text, c.byte, TextEncoding::shift_jis), c.in_shift_jis);
    EXPECT_EQ(find_last_character(c.text, c.byte, TextEncoding::utf8), c.in_utf8);
}

constexpr std::size_t none = std::string::npos;

// "表" 0x95 0x5C, "ソ" 0x83 0x5C, "十" 0x8F 0x5C, "ア" 0x83 0x41, "ー" 0x81 0x5B.
INSTANTIATE_TEST_SUITE_P(
    Table, FindLastCharacter,
    ::testing::Values(LastCase{"", '\\', none, none}, LastCase{"a\\b\\c", '\\', 3, 3},
                      LastCase{"\x95\x5c.txt", '\\', none, 1}, LastCase{"sub\\\x95\x5c.txt", '\\', 3, 5},
                      LastCase{"\x83\x5c\x83\x5c", '\\', none, 3}, LastCase{"\x83\x5c\\", '\\', 2, 2},
                      LastCase{"\x8f\x5c\x8f\x5c\\x", '\\', 4, 4},
                      LastCase{"\x83\x41"
                               "A",
                               'A', 2, 2},
                      LastCase{"\x83\x41", 'A', none, 1}, LastCase{"x\x81\x5b", '[', none, 2},
                      // A lead byte can be a second byte too: 0x83 0x83 is "ャ", then "\".
                      LastCase{"\x83\x83\x5c", '\\', 2, 2},
                      // A lead byte at the end, or before a byte that cannot end it, stands alone.
                      LastCase{"\\\x95", '\\', 0, 0}, LastCase{"\x95/\\", '\\', 2, 2},
                      // Second bytes in a row: "表表\" holds one backslash of its own.
                      LastCase{"\x95\x5c\x95\x5c\\", '\\', 4, 4}));

// A text without a double-byte character reads the same in both encodings: every other
// dialogue keeps its bytes. Seeded texts of the bytes that matter, lead bytes left out.
TEST(FindLastCharacter, TextsWithoutDoubleByteCharactersReadAsBytes) {
    const std::string alphabet = "\\/?*.:aZ@[~\x7f\x80\xa0\xb1\xdf\xfd\xff";
    std::uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int i = round % 23; i > 0; --i) {
            state = state * 1664525U + 1013904223U;
            text += alphabet[(state >> 16) % alphabet.size()];
        }
        for (const char byte : {'\\', '/', '@', '['}) {
            ASSERT_EQ(find_last_character(text, byte, TextEncoding::shift_jis), text.rfind(byte)) << text;
        }
        ASSERT_EQ(character_starts(text, TextEncoding::shift_jis), std::vector<bool>(text.size() + 1, true));
    }
}

TEST(CharacterStarts, MarksFirstBytesAndTheEnd) {
    const std::string text =
        "a\x95\x5c"
        "b\x83";  // "a表b" and a lead byte alone
    EXPECT_EQ(character_starts(text, TextEncoding::shift_jis),
              (std::vector<bool>{true, true, false, true, true, true}));
    EXPECT_EQ(character_starts(text, TextEncoding::utf8), std::vector<bool>(text.size() + 1, true));
    EXPECT_EQ(character_starts("", TextEncoding::shift_jis), std::vector<bool>{true});
}

struct LengthCase {
    unsigned char first;
    unsigned char second;
    std::size_t length;
};

class CharacterLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(CharacterLength, PairsALeadByteOnlyWithAByteThatCanEndIt) {
    const LengthCase& c = GetParam();
    const std::string text{static_cast<char>(c.first), static_cast<char>(c.second)};
    EXPECT_EQ(character_length(text, 0, TextEncoding::shift_jis), c.length);
    EXPECT_EQ(character_length(text, 0, TextEncoding::utf8), 1U);
    EXPECT_EQ(character_length(text.substr(0, 1), 0, TextEncoding::shift_jis), 1U);  // nothing after it
}

// The edges of both ranges of first bytes and of second bytes; 0xA0..0xDF are the
// half-width katakana, one byte each.
INSTANTIATE_TEST_SUITE_P(
    Edges, CharacterLength,
    ::testing::Values(LengthCase{0x80, 0x40, 1}, LengthCase{0x81, 0x40, 2}, LengthCase{0x9F, 0xFC, 2},
                      LengthCase{0xA0, 0x40, 1}, LengthCase{0xB1, 0x5C, 1}, LengthCase{0xDF, 0x40, 1},
                      LengthCase{0xE0, 0x40, 2}, LengthCase{0xFC, 0x7E, 2}, LengthCase{0xFD, 0x40, 1},
                      LengthCase{0x95, 0x3F, 1}, LengthCase{0x95, 0x40, 2}, LengthCase{0x95, 0x5C, 2},
                      LengthCase{0x95, 0x7E, 2}, LengthCase{0x95, 0x7F, 1}, LengthCase{0x95, 0x80, 2},
                      LengthCase{0x95, 0xFC, 2}, LengthCase{0x95, 0xFD, 1}, LengthCase{0x95, 0x2F, 1},
                      LengthCase{0x41, 0x5C, 1}));

#ifdef _WIN32
// The system's own table of code page 932 agrees on the first bytes.
TEST(ShiftJisLead, AgreesWithTheSystem) {
    for (unsigned byte = 0; byte < 256; ++byte)
        EXPECT_EQ(is_shift_jis_lead(static_cast<unsigned char>(byte)),
                  IsDBCSLeadByteEx(932, static_cast<BYTE>(byte)) != FALSE)
            << byte;
}
#endif

}  // namespace
}  // namespace vok::platform
