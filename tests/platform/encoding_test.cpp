#include "platform/posix/encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>

#include <cstdio>

#include "platform/posix/terminal_keys.h"

namespace vok::platform {
namespace {

std::string shift_jis_to_utf8(std::string sjis) {
    const iconv_t converter = iconv_open("UTF-8", "CP932");
    std::string utf8(sjis.size() * 3, '\0');
    char* in = sjis.data();
    std::size_t in_left = sjis.size();
    char* out = utf8.data();
    std::size_t out_left = utf8.size();
    const std::size_t status = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    if (status == static_cast<std::size_t>(-1)) return "(not Shift-JIS)";
    utf8.resize(utf8.size() - out_left);
    return utf8;
}

TEST(ShiftJisCodeset, KnowsTheNamesInAnyCase) {
    for (const char* name : {"SJIS", "sjis", "Shift_JIS", "SHIFT-JIS", "shift-jis", "CP932", "cp932",
                             "WINDOWS-31J", "Windows-31j"})
        EXPECT_TRUE(is_shift_jis_codeset(name)) << name;
    for (const char* name :
         {"", "UTF-8", "utf8", "EUC-JP", "ANSI_X3.4-1968", "SJIS2", "CP9320", "SHIFT JIS", "ISO-2022-JP"})
        EXPECT_FALSE(is_shift_jis_codeset(name)) << name;
}

struct EnvCase {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* name;
};

class CtypeLocaleName : public ::testing::TestWithParam<EnvCase> {};

TEST_P(CtypeLocaleName, TakesTheFirstSetVariable) {
    const EnvCase& c = GetParam();
    EXPECT_EQ(ctype_locale_name(c.lc_all, c.lc_ctype, c.lang), c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, CtypeLocaleName,
                         ::testing::Values(EnvCase{"ja_JP.SJIS", "C.UTF-8", "en_US.UTF-8", "ja_JP.SJIS"},
                                           EnvCase{nullptr, "C.UTF-8", "ja_JP.SJIS", "C.UTF-8"},
                                           EnvCase{"", "", "ja_JP.SJIS", "ja_JP.SJIS"},
                                           EnvCase{nullptr, nullptr, "ja_JP.SJIS", "ja_JP.SJIS"},
                                           EnvCase{"", nullptr, "", ""},
                                           EnvCase{nullptr, nullptr, nullptr, ""}));

TEST(CodesetOfLocaleName, IsTheSuffixAfterTheDot) {
    EXPECT_EQ(codeset_of_locale_name("ja_JP.SJIS"), "SJIS");
    EXPECT_EQ(codeset_of_locale_name("ja_JP.cp932@euro"), "cp932");
    EXPECT_EQ(codeset_of_locale_name("ja_JP"), "");
    EXPECT_EQ(codeset_of_locale_name("C"), "");
    EXPECT_EQ(codeset_of_locale_name(""), "");
}

struct LocaleCase {
    const char* name;
    TextEncoding encoding;
};

class EncodingForLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(EncodingForLocale, FollowsTheCodeset) {
    EXPECT_EQ(encoding_for_locale(GetParam().name), GetParam().encoding) << GetParam().name;
}

// The names below are not installed anywhere: their suffix decides.
INSTANTIATE_TEST_SUITE_P(NotInstalled, EncodingForLocale,
                         ::testing::Values(LocaleCase{"xx_YY.SJIS", TextEncoding::shift_jis},
                                           LocaleCase{"xx_YY.shift_jis", TextEncoding::shift_jis},
                                           LocaleCase{"xx_YY.Shift-JIS@mod", TextEncoding::shift_jis},
                                           LocaleCase{"xx_YY.cp932", TextEncoding::shift_jis},
                                           LocaleCase{"xx_YY.windows-31j", TextEncoding::shift_jis},
                                           LocaleCase{"xx_YY.UTF-8", TextEncoding::utf8},
                                           LocaleCase{"xx_YY.eucJP", TextEncoding::utf8},
                                           LocaleCase{"xx_YY", TextEncoding::utf8},
                                           LocaleCase{"", TextEncoding::utf8},
                                           LocaleCase{"C", TextEncoding::utf8},
                                           LocaleCase{"C.UTF-8", TextEncoding::utf8}));

TEST(EncodingForLocale, InstalledShiftJisLocaleGivesShiftJis) {
    locale_t installed = newlocale(LC_CTYPE_MASK, "ja_JP.sjis", locale_t{});
    if (installed == locale_t{}) GTEST_SKIP() << "no ja_JP.sjis locale on this machine";
    freelocale(installed);
    EXPECT_EQ(encoding_for_locale("ja_JP.sjis"), TextEncoding::shift_jis);
    EXPECT_EQ(encoding_for_locale("ja_JP.SJIS"), TextEncoding::shift_jis);
}

TEST(EncodingForLocale, LeavesTheProcessLocaleAndNumbersAlone) {
    (void)encoding_for_locale("ja_JP.sjis");
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", 1.5);
    EXPECT_STREQ(text, "1.500");
}

TEST(Utf8ToShiftJis, ConvertsTheProgramsTexts) {
    EXPECT_EQ(utf8_to_shift_jis("入力"), "\x93\xfc\x97\xcd");
    EXPECT_EQ(utf8_to_shift_jis("ver 0.02α\n"), "ver 0.02\x83\xbf\n");
    EXPECT_EQ(utf8_to_shift_jis("。"), "\x81\x42");
    // Code page 932 keeps the backslash and has the Windows additions.
    EXPECT_EQ(utf8_to_shift_jis("C:\\~"), "C:\\~");
    EXPECT_EQ(utf8_to_shift_jis("～−①"), "\x81\x60\x81\x7c\x87\x40");
    EXPECT_EQ(utf8_to_shift_jis(""), "");
}

TEST(Utf8ToShiftJis, EveryDialogueTextConvertsCompletely) {
    for (const char* text :
         {"vok stream cipher ver 0.02α\n", "入力ファイル名を入力してください\n",
          "カレント ディレクトリにはファイルは存在しません。 ", "パスワードを入力してください\n",
          "ファイル名が入力されませんでした。\nカレント以外のファイルの入力はフルパス指定で入力して"
          "ください。\n",
          "入力ファイルがありません\n", "処理が終了しました\n", "鍵が短すぎます\n",
          "続行するには何かキーを押してください . . . "}) {
        // Back to UTF-8 with a strict converter: a character kept as UTF-8 would not survive.
        EXPECT_EQ(shift_jis_to_utf8(utf8_to_shift_jis(text)), text);
    }
}

TEST(Utf8ToShiftJis, KeepsWhatCannotConvertAsUtf8) {
    // U+1F600 and U+00E9 have no Shift-JIS form; the text around them still converts.
    EXPECT_EQ(utf8_to_shift_jis("入\xf0\x9f\x98\x80力"), "\x93\xfc\xf0\x9f\x98\x80\x97\xcd");
    EXPECT_EQ(utf8_to_shift_jis("caf\xc3\xa9!"), "caf\xc3\xa9!");
    // Bytes that are not UTF-8 at all are kept one by one.
    EXPECT_EQ(utf8_to_shift_jis("a\xff\xfe"
                                "b"),
              "a\xff\xfe"
              "b");
    EXPECT_EQ(utf8_to_shift_jis("入\xe5\x85"), "\x93\xfc\xe5\x85");  // cut short at the end
}

TEST(Utf8ToShiftJis, LongTextsConvertWhole) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        text += "入力";
        expected += "\x93\xfc\x97\xcd";
    }
    EXPECT_EQ(utf8_to_shift_jis(text), expected);
}

TEST(TextConverter, ConvertsOnlyForShiftJis) {
    TextConverter utf8(TextEncoding::utf8);
    EXPECT_EQ(utf8.convert("入力"), "入力");
    TextConverter sjis(TextEncoding::shift_jis);
    EXPECT_EQ(sjis.convert("入力"), "\x93\xfc\x97\xcd");
    EXPECT_EQ(sjis.convert("入力"), "\x93\xfc\x97\xcd");  // again, from what it remembers
    EXPECT_EQ(sjis.convert("sum=3\n"), "sum=3\n");
    // Past the limit of what it remembers, conversions stay right.
    for (int i = 0; i < 300; ++i) {
        const std::string text = "力" + std::to_string(i);
        EXPECT_EQ(sjis.convert(text), "\x97\xcd" + std::to_string(i));
    }
}

struct KeyCase {
    std::string pending;
    TextEncoding encoding;
    std::size_t length;
};

class KeyLength : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyLength, CoversOneKeyExactly) {
    EXPECT_EQ(key_length(GetParam().pending, GetParam().encoding), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyLength,
    ::testing::Values(KeyCase{"", TextEncoding::utf8, 0}, KeyCase{"a", TextEncoding::utf8, 1},
                      KeyCase{"ab", TextEncoding::utf8, 1}, KeyCase{"\n", TextEncoding::utf8, 1},
                      KeyCase{"\x1b", TextEncoding::utf8, 0}, KeyCase{"\x1b[", TextEncoding::utf8, 0},
                      KeyCase{"\x1b[A", TextEncoding::utf8, 3}, KeyCase{"\x1b[Ax", TextEncoding::utf8, 3},
                      KeyCase{"\x1b[15~", TextEncoding::utf8, 5}, KeyCase{"\x1bO", TextEncoding::utf8, 0},
                      KeyCase{"\x1bOP", TextEncoding::utf8, 3}, KeyCase{"\x1bx", TextEncoding::utf8, 2},
                      KeyCase{"\xe5\x85", TextEncoding::utf8, 0},
                      KeyCase{"\xe5\x85\xa5x", TextEncoding::utf8, 3},
                      KeyCase{"\xc3\xa9", TextEncoding::utf8, 2},
                      KeyCase{"\xf0\x9f\x98\x80", TextEncoding::utf8, 4},
                      KeyCase{"\x80", TextEncoding::utf8, 1}, KeyCase{"\x93", TextEncoding::shift_jis, 0},
                      KeyCase{"\x93\xfc\x97", TextEncoding::shift_jis, 2},
                      KeyCase{"\xb1", TextEncoding::shift_jis, 1},  // half-width katakana
                      KeyCase{"a", TextEncoding::shift_jis, 1}));

}  // namespace
}  // namespace vok::platform
