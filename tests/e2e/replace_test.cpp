// The built program over outputs that already exist: an output is replaced whole or not at
// all, only a regular file is ever replaced, and a replaced output gets the access a new one
// would. Each case compares the whole dialogue, the exit status and every entry left in the
// directory, with the mode of every file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "run_binary.h"
#include "test_support/cipher_answers.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;

const std::string pw = "password9";
const std::string not_regular_tail = "です。通常のファイル以外は置き換えないため処理を中止しました\n";

// The dialogue of a batch of the one file NAME in the run's directory, up to its "fin=" line.
std::string head_of(const std::string& name) {
    return opening + "Full path is: {dir}/" + name + "\nDirectory-path: \"\"\nSource: \"" + name + "\"\n" +
           name + "\n" + name + "\n" + name + "\nsum2=1\n" + name + "\nname " + name + " \nc./" + name +
           " \nsum=1\n" + password_prompt + "name=./" + name + "\nfin=./" + name + "\n";
}

// Root reads and writes any file whatever its mode. Run through unshare in a user namespace
// that maps us to an ordinary user, the program has no such privilege, and the files of the
// test are its own. False, with the reason, where that is refused.
bool as_ordinary_user(const std::string& dir, std::string& program, std::vector<std::string>& arguments,
                      std::string& why) {
    const auto unshare = program_on_path("unshare");
    if (!unshare) {
        why = "unshare (util-linux) is not installed";
        return false;
    }
    const RunResult probe =
        run_binary(*unshare, {"--map-user=1000", "--map-group=1000", "true"}, dir, "", "");
    if (probe.status != 0) {
        why = "user namespaces are refused here: " + probe.err;
        return false;
    }
    arguments.insert(arguments.begin(), {"--map-user=1000", "--map-group=1000", program});
    program = *unshare;
    return true;
}

// Files made by the test and by the program get the same, known access.
class Replace : public ::testing::Test {
protected:
    void SetUp() override { saved_mask_ = umask(022); }
    void TearDown() override { umask(saved_mask_); }

    TempDirectory temp;
    std::string dir = temp.path().string();

private:
    mode_t saved_mask_ = 0;
};

struct Case {
    const char* title;
    std::vector<Entry> before;
    std::string input;   // the dialogue
    std::string output;  // "{dir}" for the run's directory; timing figures as "#"
    int status;
    std::vector<Entry> after;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

std::vector<Case> cases() {
    const std::string notes = data(24, 1);
    const std::string notes_vok = data(24, 2);  // the only encrypted copy
    const std::string a = data(5, 3);
    const std::string other = data(21, 4);  // another file of the user, that a planted link names
    const std::string x_plain = data(700, 5);
    const std::string x_vok = cipher(pw, x_plain);
    const std::string refused = "in\n出力ファイル ./a.txt.vok は";
    // clang-format off
    return {
        // A refused key: the old output stays whole, and nothing new is left.
        {"ShortPasswordKeepsTheOnlyEncryptedCopy", {file("notes.txt", notes), file("notes.txt.vok", notes_vok)},
         "notes.txt\n12345678\n",
         head_of("notes.txt") + "in\n" + key_lines("12345678", "#") + "a鍵が短すぎます\n",
         1, {file("notes.txt", notes), file("notes.txt.vok", notes_vok)}},
        // Only a regular file is replaced; anything else is refused before anything is written.
        {"SymlinkToAnotherFileRefused", {file("a.txt", a), file("other", other), symlink("a.txt.vok", "other")},
         "a.txt\n" + pw + "\n", head_of("a.txt") + refused + "シンボリックリンク" + not_regular_tail + pause_line,
         1, {file("a.txt", a), file("other", other), symlink("a.txt.vok", "other")}},
        {"DanglingSymlinkRefused", {file("a.txt", a), symlink("a.txt.vok", "nowhere")},
         "a.txt\n" + pw + "\n", head_of("a.txt") + refused + "シンボリックリンク" + not_regular_tail + pause_line,
         1, {file("a.txt", a), symlink("a.txt.vok", "nowhere")}},
        {"DirectoryRefused", {file("a.txt", a), directory("a.txt.vok"), file("a.txt.vok/inside", other)},
         "a.txt\n" + pw + "\n", head_of("a.txt") + refused + "ディレクトリ" + not_regular_tail + pause_line,
         1, {file("a.txt", a), directory("a.txt.vok"), file("a.txt.vok/inside", other)}},
        {"FifoRefused", {file("a.txt", a), fifo("a.txt.vok")},
         "a.txt\n" + pw + "\n", head_of("a.txt") + refused + "名前付きパイプ (FIFO) " + not_regular_tail + pause_line,
         1, {file("a.txt", a), fifo("a.txt.vok")}},
        {"SocketRefused", {file("a.txt", a), socket_file("a.txt.vok")},
         "a.txt\n" + pw + "\n", head_of("a.txt") + refused + "ソケット" + not_regular_tail + pause_line,
         1, {file("a.txt", a), socket_file("a.txt.vok")}},
        {"DeviceRefused", {file("a.txt", a), null_device("a.txt.vok")},
         "a.txt\n" + pw + "\n", head_of("a.txt") + refused + "デバイス" + not_regular_tail + pause_line,
         1, {file("a.txt", a), null_device("a.txt.vok")}},
        // The name is replaced; the other name of the old file keeps its content.
        {"HardLinkedOutputLeavesTheOtherNameAlone", {file("a.txt", a), file("b", other), hardlink("a.txt.vok", "b")},
         "a.txt\n" + pw + "\n", head_of("a.txt") + "in\n" + key_lines(pw, "#") + closing,
         0, {file("a.txt", a), file("b", other), file("a.txt.vok", cipher(pw, a))}},
        // A replaced output gets the input's access, as a new one does; a link to the old file
        // ("seen") shows that it was not written into.
        {"ReplacedOutputGetsTheInputsAccess",
         {file("x.vok", x_vok, 0600), file("x.out", "world-readable old", 0644), hardlink("seen", "x.out")},
         "x.vok\n" + pw + "\n", head_of("x.vok") + "out\n" + key_lines(pw, "#") + closing,
         0, {file("x.vok", x_vok, 0600), file("x.out", x_plain, 0600), file("seen", "world-readable old", 0644)}},
        {"OutputMadeBeforehandForAllIsReplacedNotWrittenInto",
         {file("diary.vok", x_vok, 0600), file("diary.out", "", 0666), hardlink("seen", "diary.out")},
         "diary.vok\n" + pw + "\n", head_of("diary.vok") + "out\n" + key_lines(pw, "#") + closing,
         0, {file("diary.vok", x_vok, 0600), file("diary.out", x_plain, 0600), file("seen", "", 0666)}},
    };
    // clang-format on
}

class ReplaceTable : public Replace, public ::testing::WithParamInterface<Case> {};

TEST_P(ReplaceTable, DialogueStatusAndFilesLeft) {
    const Case& c = GetParam();
    for (const Entry& entry : c.before) {
        if (!create(temp.path(), entry)) GTEST_SKIP() << "cannot make " << entry.path << " here";
    }

    const RunResult result = run_binary(binary_path(), {}, dir, c.input, "");

    EXPECT_EQ(mask_timing(result.out), replace_all(c.output, "{dir}", dir));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(temp.path(), Modes::shown), listing(c.after, Modes::shown));
}

INSTANTIATE_TEST_SUITE_P(Outputs, ReplaceTable, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return std::string(param_info.param.title); });

// A file made beforehand by another user, open for all to write, is replaced by a file of our
// own: nobody else ever holds the decrypted text.
TEST_F(Replace, OutputOfAnotherUserBecomesOurs) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
    const std::string plain = data(300, 6);
    ASSERT_TRUE(create(temp.path(), file("diary.vok", cipher(pw, plain), 0600)));
    ASSERT_TRUE(create(temp.path(), file("diary.out", "", 0666)));
    ASSERT_EQ(chown((temp.path() / "diary.out").c_str(), 65534, 65534), 0);

    const RunResult result = run_binary(binary_path(), {}, dir, "diary.vok\n" + pw + "\n", "");

    ASSERT_EQ(result.status, 0) << result.out;
    struct stat status {};
    ASSERT_EQ(lstat((temp.path() / "diary.out").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, geteuid());
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(
        listing(temp.path(), Modes::shown),
        listing({file("diary.vok", cipher(pw, plain), 0600), file("diary.out", plain, 0600)}, Modes::shown));
}

// Root encrypting a user's file over the user's own older output: the user still owns the new
// output, with its group, as a write into the old file would have kept them.
TEST_F(Replace, UsersOutputReplacedByRootStaysTheUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
    const uid_t user = 65534;
    const gid_t group = 100;
    const std::string plain = data(300, 13);
    ASSERT_TRUE(create(temp.path(), file("notes.txt", plain, 0640)));
    ASSERT_TRUE(create(temp.path(), file("notes.txt.vok", "old", 0600)));
    ASSERT_EQ(chown((temp.path() / "notes.txt").c_str(), user, user), 0);
    ASSERT_EQ(chown((temp.path() / "notes.txt.vok").c_str(), user, group), 0);

    const RunResult result = run_binary(binary_path(), {}, dir, "notes.txt\n" + pw + "\n", "");

    ASSERT_EQ(result.status, 0) << result.out;
    struct stat status {};
    ASSERT_EQ(lstat((temp.path() / "notes.txt.vok").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, user);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(listing(temp.path(), Modes::shown),
              listing({file("notes.txt", plain, 0640), file("notes.txt.vok", cipher(pw, plain), 0640)},
                      Modes::shown));
}

// A file its owner made read-only is not replaced, as it was never written into before
// outputs were replaced whole.
TEST_F(Replace, ReadOnlyOutputIsKept) {
    const std::string plain = data(300, 11);
    ASSERT_TRUE(create(temp.path(), file("a.txt", plain)));
    ASSERT_TRUE(create(temp.path(), file("a.txt.vok", "kept", 0444)));
    std::string program = binary_path();
    std::vector<std::string> arguments;
    std::string why;
    if (!as_ordinary_user(dir, program, arguments, why)) GTEST_SKIP() << why;

    const RunResult result = run_binary(program, arguments, dir, "a.txt\n" + pw + "\n", "");

    EXPECT_EQ(result.out, replace_all(head_of("a.txt"), "{dir}", dir) +
                              "in\n出力ファイル ./a.txt.vok を作成できません (Permission denied)\n" +
                              pause_line);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(temp.path(), Modes::shown),
              listing({file("a.txt", plain), file("a.txt.vok", "kept", 0444)}, Modes::shown));
}

// In a sticky directory shared by all (/tmp), a file of another user under the output's name
// cannot be replaced by us: refused before anything is made, and nobody else gets the text.
TEST_F(Replace, OtherUsersOutputInAStickyDirectoryIsRefusedAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
    const uid_t nobody = 65534;
    const std::string plain = data(300, 12);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    ASSERT_TRUE(create(temp.path(), file("diary.vok", cipher(pw, plain), 0644)));
    ASSERT_TRUE(create(temp.path(), file("diary.out", "theirs", 0666)));
    const ProgramForUser program(binary_path(), nobody);
    if (program.path().empty()) GTEST_SKIP() << program.why();
    ChildSetup setup;
    setup.user = nobody;

    const RunResult result = run_binary(program.path(), {}, dir, "diary.vok\n" + pw + "\n", "", setup);

    EXPECT_EQ(result.out, replace_all(head_of("diary.vok"), "{dir}", dir) +
                              "出力ファイル ./diary.out を作成できません (Operation not permitted)\n" +
                              pause_line);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(temp.path(), Modes::shown),
              listing({file("diary.vok", cipher(pw, plain), 0644), file("diary.out", "theirs", 0666)},
                      Modes::shown));
}

// An input that is there but cannot be opened: the message of a missing input, then its name
// and the system's reason.
struct UnreadableCase {
    const char* title;
    std::vector<Entry> before;
    std::string reason;
    bool without_privilege;  // run as a user to whom the input's mode applies
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.title; }

class UnreadableInput : public Replace, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableInput, IsNamedWithTheReason) {
    const UnreadableCase& c = GetParam();
    for (const Entry& entry : c.before) {
        if (!create(temp.path(), entry)) GTEST_SKIP() << "cannot make " << entry.path << " here";
    }
    std::string program = binary_path();
    std::vector<std::string> arguments;
    if (c.without_privilege) {
        std::string why;
        if (!as_ordinary_user(dir, program, arguments, why)) GTEST_SKIP() << why;
    }

    const RunResult result = run_binary(program, arguments, dir, "a.txt\n" + pw + "\n", "");

    EXPECT_EQ(result.out, replace_all(head_of("a.txt"), "{dir}", dir) +
                              "入力ファイルがありません\n入力ファイル ./a.txt を開けません (" + c.reason +
                              ")\n" + pause_line);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    // Unchanged, mode included; then readable again, so that the test can compare the bytes.
    std::vector<Entry> after = c.before;
    for (Entry& entry : after) {
        if (entry.kind != Entry::Kind::file) continue;
        const fs::path path = temp.path() / entry.path;
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, entry.mode) << entry.path;
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        entry.mode = 0600;
    }
    EXPECT_EQ(listing(temp.path(), Modes::shown), listing(after, Modes::shown));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, UnreadableInput,
    ::testing::Values(
        UnreadableCase{"NoReadPermission", {file("a.txt", "secret", 0000)}, "Permission denied", true},
        UnreadableCase{"LinkGoingRoundInACircle",
                       {symlink("a.txt", "a.txt")},
                       "Too many levels of symbolic links",
                       false},
        UnreadableCase{"Socket", {socket_file("a.txt")}, "No such device or address", false}),
    [](const auto& param_info) { return std::string(param_info.param.title); });

// A real file system that fills up: the old output must survive, since the new one is a file
// of its own until it is complete. A small tmpfs in a private mount namespace, so no root is
// needed; the run's files are copied in before and out after, with everything hidden.
TEST_F(Replace, DiskFullKeepsTheOldOutput) {
    const auto unshare = program_on_path("unshare");
    if (!unshare) GTEST_SKIP() << "unshare (util-linux) is not installed";
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::string size = std::to_string(16 * page);
    fs::create_directory(temp.path() / "small");
    const RunResult probe = run_binary(
        *unshare, {"-Urm", "mount", "-t", "tmpfs", "-o", "size=" + size, "vok-test", "small"}, dir, "", "");
    if (probe.status != 0) GTEST_SKIP() << "a private tmpfs cannot be mounted here: " << probe.err;

    // Ten pages of input and two of old output leave four free: less than the new file needs.
    const std::string input = data(10 * page - 100, 7);
    const std::string old_output = data(2 * page - 100, 8);
    fs::create_directory(temp.path() / "stage");
    fs::create_directory(temp.path() / "left");
    ASSERT_TRUE(create(temp.path(), file("stage/a.txt", input)));
    ASSERT_TRUE(create(temp.path(), file("stage/a.txt.vok", old_output)));
    const std::string script = "mount -t tmpfs -o size=" + size +
                               " vok-test small && cp -a stage/. small/ && cd small || exit 125\n"
                               "\"$1\"; status=$?\n"
                               "cp -a . ../left/ || exit 125\n"
                               "exit $status\n";

    const RunResult result = run_binary(*unshare, {"-Urm", "sh", "-c", script, "sh", binary_path()}, dir,
                                        "a.txt\n" + pw + "\n", "");

    ASSERT_NE(result.status, 125) << result.err;
    EXPECT_EQ(mask_timing(result.out),
              replace_all(head_of("a.txt"), "{dir}", dir + "/small") + "in\n" + key_lines(pw, "#") +
                  "出力ファイル ./a.txt.vok に書き込めません (No space left on device)。"
                  "不完全な出力ファイルは残していません\n" +
                  pause_line);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(temp.path() / "left", Modes::shown),
              listing({file("a.txt", input), file("a.txt.vok", old_output)}, Modes::shown));
}

class KilledOverAnOldOutput : public Replace, public ::testing::WithParamInterface<int> {};

// Whether files without a name can be made in `directory` (not on NFS and some FUSE systems).
bool makes_nameless_files(const std::filesystem::path& directory) {
#ifdef O_TMPFILE
    const int fd = open(directory.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return true;
    }
#endif
    return false;
}

// Killed when the first chunk of the new output is written: the old output is still there
// byte for byte. The new file has no name until it is complete, so even SIGKILL, which no
// handler sees, leaves nothing beside it (where the file system can make such files).
TEST_P(KilledOverAnOldOutput, LeavesTheOldOutputWhole) {
    const int signal_number = GetParam();
    const std::string old_output = data(1000, 9);
    ASSERT_TRUE(create(temp.path(), file("slow.vok", old_output)));
    SlowInput slow(temp.path() / "slow");
    SignalWhenWritten interrupt(slow, data(262144 + 500, 10), signal_number);
    ChildSetup setup;
    setup.started = interrupt.once();

    const RunResult result = run_binary(binary_path(), {}, dir, "slow\n" + pw + "\n", "", setup);
    interrupt.join();

    ASSERT_TRUE(interrupt.fed());
    ASSERT_TRUE(interrupt.signalled());
    // Into a pipe the dialogue is buffered: a handled signal sends all of it, down to the "l=0"
    // not yet ended; SIGKILL leaves only what went out before the password was read.
    const std::string dialogue = replace_all(head_of("slow"), "{dir}", dir) + "in\n" + key_lines(pw, "#");
    EXPECT_EQ(mask_timing(result.out),
              signal_number == SIGKILL ? dialogue.substr(0, dialogue.find("name=./slow\n")) : dialogue);
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_EQ(result.err, "");
    auto left = listing(temp.path(), Modes::shown);
    if (signal_number == SIGKILL && !makes_nameless_files(temp.path())) {
        // Where the new file must have a name from the start, SIGKILL may leave it, hidden.
        std::erase_if(left, [](const auto& entry) {
            return entry.first.starts_with(".slow.vok.") && entry.first.ends_with(".vok-tmp");
        });
    }
    EXPECT_EQ(left, listing({fifo("slow"), file("slow.vok", old_output)}, Modes::shown));
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledOverAnOldOutput, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& param_info) {
                             return std::string(param_info.param == SIGKILL ? "SIGKILL" : "SIGTERM");
                         });

// A signal from outside that the program handles, the fault signals sent by kill among them
// (`timeout -s ABRT`), still leaves nothing beside the old output; SIGKILL, which nothing can
// handle, leaves the hidden file, which shows that this is the way taken.
class KilledWithoutProc : public Replace, public ::testing::WithParamInterface<int> {};

TEST_P(KilledWithoutProc, LeavesNoHiddenFileUnlessKilled) {
    const int signal_number = GetParam();
    if (const std::string why = why_proc_cannot_be_covered(dir); !why.empty()) GTEST_SKIP() << why;
    const std::string old_output = data(1000, 9);
    ASSERT_TRUE(create(temp.path(), file("slow.vok", old_output)));
    SlowInput slow(temp.path() / "slow");
    SignalWhenWritten interrupt(slow, data(262144 + 500, 10), signal_number);
    ChildSetup setup;
    setup.started = interrupt.once();
    const RunResult result = run_without_proc(dir, "slow\n" + pw + "\n", setup);
    interrupt.join();

    ASSERT_NE(result.status, 125) << result.err;
    ASSERT_TRUE(interrupt.fed());
    ASSERT_TRUE(interrupt.signalled());
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_EQ(without_sanitizer_notes(result.err), "");
    EXPECT_FALSE(result.core_dumped);
    auto left = listing(temp.path(), Modes::shown);
    const auto hidden = std::erase_if(left, [](const auto& entry) {
        return entry.first.starts_with(".slow.vok.") && entry.first.ends_with(".vok-tmp");
    });
    EXPECT_EQ(hidden, signal_number == SIGKILL ? 1U : 0U);
    EXPECT_EQ(left, listing({fifo("slow"), file("slow.vok", old_output)}, Modes::shown));
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledWithoutProc,
                         ::testing::Values(SIGABRT, SIGSEGV, SIGBUS, SIGTERM, SIGKILL),
                         [](const auto& param_info) { return std::string(sigabbrev_np(param_info.param)); });

// The output's folder renamed while the new file is written under its hidden name (without
// /proc): the new file is removed from the folder where it now is, whether a signal ends the
// program or the input ends and the output cannot be put under its name, which is gone.
enum class Ending { signal, input_ends };

class FolderRenamedWithoutProc : public Replace, public ::testing::WithParamInterface<Ending> {};

TEST_P(FolderRenamedWithoutProc, LeavesNoHiddenFileInTheMovedFolder) {
    const Ending ending = GetParam();
    if (const std::string why = why_proc_cannot_be_covered(dir); !why.empty()) GTEST_SKIP() << why;
    fs::create_directory(temp.path() / "sub");
    const std::string old_output = data(1000, 9);
    ASSERT_TRUE(create(temp.path(), file("sub/slow.vok", old_output)));
    SlowInput slow(temp.path() / "sub" / "slow");
    bool moved = false;
    std::thread feeder;
    ChildSetup setup;
    setup.started = [&](pid_t child) {
        feeder = std::thread([&, child] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // More than a chunk: the first is written, and the program waits for the rest.
            if (slow.feed(data(262144 + 500, 10), limit) && slow.wait_drained(limit)) {
                moved = rename((temp.path() / "sub").c_str(), (temp.path() / "moved").c_str()) == 0;
            }
            if (!moved) {
                kill(child, SIGKILL);  // never hang
            } else if (ending == Ending::signal) {
                kill(child, SIGTERM);
            } else {
                slow.end();
            }
        });
    };
    const RunResult result = run_without_proc(dir, "sub/slow\n" + pw + "\n", setup);
    feeder.join();

    ASSERT_NE(result.status, 125) << result.err;
    ASSERT_TRUE(moved);
    const std::string dialogue =
        opening + "Full path is: " + dir +
        "/sub/slow\nDirectory-path: \"sub\"\nSource: \"sub/slow\"\nsub/slow\nsub/slow\nsub/slow\nsum2=1\n"
        "sub/slow\nname slow \ncsub/slow \nsum=1\n" +
        password_prompt + "name=sub/slow\nfin=sub/slow\nin\n" + key_lines(pw, "#");
    if (ending == Ending::signal) {
        EXPECT_EQ(mask_timing(result.out), dialogue);
        EXPECT_EQ(result.status, 128 + SIGTERM);
    } else {
        // The message says that nothing was left: true only if the new file was found.
        EXPECT_EQ(mask_timing(result.out), dialogue +
                                               "出力ファイル sub/slow.vok に書き込めません (No such file or "
                                               "directory)。不完全な出力ファイルは残していません\n" +
                                               pause_line);
        EXPECT_EQ(result.status, 1);
    }
    EXPECT_EQ(without_sanitizer_notes(result.err), "");
    EXPECT_EQ(
        listing(temp.path(), Modes::shown),
        listing({directory("moved"), fifo("moved/slow"), file("moved/slow.vok", old_output)}, Modes::shown));
}

INSTANTIATE_TEST_SUITE_P(Endings, FolderRenamedWithoutProc,
                         ::testing::Values(Ending::signal, Ending::input_ends), [](const auto& param_info) {
                             return std::string(param_info.param == Ending::signal ? "SIGTERM" : "InputEnds");
                         });

}  // namespace
}  // namespace vok::test
