// The text rules of the dialogue: directory split and prefix, pattern split,
// output naming, and the number formats of the trace lines.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "frontend/batch.h"
#include "frontend/dialogue.h"
#include "frontend/pattern_list.h"
#include "frontend/source_path.h"

namespace vok::frontend {
namespace {

struct DirectoryCase {
    const char* entered;
    const char* directory;
    const char* prefix;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << '"' << c.entered << '"'; }

class DirectorySplit : public ::testing::TestWithParam<DirectoryCase> {};

// ASCII texts split alike in both encodings.
TEST_P(DirectorySplit, GivesDirectoryPartAndPrefix) {
    const DirectoryCase& c = GetParam();
    for (const platform::TextEncoding encoding :
         {platform::TextEncoding::utf8, platform::TextEncoding::shift_jis}) {
        const std::string directory = split_directory(c.entered, encoding);
        EXPECT_EQ(directory, c.directory);
        EXPECT_EQ(directory_prefix(directory), c.prefix);
    }
}

// Backslash rows are kept: the split looks for a backslash first, on every system.
INSTANTIATE_TEST_SUITE_P(
    Table, DirectorySplit,
    ::testing::Values(DirectoryCase{"*.txt", "", "./"},
                      DirectoryCase{R"(C:\data\*.txt)", R"(C:\data)", R"(C:\data/)"},
                      DirectoryCase{R"(C:\*.txt)", "C:", "C:/"}, DirectoryCase{R"(\*.txt)", R"(\)", R"(\/)"},
                      DirectoryCase{"/x.bin", "/", "/"}, DirectoryCase{"/tmp/x.bin", "/tmp", "/tmp/"},
                      DirectoryCase{R"(a\b/c.txt)", "a", "a/"}, DirectoryCase{R"(dir\)", "dir", "dir/"},
                      DirectoryCase{"dir/", "dir", "dir/"}, DirectoryCase{"a.txt?b.txt", "", "./"},
                      DirectoryCase{R"(x?C:\d\y)", R"(x?C:\d)", R"(x?C:\d/)"},
                      DirectoryCase{"sub/*.txt?x.txt", "sub", "sub/"}, DirectoryCase{"./x", ".", "./"},
                      DirectoryCase{"a/b/", "a/b", "a/b/"}, DirectoryCase{"//*", "/", "/"},
                      DirectoryCase{"/*", "/", "/"}, DirectoryCase{"", "", "./"}));

// Typed in Shift-JIS, "表" (0x95 0x5C) and "ソ" (0x83 0x5C) end in the byte of "\\" and are no
// separator; byte by byte they were, and the directory part took half a character.
struct ShiftJisDirectoryCase {
    const char* entered;
    const char* directory;
    const char* byte_wise;  // what the same bytes give in UTF-8
};

void PrintTo(const ShiftJisDirectoryCase& c, std::ostream* os) { *os << '"' << c.entered << '"'; }

class ShiftJisDirectorySplit : public ::testing::TestWithParam<ShiftJisDirectoryCase> {};

TEST_P(ShiftJisDirectorySplit, SecondBytesAreNoSeparators) {
    const ShiftJisDirectoryCase& c = GetParam();
    EXPECT_EQ(split_directory(c.entered, platform::TextEncoding::shift_jis), c.directory);
    EXPECT_EQ(split_directory(c.entered, platform::TextEncoding::utf8), c.byte_wise);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShiftJisDirectorySplit,
    ::testing::Values(ShiftJisDirectoryCase{"\x95\x5c.txt", "", "\x95"},
                      ShiftJisDirectoryCase{"sub\\\x95\x5c.txt", "sub", "sub\\\x95"},
                      ShiftJisDirectoryCase{"sub/\x95\x5c.txt", "sub", "sub/\x95"},
                      ShiftJisDirectoryCase{"\x83\x5c\x81\x5b\x83\x58/*.txt", "\x83\x5c\x81\x5b\x83\x58",
                                            "\x83"},
                      ShiftJisDirectoryCase{"\x83\x5c\\*", "\x83\x5c", "\x83\x5c"},
                      ShiftJisDirectoryCase{"\x95\x5c\\", "\x95\x5c", "\x95\x5c"},
                      ShiftJisDirectoryCase{"a\\\x8f\x5c/b", "a", "a\\\x8f"},
                      ShiftJisDirectoryCase{"x.txt?\x94\x5c\\y", "x.txt?\x94\x5c", "x.txt?\x94\x5c"},
                      // A lead byte before a byte that cannot end it stands alone.
                      ShiftJisDirectoryCase{"\x95/\x95\x5c.txt", "\x95", "\x95/\x95"},
                      // In UTF-8 no character holds an ASCII byte: "表" is 0xE8 0xA1 0xA8.
                      ShiftJisDirectoryCase{"sub\\\xe8\xa1\xa8.txt", "sub", "sub"}));

struct PatternCase {
    const char* entered;
    std::vector<std::string> patterns;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << '"' << c.entered << '"'; }

class PatternSplit : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternSplit, CutsAtEveryQuestionMark) {
    EXPECT_EQ(pattern_tokens(GetParam().entered), GetParam().patterns);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatternSplit,
    ::testing::Values(PatternCase{"a.txt", {"a.txt"}}, PatternCase{"a.txt?b.txt", {"a.txt", "b.txt"}},
                      PatternCase{"a.txt??b.txt?", {"a.txt", "b.txt"}}, PatternCase{"?a.txt", {"a.txt"}},
                      PatternCase{"*.txt?a.txt", {"*.txt", "a.txt"}}, PatternCase{"?", {""}},
                      PatternCase{"???", {""}}, PatternCase{"x?C:\\d\\y", {"x", "C:\\d\\y"}}));

struct NamingCase {
    const char* entry;
    Mode mode;
    const char* working;  // the entry with its first ".vok" cut out, when decrypting
    const char* output;
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << '"' << c.entry << '"'; }

class OutputNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(OutputNaming, ModeAndNameFollowTheFirstVokMark) {
    const OutputPlan plan = plan_output(GetParam().entry);
    EXPECT_EQ(plan.mode, GetParam().mode);
    EXPECT_EQ(plan.working_path, GetParam().working);
    EXPECT_EQ(plan.output_name, GetParam().output);
}

// Only entries with two marks apart tell the first one from another: cutting either of two
// adjacent marks (a.vok.vok) leaves the same text.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputNaming,
    ::testing::Values(NamingCase{"./report.txt", Mode::encrypt, "./report.txt", "./report.txt.vok"},
                      NamingCase{"./report.txt.vok", Mode::decrypt, "./report.txt", "./report.txt.out"},
                      NamingCase{"./a.vok.vok", Mode::decrypt, "./a.vok", "./a.vok.out"},
                      NamingCase{"./.vok.vok", Mode::decrypt, "./.vok", "./.vok.out"},
                      NamingCase{"./x.VOK", Mode::encrypt, "./x.VOK", "./x.VOK.vok"},
                      NamingCase{"./A.VOK.vok", Mode::decrypt, "./A.VOK", "./A.VOK.out"},
                      NamingCase{"d.vok/notes.txt", Mode::decrypt, "d/notes.txt", "d/notes.txt.out"},
                      NamingCase{R"(C:\arch.vok/notes.txt)", Mode::decrypt, R"(C:\arch/notes.txt)",
                                 R"(C:\arch/notes.txt.out)"},
                      NamingCase{"./a.vo", Mode::encrypt, "./a.vo", "./a.vo.vok"},
                      NamingCase{"./.vok", Mode::decrypt, "./", "./.out"},
                      NamingCase{".vok.txt", Mode::decrypt, ".txt", ".txt.out"},
                      // Two or more marks apart: the first goes, the later ones stay part of the name.
                      NamingCase{"./a.vok.b.vok", Mode::decrypt, "./a.b.vok", "./a.b.vok.out"},
                      NamingCase{"x.vok/y.vok", Mode::decrypt, "x/y.vok", "x/y.vok.out"},
                      NamingCase{"dir.vok/a.vok.txt", Mode::decrypt, "dir/a.vok.txt", "dir/a.vok.txt.out"},
                      NamingCase{"a.vok/b.vok/c.vok", Mode::decrypt, "a/b.vok/c.vok", "a/b.vok/c.vok.out"},
                      NamingCase{"./x.vokvok.vok", Mode::decrypt, "./xvok.vok", "./xvok.vok.out"}));

TEST(NumberFormat, MatchesTheCLibraryFormats) {
    EXPECT_EQ(format_count(0), "0");
    EXPECT_EQ(format_count(256), "256");
    EXPECT_EQ(format_seconds(0.25), "0.250");
    EXPECT_EQ(format_seconds(1700000000.125), "1700000000.125");
    EXPECT_EQ(format_seconds(-0.5), "-0.500");
}

}  // namespace
}  // namespace vok::frontend
