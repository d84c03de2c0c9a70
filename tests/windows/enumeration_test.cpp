#include "platform/enumeration.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "file_helpers.h"
#include "platform/windows/encoding.h"
#include "platform/windows/file_system.h"

namespace vok::platform {
namespace {

using Names = std::vector<std::string>;

// The names found in the dialogue's code page; the system gives no reason to check.
Names matches(const std::string& pattern) {
    Error error;
    return list_matches(pattern, dialogue_encoding(), error);
}

struct SplitCase {
    std::string pattern;
    std::string directory;
    std::string name;
};

class SplitPattern : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPattern, SplitsAtTheLastSeparatorOfEitherKind) {
    const PatternParts parts = split_pattern(GetParam().pattern);
    EXPECT_EQ(parts.directory, GetParam().directory);
    EXPECT_EQ(parts.name, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitPattern,
    ::testing::Values(SplitCase{"*.txt", ".", "*.txt"}, SplitCase{"\\x", "\\", "x"},
                      SplitCase{"/x", "/", "x"}, SplitCase{"a\\b/*.c", "a\\b", "*.c"},
                      SplitCase{"a/b\\*.c", "a/b", "*.c"}, SplitCase{"dir\\", "dir", ""},
                      SplitCase{"C:*.txt", "C:", "*.txt"}, SplitCase{"C:\\d\\*.txt", "C:\\d", "*.txt"},
                      SplitCase{"", ".", ""},
                      // 0x5C as the second byte of a double-byte character separates nothing.
                      SplitCase{"\x95\x5c*.txt", ".", "\x95\x5c*.txt"},
                      SplitCase{"\x95\x5c\\*", "\x95\x5c", "*"}));

class WindowsListMatches : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"b.txt", "a.txt", "B2.txt", "_x.txt", ".hidden.txt", "c.dat", "\x93\xfc.txt",
                                 "\x95\x5c.txt", "z"})
            test::write_file(dir / name, "x");
        ASSERT_TRUE(CreateDirectoryW(test::wide(dir / "sub.txt").c_str(), nullptr));
        test::write_file(dir / "sub.txt\\inner.txt", "x");
        // "café.txt": the code page has no "é", so no bytes would name it.
        const HANDLE file = CreateFileW((dir.wide() + L"\\caf\u00e9.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    test::TempFolder dir;
};

TEST_F(WindowsListMatches, YieldsMatchingNamesInByteOrder) {
    const Names expected{"B2.txt", "_x.txt", "a.txt", "b.txt", "sub.txt", "\x93\xfc.txt", "\x95\x5c.txt"};
    EXPECT_EQ(matches(dir / "*.txt"), expected);
    // Through the interface, and with "/" as the separator.
    WindowsFileSystem files;
    std::string slashed = dir / "*.txt";
    slashed[slashed.rfind('\\')] = '/';
    Error error;
    EXPECT_EQ(files.find_matches(slashed, error), expected);
    EXPECT_FALSE(error.failed());
}

TEST_F(WindowsListMatches, StarSkipsDotNamesWhichOnlyADotPatternFinds) {
    EXPECT_EQ(matches(dir / "*"), (Names{"B2.txt", "_x.txt", "a.txt", "b.txt", "c.dat", "sub.txt", "z",
                                         "\x93\xfc.txt", "\x95\x5c.txt"}));
    EXPECT_EQ(matches(dir / ".*"), (Names{".hidden.txt"}));
    EXPECT_EQ(matches(dir / "."), Names{});
    EXPECT_EQ(matches(dir / ".."), Names{});
}

TEST_F(WindowsListMatches, ANameWithoutStarFindsThatEntryByItsName) {
    EXPECT_EQ(matches(dir / "a.txt"), Names{"a.txt"});
    EXPECT_EQ(matches(dir / "\x93\xfc.txt"), Names{"\x93\xfc.txt"});
    EXPECT_EQ(matches(dir / "sub.txt"), Names{"sub.txt"});
    EXPECT_EQ(matches(dir / "sub.txt\\*"), Names{"inner.txt"});
    // The name is compared (case aside), not what else the system would take for the same file.
    EXPECT_EQ(matches(dir / "a.txt."), Names{});
    EXPECT_EQ(matches(dir / "?.txt"), Names{});
    EXPECT_EQ(matches(dir / "<.txt"), Names{});
    EXPECT_EQ(matches(dir / "missing"), Names{});
}

// Case is ignored as the system's names ignore it, folded in UTF-16: full-width, Greek and
// Cyrillic letters too, but never a double-byte character's second byte taken for a letter
// ("\x83\x41" is katakana A, "\x83\x61" katakana DI). Names come as the system spells them.
class WindowsCaseFolding : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"report.txt", "Notes.TXT", ".Hidden.txt", "\x83\x41.txt", "\x82\x60.dat",
                                 "\x83\xbf.dat", "\x84\x40.dat"})
            test::write_file(dir / name, "x");
        ASSERT_TRUE(CreateDirectoryW(test::wide(dir / "Sub").c_str(), nullptr));
        test::write_file(dir / "Sub\\inner.txt", "x");
    }
    test::TempFolder dir;
};

TEST_F(WindowsCaseFolding, LettersOfEitherCaseFindTheSameNames) {
    struct Case {
        std::string pattern;
        Names expected;
    };
    const std::vector<Case> cases{
        {"Report.TXT", {"report.txt"}},
        {"REPORT.TXT", {"report.txt"}},
        {"notes.txt", {"Notes.TXT"}},
        {"*.TXT", {"Notes.TXT", "report.txt", "\x83\x41.txt"}},
        {"*.txt", {"Notes.TXT", "report.txt", "\x83\x41.txt"}},
        {"R*", {"report.txt"}},
        {"*O*T*", {"Notes.TXT", "report.txt"}},
        {".hidden.TXT", {".Hidden.txt"}},
        {".*", {".Hidden.txt"}},
        {"sub\\*", {"inner.txt"}},
        {"SUB", {"Sub"}},
        // Full-width "a" finds full-width "A"; Greek capital alpha finds small alpha; Cyrillic
        // small a finds capital A.
        {"\x82\x81.dat", {"\x82\x60.dat"}},
        {"\x83\x9f.dat", {"\x83\xbf.dat"}},
        {"\x84\x70*", {"\x84\x40.dat"}},
        // Folded byte by byte, "\x83\x61" would be taken for "\x83\x41".
        {"\x83\x61.txt", {}},
        {"\x83\x61*", {}},
        {"*\x61.txt", {}},
        {"report.tx", {}},
        {"?eport.txt", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(matches(dir / c.pattern), c.expected) << c.pattern;
}

TEST_F(WindowsListMatches, ListsAFolderPastTheLengthOfAPlainPath) {
    std::string deep = dir / "sub.txt";
    for (int i = 0; i < 5; ++i) {
        deep += "\\" + std::string(60, static_cast<char>('k' + i));
        ASSERT_TRUE(CreateDirectoryW(test::wide(deep).c_str(), nullptr)) << GetLastError();
    }
    ASSERT_GT(deep.size(), 300u);
    test::write_file(deep + "\\\x93\xfc.txt", "x");
    test::write_file(deep + "\\b.txt", "x");
    EXPECT_EQ(matches(deep + "\\*.txt"), (Names{"b.txt", "\x93\xfc.txt"}));
    // "/" and ".." as the user may write them, resolved before the prefix is put on.
    EXPECT_EQ(matches(deep + "/../" + deep.substr(deep.rfind('\\') + 1) + "/b*"), Names{"b.txt"});
}

TEST_F(WindowsListMatches, FindsNothingInAFolderThatIsNotThere) {
    EXPECT_EQ(matches(dir / "missing\\*"), Names{});
    EXPECT_EQ(matches(dir / "z\\*"), Names{});
    EXPECT_EQ(matches(dir / ""), Names{});
}

}  // namespace
}  // namespace vok::platform
