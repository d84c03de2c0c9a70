// An input changed by someone else while the program reads it: rewritten in place, cut short,
// grown. What was read is then neither the old file nor the new one, and a user who deletes the
// plaintext once the `.vok` is there would lose it: the file must fail, with nothing new left
// and an older output under the name as it was. The program is stopped in the middle of the
// file, the file changed, and the program continued, as a test can do it for certain.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "run_binary.h"
#include "test_support/cipher_answers.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;

const std::string pw = "password9";
// Long enough that the program takes a while over it, so that a stop falls inside it.
constexpr std::size_t input_size = std::size_t{64} << 20;

// Watches `path` for the program's reads and its closing of the file. The offset of the
// program's descriptor in /proc would say more, but an ordinary user cannot see it: the
// program makes itself non-dumpable, which hands its /proc entries to root.
class ReadWatch {
public:
    explicit ReadWatch(const fs::path& path) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0 && inotify_add_watch(fd_, path.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ReadWatch(const ReadWatch&) = delete;
    ReadWatch& operator=(const ReadWatch&) = delete;
    ~ReadWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] bool ready() const { return fd_ >= 0; }

    // Waits until something has been read from the file (true) or it was closed or the time
    // ran out first (false).
    bool wait_for_a_read(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!closed_) {
            if (read_events()) return !closed_;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            (void)poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        }
        return false;
    }

    // Whether the file has been closed by now (events not yet taken are taken first).
    bool closed() {
        (void)read_events();
        return closed_;
    }

private:
    // Takes the events there are; true when one of them was a read.
    bool read_events() {
        alignas(inotify_event) std::array<char, 4096> buffer{};
        bool read_seen = false;
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) return read_seen;
            for (ssize_t at = 0; at < got;) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                if ((event.mask & IN_ACCESS) != 0) read_seen = true;
                if ((event.mask & IN_CLOSE_NOWRITE) != 0) closed_ = true;
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

    int fd_;
    bool closed_ = false;
};

// Stops the child; false when it ended first.
bool stop(pid_t child) {
    if (kill(child, SIGSTOP) != 0) return false;
    siginfo_t info{};
    // WNOWAIT: the exit, if it came first, is left for run_binary to collect.
    if (waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED) {
        return false;
    }
    // Taken, so that the next stop is seen as a new one.
    return waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED) == 0;
}

// Stops the child at its first read of the watched file, and while it still has the file open
// (so inside it: a read has returned bytes, and 256 KiB reads of a 64 MiB file leave most of
// it ahead) runs `change`; then continues it. False when it was never caught there.
bool change_mid_file(pid_t child, ReadWatch& watch, const std::function<void()>& change) {
    if (!watch.wait_for_a_read(std::chrono::seconds(20))) return false;
    if (!stop(child)) return false;
    const bool inside = !watch.closed();
    if (inside) change();
    kill(child, SIGCONT);
    return inside;
}

struct Change {
    const char* title;
    std::function<void(const fs::path& input, const std::string& replacement)> apply;
    std::function<std::string(const std::string& old_bytes, const std::string& replacement)> left;
};

void PrintTo(const Change& change, std::ostream* os) { *os << change.title; }

void open_and(const fs::path& path, const std::function<void(int)>& action) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    action(fd);
    ::close(fd);
}

class ChangedWhileRead : public ::testing::TestWithParam<Change> {};

TEST_P(ChangedWhileRead, FailsAndLeavesTheOldOutput) {
    TempDirectory temp;
    const fs::path input = temp.path() / "big.txt";
    const std::string old_bytes = data(input_size, 31);
    const std::string replacement = data(input_size, 32);
    const std::string old_output = "the only encrypted copy";
    write_file(input, old_bytes);
    write_file(temp.path() / "big.txt.vok", old_output);

    ReadWatch watch(input);
    ASSERT_TRUE(watch.ready()) << "no inotify watch: " << std::strerror(errno);
    bool caught = false;
    std::thread changer;
    ChildSetup setup;
    setup.started = [&](pid_t child) {
        changer = std::thread([&, child] {
            caught = change_mid_file(child, watch, [&] { GetParam().apply(input, replacement); });
        });
    };
    const RunResult result =
        run_binary(binary_path(), {}, temp.path().string(), "big.txt\n" + pw + "\n", "", setup);
    changer.join();

    ASSERT_TRUE(caught) << "the program was never stopped inside the file; status " << result.status;
    const std::string dir = temp.path().string();
    EXPECT_EQ(mask_timing(result.out),
              opening + "Full path is: " + dir +
                  "/big.txt\nDirectory-path: \"\"\nSource: \"big.txt\"\nbig.txt\nbig.txt\nbig.txt\nsum2=1\n"
                  "big.txt\nname big.txt \nc./big.txt \nsum=1\n" +
                  password_prompt + "name=./big.txt\nfin=./big.txt\nin\n" + key_lines(pw, "#") +
                  "入力ファイル ./big.txt を読み込めません (input changed while it was read)。"
                  "不完全な出力ファイル ./big.txt.vok は残していません\n"
                  "入力ファイル ./big.txt は読み込み中に変更されました\n" +
                  pause_line);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"big.txt", "big.txt.vok"}));
    EXPECT_EQ(read_file(temp.path() / "big.txt.vok"), old_output);
    // Compared whole, but not printed: it is large.
    EXPECT_TRUE(read_file(input) == GetParam().left(old_bytes, replacement)) << "the input is not as changed";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedWhileRead,
    ::testing::Values(
        Change{"RewrittenInPlace",
               [](const fs::path& input, const std::string& replacement) {
                   open_and(input, [&](int fd) {
                       ASSERT_EQ(pwrite(fd, replacement.data(), replacement.size(), 0),
                                 static_cast<ssize_t>(replacement.size()));
                   });
               },
               [](const std::string&, const std::string& replacement) { return replacement; }},
        Change{"TruncatedToNothing",
               [](const fs::path& input, const std::string&) { fs::resize_file(input, 0); },
               [](const std::string&, const std::string&) { return std::string(); }},
        // Most likely still ahead of the reads: they go on to the new end.
        Change{"TruncatedToThreeQuarters",
               [](const fs::path& input, const std::string&) { fs::resize_file(input, input_size / 4 * 3); },
               [](const std::string& old_bytes, const std::string&) {
                   return old_bytes.substr(0, input_size / 4 * 3);
               }},
        Change{"Grown",
               [](const fs::path& input, const std::string&) {
                   std::ofstream(input, std::ios::binary | std::ios::app) << "appended";
               },
               [](const std::string& old_bytes, const std::string&) { return old_bytes + "appended"; }}),
    [](const auto& param_info) { return std::string(param_info.param.title); });

}  // namespace
}  // namespace vok::test
