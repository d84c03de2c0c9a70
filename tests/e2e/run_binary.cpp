#include "run_binary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "../support/temp_directory.h"

extern char** environ;

namespace vok::testing {

std::string binary_path() {
    if (const char* path = std::getenv("VOK_BINARY"); path != nullptr && *path != '\0') {
        return path;
    }
    return VOK_BINARY;
}

std::optional<std::string> program_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    const std::string directories =
        std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    for (std::size_t start = 0; start <= directories.size();) {
        const std::size_t end = std::min(directories.find(':', start), directories.size());
        const std::filesystem::path candidate =
            std::filesystem::path(directories.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

bool user_can_run(const std::string& path, uid_t user) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(2);
        _exit(access(path.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProgramForUser::ProgramForUser(const std::string& binary, uid_t user) {
    namespace fs = std::filesystem;
    if (user_can_run(binary, user)) {
        path_ = binary;
        return;
    }
    std::vector<fs::path> roots{fs::temp_directory_path(), "/tmp", "/var/tmp"};
    for (const fs::path& root : roots) {
        std::error_code failed;
        fs::path directory;
        try {
            directory = make_scratch_directory("vok-e2e-program", root);
        } catch (const std::exception&) {
            continue;
        }
        const fs::path copy = directory / fs::path(binary).filename();
        fs::copy_file(binary, copy, failed);
        if (!failed) fs::permissions(directory, fs::perms(0755), failed);
        if (!failed) fs::permissions(copy, fs::perms(0755), failed);
        if (!failed && user_can_run(copy.string(), user)) {
            copy_directory_ = directory;
            path_ = copy.string();
            return;
        }
        fs::remove_all(directory, failed);
    }
    const passwd* entry = getpwuid(user);
    why_ = "user " + (entry != nullptr ? std::string(entry->pw_name) : std::to_string(user)) +
           " cannot run " + binary +
           ": a parent directory is private, and no copy it can run could be made in a temporary directory";
}

ProgramForUser::~ProgramForUser() {
    if (!copy_directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(copy_directory_, ignored);
    }
}

namespace {

// Where the child failed before its exec, and the errno of that failure.
enum class ChildStep : int { descriptors, directory, limits, input_file, user, exec };
struct ExecFailure {
    ChildStep step;
    int error;
};

const char* step_name(ChildStep step) {
    switch (step) {
        case ChildStep::descriptors:
            return "standard input and outputs";
        case ChildStep::directory:
            return "working directory";
        case ChildStep::limits:
            return "resource limits";
        case ChildStep::input_file:
            return "standard input file";
        case ChildStep::user:
            return "user";
        case ChildStep::exec:
            break;
    }
    return "execve";
}

// A test that writes into a pipe or FIFO whose reader has gone gets EPIPE, instead of the whole
// test program dying without a report. Children get SIGPIPE back at its default.
const bool broken_pipes_are_errors = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}();

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
    }
}

bool is_locale_variable(std::string_view entry) {
    for (std::string_view name : {"LC_ALL=", "LC_CTYPE=", "LC_MESSAGES=", "LANG=", "LANGUAGE="}) {
        if (entry.starts_with(name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

RunResult run_binary(const std::string& binary, const std::vector<std::string>& arguments,
                     const std::string& directory, const std::string& input, const std::string& locale,
                     const ChildSetup& setup) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!is_locale_variable(*entry)) {
            environment.emplace_back(*entry);
        }
    }
    if (!locale.empty()) {
        environment.push_back("LC_ALL=" + locale);
    }
    environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argument_texts{binary};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argument_texts) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::array<int, 2> to_child{};
    std::array<int, 2> from_child{};
    std::array<int, 2> errors_of_child{};
    check(pipe2(to_child.data(), O_CLOEXEC) == 0, "pipe");
    check(pipe2(from_child.data(), O_CLOEXEC) == 0, "pipe");
    check(pipe2(errors_of_child.data(), O_CLOEXEC) == 0, "pipe");
    // Closed by a successful exec; a failure before it writes its step and errno here, so that a
    // program that never ran is never read as one that printed nothing.
    std::array<int, 2> exec_report{};
    check(pipe2(exec_report.data(), O_CLOEXEC) == 0, "pipe");

    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child > 0) setpgid(child, child);  // before any kill of the group, whichever runs first
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        const auto fail_before_exec = [&exec_report](ChildStep step) {
            const ExecFailure failure{step, errno};
            (void)!write(exec_report[1], &failure, sizeof failure);
            _exit(127);
        };
        setpgid(0, 0);  // a group of its own, so that the time limit ends whatever it started
        if (dup2(to_child[0], 0) < 0 || dup2(from_child[1], 1) < 0 || dup2(errors_of_child[1], 2) < 0) {
            fail_before_exec(ChildStep::descriptors);
        }
        if (chdir(directory.c_str()) != 0) fail_before_exec(ChildStep::directory);
        // As a shell starts it for a user: the interrupts at their default, none blocked.
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (const int signal_number :
             {SIGINT,  SIGTERM, SIGHUP, SIGPIPE,   SIGQUIT,  SIGUSR1,  SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
              SIGPROF, SIGPWR,  SIGIO,  SIGSTKFLT, SIGRTMIN, SIGRTMAX, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU}) {
            struct sigaction default_action {};
            default_action.sa_handler = SIG_DFL;
            sigaction(signal_number, &default_action, nullptr);
            sigaddset(&interrupts, signal_number);
        }
        sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
        if (setup.output_reader_gone) {
            std::array<int, 2> broken{};
            if (pipe(broken.data()) != 0 || close(broken[0]) != 0 || dup2(broken[1], 1) < 0) {
                fail_before_exec(ChildStep::descriptors);
            }
        }
        if (!setup.output_file.empty()) {
            const int fd = open(setup.output_file.c_str(), O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0 || close(fd) != 0) fail_before_exec(ChildStep::descriptors);
        }
        if (setup.file_size_limit) {
            const struct rlimit limit { *setup.file_size_limit, *setup.file_size_limit };
            struct sigaction ignore {};
            ignore.sa_handler = setup.file_size_signal_default ? SIG_DFL : SIG_IGN;
            // An ignored signal stays ignored across exec.
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
                fail_before_exec(ChildStep::limits);
            }
        }
        if (setup.address_space_limit) {
            const struct rlimit limit { *setup.address_space_limit, *setup.address_space_limit };
            if (setrlimit(RLIMIT_AS, &limit) != 0) fail_before_exec(ChildStep::limits);
        }
        if (setup.core_dumps) {
            struct rlimit limit {};
            if (getrlimit(RLIMIT_CORE, &limit) != 0) fail_before_exec(ChildStep::limits);
            limit.rlim_cur = limit.rlim_max;
            if (setrlimit(RLIMIT_CORE, &limit) != 0) fail_before_exec(ChildStep::limits);
        }
        if (!setup.input_file.empty()) {
            const int fd = open(setup.input_file.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0 || close(fd) != 0) fail_before_exec(ChildStep::input_file);
        }
        if (setup.user &&
            (setgroups(0, nullptr) != 0 || setgid(*setup.user) != 0 || setuid(*setup.user) != 0)) {
            fail_before_exec(ChildStep::user);
        }
        execve(binary.c_str(), argv.data(), envp.data());
        fail_before_exec(ChildStep::exec);
    }
    close(exec_report[1]);
    close(to_child[0]);
    close(from_child[1]);
    close(errors_of_child[1]);
    if (setup.started) {
        setup.started(child);
    }

    // Feed the input and drain both outputs together, so that no pipe can fill up and stall.
    struct sigaction ignore_pipe {};
    struct sigaction saved {};
    ignore_pipe.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore_pipe, &saved);

    RunResult result;
    std::size_t written = 0;
    int input_fd = to_child[1];
    if (input.empty()) {
        close(input_fd);
        input_fd = -1;
    }
    const auto drain = [](const pollfd& ready, int& fd, std::string& text) {
        if (fd < 0 || (ready.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            return;
        }
        std::array<char, 65536> buffer{};
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            // An endless output is kept only up to a bound; the rest is read and dropped.
            constexpr std::size_t kept = std::size_t{64} << 20;
            text.append(buffer.data(),
                        std::min(static_cast<std::size_t>(n), kept - std::min(kept, text.size())));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    };
    int out_fd = from_child[0];
    int err_fd = errors_of_child[0];
    const auto deadline = std::chrono::steady_clock::now() + setup.time_limit;
    bool killed = false;
    while (out_fd >= 0 || err_fd >= 0) {
        std::array<pollfd, 3> fds{{{input_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // What it still writes is dropped: a process it started may hold its pipes open.
            kill(-child, SIGKILL);
            killed = true;
            break;
        }
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0) {
            check(errno == EINTR, "poll");
            continue;
        }
        if (input_fd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(input_fd, input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if (n < 0 || written == input.size()) {
                close(input_fd);
                input_fd = -1;
            }
        }
        drain(fds[1], out_fd, result.out);
        drain(fds[2], err_fd, result.err);
    }
    for (const int fd : {input_fd, out_fd, err_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    sigaction(SIGPIPE, &saved, nullptr);

    // A child that closed its outputs may still run: the time limit holds here too.
    int wait_status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &wait_status, killed ? 0 : WNOHANG);
        if (ended == child) break;
        if (ended < 0) {
            check(errno == EINTR, "waitpid");
        } else if (std::chrono::steady_clock::now() >= deadline) {
            kill(-child, SIGKILL);
            killed = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ExecFailure failure{};
    ssize_t reported = 0;
    do {
        reported = read(exec_report[0], &failure, sizeof failure);
    } while (reported < 0 && errno == EINTR);
    close(exec_report[0]);
    if (reported == static_cast<ssize_t>(sizeof failure)) {
        // The test fails here, saying why, whatever it then makes of the empty dialogue.
        const std::string why = "run_binary: cannot run " + binary + ": " + step_name(failure.step) + ": " +
                                std::strerror(failure.error) + "\n";
        ADD_FAILURE() << why;
        result.status = 127;
        result.err += why;
        return result;
    }
    if (WIFEXITED(wait_status)) {
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.status = 128 + WTERMSIG(wait_status);
        result.core_dumped = WCOREDUMP(wait_status);
    }
    if (killed) {
        result.err += "run_binary: killed after " + std::to_string(setup.time_limit.count()) + " s\n";
    }
    return result;
}

}  // namespace vok::testing
