// An input changed by someone else while the program reads it: rewritten in place, cut short,
// grown. What was read is then neither the old file nor the new one, and a user who deletes the
// plaintext once the `.vok` is there would lose it: the file must fail, with nothing new left
// and an older output under the name as it was. The program is stopped in the middle of the
// file, the file changed, and the program continued, as a test can do it for certain.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "engine_helpers.h"
#include "run_binary.h"

namespace vok::testing {
namespace {

namespace fs = std::filesystem;

const std::string pw = "password9";
// Long enough that the program takes a while over it, so that a stop falls inside it.
constexpr std::size_t input_size = std::size_t{64} << 20;

// How far the program has read `path`: the offset of its descriptor, from /proc/PID/fdinfo;
// nullopt while it has no descriptor of it.
std::optional<long long> read_offset(pid_t pid, const fs::path& path) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        std::error_code link_error;
        if (fs::read_symlink(entry.path(), link_error) != path) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        std::string key;
        long long offset = 0;
        if (info >> key >> offset && key == "pos:") return offset;
    }
    return std::nullopt;
}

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

// Stops the child over and over until it is caught inside `path` (read past its start and short
// of its end), then runs `change` and continues it. False when it was never caught there.
bool change_mid_file(pid_t child, const fs::path& path, const std::function<void()>& change) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        if (!stop(child)) return false;
        const std::optional<long long> offset = read_offset(child, path);
        const bool inside = offset && *offset > 0 && *offset < static_cast<long long>(input_size);
        if (inside) change();
        kill(child, SIGCONT);
        if (inside) return true;
        if (offset && *offset >= static_cast<long long>(input_size)) return false;  // too late
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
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

    bool caught = false;
    std::thread changer;
    ChildSetup setup;
    setup.started = [&](pid_t child) {
        changer = std::thread([&, child] {
            caught = change_mid_file(child, input, [&] { GetParam().apply(input, replacement); });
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
}  // namespace vok::testing
