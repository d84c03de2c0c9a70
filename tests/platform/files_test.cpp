#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "file_helpers.h"
#include "platform/posix/interrupts.h"
#include "platform/system.h"
#include "test_support/bytes.h"
#include "test_support/temp_directory.h"

namespace vok::platform {
namespace {

using vok::test::as_bytes;

class Files : public ::testing::Test {
protected:
    std::unique_ptr<ByteSource> open(const std::string& path) {
        Error error;
        auto source = files.open_input(path, error);
        EXPECT_TRUE(source) << path << ": " << error.reason();
        return source;
    }
    std::string read_all(ByteSource& source) {
        std::string content;
        std::array<std::uint8_t, 4096> buffer{};
        Error error;
        while (const std::size_t got = source.read(buffer, error))
            content.append(reinterpret_cast<const char*>(buffer.data()), got);
        EXPECT_FALSE(error.failed()) << error.reason();
        return content;
    }

    test::TempDirectory dir;
    PosixFileSystem files;
};

TEST_F(Files, OpenInputRefusesDirectoryAndMissingFile) {
    Error error;
    EXPECT_EQ(files.open_input(dir.path().string(), error), nullptr);
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_FALSE(error.reason().empty());

    error = {};
    EXPECT_EQ(files.open_input(dir / "missing", error), nullptr);
    EXPECT_EQ(error.code, ENOENT);

    // A name cut at a zero byte would open some other file.
    test::write_file(dir / "a", "x");
    error = {};
    EXPECT_EQ(files.open_input(std::string(dir / "a").append(1, '\0').append("b"), error), nullptr);
    EXPECT_TRUE(error.failed());
}

// What a wildcard found may have been put there by anyone: only a regular file is opened, and
// nothing waits (a FIFO with no writer would hold the batch for ever).
TEST_F(Files, MatchOpensOnlyARegularFileAndNeverWaits) {
    test::write_file(dir / "plain", "x");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "fifo", dir.path() / "to-fifo");
    std::filesystem::create_symlink("/dev/null", dir.path() / "to-device");
    std::filesystem::create_directory(dir.path() / "folder");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir / "socket";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* name;
        NotRegular refused;
        int code;
    };
    for (const Case& c : {Case{"fifo", NotRegular::fifo, 0}, Case{"to-fifo", NotRegular::fifo, 0},
                          Case{"to-device", NotRegular::device, 0}, Case{"socket", NotRegular::none, ENXIO},
                          Case{"folder", NotRegular::none, EISDIR}}) {
        Error error;
        EXPECT_EQ(files.open_match(dir / c.name, error), nullptr) << c.name;
        EXPECT_EQ(error.not_regular, c.refused) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_FALSE(error.reason().empty()) << c.name;
    }
    close(listener);
    Error error;
    auto source = files.open_match(dir / "plain", error);
    ASSERT_TRUE(source) << error.reason();
    EXPECT_EQ(read_all(*source), "x");
}

TEST_F(Files, ReadFillsTheBufferAndEndsWithZero) {
    const std::string content(10000, 'q');
    test::write_file(dir / "in", content);
    auto source = open(dir / "in");
    std::array<std::uint8_t, 4096> buffer{};
    Error error;
    EXPECT_EQ(source->read(buffer, error), 4096u);
    EXPECT_EQ(source->read(buffer, error), 4096u);
    EXPECT_EQ(source->read(buffer, error), 10000u - 8192u);
    EXPECT_EQ(source->read(buffer, error), 0u);
    EXPECT_FALSE(error.failed());
}

TEST_F(Files, FifoFedInSmallPiecesFillsWholeBuffers) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += static_cast<char>('a' + i % 26);
    std::jthread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t at = 0; at < sent.size(); at += 7) {
            const std::size_t piece = std::min<std::size_t>(7, sent.size() - at);
            (void)!::write(fd, sent.data() + at, piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
    });
    auto source = open(fifo);
    std::array<std::uint8_t, 256> buffer{};
    Error error;
    ASSERT_EQ(source->read(buffer, error), 256u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 256), sent.substr(0, 256));
    EXPECT_EQ(source->read(buffer, error), 44u);
    EXPECT_EQ(source->read(buffer, error), 0u);
    EXPECT_FALSE(error.failed());
    writer.join();
}

// A file that claims no size and reads short long before its end (/proc) is read to its end.
TEST_F(Files, FileOfNoSizeThatReadsShortIsReadToItsEnd) {
    auto source = open("/proc/self/smaps");
    if (!source) GTEST_SKIP() << "no /proc/self/smaps";
    std::vector<std::uint8_t> chunk(262144);  // as the pipeline reads
    std::string content;
    Error error;
    std::size_t last = chunk.size();
    while (const std::size_t got = source->read(chunk, error)) {
        EXPECT_EQ(last, chunk.size()) << "a short chunk before the last";
        content.append(reinterpret_cast<const char*>(chunk.data()), got);
        last = got;
    }
    EXPECT_FALSE(error.failed()) << error.reason();
    EXPECT_GT(content.size(), 16384u);  // one short read gives about 4 KiB
    EXPECT_TRUE(content.ends_with('\n'));
    EXPECT_NE(content.rfind("VmFlags:"), std::string::npos);
}

// A regular file changed between two reads, as by another program while vok reads it: the read
// that ends it says so, whatever it gave. Changed after its first read of 4096 bytes.
struct Change {
    const char* title;
    std::function<void(int fd)> apply;  // on a descriptor of the file open for writing
};

void PrintTo(const Change& change, std::ostream* os) { *os << change.title; }

class ChangedWhileRead : public Files, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedWhileRead, TheEndingReadReportsIt) {
    const std::string content(10000, 'q');
    test::write_file(dir / "in", content);
    auto source = open(dir / "in");
    std::array<std::uint8_t, 4096> buffer{};
    Error error;
    ASSERT_EQ(source->read(buffer, error), 4096u);
    ASSERT_FALSE(error.failed());
    // Past a tick of the coarse clock the kernel stamps files with, so that the times move.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int fd = ::open((dir / "in").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    GetParam().apply(fd);
    ::close(fd);
    std::size_t total = 4096;
    while (const std::size_t got = source->read(buffer, error)) {
        total += got;
        if (error.failed()) break;
    }
    EXPECT_TRUE(error.input_changed) << "read " << total << " bytes, error " << error.code;
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.reason(), "input changed while it was read");
    // Ended for good: nothing more comes, and nothing more is said.
    Error later;
    EXPECT_EQ(source->read(buffer, later), 0u);
    EXPECT_FALSE(later.failed());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedWhileRead,
    ::testing::Values(
        // The same length, other bytes where the reads have not come yet.
        Change{"RewrittenInPlace", [](int fd) { ASSERT_EQ(pwrite(fd, "rrrr", 4, 8000), 4); }},
        // Bytes already read changed: the rest reads as before, only the times tell.
        Change{"RewrittenWhereAlreadyRead", [](int fd) { ASSERT_EQ(pwrite(fd, "rrrr", 4, 0), 4); }},
        Change{"TruncatedToNothing", [](int fd) { ASSERT_EQ(ftruncate(fd, 0), 0); }},
        Change{"TruncatedBelowWhatWasRead", [](int fd) { ASSERT_EQ(ftruncate(fd, 100), 0); }},
        Change{"TruncatedAheadOfTheReads", [](int fd) { ASSERT_EQ(ftruncate(fd, 6000), 0); }},
        Change{"Grown", [](int fd) { ASSERT_EQ(pwrite(fd, "gggg", 4, 10000), 4); }},
        // Only the change time moves: its access or its links changed, not a byte. Taken as a
        // change, as archivers take it: a file given another name meanwhile may be another's.
        Change{"AccessChanged", [](int fd) { ASSERT_EQ(fchmod(fd, 0640), 0); }}),
    [](const auto& param_info) { return std::string(param_info.param.title); });

// A file that is left alone ends as before, also when it is exactly as long as the reads.
TEST_F(Files, UnchangedFileEndsWithoutAnError) {
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{4096}, std::size_t{8192}, std::size_t{10000}}) {
        test::write_file(dir / "in", std::string(size, 'u'));
        auto source = open(dir / "in");
        EXPECT_EQ(read_all(*source).size(), size);
    }
}

TEST_F(Files, ReadErrorIsReportedWithTheCountSoFar) {
    // Offset 0 of a process's own memory is never mapped: reading it fails with EIO.
    Error error;
    auto source = files.open_input("/proc/self/mem", error);
    if (!source) GTEST_SKIP() << "/proc/self/mem: " << error.reason();
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(source->read(buffer, error), 0u);
    EXPECT_EQ(error.code, EIO);
}

// Every name in the directory, each with its content ("<dir>", "-> target" for the others).
std::map<std::string, std::string> entries(const std::filesystem::path& directory) {
    std::map<std::string, std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(directory)) {
        const std::string name = item.path().filename().string();
        if (item.is_symlink()) {
            found[name] = "-> " + std::filesystem::read_symlink(item.path()).string();
        } else if (item.is_regular_file()) {
            found[name] = test::read_file(item.path().string());
        } else {
            found[name] = "<other>";
        }
    }
    return found;
}

// The new file an output is written into: the one hidden name ".NAME.XXXXXX.vok-tmp".
std::optional<std::string> temporary_beside(const std::filesystem::path& directory, const std::string& name) {
    std::optional<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(directory)) {
        const std::string entry = item.path().filename().string();
        if (entry.starts_with("." + name + ".") && entry.ends_with(".vok-tmp") &&
            entry.size() == name.size() + 2 + 6 + 8) {
            EXPECT_FALSE(found) << "two new files: " << *found << " and " << entry;
            found = entry;
        }
    }
    return found;
}

using NewFiles = PosixFileSystem::NewFiles;

// The file an output is being written into before commit: made the named way, the one hidden
// name ".NAME.XXXXXX.vok-tmp" beside it; made the anonymous way, a file of that directory with
// no name at all, held open by this process and reached through /proc/self/fd.
std::optional<std::string> new_file_of(NewFiles way, const std::filesystem::path& directory,
                                       const std::string& name) {
    if (way == NewFiles::named) {
        const auto entry = temporary_beside(directory, name);
        return entry ? std::optional<std::string>(directory / *entry) : std::nullopt;
    }
    std::optional<std::string> found;
    const std::string prefix = std::filesystem::canonical(directory).string() + "/#";
    for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;  // the iterator's own descriptor is gone by the time it is read
        const std::string target = std::filesystem::read_symlink(item.path(), gone).string();
        if (!gone && target.starts_with(prefix) && target.ends_with(" (deleted)")) {
            EXPECT_FALSE(found) << "two new files: " << *found << " and " << target;
            found = item.path().string();
        }
    }
    return found;
}

mode_t mode_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string way_name(NewFiles way) { return way == NewFiles::anonymous ? "Anonymous" : "Named"; }

// The outputs' tests run for both ways of making the new file.
class Outputs : public Files, public ::testing::WithParamInterface<NewFiles> {
protected:
    [[nodiscard]] NewFiles way() const { return GetParam(); }

    // Under a file-size limit the write fails and so does the commit; `where`/out keeps "old".
    void expect_size_limit_fails(const std::filesystem::path& where) {
        GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's directory
        test::write_file(where / "in", "input");
        test::write_file(where / "out", "old");
        const std::string out = where / "out";
        EXPECT_EXIT(
            {
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                limit.rlim_cur = limit.rlim_max = 1000;
                setrlimit(RLIMIT_FSIZE, &limit);
                Error error;
                auto source = files.open_input(where / "in", error);
                auto sink = outputs.create_output(out, *source, error);
                if (!sink) _exit(2);
                const std::string chunk(4096, 'z');
                if (sink->write(as_bytes(chunk), error)) _exit(3);  // a partial write is a failure
                if (error.code != EFBIG) _exit(4);
                if (sink->commit(error)) _exit(6);
                sink.reset();
                _exit(test::read_file(out) == "old" ? 0 : 5);
            },
            ::testing::ExitedWithCode(0), "");
    }

    PosixFileSystem outputs{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Ways, Outputs, ::testing::Values(NewFiles::anonymous, NewFiles::named),
                         [](const auto& param_info) { return way_name(param_info.param); });

template <class Case>
class OutputsWith : public Files, public ::testing::WithParamInterface<std::tuple<NewFiles, Case>> {
protected:
    [[nodiscard]] NewFiles way() const { return std::get<0>(this->GetParam()); }
    [[nodiscard]] const Case& param() const { return std::get<1>(this->GetParam()); }
    PosixFileSystem outputs{std::get<0>(this->GetParam())};
};

const auto both_ways = ::testing::Values(NewFiles::anonymous, NewFiles::named);

// Until commit the old output stays as it was and the new one grows in a file of its own,
// without a name or under a hidden one beside it; commit puts the new one in place and leaves
// nothing else. Also for a bare name in the current directory, and for a name as long as a
// directory entry may be, whose hidden name must still fit.
class Replacing : public OutputsWith<bool> {};

TEST_P(Replacing, OldOutputStaysUntilCommit) {
    const bool bare = param();
    const test::ChangeDir inside(dir.path());
    for (const std::string& name : {std::string("out"), std::string(NAME_MAX, 'n')}) {
        const std::string path = bare ? name : dir / name;
        test::write_file(dir / "in", "input");
        test::write_file(dir / name, "an older and longer content");
        auto source = open(dir / "in");
        Error error;
        auto sink = outputs.create_output(path, *source, error);
        ASSERT_TRUE(sink) << error.reason();
        EXPECT_TRUE(sink->write(as_bytes("new "), error));
        EXPECT_TRUE(sink->write(as_bytes("content"), error));
        EXPECT_EQ(test::read_file(dir / name), "an older and longer content");
        const auto new_file = new_file_of(way(), dir.path(), name.substr(0, NAME_MAX - 16));
        ASSERT_TRUE(new_file) << name.size();
        EXPECT_EQ(test::read_file(*new_file), "new content");
        if (way() == NewFiles::anonymous) {
            EXPECT_EQ(entries(dir.path()).size(), 2u) << "a name before the output is complete";
        }

        EXPECT_TRUE(sink->commit(error)) << error.reason();
        sink.reset();
        EXPECT_EQ(entries(dir.path()),
                  (std::map<std::string, std::string>{{"in", "input"}, {name, "new content"}}));
        std::filesystem::remove(dir / name);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, Replacing, ::testing::Combine(both_ways, ::testing::Bool()),
                         [](const auto& param_info) {
                             return way_name(std::get<0>(param_info.param)) +
                                    (std::get<1>(param_info.param) ? "Bare" : "Full");
                         });

TEST_P(Outputs, NewOutputGetsTheUsualPermissions) {
    test::write_file(dir / "in", "input");
    auto source = open(dir / "in");
    const mode_t old_mask = umask(022);
    Error error;
    auto sink = outputs.create_output(dir / "out", *source, error);
    umask(old_mask);
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->commit(error));
    EXPECT_EQ(mode_of(dir / "out"), 0644u);
}

// A decrypted private file stays private: an output has the input's read and write bits for
// group and others; its owner can always rewrite it. A file it replaces has no say in that.
using ModeCase = std::pair<mode_t, mode_t>;  // the input's mode, the output's

class OutputPermissions : public OutputsWith<ModeCase> {};

std::string modes_name(const ::testing::TestParamInfo<std::tuple<NewFiles, ModeCase>>& param_info) {
    const ModeCase modes = std::get<1>(param_info.param);
    return way_name(std::get<0>(param_info.param)) + "From" + std::to_string(modes.first) + "To" +
           std::to_string(modes.second);
}

TEST_P(OutputPermissions, FollowTheInputLessTheUmask) {
    const auto [input_mode, expected] = param();
    test::write_file(dir / "in", "input");
    ASSERT_EQ(chmod((dir / "in").c_str(), input_mode), 0);
    test::write_file(dir / "existing", "old");
    ASSERT_EQ(chmod((dir / "existing").c_str(), 0666), 0);
    auto source = open(dir / "in");
    for (const char* name : {"new", "existing"}) {
        const mode_t old_mask = umask(022);
        Error error;
        auto sink = outputs.create_output(dir / name, *source, error);
        umask(old_mask);
        ASSERT_TRUE(sink) << error.reason();
        // The new file has its mode from the start, not only once it is in place.
        const auto new_file = new_file_of(way(), dir.path(), name);
        ASSERT_TRUE(new_file) << name;
        EXPECT_EQ(mode_of(*new_file), expected) << name;
        EXPECT_TRUE(sink->commit(error));
        EXPECT_EQ(mode_of(dir / name), expected) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, OutputPermissions,
                         ::testing::Combine(both_ways,
                                            ::testing::Values(ModeCase{0600, 0600}, ModeCase{0640, 0640},
                                                              ModeCase{0400, 0600}, ModeCase{0666, 0644},
                                                              ModeCase{04755, 0644})),
                         modes_name);

// Root replacing a user's output keeps the user as its owner, and its group, already on the new
// file before it has the output's name; a file another user put under the name, or a new name,
// gets root's own file. The input belongs to the user.
struct OwnerCase {
    const char* title;
    std::optional<std::pair<uid_t, gid_t>> replaced;  // owner and group of the file under the name
    std::pair<uid_t, gid_t> expected;
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.title; }

class ReplacedByRoot : public OutputsWith<OwnerCase> {};

constexpr uid_t user = 65534;
constexpr uid_t other_user = 65533;
constexpr gid_t users_group = 100;

TEST_P(ReplacedByRoot, KeepsTheOwnerWhoOwnsTheInput) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make files of other users";
    const OwnerCase& c = param();
    test::write_file(dir / "in", "input");
    ASSERT_EQ(chown((dir / "in").c_str(), user, user), 0);
    if (c.replaced) {
        test::write_file(dir / "out", "old");
        ASSERT_EQ(chown((dir / "out").c_str(), c.replaced->first, c.replaced->second), 0);
    }
    auto source = open(dir / "in");
    Error error;
    auto sink = outputs.create_output(dir / "out", *source, error);
    ASSERT_TRUE(sink) << error.reason();
    const auto owner_of = [](const std::string& path) {
        struct stat status {};  // the nameless file through its link under /proc
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return std::pair<uid_t, gid_t>(status.st_uid, status.st_gid);
    };
    const auto new_file = new_file_of(way(), dir.path(), "out");
    ASSERT_TRUE(new_file);
    EXPECT_EQ(owner_of(*new_file), c.expected) << "before it is named";
    ASSERT_TRUE(sink->write(as_bytes("new"), error));
    ASSERT_TRUE(sink->commit(error)) << error.reason();
    EXPECT_EQ(owner_of(dir / "out"), c.expected);
    EXPECT_EQ(test::read_file(dir / "out"), "new");
    EXPECT_EQ(mode_of(dir / "out") & 07000, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, ReplacedByRoot,
    ::testing::Combine(both_ways,
                       ::testing::Values(OwnerCase{"UsersOwnOutput", std::pair(user, users_group),
                                                   std::pair(user, users_group)},
                                         OwnerCase{"AnotherUsersFile", std::pair(other_user, users_group),
                                                   std::pair(uid_t{0}, gid_t{0})},
                                         OwnerCase{"RootsOwnOutput", std::pair(uid_t{0}, users_group),
                                                   std::pair(uid_t{0}, gid_t{0})},
                                         OwnerCase{"NewName", std::nullopt, std::pair(uid_t{0}, gid_t{0})})),
    [](const auto& param_info) {
        return way_name(std::get<0>(param_info.param)) + std::get<1>(param_info.param).title;
    });

TEST_P(Outputs, UncommittedOutputIsRemovedAndTheOldOneKept) {
    test::write_file(dir / "in", "input");
    test::write_file(dir / "existing", "old");
    auto source = open(dir / "in");
    for (const char* name : {"new", "existing"}) {
        Error error;
        auto sink = outputs.create_output(dir / name, *source, error);
        ASSERT_TRUE(sink) << name;
        EXPECT_TRUE(sink->write(as_bytes("partial"), error));
        sink.reset();
    }
    EXPECT_EQ(entries(dir.path()),
              (std::map<std::string, std::string>{{"in", "input"}, {"existing", "old"}}));
}

// On a file system in memory (tmpfs), where there is no disk to flush to, outputs are made,
// put in place and given up on as anywhere else.
TEST_P(Outputs, InMemoryFileSystemGetsWholeOutputsToo) {
    std::filesystem::path memory;
    try {
        memory = vok::test::make_scratch_directory("vok-files-test", "/dev/shm");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no /dev/shm to make a directory in: " << e.what();
    }
    struct RemovedAfter {
        std::filesystem::path path;
        ~RemovedAfter() { std::filesystem::remove_all(path); }
    } removed{memory};
    test::write_file(memory / "in", "input");
    test::write_file(memory / "existing", "old");
    auto source = open(memory / "in");
    for (const char* name : {"new", "existing"}) {
        Error error;
        auto sink = outputs.create_output(memory / name, *source, error);
        ASSERT_TRUE(sink) << error.reason();
        EXPECT_TRUE(sink->write(as_bytes("whole"), error));
        EXPECT_TRUE(sink->commit(error)) << error.reason();
    }
    EXPECT_EQ(entries(memory),
              (std::map<std::string, std::string>{{"in", "input"}, {"existing", "whole"}, {"new", "whole"}}));

    Error error;
    auto sink = outputs.create_output(memory / "existing", *source, error);
    ASSERT_TRUE(sink) << error.reason();
    EXPECT_TRUE(sink->write(as_bytes("given up"), error));
    sink.reset();  // no commit: the old output stays
    EXPECT_EQ(entries(memory),
              (std::map<std::string, std::string>{{"in", "input"}, {"existing", "whole"}, {"new", "whole"}}));

    // With no flush to report it, a failed write still fails the commit.
    expect_size_limit_fails(memory);
    EXPECT_EQ(entries(memory),
              (std::map<std::string, std::string>{
                  {"in", "input"}, {"existing", "whole"}, {"new", "whole"}, {"out", "old"}}));
}

// Another name of the old output's file keeps the old content: the name is replaced, the
// file it named is not written into.
TEST_P(Outputs, HardLinkedOutputLeavesTheOtherNameAlone) {
    test::write_file(dir / "in", "input");
    test::write_file(dir / "b", "b's own content");
    std::filesystem::create_hard_link(dir / "b", dir / "out");
    auto source = open(dir / "in");
    Error error;
    auto sink = outputs.create_output(dir / "out", *source, error);
    ASSERT_TRUE(sink) << error.reason();
    EXPECT_TRUE(sink->write(as_bytes("new"), error));
    EXPECT_TRUE(sink->commit(error)) << error.reason();
    sink.reset();
    EXPECT_EQ(entries(dir.path()), (std::map<std::string, std::string>{
                                       {"in", "input"}, {"b", "b's own content"}, {"out", "new"}}));
}

// A name that is no regular file is refused before anything is created, and left as it was.
struct NotRegularCase {
    const char* title;
    NotRegular kind;
    std::function<std::string(const test::TempDirectory&)> make;  // gives the output path
};

void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.title; }

class NotRegularOutput : public OutputsWith<NotRegularCase> {};

TEST_P(NotRegularOutput, IsRefusedAndLeftAlone) {
    test::write_file(dir / "in", "input");
    test::write_file(dir / "target", "the link's target");
    const std::string path = param().make(dir);
    if (path.empty()) GTEST_SKIP() << param().title << " cannot be made here";
    const auto before = entries(dir.path());
    struct stat status_before {};
    ASSERT_EQ(lstat(path.c_str(), &status_before), 0);
    auto source = open(dir / "in");

    Error error;
    EXPECT_EQ(outputs.create_output(path, *source, error), nullptr);
    EXPECT_EQ(error.not_regular, param().kind);
    EXPECT_TRUE(error.failed());
    EXPECT_EQ(error.code, 0);
    EXPECT_FALSE(error.same_file);
    EXPECT_EQ(entries(dir.path()), before);
    struct stat status_after {};
    ASSERT_EQ(lstat(path.c_str(), &status_after), 0);
    EXPECT_EQ(status_after.st_ino, status_before.st_ino);
    EXPECT_EQ(status_after.st_mode, status_before.st_mode);
}

std::string unix_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof(address.sun_path)) return {};
    path.copy(address.sun_path, path.size());
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);  // the socket file stays
    return bound ? path : std::string();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegularOutput,
    ::testing::Combine(both_ways,
                       ::testing::Values(NotRegularCase{"SymlinkToAFile", NotRegular::symlink,
                                                        [](const test::TempDirectory& d) {
                                                            std::filesystem::create_symlink(d / "target",
                                                                                            d / "out");
                                                            return d / "out";
                                                        }},
                                         NotRegularCase{"DanglingSymlink", NotRegular::symlink,
                                                        [](const test::TempDirectory& d) {
                                                            std::filesystem::create_symlink(d / "nowhere",
                                                                                            d / "out");
                                                            return d / "out";
                                                        }},
                                         NotRegularCase{"SymlinkToADevice", NotRegular::symlink,
                                                        [](const test::TempDirectory& d) {
                                                            std::filesystem::create_symlink("/dev/full",
                                                                                            d / "out");
                                                            return d / "out";
                                                        }},
                                         NotRegularCase{"Directory", NotRegular::directory,
                                                        [](const test::TempDirectory& d) {
                                                            std::filesystem::create_directory(d / "out");
                                                            return d / "out";
                                                        }},
                                         NotRegularCase{"Fifo", NotRegular::fifo,
                                                        [](const test::TempDirectory& d) {
                                                            return mkfifo((d / "out").c_str(), 0600) == 0
                                                                       ? d / "out"
                                                                       : std::string();
                                                        }},
                                         NotRegularCase{"Socket", NotRegular::socket,
                                                        [](const test::TempDirectory& d) {
                                                            return unix_socket(d / "out");
                                                        }},
                                         NotRegularCase{"Device", NotRegular::device,
                                                        [](const test::TempDirectory&) {
                                                            struct stat status {};
                                                            return stat("/dev/full", &status) == 0
                                                                       ? std::string("/dev/full")
                                                                       : std::string();
                                                        }})),
    [](const auto& param_info) {
        return way_name(std::get<0>(param_info.param)) + std::get<1>(param_info.param).title;
    });

// A named new file that someone else replaced is not theirs to lose.
TEST_F(Files, RemovalSparesAFileThatReplacedTheOutput) {
    PosixFileSystem named(NewFiles::named);
    test::write_file(dir / "in", "input");
    auto source = open(dir / "in");
    Error error;
    auto sink = named.create_output(dir / "out", *source, error);
    ASSERT_TRUE(sink);
    const auto temporary = temporary_beside(dir.path(), "out");
    ASSERT_TRUE(temporary);
    std::filesystem::remove(dir / *temporary);
    test::write_file(dir / *temporary, "someone else's");
    sink.reset();
    EXPECT_EQ(test::read_file(dir / *temporary), "someone else's");
}

// Every other name of the input is refused before anything is emptied.
class SameFile : public OutputsWith<const char*> {};

TEST_P(SameFile, OutputNamingTheInputIsRefusedAndTheInputKept) {
    const std::string content = "precious plaintext";
    std::filesystem::create_directory(dir.path() / "sub");
    test::write_file(dir / "x", content);
    std::filesystem::create_hard_link(dir / "x", dir / "hard");
    std::filesystem::create_symlink(dir / "x", dir / "soft");
    std::filesystem::create_symlink("soft", dir / "soft2");
    const test::ChangeDir inside(dir.path());

    auto source = open("x");
    Error error;
    EXPECT_EQ(outputs.create_output(param(), *source, error), nullptr) << param();
    EXPECT_TRUE(error.same_file);
    EXPECT_TRUE(error.failed());
    EXPECT_EQ(test::read_file("x"), content);
    EXPECT_EQ(read_all(*source), content);
    EXPECT_FALSE(new_file_of(way(), dir.path(), "x"));
}

INSTANTIATE_TEST_SUITE_P(Spellings, SameFile,
                         ::testing::Combine(both_ways, ::testing::Values("x", "./x", "sub/../x", ".//x",
                                                                         "hard", "soft", "soft2")));

// A FIFO nobody reads is refused by what it is, without ever being opened: opening it
// would wait for a reader, with interrupts held off.
TEST_P(Outputs, OutputFifoWithoutReaderIsRefusedWithoutWaiting) {
    GTEST_FLAG_SET(death_test_style, "fast");
    test::write_file(dir / "in", "input");
    ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            alarm(5);  // a blocked open ends here, as a failure
            Error error;
            auto source = files.open_input(dir / "in", error);
            auto sink = outputs.create_output(dir / "out", *source, error);
            _exit(sink == nullptr && error.not_regular == NotRegular::fifo ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_P(Outputs, FileSizeLimitFailsTheWriteAndKeepsTheOldOutput) {
    expect_size_limit_fails(dir.path());
    EXPECT_EQ(entries(dir.path()), (std::map<std::string, std::string>{{"in", "input"}, {"out", "old"}}));
}

// A file put under the name after the output was started, while the name was free, is
// replaced whole at commit like any older output, never written into.
TEST_P(Outputs, FileThatAppearsUnderTheNameMeanwhileIsReplacedWhole) {
    test::write_file(dir / "in", "input");
    test::write_file(dir / "other", "another name of it");
    auto source = open(dir / "in");
    Error error;
    auto sink = outputs.create_output(dir / "out", *source, error);
    ASSERT_TRUE(sink) << error.reason();
    EXPECT_TRUE(sink->write(as_bytes("new"), error));
    std::filesystem::create_hard_link(dir / "other", dir / "out");
    EXPECT_TRUE(sink->commit(error)) << error.reason();
    sink.reset();
    EXPECT_EQ(entries(dir.path()), (std::map<std::string, std::string>{
                                       {"in", "input"}, {"other", "another name of it"}, {"out", "new"}}));
}

// Where the kernel lets only the privileged link a descriptor, a nameless file is linked
// through its entry under /proc: new and replaced outputs alike.
TEST_F(Files, NamelessFileIsLinkedThroughProcToo) {
    PosixFileSystem through_proc(NewFiles::anonymous, PosixFileSystem::LinkWay::proc);
    test::write_file(dir / "in", "input");
    test::write_file(dir / "old", "old");
    auto source = open(dir / "in");
    for (const char* name : {"new", "old"}) {
        Error error;
        auto sink = through_proc.create_output(dir / name, *source, error);
        ASSERT_TRUE(sink) << error.reason();
        EXPECT_TRUE(new_file_of(NewFiles::anonymous, dir.path(), name)) << name;
        EXPECT_TRUE(sink->write(as_bytes(std::string("written as ") + name), error));
        EXPECT_TRUE(sink->commit(error)) << name << ": " << error.reason();
    }
    EXPECT_EQ(entries(dir.path()),
              (std::map<std::string, std::string>{
                  {"in", "input"}, {"new", "written as new"}, {"old", "written as old"}}));
}

// The directory outputs go to may be replaced between two outputs of a batch: renamed away and
// made anew, or removed and made anew. The next output goes to the directory its path names now,
// checked there: nothing of the old one is touched, and what the new one holds is refused as
// ever.
TEST_P(Outputs, DirectoryReplacedBetweenOutputsIsTheNewOne) {
    test::write_file(dir / "in", "input");
    auto source = open(dir / "in");
    const std::filesystem::path outputs_dir = dir.path() / "D";
    const auto commit = [&](const std::string& name, std::string_view content) {
        Error error;
        auto sink = outputs.create_output(outputs_dir / name, *source, error);
        EXPECT_TRUE(sink) << name << ": " << error.reason();
        if (!sink) return;
        EXPECT_TRUE(sink->write(as_bytes(content), error));
        EXPECT_TRUE(sink->commit(error)) << name << ": " << error.reason();
    };
    std::filesystem::create_directory(outputs_dir);
    commit("a.vok", "first");
    std::filesystem::rename(outputs_dir, dir.path() / "D.old");
    std::filesystem::create_directory(outputs_dir);
    test::write_file(dir.path() / "D.old" / "b.vok", "unrelated, in the old directory");
    commit("b.vok", "second");
    EXPECT_EQ(entries(outputs_dir), (std::map<std::string, std::string>{{"b.vok", "second"}}));
    EXPECT_EQ(entries(dir.path() / "D.old"),
              (std::map<std::string, std::string>{{"a.vok", "first"},
                                                  {"b.vok", "unrelated, in the old directory"}}));

    std::filesystem::remove_all(outputs_dir);
    std::filesystem::create_directory(outputs_dir);
    std::filesystem::create_hard_link(dir / "in", outputs_dir / "same.vok");
    std::filesystem::create_symlink(dir / "in", outputs_dir / "link.vok");
    ASSERT_EQ(mkfifo((outputs_dir / "fifo.vok").c_str(), 0600), 0);
    const auto before = entries(outputs_dir);
    Error same;
    EXPECT_EQ(outputs.create_output(outputs_dir / "same.vok", *source, same), nullptr);
    EXPECT_TRUE(same.same_file);
    Error link;
    EXPECT_EQ(outputs.create_output(outputs_dir / "link.vok", *source, link), nullptr);
    EXPECT_TRUE(link.same_file);
    Error fifo;
    EXPECT_EQ(outputs.create_output(outputs_dir / "fifo.vok", *source, fifo), nullptr);
    EXPECT_EQ(fifo.not_regular, NotRegular::fifo);
    EXPECT_EQ(entries(outputs_dir), before);
    EXPECT_EQ(test::read_file(dir / "in"), "input");
}

// The rename is the last step that can fail; the new file goes and whatever holds the name
// stays.
TEST_P(Outputs, FailedRenameAtCommitRemovesTheNewFile) {
    test::write_file(dir / "in", "input");
    auto source = open(dir / "in");
    Error error;
    auto sink = outputs.create_output(dir / "out", *source, error);
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->write(as_bytes("new"), error));
    std::filesystem::create_directory(dir / "out");
    test::write_file(dir / "out/inside", "kept");
    EXPECT_FALSE(sink->commit(error));
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(error.reason().empty());
    Error again;
    EXPECT_FALSE(sink->commit(again));  // an output that failed once is never finished
    sink.reset();
    EXPECT_EQ(entries(dir.path()), (std::map<std::string, std::string>{{"in", "input"}, {"out", "<other>"}}));
    EXPECT_EQ(test::read_file(dir / "out/inside"), "kept");
}

// An interrupt in the middle removes the new file, not the old output.
TEST_P(Outputs, InterruptRemovesTheNewFileAndKeepsTheOldOutput) {
    GTEST_FLAG_SET(death_test_style, "fast");
    test::write_file(dir / "in", "input");
    test::write_file(dir / "out", "old");
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            Error error;
            auto source = files.open_input(dir / "in", error);
            auto sink = outputs.create_output(dir / "out", *source, error);
            if (!sink || !sink->write(as_bytes("partial"), error)) _exit(2);
            raise(SIGTERM);
            _exit(3);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(entries(dir.path()), (std::map<std::string, std::string>{{"in", "input"}, {"out", "old"}}));
}

// tmpfs and ramfs flush nothing: outputs there are named at once, without a window.
bool in_memory(const std::filesystem::path& directory) {
    struct statfs status {};
    if (statfs(directory.c_str(), &status) != 0) return false;
    const auto type = static_cast<std::uint32_t>(status.f_type);
    return type == 0x01021994U || type == 0x858458f6U;
}

// Finished outputs on a disk wait in the window: no name leads to them, and an old output
// under a name stays as it was, until the window closes and names them all; nothing hidden is
// left. One of them replaces an old file, and one is asked about by another spelling. A file
// with a hidden name from the start never waits: each is named at once.
TEST_P(Outputs, WindowNamesItsOutputsWhenItCloses) {
    if (in_memory(dir.path())) GTEST_SKIP() << dir.path() << " is in memory: nothing waits there";
    const bool waits = GetParam() == NewFiles::anonymous;
    test::write_file(dir / "in", "input");
    test::write_file(dir / "b.out", "old");
    auto source = open(dir / "in");
    for (const std::string name : {"a.out", "b.out", "c.out"}) {
        Error error;
        auto sink = outputs.create_output(dir / name, *source, error);
        ASSERT_TRUE(sink) << error.reason();
        ASSERT_TRUE(sink->write(as_bytes("new " + name), error));
        EXPECT_EQ(outputs.finish(std::move(sink), dir / name), std::nullopt);
    }
    EXPECT_EQ(std::filesystem::exists(dir / "a.out"), !waits);
    EXPECT_EQ(test::read_file(dir / "b.out"), waits ? "old" : "new b.out");
    EXPECT_EQ(entries(dir.path()).size(), waits ? 2U : 4U) << "a hidden file beside them";
    EXPECT_EQ(outputs.waiting(dir / "a.out"), waits);
    EXPECT_EQ(outputs.waiting((dir.path() / "." / "c.out").string()), waits);
    EXPECT_FALSE(outputs.waiting(dir / "in"));

    EXPECT_EQ(outputs.close_window(), std::nullopt);
    EXPECT_FALSE(outputs.waiting(dir / "a.out"));
    EXPECT_EQ(entries(dir.path()),
              (std::map<std::string, std::string>{
                  {"in", "input"}, {"a.out", "new a.out"}, {"b.out", "new b.out"}, {"c.out", "new c.out"}}));
}

// An interrupt while outputs wait names them, whole, and removes the one being written; the
// old output it would have replaced stays.
TEST_P(Outputs, InterruptNamesTheWaitingOutputsAndDropsTheUnfinishedOne) {
    if (in_memory(dir.path())) GTEST_SKIP() << dir.path() << " is in memory: nothing waits there";
    const bool waits = GetParam() == NewFiles::anonymous;
    GTEST_FLAG_SET(death_test_style, "fast");
    test::write_file(dir / "in", "input");
    test::write_file(dir / "b.out", "old b");
    test::write_file(dir / "c.out", "old c");
    EXPECT_EXIT(
        {
            install_interrupt_handlers();
            Error error;
            auto source = files.open_input(dir / "in", error);
            for (const std::string name : {"a.out", "b.out"}) {
                auto sink = outputs.create_output(dir / name, *source, error);
                if (!sink || !sink->write(as_bytes("new " + name), error)) _exit(2);
                if (outputs.finish(std::move(sink), dir / name)) _exit(3);
            }
            if (std::filesystem::exists(dir / "a.out") == waits) _exit(4);  // named too early, or late
            auto sink = outputs.create_output(dir / "c.out", *source, error);
            if (!sink || !sink->write(as_bytes("partial"), error)) _exit(5);
            raise(SIGTERM);
            _exit(6);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(entries(dir.path()),
              (std::map<std::string, std::string>{
                  {"in", "input"}, {"a.out", "new a.out"}, {"b.out", "new b.out"}, {"c.out", "old c"}}));
}

TEST_P(Outputs, OutputInMissingDirectoryFails) {
    test::write_file(dir / "in", "input");
    auto source = open(dir / "in");
    Error error;
    EXPECT_EQ(outputs.create_output(dir / "missing/out", *source, error), nullptr);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_FALSE(error.same_file);
    EXPECT_EQ(error.not_regular, NotRegular::none);
}

TEST_F(Files, InputThatCannotBeOpenedIsToldFromAMissingOne) {
    Error missing;
    EXPECT_EQ(files.open_input(dir / "missing", missing), nullptr);
    EXPECT_TRUE(missing.no_file());
    Error not_a_directory;
    test::write_file(dir / "file", "x");
    EXPECT_EQ(files.open_input(dir / "file/below", not_a_directory), nullptr);
    EXPECT_TRUE(not_a_directory.no_file());
    Error a_directory;
    EXPECT_EQ(files.open_input(dir.path().string(), a_directory), nullptr);
    EXPECT_TRUE(a_directory.no_file());
    EXPECT_TRUE(a_directory.is_directory());
    EXPECT_FALSE(missing.is_directory());
    EXPECT_FALSE(not_a_directory.is_directory());
    // A link that leads round in a circle is there, but never opens.
    std::filesystem::create_symlink("loop", dir / "loop");
    Error loop;
    EXPECT_EQ(files.open_input(dir / "loop", loop), nullptr);
    EXPECT_EQ(loop.code, ELOOP);
    EXPECT_FALSE(loop.no_file());
}

TEST(Clock, GivesWallClockSecondsInWholeMilliseconds) {
    PosixClock clock;
    const auto before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double now = clock.now_seconds();
    EXPECT_NEAR(now, before, 5.0);
    const double milliseconds = now * 1000.0;
    EXPECT_NEAR(milliseconds, std::round(milliseconds), 1e-3);
}

}  // namespace
}  // namespace vok::platform
