// An interrupt in the middle of a long batch, as a user sends one: after a large file has gone
// through (so the threads that make the keystream ahead have run), while many small files
// follow. Whichever thread the kernel picks for the signal, the program must die of it with
// every output it leaves whole and right: never a finished `.vok` that holds the plaintext,
// and never a lost line of the dialogue of a file it finished.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_support.h"
#include "run_binary.h"

namespace vok::test {
namespace {

namespace fs = std::filesystem;

const std::string password = "password123";
constexpr int small_files = 2000;
constexpr int trials = 12;

// How the signal reaches the program: sent while it runs, or to it stopped, then continued,
// as a shell's kill does to a stopped job. A stopped process leaves the choice of the thread
// to its waking, which makes a wrong choice likely where one is possible.
enum class Delivery { running, stopped_job };

// Sends `signal_number` to `child` after `delay`; false when the batch had ended before.
bool interrupt(pid_t child, int signal_number, std::chrono::microseconds delay, Delivery how) {
    std::this_thread::sleep_for(delay);
    if (how == Delivery::running) {
        return kill(child, signal_number) == 0;
    }
    if (kill(child, SIGSTOP) != 0) {
        return false;
    }
    siginfo_t info{};
    // WNOWAIT: the exit, if it came first, is left for run_binary to collect.
    if (waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WEXITED | WNOWAIT) != 0 ||
        info.si_code != CLD_STOPPED) {
        return false;
    }
    const bool sent = kill(child, signal_number) == 0;
    kill(child, SIGCONT);
    return sent;
}

// One busy loop per processor but one, for as long as it lives: the program's threads then
// compete for the processors, and the kernel's choices of thread and time change with it.
class BusyMachine {
public:
    BusyMachine() {
        const unsigned processors = std::max(std::thread::hardware_concurrency(), 2U);
        for (unsigned i = 0; i + 1 < processors; ++i) {
            loops_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
        }
    }
    ~BusyMachine() {
        stop_.store(true);
        for (std::thread& loop : loops_) {
            loop.join();
        }
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

// The signal, and whether the machine is busy meanwhile.
class InterruptedBatch : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(InterruptedBatch, LeavesOnlyWholeOutputsAndNeverThePlaintext) {
    // Not a structured binding: clang 14 cannot capture one in the lambda below.
    const int signal_number = std::get<0>(GetParam());
    std::optional<BusyMachine> load;
    if (std::get<1>(GetParam())) {
        load.emplace();
    }
    TempDirectory temp;
    const std::string big = data(1 << 20, 77);
    const std::string small(100, 'y');
    write_file(temp.path() / "a_big", big);
    std::set<std::string> inputs{"a_big"};
    for (int i = 0; i < small_files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        write_file(temp.path() / name, small);
        inputs.insert(name);
    }
    const std::string big_cipher = cipher(password, big);
    const std::string small_cipher = cipher(password, small);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_us(8000, 45000);
    int interrupted = 0;
    for (int trial = 0; trial < trials; ++trial) {
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            if (entry.path().extension() == ".vok") {
                fs::remove(entry.path());
            }
        }
        const Delivery how = trial % 2 == 0 ? Delivery::running : Delivery::stopped_job;
        const std::chrono::microseconds delay(delay_us(rng));
        const std::string where = "trial " + std::to_string(trial) +
                                  (how == Delivery::running ? ", running" : ", stopped job") + ", after " +
                                  std::to_string(delay.count()) + " us";
        bool sent = false;
        std::thread sender;
        ChildSetup setup;
        setup.started = [&](pid_t child) {
            sender = std::thread([&, child] { sent = interrupt(child, signal_number, delay, how); });
        };
        const RunResult result =
            run_binary(binary_path(), {}, temp.path().string(), "a_big?f*\n" + password + "\n", "", setup);
        sender.join();

        if (result.status == 0) {
            continue;  // the batch was done before the signal came
        }
        ++interrupted;
        EXPECT_TRUE(sent) << where;
        EXPECT_EQ(result.status, 128 + signal_number) << where;
        int plaintext = 0;
        int wrong = 0;
        for (const auto& entry : fs::directory_iterator(temp.path())) {
            const std::string name = entry.path().filename().string();
            if (inputs.contains(name)) {
                continue;
            }
            const std::string input = name.substr(0, name.size() - 4);
            ASSERT_TRUE(name.ends_with(".vok") && inputs.contains(input))
                << where << ": " << name << " is no output of an input";
            const std::string content = read_file(entry.path());
            if (content == (input == "a_big" ? big : small)) {
                ++plaintext;
            } else if (content != (input == "a_big" ? big_cipher : small_cipher)) {
                ++wrong;
            } else {
                // The dialogue is buffered into the pipe: the handler must still send every
                // line written before the signal.
                EXPECT_NE(result.out.find("name=./" + input + "\n"), std::string::npos)
                    << where << ": the dialogue of the finished " << name << " was lost";
            }
        }
        // A file is finished once the next one's dialogue has begun: its output must be there,
        // though it may have been waiting for its name when the signal came.
        std::vector<std::string> order{"a_big"};
        for (const std::string& name : inputs) {
            if (name != "a_big") order.push_back(name);
        }
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            if (result.out.find("name=./" + order[i + 1] + "\n") == std::string::npos) break;
            EXPECT_TRUE(fs::exists(temp.path() / (order[i] + ".vok")))
                << where << ": the finished " << order[i] << " has no output";
        }
        EXPECT_EQ(plaintext, 0) << where << ": finished outputs that hold the plaintext";
        EXPECT_EQ(wrong, 0) << where << ": outputs left that are not the whole ciphertext";
    }
    // Otherwise the delays are too long for this machine and nothing was tried.
    EXPECT_GE(interrupted, trials / 2);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedBatch,
                         ::testing::Combine(::testing::Values(SIGTERM, SIGINT), ::testing::Bool()),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param) == SIGINT ? "SIGINT"
                                                                                        : "SIGTERM") +
                                    (std::get<1>(param_info.param) ? "_BusyMachine" : "");
                         });

// Every thread of `child` is sent `signal_number`, over and over, until `stop`.
void flood_threads(pid_t child, int signal_number, const std::atomic<bool>& stop) {
    const std::string tasks = "/proc/" + std::to_string(child) + "/task";
    while (!stop.load()) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator(tasks, error)) {
            syscall(SYS_tgkill, child, std::stoi(task.path().filename().string()), signal_number);
        }
        if (error) return;  // the program is gone
    }
}

// Another process floods every thread with SIGURG (ignored by default) while the batch waits in
// the middle of a file, its workers there since the large file before it; then SIGTERM. The
// cleanup's request to freeze could merge with a SIGURG still pending, and the cleanup then
// waited 2 s for a thread that was never frozen, and wiped the key while it ran.
TEST(InterruptedUnderAFlood, EndsAtOnceOnSigterm) {
    TempDirectory temp;
    const std::string big = data(8 << 20, 31);
    write_file(temp.path() / "a_big", big);
    SlowInput slow(temp.path() / "slow");
    for (int run = 0; run < 5; ++run) {
        fs::remove(temp.path() / "a_big.vok");
        std::chrono::steady_clock::duration took{};
        bool fed = false;
        std::thread sender;
        ChildSetup setup;
        setup.started = [&](pid_t child) {
            sender = std::thread([&, child] {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                fed = slow.feed(data(300000, 32), limit) && slow.wait_drained(limit);
                std::atomic<bool> stop{false};
                std::thread flood([child, &stop] { flood_threads(child, SIGURG, stop); });
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const auto sent = std::chrono::steady_clock::now();
                kill(child, fed ? SIGTERM : SIGKILL);
                siginfo_t info{};
                // WNOWAIT: the exit is left for run_binary to collect.
                waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
                took = std::chrono::steady_clock::now() - sent;
                stop.store(true);
                flood.join();
            });
        };
        const RunResult result =
            run_binary(binary_path(), {}, temp.path().string(), "a_big?slow\n" + password + "\n", "", setup);
        sender.join();
        slow.end();

        ASSERT_TRUE(fed) << "run " << run;
        EXPECT_EQ(result.status, 128 + SIGTERM) << "run " << run << ": " << result.err;
        // Not a measure of speed: only a thread never frozen makes the cleanup wait its 2 s.
        EXPECT_LT(took, std::chrono::milliseconds(1500)) << "run " << run << ": a thread was never frozen";
        EXPECT_EQ(read_file(temp.path() / "a_big.vok"), cipher(password, big)) << "run " << run;
        EXPECT_FALSE(fs::exists(temp.path() / "slow.vok")) << "run " << run;
    }
}

}  // namespace
}  // namespace vok::test
