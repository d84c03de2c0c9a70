#include "platform/enumeration.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "file_helpers.h"
#include "platform/system.h"

namespace vok::platform {
namespace {

using Names = std::vector<std::string>;

// The names a pattern finds, where its listing must not fail.
Names matches(std::string_view pattern, TextEncoding encoding = TextEncoding::utf8) {
    Error error;
    Names found = list_matches(pattern, encoding, error);
    EXPECT_EQ(error.code, 0) << pattern;
    return found;
}

struct MatchCase {
    std::string pattern;
    std::string name;
    bool matches;
};

class NameMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(NameMatches, FollowsTheWildcardRules) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(name_matches(c.pattern, c.name, TextEncoding::utf8), c.matches)
        << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
    // Over wide characters by the same rule: each byte widened to a character of its value.
    const auto widen = [](const std::string& bytes) {
        std::wstring wide;
        for (const char byte : bytes) wide += static_cast<wchar_t>(static_cast<unsigned char>(byte));
        return wide;
    };
    EXPECT_EQ(name_matches(widen(c.pattern), widen(c.name)), c.matches)
        << "wide, pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Star, NameMatches,
    ::testing::Values(MatchCase{"*", "a", true}, MatchCase{"*", "", true}, MatchCase{"*.txt", "a.txt", true},
                      MatchCase{"*.txt", ".txt.a", false}, MatchCase{"*.txt", "a.txt.bak", false},
                      MatchCase{"a*", "a", true}, MatchCase{"*a", "a", true}, MatchCase{"a*a", "a", false},
                      MatchCase{"a*a", "aa", true}, MatchCase{"a*b*c", "abc", true},
                      MatchCase{"a*b*c", "aXbYbZc", true}, MatchCase{"a*b*c", "acb", false},
                      MatchCase{"**x**", "x", true}, MatchCase{"*ab*ab*", "abab", true},
                      MatchCase{"*ab*ab*", "aba", false}, MatchCase{"*aab", "aaab", true},
                      MatchCase{"x*y*z", "xzyz", true}, MatchCase{"x*y*z", "xzzy", false}));

INSTANTIATE_TEST_SUITE_P(
    LiteralBytes, NameMatches,
    ::testing::Values(MatchCase{"a.txt", "a.txt", true}, MatchCase{"a.txt", "A.TXT", false},
                      MatchCase{"a.txt", "a.tx", false}, MatchCase{"[ab].txt", "a.txt", false},
                      MatchCase{"[ab].txt", "[ab].txt", true}, MatchCase{"a\\*", "a\\b", true},
                      MatchCase{"a\\*", "ab", false}, MatchCase{"a?", "ab", false},
                      MatchCase{"a?", "a?", true}, MatchCase{"\x93\xfc*", "\x93\xfc\x97\xcd", true},
                      MatchCase{"*\xcd", "\x93\xfc\x97\xcd", true}, MatchCase{"\x93\xfc", "\x93\xfd", false},
                      MatchCase{std::string("a\0b", 3), std::string("a\0b", 3), true}));

INSTANTIATE_TEST_SUITE_P(
    DotNames, NameMatches,
    ::testing::Values(MatchCase{"*", ".hidden", false}, MatchCase{"*hidden", ".hidden", false},
                      MatchCase{".*", ".hidden", true}, MatchCase{".h*", ".hidden", true},
                      MatchCase{".*", "visible", false}, MatchCase{"*", ".", false},
                      MatchCase{"*", "..", false}, MatchCase{".*", ".", false}, MatchCase{".*", "..", false},
                      MatchCase{".", ".", false}, MatchCase{"..", "..", false}, MatchCase{"*.", "a.", true}));

// Patterns typed in Shift-JIS are matched by characters; the same bytes in UTF-8 byte by byte.
// "ア" is 0x83 0x41 ("A" its second byte), "表" 0x95 0x5C and "ソ" 0x83 0x5C ("\\"), the
// full-width space 0x81 0x40 ("@").
struct ShiftJisMatchCase {
    std::string pattern;
    std::string name;
    bool in_shift_jis;
    bool byte_wise;
};

class NameMatchesInShiftJis : public ::testing::TestWithParam<ShiftJisMatchCase> {};

TEST_P(NameMatchesInShiftJis, PiecesNeverStartOrEndInsideACharacter) {
    const ShiftJisMatchCase& c = GetParam();
    EXPECT_EQ(name_matches(c.pattern, c.name, TextEncoding::shift_jis), c.in_shift_jis)
        << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
    EXPECT_EQ(name_matches(c.pattern, c.name, TextEncoding::utf8), c.byte_wise)
        << "byte-wise, pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameMatchesInShiftJis,
    ::testing::Values(ShiftJisMatchCase{"*A*", "\x83\x41.txt", false, true},
                      ShiftJisMatchCase{"*A.txt", "\x83\x41.txt", false, true},
                      ShiftJisMatchCase{"*A*",
                                        "\x83\x41"
                                        "A",
                                        true, true},  // the second "A" stands alone
                      ShiftJisMatchCase{"*\\*", "\x95\x5c.txt", false, true},
                      ShiftJisMatchCase{"*\\*", "\x95\x5c\\.txt", true, true},
                      ShiftJisMatchCase{"*@*",
                                        "a\x81\x40"
                                        "b",
                                        false, true},
                      ShiftJisMatchCase{"*\x5c.txt", "\x95\x5c.txt", false, true},
                      ShiftJisMatchCase{"\x95\x5c*", "\x95\x5c.txt", true, true},
                      ShiftJisMatchCase{"*\x95\x5c*", "a\x95\x5c.txt", true, true},
                      ShiftJisMatchCase{"\x83\x5c*\x83\x58", "\x83\x5c\x81\x5b\x83\x58", true, true},
                      ShiftJisMatchCase{"*\x83*", "\x83\x41", false, true},  // half a character
                      ShiftJisMatchCase{"\x83*", "\x83\x41", false, true},
                      ShiftJisMatchCase{"*\x83", "a\x83", true, true},  // a lead byte alone at the end
                      ShiftJisMatchCase{"*\x5c", "\x83\x5c\x5c", true, true},
                      ShiftJisMatchCase{"\x95\x5c.txt", "\x95\x5c.txt", true, true}));

TEST(NameMatches, ManyStarsStayFast) {
    // Exponential backtracking would not finish this.
    const std::string pattern = std::string(40, '*').replace(1, 1, "a").append("b");
    std::string stars;
    for (int i = 0; i < 30; ++i) stars += "a*";
    stars += "b";
    const std::string name(5000, 'a');
    for (const TextEncoding encoding : {TextEncoding::utf8, TextEncoding::shift_jis}) {
        EXPECT_FALSE(name_matches(stars, name, encoding));
        EXPECT_TRUE(name_matches(stars, name + "b", encoding));
        EXPECT_FALSE(name_matches(pattern, name, encoding));
    }
}

struct SplitCase {
    const char* pattern;
    const char* directory;
    const char* name;
};

class SplitPattern : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPattern, SplitsAtTheLastSlash) {
    const PatternParts parts = split_pattern(GetParam().pattern);
    EXPECT_EQ(parts.directory, GetParam().directory);
    EXPECT_EQ(parts.name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitPattern,
                         ::testing::Values(SplitCase{"*.txt", ".", "*.txt"}, SplitCase{"/x", "/", "x"},
                                           SplitCase{"/", "/", ""}, SplitCase{"a/b/*.c", "a/b", "*.c"},
                                           SplitCase{"dir/", "dir", ""}, SplitCase{"a\\b", ".", "a\\b"},
                                           SplitCase{"//*", "/", "*"}, SplitCase{"", ".", ""}));

class ListMatches : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"b.txt", "a.txt", "B.txt", "_x.txt", ".hidden.txt", "c.dat",
                                 "\xe5\x85\xa5.txt", "\x93\xfc.txt", "z"})
            test::write_file(dir / name, "x");
        std::filesystem::create_directory(dir.path() / "sub.txt");
        test::write_file(dir / "sub.txt/inner.txt", "x");
    }
    [[nodiscard]] std::string in_dir(std::string_view name_part) const {
        return dir.path().string() + "/" + std::string(name_part);
    }
    test::TempDirectory dir;
};

TEST_F(ListMatches, YieldsMatchingNamesInByteOrder) {
    EXPECT_EQ(matches(in_dir("*.txt")),
              (Names{"B.txt", "_x.txt", "a.txt", "b.txt", "sub.txt", "\x93\xfc.txt", "\xe5\x85\xa5.txt"}));
}

TEST_F(ListMatches, StarYieldsEverythingButDotNames) {
    EXPECT_EQ(matches(in_dir("*")), (Names{"B.txt", "_x.txt", "a.txt", "b.txt", "c.dat", "sub.txt", "z",
                                           "\x93\xfc.txt", "\xe5\x85\xa5.txt"}));
}

TEST_F(ListMatches, DotPatternYieldsDotNamesButNeverDotAndDotDot) {
    EXPECT_EQ(matches(in_dir(".*")), (Names{".hidden.txt"}));
    EXPECT_EQ(matches(in_dir(".")), Names{});
    EXPECT_EQ(matches(in_dir("..")), Names{});
}

TEST_F(ListMatches, NameWithoutStarYieldsItWhenItExists) {
    EXPECT_EQ(matches(in_dir("a.txt")), (Names{"a.txt"}));
    EXPECT_EQ(matches(in_dir(".hidden.txt")), (Names{".hidden.txt"}));
    EXPECT_EQ(matches(in_dir("sub.txt")), (Names{"sub.txt"}));
    EXPECT_EQ(matches(in_dir("sub.txt/inner.txt")), (Names{"inner.txt"}));
    EXPECT_EQ(matches(in_dir("A.txt")), Names{});
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(matches(in_dir("dangling")), (Names{"dangling"}));
}

TEST_F(ListMatches, NothingForEmptyNamePartOrMissingDirectory) {
    EXPECT_EQ(matches(in_dir("")), Names{});
    EXPECT_EQ(matches(in_dir("missing/*")), Names{});
    EXPECT_EQ(matches(in_dir("missing/a.txt")), Names{});
    EXPECT_EQ(matches(in_dir("a.txt/*")), Names{});  // a file is no directory
    EXPECT_EQ(matches(std::string(in_dir("a.txt")).append(1, '\0').append("x")), Names{});
}

TEST_F(ListMatches, UnreadableDirectoryYieldsNothingAndSaysWhy) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    std::filesystem::create_directory(dir.path() / "locked");
    test::write_file(dir / "locked/f", "x");
    chmod((dir / "locked").c_str(), 0);
    Error error;
    EXPECT_EQ(list_matches(in_dir("locked/*"), TextEncoding::utf8, error), Names{});
    EXPECT_EQ(error.code, EACCES);
    chmod((dir / "locked").c_str(), 0700);
}

// With no descriptor left the folder cannot be opened: that is no folder without files.
TEST_F(ListMatches, NoDescriptorLeftSaysWhy) {
    EXPECT_EXIT(
        {
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 3;  // standard input, output and error
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
            Error error;
            const Names found = list_matches(in_dir("*.txt"), TextEncoding::utf8, error);
            _exit(found.empty() && error.code == EMFILE ? 7 : 6);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(ListMatches, PatternWithoutDirectorySearchesTheCurrentOne) {
    const test::ChangeDir inside(dir.path() / "sub.txt");
    PosixFileSystem files;
    Error error;
    EXPECT_EQ(files.find_matches("*.txt", error), (Names{"inner.txt"}));
    EXPECT_EQ(files.find_matches("../c.*", error), (Names{"c.dat"}));
    EXPECT_FALSE(error.failed());
}

// A pattern typed in Shift-JIS finds no name by the second byte of one of its characters.
TEST(ListMatchesShiftJis, NamesAreMatchedByCharacters) {
    test::TempDirectory dir;
    for (const char* name : {"A.txt", "\x83\x41.txt", "\x95\x5c.txt", "a\\b.txt"})
        test::write_file(dir / name, "x");
    const std::string in_dir = dir.path().string() + "/";
    EXPECT_EQ(matches(in_dir + "*A*", TextEncoding::shift_jis), Names{"A.txt"});
    EXPECT_EQ(matches(in_dir + "*A*", TextEncoding::utf8), (Names{"A.txt", "\x83\x41.txt"}));
    EXPECT_EQ(matches(in_dir + "*\\*", TextEncoding::shift_jis), Names{"a\\b.txt"});
    EXPECT_EQ(matches(in_dir + "\x95\x5c*", TextEncoding::shift_jis), Names{"\x95\x5c.txt"});
    EXPECT_EQ(matches(in_dir + "\x95\x5c.txt", TextEncoding::shift_jis), Names{"\x95\x5c.txt"});
}

TEST(ListMatchesRoot, SlashPatternSearchesTheRoot) {
    const Names found = matches("/*");
    EXPECT_NE(std::find(found.begin(), found.end(), "tmp"), found.end());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
}

}  // namespace
}  // namespace vok::platform
