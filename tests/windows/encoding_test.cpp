#include "platform/windows/encoding.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace vok::platform {
namespace {

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4U];
        out += digits[byte & 15U];
    }
    return out;
}

struct TextCase {
    const char* utf8;
    const char* shift_jis_hex;
};

class TextInShiftJis : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextInShiftJis, IsConvertedCharacterByCharacter) {
    EXPECT_EQ(hex(utf8_to_code_page(GetParam().utf8, shift_jis_code_page)), GetParam().shift_jis_hex);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextInShiftJis,
    ::testing::Values(
        TextCase{"入力ファイル名を入力してください",
                 "93fc97cd837483408343838b96bc82f093fc97cd82b582c482ad82be82b382a2"},
        TextCase{"続行するには何かキーを押してください . . . ",
                 "91b18d7382b782e982c982cd89bd82a9834c815b82f0899f82b582c482ad82be82b382a2202e202e202e20"},
        TextCase{"0.02α", "302e303283bf"}, TextCase{"", ""}, TextCase{"clock=1\n", "636c6f636b3d310a"},
        // No Shift-JIS form (the euro sign, an emoji): kept as UTF-8, nothing dropped.
        TextCase{"a€b", "61e282ac62"}, TextCase{"\xf0\x9f\x98\x80!", "f09f988021"},
        // Not UTF-8 at all: the bytes stay.
        TextCase{"\xff\x80z", "ff807a"}));

TEST(TextInUtf8, PassesUnchanged) {
    EXPECT_EQ(utf8_to_code_page("入力 €\xff", utf8_code_page), "入力 €\xff");
}

TEST(PathBytes, ShiftJisNamesRoundTripThroughWideStrings) {
    const std::string name = "\x93\xfc.txt";  // 入.txt
    const std::optional<std::wstring> wide = to_wide(name, shift_jis_code_page, true);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, L"\u5165.txt");
    EXPECT_EQ(from_wide(*wide, shift_jis_code_page, true), name);
    // The 0x5C of a double-byte character is no separator once converted.
    EXPECT_EQ(to_wide("\x95\x5c", shift_jis_code_page, true), std::wstring(L"\u8868"));  // 表
}

TEST(PathBytes, ExactConversionRefusesWhatNoFileCanBeNamed) {
    // A lead byte with nothing after it.
    EXPECT_EQ(to_wide("a\x93", shift_jis_code_page, true), std::nullopt);
    EXPECT_TRUE(to_wide("a\x93", shift_jis_code_page, false).has_value());
    // No Shift-JIS form, and no look-alike either ("e" for "é" would name another file).
    EXPECT_EQ(from_wide(L"caf\u00e9", shift_jis_code_page, true), std::nullopt);
    EXPECT_EQ(from_wide(L"\u20ac", shift_jis_code_page, true), std::nullopt);
    EXPECT_EQ(from_wide(L"\u20ac", utf8_code_page, true), std::string("€"));
    EXPECT_EQ(to_wide("\xff", utf8_code_page, true), std::nullopt);
}

TEST(DialogueCodePage, IsShiftJisWithoutAUtf8Console) {
    // The tests run with no console (or one in the system's own code page).
    const unsigned expected = GetConsoleOutputCP() == utf8_code_page ? utf8_code_page : shift_jis_code_page;
    EXPECT_EQ(dialogue_code_page(), expected);
}

}  // namespace
}  // namespace vok::platform
