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

#include "test_support/descriptors.h"
#include "test_support/temp_directory.h"

extern char** environ;

namespace vok::test {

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
        if (!failed) fs::permissions(copy, fs::perms(0755), failed);
        // A launcher that runs the program under an emulator takes it from beside itself.
        const fs::path program = binary + ".program";
        if (!failed && fs::exists(program)) {
            fs::path program_copy = copy;
            program_copy += ".program";
            fs::copy_file(program, program_copy, failed);
            if (!failed) fs::permissions(program_copy, fs::perms(0755), failed);
        }
        if (!failed) fs::permissions(directory, fs::perms(0755), failed);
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

// Ours without the locale's variables, then LC_ALL=`locale` (unless empty) and the setup's own.
std::vector<std::string> child_environment(const std::string& locale, const ChildSetup& setup) {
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
    return environment;
}

// What execve takes: a pointer to each text, then a null pointer. The texts must stay put.
std::vector<char*> exec_list(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

// An endless output is kept only up to a bound; the rest is read and dropped.
constexpr std::size_t kept_output = std::size_t{64} << 20;

struct ChildPipes {
    std::array<int, 2> input{};
    std::array<int, 2> output{};
    std::array<int, 2> errors{};
    // Closed by a successful exec; a failure before it writes its step and errno here, so that a
    // program that never ran is never read as one that printed nothing.
    std::array<int, 2> exec_report{};
};

// In the child: as a shell starts it for a user, the interrupts at their default, none blocked.
void restore_interrupts() {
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
}

// In the child: the resource limits the setup asks for; false with errno set.
bool apply_limits(const ChildSetup& setup) {
    if (setup.file_size_limit) {
        const struct rlimit limit { *setup.file_size_limit, *setup.file_size_limit };
        struct sigaction ignore {};
        ignore.sa_handler = setup.file_size_signal_default ? SIG_DFL : SIG_IGN;
        // An ignored signal stays ignored across exec.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) return false;
    }
    if (setup.address_space_limit) {
        const struct rlimit limit { *setup.address_space_limit, *setup.address_space_limit };
        if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
    }
    if (setup.open_files_limit) {
        const struct rlimit limit { *setup.open_files_limit, *setup.open_files_limit };
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    }
    if (setup.core_dumps) {
        struct rlimit limit {};
        if (getrlimit(RLIMIT_CORE, &limit) != 0) return false;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_CORE, &limit) != 0) return false;
    }
    return true;
}

// In the child, from fork to exec: only async-signal-safe calls. Never returns.
[[noreturn]] void become_program(const std::string& binary, char* const* argv, char* const* envp,
                                 const std::string& directory, const ChildSetup& setup,
                                 const ChildPipes& pipes) {
    const auto fail_before_exec = [&pipes](ChildStep step) {
        const ExecFailure failure{step, errno};
        (void)!write(pipes.exec_report[1], &failure, sizeof failure);
        _exit(127);
    };
    setpgid(0, 0);  // a group of its own, so that the time limit ends whatever it started
    if (dup2(pipes.input[0], 0) < 0 || dup2(pipes.output[1], 1) < 0 || dup2(pipes.errors[1], 2) < 0) {
        fail_before_exec(ChildStep::descriptors);
    }
    if (chdir(directory.c_str()) != 0) fail_before_exec(ChildStep::directory);
    restore_interrupts();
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
    if (setup.terminal >= 0 &&
        (dup2(setup.terminal, 2) < 0 || (setup.output_on_terminal && dup2(setup.terminal, 1) < 0))) {
        fail_before_exec(ChildStep::descriptors);
    }
    if (!apply_limits(setup)) fail_before_exec(ChildStep::limits);
    if (!setup.input_file.empty()) {
        const int fd = open(setup.input_file.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0 || close(fd) != 0) fail_before_exec(ChildStep::input_file);
    }
    if (setup.user && (setgroups(0, nullptr) != 0 || setgid(*setup.user) != 0 || setuid(*setup.user) != 0)) {
        fail_before_exec(ChildStep::user);
    }
    execve(binary.c_str(), argv, envp);
    fail_before_exec(ChildStep::exec);
    _exit(127);  // not reached: fail_before_exec ends the child
}

// Feeds the input and drains both outputs together, so that no pipe can fill up and stall.
// True when the time limit ran out first and the child's group was killed.
bool exchange(pid_t child, const std::string& input, const ChildPipes& pipes,
              std::chrono::steady_clock::time_point deadline, RunResult& result) {
    struct sigaction ignore_pipe {};
    struct sigaction saved {};
    ignore_pipe.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore_pipe, &saved);

    std::size_t written = 0;
    int input_fd = pipes.input[1];
    if (input.empty()) {
        close(input_fd);
        input_fd = -1;
    }
    const auto drain = [](const pollfd& ready, int& fd, std::string& text) {
        if (fd >= 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            !read_once(fd, text, kept_output)) {
            close(fd);
            fd = -1;
        }
    };
    int out_fd = pipes.output[0];
    int err_fd = pipes.errors[0];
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
    return killed;
}

// The child's wait status. A child that closed its outputs may still run: the time limit holds
// here too, and `killed` is set when it ran out.
int wait_for(pid_t child, std::chrono::steady_clock::time_point deadline, bool& killed) {
    int wait_status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &wait_status, killed ? 0 : WNOHANG);
        if (ended == child) return wait_status;
        if (ended < 0) {
            check(errno == EINTR, "waitpid");
        } else if (std::chrono::steady_clock::now() >= deadline) {
            kill(-child, SIGKILL);
            killed = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

// What the child reported of a failure before its exec; nothing when the exec succeeded.
std::optional<ExecFailure> failure_before_exec(int report_fd) {
    ExecFailure failure{};
    ssize_t reported = 0;
    do {
        reported = read(report_fd, &failure, sizeof failure);
    } while (reported < 0 && errno == EINTR);
    close(report_fd);
    if (reported != static_cast<ssize_t>(sizeof failure)) return std::nullopt;
    return failure;
}

}  // namespace

RunResult run_binary(const std::string& binary, const std::vector<std::string>& arguments,
                     const std::string& directory, const std::string& input, const std::string& locale,
                     const ChildSetup& setup) {
    std::vector<std::string> environment = child_environment(locale, setup);
    const std::vector<char*> envp = exec_list(environment);
    std::vector<std::string> argument_texts{binary};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    const std::vector<char*> argv = exec_list(argument_texts);

    ChildPipes pipes;
    for (std::array<int, 2>* ends : {&pipes.input, &pipes.output, &pipes.errors, &pipes.exec_report}) {
        check(pipe2(ends->data(), O_CLOEXEC) == 0, "pipe");
    }
    const pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) become_program(binary, argv.data(), envp.data(), directory, setup, pipes);
    setpgid(child, child);  // before any kill of the group, whichever runs first
    for (const int fd : {pipes.exec_report[1], pipes.input[0], pipes.output[1], pipes.errors[1]}) {
        close(fd);
    }
    if (setup.started) {
        setup.started(child);
    }

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + setup.time_limit;
    bool killed = exchange(child, input, pipes, deadline, result);
    const int wait_status = wait_for(child, deadline, killed);
    if (const std::optional<ExecFailure> failure = failure_before_exec(pipes.exec_report[0])) {
        // The test fails here, saying why, whatever it then makes of the empty dialogue.
        const std::string why = "run_binary: cannot run " + binary + ": " + step_name(failure->step) + ": " +
                                std::strerror(failure->error) + "\n";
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

}  // namespace vok::test
