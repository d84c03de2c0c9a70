// The built program over outputs that already exist: an output is replaced whole or not at
// all, only a regular file is ever replaced, and a replaced output gets the access a new one
// would. Each case compares the whole dialogue, the exit status and every entry left in the
// directory, with the mode of every file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_helpers.h"
#include "run_binary.h"

namespace vok::testing {
namespace {

namespace fs = std::filesystem;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::string data(std::size_t size, std::uint32_t seed) { return as_text(sample_data(size, seed)); }
std::string cipher(const std::string& password, const std::string& plain) {
    return as_text(one_shot(password, std::vector<std::uint8_t>(plain.begin(), plain.end())));
}

const std::string opening = "vok stream cipher ver 0.02α\n入力ファイル名を入力してください\n";
const std::string pause_line = "続行するには何かキーを押してください . . . \n";
const std::string closing = "That's true!\n\nclock=#\n処理が終了しました\n" + pause_line;
const std::string password_prompt = "パスワードを入力してください\n";
const std::string pw = "password9";
const std::string not_regular_tail = "です。通常のファイル以外は置き換えないため処理を中止しました\n";

// The dialogue of a batch of the one file NAME in the run's directory, up to its "fin=" line.
std::string head_of(const std::string& name) {
    return opening + "Full path is: {dir}/" + name + "\nDirectory-path: \"\"\nSource: \"" + name + "\"\n" +
           name + "\n" + name + "\n" + name + "\nsum2=1\n" + name + "\nname " + name + " \nc./" + name +
           " \nsum=1\n" + password_prompt + "name=./" + name + "\nfin=./" + name + "\n";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string mask_timing(const std::string& out) {
    static const std::regex stamp(R"(\n=-?[0-9]+\.[0-9]{3}\n)");
    static const std::regex clock(R"(\nclock=-?[0-9]+\.[0-9]{3}\n)");
    return std::regex_replace(std::regex_replace(out, stamp, "\n=#\n"), clock, "\nclock=#\n");
}

std::string octal(mode_t mode) {
    std::string text = "0000";
    for (std::size_t i = 4; i-- > 0; mode >>= 3U) text[i] = static_cast<char>('0' + (mode & 7U));
    return text;
}

// One entry of the directory tree, before or after a run.
struct Entry {
    enum class Kind { file, directory, symlink, hardlink, fifo, socket, device };
    std::string path;
    Kind kind;
    std::string content;  // the bytes of a file, the target of a link, the name a hard link joins
    mode_t mode = 0644;   // of a file
};
Entry file(std::string path, std::string bytes, mode_t mode = 0644) {
    return {std::move(path), Entry::Kind::file, std::move(bytes), mode};
}
Entry directory(std::string path) { return {std::move(path), Entry::Kind::directory, {}}; }
Entry symlink(std::string path, std::string target) {
    return {std::move(path), Entry::Kind::symlink, std::move(target)};
}
Entry hardlink(std::string path, std::string existing) {
    return {std::move(path), Entry::Kind::hardlink, std::move(existing)};
}
Entry fifo(std::string path) { return {std::move(path), Entry::Kind::fifo, {}}; }
Entry socket_file(std::string path) { return {std::move(path), Entry::Kind::socket, {}}; }
Entry null_device(std::string path) { return {std::move(path), Entry::Kind::device, {}}; }

// Makes the entry; false when this machine does not let the test make it.
bool create(const fs::path& root, const Entry& entry) {
    const fs::path where = root / entry.path;
    switch (entry.kind) {
        case Entry::Kind::file: {
            {
                std::ofstream stream(where, std::ios::binary);
                stream.write(entry.content.data(), static_cast<std::streamsize>(entry.content.size()));
                if (!stream.good()) throw std::runtime_error("cannot write " + entry.path);
            }
            return chmod(where.c_str(), entry.mode) == 0;
        }
        case Entry::Kind::directory:
            return fs::create_directory(where);
        case Entry::Kind::symlink:
            fs::create_symlink(entry.content, where);
            return true;
        case Entry::Kind::hardlink:
            fs::create_hard_link(root / entry.content, where);
            return true;
        case Entry::Kind::fifo:
            return mkfifo(where.c_str(), 0644) == 0;
        case Entry::Kind::socket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = where.string();
            if (fd < 0 || path.size() >= sizeof(address.sun_path)) return false;
            path.copy(address.sun_path, path.size());
            const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            close(fd);  // the socket file stays
            return bound;
        }
        case Entry::Kind::device:
            return mknod(where.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // as /dev/null
    }
    return false;
}

// Every entry under root: files as "MODE bytes", directories as "<dir>", links as "-> target".
std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = item.path().lexically_relative(root).string();
        struct stat status {};
        if (lstat(item.path().c_str(), &status) != 0) throw std::runtime_error("lstat " + name);
        if (S_ISLNK(status.st_mode)) {
            found[name] = "-> " + fs::read_symlink(item.path()).string();
        } else if (S_ISDIR(status.st_mode)) {
            found[name] = "<dir>";
        } else if (S_ISFIFO(status.st_mode)) {
            found[name] = "<fifo>";
        } else if (S_ISSOCK(status.st_mode)) {
            found[name] = "<socket>";
        } else if (S_ISCHR(status.st_mode)) {
            found[name] = "<device>";
        } else {
            std::ifstream stream(item.path(), std::ios::binary);
            found[name] =
                octal(status.st_mode & 07777) + " " + std::string(std::istreambuf_iterator<char>(stream), {});
        }
    }
    return found;
}

std::map<std::string, std::string> listing(const std::vector<Entry>& entries) {
    std::map<std::string, std::string> expected;
    for (const Entry& entry : entries) {
        switch (entry.kind) {
            case Entry::Kind::file:
                expected[entry.path] = octal(entry.mode) + " " + entry.content;
                break;
            case Entry::Kind::directory:
                expected[entry.path] = "<dir>";
                break;
            case Entry::Kind::symlink:
                expected[entry.path] = "-> " + entry.content;
                break;
            case Entry::Kind::hardlink:
                expected[entry.path] = expected.at(entry.content);
                break;
            case Entry::Kind::fifo:
                expected[entry.path] = "<fifo>";
                break;
            case Entry::Kind::socket:
                expected[entry.path] = "<socket>";
                break;
            case Entry::Kind::device:
                expected[entry.path] = "<device>";
                break;
        }
    }
    return expected;
}

// The new file an output is written into, left behind only by a kill that no handler sees.
bool is_leftover_of(const std::string& entry, const std::string& output) {
    return entry.starts_with("." + output + ".") && entry.ends_with(".vok-tmp") &&
           entry.size() == output.size() + 2 + 6 + 8;
}

std::optional<std::string> program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= directories.size();) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        const fs::path candidate = fs::path(directories.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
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
    EXPECT_EQ(listing(temp.path()), listing(c.after));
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
    EXPECT_EQ(listing(temp.path()),
              listing({file("diary.vok", cipher(pw, plain), 0600), file("diary.out", plain, 0600)}));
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
    EXPECT_EQ(listing(temp.path()), listing({file("a.txt", plain), file("a.txt.vok", "kept", 0444)}));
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
    EXPECT_EQ(listing(temp.path()), listing(after));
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
    EXPECT_EQ(listing(temp.path() / "left"), listing({file("a.txt", input), file("a.txt.vok", old_output)}));
}

// A FIFO that the test feeds: the program reads it as a slow input and waits for more.
class SlowInput {
public:
    explicit SlowInput(fs::path fifo) : path_(std::move(fifo)) {
        if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    ~SlowInput() {
        if (fd_ >= 0) close(fd_);
    }
    SlowInput(const SlowInput&) = delete;
    SlowInput& operator=(const SlowInput&) = delete;

    // Opens the FIFO once the program reads it and writes `bytes`, all before `limit`.
    bool feed(const std::string& bytes, std::chrono::steady_clock::time_point limit) {
        while (fd_ < 0) {
            fd_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader comes
            if (fd_ < 0 && (errno != ENXIO || std::chrono::steady_clock::now() > limit)) return false;
            if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            } else if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
                       std::chrono::steady_clock::now() > limit) {
                return false;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return true;
    }

private:
    fs::path path_;
    int fd_ = -1;  // kept open until the end of the test: the program never sees the end of its input
};

// Some file in the directory, whatever its name, has reached `size`.
bool wait_for_a_file_of(const fs::path& directory, std::uintmax_t size,
                        std::chrono::steady_clock::time_point limit) {
    while (std::chrono::steady_clock::now() < limit) {
        std::error_code ignored;
        for (const auto& item : fs::directory_iterator(directory, ignored)) {
            if (item.is_regular_file(ignored) && item.file_size(ignored) >= size) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class KilledOverAnOldOutput : public Replace, public ::testing::WithParamInterface<int> {};

// Killed when the first chunk of the new output is on disk: the old output is still there
// byte for byte. A handled signal removes the new file; SIGKILL, which no handler sees, can
// leave it, hidden and under the one name the README gives.
TEST_P(KilledOverAnOldOutput, LeavesTheOldOutputWhole) {
    const int signal_number = GetParam();
    const std::string old_output = data(1000, 9);
    ASSERT_TRUE(create(temp.path(), file("slow.vok", old_output)));
    SlowInput slow(temp.path() / "slow");
    const std::string chunk_and_more = data(262144 + 500, 10);

    bool fed = false;
    bool signalled = false;
    std::thread feeder;
    ChildSetup setup;
    setup.started = [&](pid_t child) {
        feeder = std::thread([&, child] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            fed = slow.feed(chunk_and_more, limit);
            if (fed && wait_for_a_file_of(temp.path(), 262144, limit)) {
                signalled = kill(child, signal_number) == 0;
            } else {
                kill(child, SIGKILL);  // never hang
            }
        });
    };

    const RunResult result = run_binary(binary_path(), {}, dir, "slow\n" + pw + "\n", "", setup);
    feeder.join();

    ASSERT_TRUE(fed);
    ASSERT_TRUE(signalled);
    // Into a pipe the dialogue is buffered: a handled signal sends all of it, down to the "l=0"
    // not yet ended; SIGKILL leaves only what went out before the password was read.
    const std::string dialogue = replace_all(head_of("slow"), "{dir}", dir) + "in\n" + key_lines(pw, "#");
    EXPECT_EQ(mask_timing(result.out),
              signal_number == SIGKILL ? dialogue.substr(0, dialogue.find("name=./slow\n")) : dialogue);
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_EQ(result.err, "");
    auto left = listing(temp.path());
    if (signal_number == SIGKILL) {
        std::erase_if(left, [](const auto& entry) { return is_leftover_of(entry.first, "slow.vok"); });
        EXPECT_LE(listing(temp.path()).size(), left.size() + 1) << "more than one leftover";
    }
    EXPECT_EQ(left, listing({fifo("slow"), file("slow.vok", old_output)}));
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledOverAnOldOutput, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& param_info) {
                             return std::string(param_info.param == SIGKILL ? "SIGKILL" : "SIGTERM");
                         });

}  // namespace
}  // namespace vok::testing
