#include "platform/posix/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "file_helpers.h"
#include "platform/system.h"

namespace vok::platform {
namespace {

struct PathCase {
    const char* cwd;
    const char* text;
    const char* expected;
};

class LexicalAbsolutePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(LexicalAbsolutePath, FormsTheAbsolutePath) {
    const PathCase& c = GetParam();
    EXPECT_EQ(lexical_absolute_path(c.cwd, c.text), c.expected) << "cwd " << c.cwd << ", text " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LexicalAbsolutePath,
    ::testing::Values(PathCase{"/home/u", "a.txt", "/home/u/a.txt"}, PathCase{"/home/u", "", "/home/u"},
                      PathCase{"/", "", "/"}, PathCase{"/", "a", "/a"},
                      PathCase{"/home/u", "/etc/x", "/etc/x"}, PathCase{"/home/u", "./a/./b", "/home/u/a/b"},
                      PathCase{"/home/u", "../x", "/home/x"}, PathCase{"/home/u", "../../../../x", "/x"},
                      PathCase{"/home/u", "/..", "/"}, PathCase{"/home/u", "/../..//x", "/x"},
                      PathCase{"/home/u", "a//b///c", "/home/u/a/b/c"}, PathCase{"/home/u", "//x", "/x"},
                      PathCase{"/home/u", "dir/", "/home/u/dir/"}, PathCase{"/home/u", "a/..", "/home/u"},
                      PathCase{"/home/u", "..", "/home"}, PathCase{"/home/u", "...", "/home/u/..."},
                      PathCase{"/home/u", "..a/.b", "/home/u/..a/.b"}, PathCase{"/home/u", "./", "/home/u/"},
                      PathCase{"/home/u", "a/../", "/home/u/"}, PathCase{"/home/u", "sub//", "/home/u/sub/"},
                      PathCase{"/home/u", "/", "/"}, PathCase{"/home/u", "//", "/"},
                      PathCase{"/", "../", "/"}, PathCase{"/home/u", "sub/.", "/home/u/sub"},
                      PathCase{"/home/u", "*.txt?b.txt", "/home/u/*.txt?b.txt"},
                      PathCase{"/home/u", "C:\\data\\*.txt", "/home/u/C:\\data\\*.txt"},
                      PathCase{"/home//u/./v/..", "x", "/home/u/x"},
                      PathCase{"/d", "\xe5\x85\xa5/\x93\xfc", "/d/\xe5\x85\xa5/\x93\xfc"}));

TEST(AbsolutePath, JoinsTheCurrentDirectoryWithoutTouchingTheFiles) {
    const test::TempDirectory dir;
    const test::ChangeDir inside(dir.path());
    const std::string cwd = std::filesystem::current_path().string();
    PosixFileSystem files;
    EXPECT_EQ(files.absolute_path("missing/../x"), cwd + "/x");
    EXPECT_EQ(files.absolute_path(""), cwd);
    EXPECT_EQ(files.absolute_path("/tmp//a/"), "/tmp/a/");
}

TEST(AbsolutePath, AbsoluteTextNeedsNoCurrentDirectory) {
    const test::TempDirectory dir;
    const test::ChangeDir inside(dir.path());
    std::filesystem::remove(dir.path());  // getcwd now fails
    PosixFileSystem files;
    EXPECT_EQ(files.absolute_path("x"), std::nullopt);
    EXPECT_EQ(files.absolute_path("/a/../b"), "/b");
}

}  // namespace
}  // namespace vok::platform
