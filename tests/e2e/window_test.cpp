// Outputs on a disk wait unnamed and are flushed together. Whatever happens to a batch, a name
// never leads to a part of a file: each output is flushed after its last write and before its
// name appears; when a flush fails only the files before the failing one are named; an
// interrupt leaves every finished file whole and the interrupted one nowhere; and a file
// whose output is still waiting is read back as that output.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "run_binary.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;

const std::string pw = "password9";
const std::string write_failed_tail = "。不完全な出力ファイルは残していません\n";

// tmpfs and ramfs flush nothing, so nothing waits there.
bool in_memory(const fs::path& directory) {
    struct statfs status {};
    if (statfs(directory.c_str(), &status) != 0) return false;
    const auto type = static_cast<std::uint32_t>(status.f_type);
    return type == 0x01021994U || type == 0x858458f6U;
}

std::string numbered(const std::string& stem, unsigned i) { return stem + std::to_string(i); }

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        if (in_memory(temp.path())) GTEST_SKIP() << temp.path() << " is in memory: nothing is flushed there";
    }

    TempDirectory temp;
    std::string dir = temp.path().string();
};

// A disk whose writes succeed and whose flush then fails for the later files: ext4 on a loop
// device whose backing file lies on a tmpfs with room for about four of the eight outputs.
// Only the files before the first that cannot be flushed are named; it and every file after
// it are gone, and it is reported as a failed write, after the lines of all eight (they all
// waited in one window).
TEST_F(Window, FlushFailingInTheMiddleNamesOnlyTheFilesBeforeIt) {
    if (geteuid() != 0) GTEST_SKIP() << "a loop device needs root";
    const auto unshare = program_on_path("unshare");
    const auto mkfs = program_on_path("mkfs.ext4");
    if (!unshare || !mkfs) GTEST_SKIP() << "unshare or mkfs.ext4 is not installed";
    constexpr unsigned count = 8;
    constexpr std::size_t size = 256 * 1024;
    std::vector<Entry> inputs;
    for (unsigned i = 1; i <= count; ++i) inputs.push_back(file(numbered("stage/f", i), data(size, 40 + i)));
    for (const char* name : {"back", "disk", "stage", "left"}) fs::create_directory(temp.path() / name);
    for (const Entry& entry : inputs) ASSERT_TRUE(create(temp.path(), entry));

    const std::string script =
        "mount -t tmpfs -o size=24m vok-back back || exit 125\n"
        "truncate -s 64M back/image || exit 125\n"
        // Every block of the file system's own written now: only the outputs' data needs room.
        "\"$2\" -q -F -b 4096 -O ^has_journal -E lazy_itable_init=0,nodiscard back/image || exit 125\n"
        "mount -o loop back/image disk || exit 125\n"
        "cp -a stage/. disk/ && sync || exit 125\n"
        "avail=$(df -B1 --output=avail back | tail -1)\n"
        "head -c $((avail - 1000 * 1024)) /dev/zero > back/filler\n"
        "cd disk && \"$1\"; status=$?\n"
        "cd .. && rm -rf disk/lost+found && cp -a disk/. left/ || exit 125\n"
        "umount disk\n"
        "exit $status\n";
    const RunResult result = run_binary(*unshare, {"-m", "sh", "-c", script, "sh", binary_path(), *mkfs}, dir,
                                        "f*\n" + pw + "\n", "");
    if (result.status == 125) GTEST_SKIP() << "no loop-mounted ext4 here: " << result.err;

    EXPECT_EQ(result.status, 1) << result.err;
    const std::regex failure("出力ファイル \\./f([0-9]+)\\.vok に書き込めません \\(([^)]+)\\)" +
                             write_failed_tail + pause_line + "$");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(result.out, found, failure)) << result.out;
    const auto failed = static_cast<unsigned>(std::stoul(found[1]));
    EXPECT_GT(failed, 1U) << "the flush failed for the first file already: the disk left too little room";
    EXPECT_LT(failed, count) << "the flush failed for the last file only: the disk left too much room";
    EXPECT_LT(result.out.find("name=./f" + std::to_string(count) + "\n"), result.out.find("に書き込めません"))
        << "the failure was told before the last file was written: no window held the files";

    std::vector<Entry> expected;
    for (unsigned i = 1; i <= count; ++i) {
        const std::string input = data(size, 40 + i);
        expected.push_back(file(numbered("f", i), input));
        if (i < failed) expected.push_back(file(numbered("f", i) + ".vok", cipher(pw, input)));
    }
    EXPECT_EQ(listing(temp.path() / "left"), listing(expected));
}

// `a` and `a.vok` in one batch: the new `a.vok` is decrypted, not the old one the list found,
// though it was still waiting for its name when its turn came.
TEST_F(Window, OutputOfTheBatchIsReadBackWhole) {
    const std::string a = data(5000, 3);
    ASSERT_TRUE(create(temp.path(), file("a", a)));
    ASSERT_TRUE(create(temp.path(), file("a.vok", "an old output")));

    const RunResult result = run_binary(binary_path(), {}, dir, "a*\n" + pw + "\n", "");

    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("name=./a\n"), std::string::npos);
    EXPECT_NE(result.out.find("name=./a.vok\n"), std::string::npos);
    EXPECT_EQ(listing(temp.path()), listing({file("a", a), file("a.vok", cipher(pw, a)), file("a.out", a)}));
}

class InterruptedWindow : public Window, public ::testing::WithParamInterface<int> {};

// Five files finished, waiting for their names, when the signal comes during the sixth: the
// five are there whole, the sixth is not there at all.
TEST_P(InterruptedWindow, NamesTheFinishedFilesAndDropsTheInterruptedOne) {
    const int signal_number = GetParam();
    std::vector<Entry> expected;
    for (unsigned i = 1; i <= 5; ++i) {
        const std::string input = data(3000 + i, 60 + i);
        ASSERT_TRUE(create(temp.path(), file(numbered("f", i), input)));
        expected.push_back(file(numbered("f", i), input));
        expected.push_back(file(numbered("f", i) + ".vok", cipher(pw, input)));
    }
    expected.push_back(fifo("slow"));
    SlowInput slow(temp.path() / "slow");
    SignalWhenWritten interrupt(slow, data(262144 + 500, 10), signal_number);
    ChildSetup setup;
    setup.started = interrupt.once();

    const RunResult result = run_binary(binary_path(), {}, dir, "f*?slow\n" + pw + "\n", "", setup);
    interrupt.join();

    ASSERT_TRUE(interrupt.fed());
    ASSERT_TRUE(interrupt.signalled());
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_EQ(listing(temp.path()), listing(expected));
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWindow, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                                 case SIGINT:
                                     return std::string("SIGINT");
                                 case SIGTERM:
                                     return std::string("SIGTERM");
                                 default:
                                     return std::string("SIGHUP");
                             }
                         });

// Whether the main thread of `pid` waits in openat for a FIFO's writer; nullopt when this
// cannot be read here. The kernel names the wait where it shows where a process sleeps (also
// under an emulator, whose system call numbers are the host's); elsewhere a sleep in openat
// stands for it.
std::optional<bool> waits_for_a_writer(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream where(proc + "/wchan");
    std::string wait;
    if (where >> wait && wait != "0") return wait == "wait_for_partner";
    std::ifstream call(proc + "/syscall");
    long number = -1;
    if (!(call >> number)) return std::nullopt;
    if (number != SYS_openat) return false;
    std::ifstream stat(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t after_name = text.rfind(") ");
    return after_name != std::string::npos && after_name + 2 < text.size() && text[after_name + 2] == 'S';
}

// A full window is named and the batch goes on. Where new files have a hidden name from the
// start, a signal that comes once the window was named, while the next input is being opened
// (a FIFO that nobody writes to), finds no output of the window still to remove or name: all
// of them are there, whole, and nothing is left beside them.
TEST_F(Window, SignalAfterAFullWindowWasNamedKeepsItsFiles) {
    if (const std::string why = why_proc_cannot_be_covered(dir); !why.empty()) GTEST_SKIP() << why;
    constexpr unsigned files = 256;  // the most that one window holds
    std::vector<Entry> expected;
    for (unsigned i = 0; i < files; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%03u", i);
        const std::string input = data(100 + i, i);
        ASSERT_TRUE(create(temp.path(), file(name, input)));
        expected.push_back(file(name, input));
        expected.push_back(file(std::string(name) + ".vok", cipher(pw, input)));
    }
    ASSERT_TRUE(create(temp.path(), fifo("slow")));
    expected.push_back(fifo("slow"));
    bool readable = false;  // the system call could be read at least once
    bool waiting = false;
    std::thread sender;
    ChildSetup setup;
    setup.started = [&](pid_t child) {
        sender = std::thread([&, child] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Three looks in a row, to be sure. While
            // unshare and the shell replace themselves, a look may fail.
            for (int in_a_row = 0; in_a_row < 3 && std::chrono::steady_clock::now() < limit;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const std::optional<bool> seen = waits_for_a_writer(child);
                readable = readable || seen.has_value();
                in_a_row = seen == true ? in_a_row + 1 : 0;
                waiting = in_a_row == 3;
            }
            kill(child, waiting ? SIGTERM : SIGKILL);
        });
    };
    const RunResult result = run_without_proc(dir, "f*?slow\n" + pw + "\n", setup);
    sender.join();

    ASSERT_NE(result.status, 125) << result.err;
    if (!readable) GTEST_SKIP() << "the program's system call cannot be read from /proc here";
    ASSERT_TRUE(waiting) << "the program never waited for the FIFO";
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(without_sanitizer_notes(result.err), "");
    EXPECT_NE(result.out.find("name=./slow\n"), std::string::npos);
    // By name only: a screen of 513 files' bytes would hide which ones are wrong.
    const auto left = listing(temp.path());
    const auto wanted = listing(expected);
    std::vector<std::string> wrong;
    for (const auto& [name, content] : wanted) {
        const auto found = left.find(name);
        if (found == left.end() || found->second != content) wrong.push_back(name);
    }
    for (const auto& entry : left) {
        if (!wanted.contains(entry.first)) wrong.push_back(entry.first);
    }
    EXPECT_EQ(wrong, std::vector<std::string>{}) << "missing, different or left beside the outputs";
}

// One system call of the trace: its name, its first argument and the path it names, if any.
struct Call {
    std::string name;
    std::string first;
    std::vector<std::string> paths;
    std::string result;
};

std::vector<Call> parse_trace(const std::string& text) {
    std::vector<Call> calls;
    std::istringstream lines(text);
    const std::regex call_line(R"(^([a-z0-9_]+)\(([^,)]*)(.*)\)\s+=\s+(-?[0-9]+))");
    const std::regex quoted(R"re("((?:[^"\\]|\\.)*)")re");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, call_line)) continue;
        Call call{match[1], match[2], {}, match[4]};
        const std::string rest = match[2].str() + match[3].str();
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), quoted); it != std::sregex_iterator();
             ++it) {
            call.paths.push_back((*it)[1]);
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// The system calls of one batch (strace of the main thread, which writes and names every
// output): each output is flushed after its last write and before any name leads to it, and
// the batch takes a handful of flushes, not two per file.
TEST_F(Window, TraceShowsEveryOutputFlushedAfterItsLastWriteAndBeforeItsName) {
    const auto strace = program_on_path("strace");
    if (!strace) GTEST_SKIP() << "strace is not installed";
    constexpr unsigned count = 6;
    std::set<std::string> outputs;
    for (unsigned i = 1; i <= count; ++i) {
        ASSERT_TRUE(create(temp.path(), file(numbered("f", i), data(70000 * i, 80 + i))));
        outputs.insert("./" + numbered("f", i) + ".vok");
    }
    // Replaced: linked under a hidden name, then renamed over the old one.
    ASSERT_TRUE(create(temp.path(), file("f3.vok", "an old output")));
    outputs.insert("./f3.out");  // the new f3.vok, decrypted

    // A sanitizer build's leak check cannot run under ptrace: it is left out of the traced run.
    const RunResult result = run_binary(
        *strace,
        {"-qq", "-o", "trace", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
         "trace=openat,write,close,fsync,fdatasync,syncfs,linkat,rename,renameat,renameat2", binary_path()},
        dir, "f*\n" + pw + "\n", "");
    if (result.status != 0 && !fs::exists(temp.path() / "f1.vok"))
        GTEST_SKIP() << "strace cannot run here: " << result.err;
    ASSERT_EQ(result.status, 0) << result.out;
    const std::vector<Call> calls = parse_trace(read_file(temp.path() / "trace"));
    // The program makes itself non-dumpable; a tracer without CAP_SYS_PTRACE may then no longer
    // read its memory, and strace shows every path as an address.
    if (std::any_of(calls.begin(), calls.end(),
                    [](const Call& call) { return call.name == "linkat" && call.paths.empty(); }))
        GTEST_SKIP() << "strace could not read the program's paths (only root may, once the program is "
                        "non-dumpable)";

    // Per output file (a descriptor from its opening to its closing): its last write, and
    // whether a flush that covers it has come since.
    struct Open {
        bool written = false;
        bool flushed_since = false;
    };
    std::map<std::string, Open> open;            // descriptor -> the output open on it
    std::map<std::string, bool> hidden_flushed;  // a hidden name -> whether its file was flushed
    std::set<std::string> named;
    int flushes = 0;
    for (const Call& call : calls) {
        if (call.name == "openat" && call.result != "-1" && !call.paths.empty() &&
            (call.paths.front() == "." || call.paths.front().find(".vok-tmp") != std::string::npos)) {
            open[call.result] = Open{};
        } else if (call.name == "write" && open.contains(call.first)) {
            open[call.first] = Open{true, false};
        } else if (call.name == "close") {
            open.erase(call.first);
        } else if (call.name == "syncfs") {
            ++flushes;
            for (auto& [fd, file_open] : open) file_open.flushed_since = true;
        } else if (call.name == "fsync" || call.name == "fdatasync") {
            ++flushes;
            if (open.contains(call.first)) open[call.first].flushed_since = true;
        } else if (call.name == "linkat" && call.result == "0" && !call.paths.empty()) {
            const std::string& target = call.paths.back();
            ASSERT_TRUE(open.contains(call.first)) << "linked from no output: " << call.first;
            EXPECT_TRUE(open[call.first].written && open[call.first].flushed_since)
                << target << " was named before it was flushed after its last write";
            if (target.find(".vok-tmp") != std::string::npos) {
                hidden_flushed[target] = open[call.first].flushed_since;
            } else {
                named.insert(target);
            }
        } else if ((call.name == "rename" || call.name == "renameat2" || call.name == "renameat") &&
                   call.result == "0" && call.paths.size() == 2) {
            ASSERT_TRUE(hidden_flushed.contains(call.paths[0]))
                << "renamed from no flushed file: " << call.paths[0];
            named.insert(call.paths[1]);
        }
    }
    EXPECT_EQ(named, outputs);
    // The window closes before f3.vok is read back and at the end: a sync of the file system and
    // one of the directory each time.
    EXPECT_LE(flushes, 4);
}

const std::string folder_failed_tail =
    " のフォルダに書き込めません (Input/output error)。出力ファイルは作成しましたが、電源が切れると失われることがあります\n";

// Where the flush of the folder goes wrong: the files of a window, or files with a hidden name
// from the start (no /proc), each flushed and named alone, their folder flushed with the window.
struct FolderFlushCase {
    const char* name;
    bool without_proc;
    int failing_fsync;  // which fsync of the program fails: the folder's own
};

void PrintTo(const FolderFlushCase& test_case, std::ostream* os) { *os << test_case.name; }

class FolderFlush : public Window, public ::testing::WithParamInterface<FolderFlushCase> {};

// The folder's flush fails after the names were made (EIO from the kernel, injected by strace
// on that one call): the outputs are there, but a power cut could take their names back. The
// user, who would delete the inputs on a success line, is told instead, and the batch ends.
TEST_P(FolderFlush, FailingAfterTheNamesIsAFailedWrite) {
    const FolderFlushCase& test_case = GetParam();
    const auto strace = program_on_path("strace");
    if (!strace) GTEST_SKIP() << "strace is not installed";
    if (test_case.without_proc) {
        if (const std::string why = why_proc_cannot_be_covered(dir); !why.empty()) GTEST_SKIP() << why;
    }
    std::vector<Entry> expected;
    for (unsigned i = 1; i <= 3; ++i) {
        const std::string input = data(2000 + i, 90 + i);
        ASSERT_TRUE(create(temp.path(), file(numbered("f", i), input)));
        expected.push_back(file(numbered("f", i), input));
        expected.push_back(file(numbered("f", i) + ".vok", cipher(pw, input)));
    }
    const std::string inject = "inject=fsync:error=EIO:when=" + std::to_string(test_case.failing_fsync);
    std::vector<std::string> arguments{
        "-f", "-qq",         "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
        "-e", "trace=fsync", "-e", inject};
    if (test_case.without_proc) {
        for (const char* word : {"unshare", "-Urm", "sh", "-c",
                                 "mount -t tmpfs vok-no-proc /proc || exit 125; exec \"$1\"", "sh"})
            arguments.emplace_back(word);
    }
    arguments.push_back(binary_path());
    const RunResult result = run_binary(*strace, arguments, dir, "f*\n" + pw + "\n", "");
    if (result.status == 125) GTEST_SKIP() << "/proc cannot be covered under strace: " << result.err;
    if (result.status != 1 && !fs::exists(temp.path() / "f1.vok"))
        GTEST_SKIP() << "strace cannot run here: " << result.err;

    EXPECT_EQ(result.status, 1) << result.out;
    // The folder of all three, told by the first of them.
    EXPECT_TRUE(result.out.ends_with("出力ファイル ./f1.vok" + folder_failed_tail + pause_line))
        << result.out;
    EXPECT_EQ(result.out.find("処理が終了しました"), std::string::npos) << "a success line";
    EXPECT_EQ(listing(temp.path()), listing(expected));
}

INSTANTIATE_TEST_SUITE_P(Ways, FolderFlush,
                         ::testing::Values(FolderFlushCase{"Window", false, 1},
                                           // after the three files' own
                                           FolderFlushCase{"HiddenNameWithoutProc", true, 4}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An input that is a link to an output still waiting for its name is read as that output,
// whole, as on a file system where nothing waits: the same batch gives the same bytes on a
// disk and in memory. With an old output under the name and without one (a link that leads
// nowhere until the output is named), directly, by an absolute path, through another link.
struct LinkCase {
    const char* name;
    bool old_output;
    std::vector<Entry> links;  // b.vok among them, which the batch decrypts into b.out
};

void PrintTo(const LinkCase& test_case, std::ostream* os) { *os << test_case.name; }

enum class Where { disk, memory };

class LinkToAWaitingOutput : public ::testing::TestWithParam<std::tuple<LinkCase, Where>> {
protected:
    TempDirectory temp;
    std::string dir = temp.path().string();
};

TEST_P(LinkToAWaitingOutput, IsReadAsTheNewOutput) {
    const auto& [test_case, where] = GetParam();
    const std::string a = data(4000, 21);
    // Where the batch runs: an absolute link leads there.
    const std::string root = where == Where::disk ? dir : dir + "/memory";
    std::vector<Entry> links = test_case.links;
    for (Entry& link : links) {
        if (link.kind == Entry::Kind::symlink) link.content = replace_all(link.content, "{dir}", root);
    }
    std::vector<Entry> made{file("a", a)};
    if (test_case.old_output) made.push_back(file("a.vok", "an old output of a"));
    made.insert(made.end(), links.begin(), links.end());
    const std::string input = "a?b.vok\n" + pw + "\n";
    RunResult result;
    fs::path left = temp.path();
    if (where == Where::disk) {
        if (in_memory(temp.path())) GTEST_SKIP() << temp.path() << " is in memory: nothing waits there";
        for (const Entry& entry : made) ASSERT_TRUE(create(temp.path(), entry));
        result = run_binary(binary_path(), {}, dir, input, "");
    } else {
        const auto unshare = program_on_path("unshare");
        if (!unshare) GTEST_SKIP() << "unshare (util-linux) is not installed";
        for (const char* name : {"stage", "memory", "left"}) fs::create_directory(temp.path() / name);
        for (const Entry& entry : made) ASSERT_TRUE(create(temp.path() / "stage", entry));
        const std::string script =
            "mount -t tmpfs vok-memory memory || exit 125\n"
            "cp -a stage/. memory/ || exit 125\n"
            "cd memory && \"$1\"; status=$?\n"
            "cd .. && cp -a memory/. left/ || exit 125\n"
            "exit $status\n";
        result = run_binary(*unshare, {"-Urm", "sh", "-c", script, "sh", binary_path()}, dir, input, "");
        if (result.status == 125)
            GTEST_SKIP() << "no tmpfs in a private mount namespace here: " << result.err;
        left = temp.path() / "left";
    }

    EXPECT_EQ(result.status, 0) << result.out;
    std::vector<Entry> expected{file("a", a), file("a.vok", cipher(pw, a)), file("b.out", a)};
    expected.insert(expected.end(), links.begin(), links.end());
    EXPECT_EQ(listing(left), listing(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkToAWaitingOutput,
    ::testing::Combine(::testing::Values(LinkCase{"Direct", true, {symlink("b.vok", "a.vok")}},
                                         LinkCase{
                                             "DirectWithoutAnOldOutput", false, {symlink("b.vok", "a.vok")}},
                                         LinkCase{"Absolute", true, {symlink("b.vok", "{dir}/a.vok")}},
                                         LinkCase{"ThroughAFolderAndALink",
                                                  false,
                                                  {directory("sub"), symlink("sub/c", "../a.vok"),
                                                   symlink("b.vok", "sub/c")}}),
                       ::testing::Values(Where::disk, Where::memory)),
    [](const auto& param_info) {
        return std::string(std::get<0>(param_info.param).name) +
               (std::get<1>(param_info.param) == Where::disk ? "OnDisk" : "InMemory");
    });

// SIGKILL where new files have a hidden name from the start: the files finished before are
// there under their names, and at most the one being written is left, hidden; never a window
// of hidden files, plain text among them, that no "*" and no ls without -a shows.
TEST_F(Window, KilledWithoutProcLeavesAtMostOneHiddenFile) {
    if (const std::string why = why_proc_cannot_be_covered(dir); !why.empty()) GTEST_SKIP() << why;
    std::vector<Entry> expected;
    for (unsigned i = 10; i < 40; ++i) {
        const std::string plain = data(500 + i, i);
        // Decrypted, so that a hidden file left would hold plain text.
        ASSERT_TRUE(create(temp.path(), file(numbered("f", i) + ".vok", cipher(pw, plain))));
        expected.push_back(file(numbered("f", i) + ".vok", cipher(pw, plain)));
        expected.push_back(file(numbered("f", i) + ".out", plain));
    }
    expected.push_back(fifo("slow.vok"));
    SlowInput slow(temp.path() / "slow.vok");
    SignalWhenWritten interrupt(slow, data(262144 + 500, 10), SIGKILL);
    ChildSetup setup;
    setup.started = interrupt.once();
    const RunResult result = run_without_proc(dir, "f*?slow.vok\n" + pw + "\n", setup);
    interrupt.join();

    ASSERT_NE(result.status, 125) << result.err;
    ASSERT_TRUE(interrupt.fed());
    ASSERT_TRUE(interrupt.signalled());
    EXPECT_EQ(result.status, 128 + SIGKILL);
    auto left = listing(temp.path());
    const auto hidden =
        std::erase_if(left, [](const auto& entry) { return entry.first.ends_with(".vok-tmp"); });
    EXPECT_LE(hidden, 1U);
    EXPECT_EQ(left, listing(expected));
}

// Memory runs out in the middle of a long batch of small files (an address-space limit, found
// by halving between one that stops the program before its first file and one that lets it
// finish): every file whose dialogue was followed by the next one's is there whole, though
// most of the last window still waited for their names; then the memory message, and 1.
TEST_F(Window, MemoryRunningOutMidBatchKeepsTheFinishedFiles) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than any limit that tells";
#else
    constexpr unsigned count = 2000;
    // Long names: each file of the batch then holds memory of its own while the batch runs.
    const auto name = [](unsigned i) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "file_with_a_name_long_enough_that_its_text_needs_memory_of_its_own_%04u", i);
        return std::string(text);
    };
    std::vector<std::string> plain;
    for (unsigned i = 0; i < count; ++i) {
        plain.push_back(data(50, 500 + i));
        ASSERT_TRUE(create(temp.path(), file(name(i), plain.back())));
    }
    const std::string out_of_memory =
        "メモリが足りません。処理を中止しました。不完全な出力ファイルは残していません\n" + pause_line;
    const auto shown_files = [](const std::string& out) {
        std::size_t shown = 0;
        for (std::size_t at = 0; (at = out.find("name=./", at)) != std::string::npos; at += 7) ++shown;
        return shown;
    };
    const auto remove_outputs = [&] {
        for (unsigned i = 0; i < count; ++i) fs::remove(temp.path() / (name(i) + ".vok"));
    };

    rlim_t stops_early = rlim_t{4} << 20;
    rlim_t finishes = rlim_t{1} << 30;
    std::optional<RunResult> middle;
    while (!middle && finishes - stops_early > (rlim_t{64} << 10)) {
        const rlim_t limit = stops_early + (finishes - stops_early) / 2;
        ChildSetup setup;
        setup.address_space_limit = limit;
        RunResult result = run_binary(binary_path(), {}, dir, "file*\n" + pw + "\n", "", setup);
        const std::size_t shown = shown_files(result.out);
        if (result.status == 0) {
            finishes = limit;
            remove_outputs();
        } else if (shown == 0) {
            stops_early = limit;
        } else {
            middle = std::move(result);
        }
    }
    ASSERT_TRUE(middle) << "no limit between " << stops_early << " and " << finishes
                        << " bytes ran out in the middle of the batch";

    const std::size_t shown = shown_files(middle->out);
    EXPECT_EQ(middle->status, 1);
    EXPECT_TRUE(middle->out.ends_with(out_of_memory)) << middle->out.substr(middle->out.size() - 300);
    ASSERT_LT(shown, count);
    auto left = listing(temp.path());
    std::vector<std::string> wrong;
    for (unsigned i = 0; i < count; ++i) {
        const auto output = left.find(name(i) + ".vok");
        // The last file shown may have been finished before memory ran out, or not.
        const bool finished = i + 1 < shown;
        if (output == left.end() ? finished : output->second != cipher(pw, plain[i]))
            wrong.push_back(name(i));
        if (output != left.end()) left.erase(output);
        left.erase(name(i));
    }
    EXPECT_EQ(wrong.size(), 0U) << "missing or not whole, of " << shown
                                << " shown, the first: " << (wrong.empty() ? "" : wrong.front());
    EXPECT_EQ(left, (std::map<std::string, std::string>{})) << "left beside the files";
#endif
}

// The program's process under strace (the tracer's only child); 0 while there is none.
pid_t traced_child(pid_t tracer) {
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                           "/children");
    pid_t child = 0;
    return children >> child ? child : 0;
}

// A signal that comes once the window's names are made, while the folder's flush has not yet
// been done (strace holds that fsync back for a while and the signal is sent then): the
// handler still flushes the folder, or the names could be lost in a power cut after the
// process has died of the signal.
TEST_F(Window, SignalBetweenTheNamesAndTheFolderFlushStillFlushesTheFolder) {
    const auto strace = program_on_path("strace");
    if (!strace) GTEST_SKIP() << "strace is not installed";
    std::vector<Entry> expected;
    for (unsigned i = 1; i <= 3; ++i) {
        const std::string input = data(3000 + i, 70 + i);
        ASSERT_TRUE(create(temp.path(), file(numbered("f", i), input)));
        expected.push_back(file(numbered("f", i), input));
        expected.push_back(file(numbered("f", i) + ".vok", cipher(pw, input)));
    }
    const fs::path trace = temp.path() / "trace";
    bool signalled = false;
    std::thread sender;
    ChildSetup setup;
    setup.started = [&](pid_t tracer) {
        sender = std::thread([&, tracer] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!signalled && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::ifstream lines(trace);
                std::string line;
                std::string last;
                while (std::getline(lines, line)) last = line;
                // Entered and held: strace has written the call, not yet its result.
                if (last.find("fsync(") == std::string::npos || last.find(" = ") != std::string::npos)
                    continue;
                if (const pid_t program = traced_child(tracer); program > 0)
                    signalled = kill(program, SIGTERM) == 0;
            }
            if (!signalled) kill(tracer, SIGKILL);  // never hang
        });
    };
    // The first fsync of each thread is held back: the folder's, on the main thread.
    const RunResult result =
        run_binary(*strace,
                   {"-f", "-qq", "-o", trace.string(), "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                    "trace=fsync,syncfs", "-e", "inject=fsync:delay_enter=1000000:when=1", binary_path()},
                   dir, "f*\n" + pw + "\n", "", setup);
    sender.join();
    if (!signalled && !fs::exists(temp.path() / "f1.vok"))
        GTEST_SKIP() << "strace cannot run here: " << result.err;

    ASSERT_TRUE(signalled) << "the folder's flush was never seen held";
    EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    const std::string calls = read_file(trace);
    const std::size_t signal_at = calls.find("--- SIGTERM");
    ASSERT_NE(signal_at, std::string::npos) << calls;
    EXPECT_NE(calls.find("fsync(", signal_at), std::string::npos) << "no flush after the signal:\n" << calls;
    fs::remove(trace);
    EXPECT_EQ(listing(temp.path()), listing(expected));
}

}  // namespace
}  // namespace vok::test
