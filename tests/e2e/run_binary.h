#pragma once
// Runs the built program as a user does: its own process, a working directory, a dialogue
// on standard input; no shell in between.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support/temp_directory.h"

namespace vok::test {

// The program under test: VOK_BINARY from the environment, else the one this build made.
std::string binary_path();

// The program where `user` can run it: `binary` itself when every directory above it lets that
// user through, else a copy in a directory of its own (mode 0755) under a temporary directory,
// removed with this object, with the program a launcher runs from beside it (NAME.program). A
// clone in a private directory (a home of mode 0700) is the usual reason for the copy. path()
// is empty, and why() says why, when neither can be run.
class ProgramForUser {
public:
    ProgramForUser(const std::string& binary, uid_t user);
    ~ProgramForUser();
    ProgramForUser(const ProgramForUser&) = delete;
    ProgramForUser& operator=(const ProgramForUser&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& why() const { return why_; }

private:
    std::string path_;
    std::string why_;
    std::filesystem::path copy_directory_;
};

// The full path of a program found on PATH, or in the administrator's directories (/usr/sbin,
// /sbin: mkfs is there, and a test's PATH may lack them); nullopt when it is not installed.
std::optional<std::string> program_on_path(const std::string& name);

// Whether `user` (with the group of the same number) may execute `path`.
bool user_can_run(const std::string& path, uid_t user);

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or 128 + the signal that ended it
    bool core_dumped = false;
};

// What the child gets beyond its dialogue.
struct ChildSetup {
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so that an oversized write fails
    // with EFBIG instead of killing it.
    std::optional<rlim_t> file_size_limit;
    // With file_size_limit: SIGXFSZ left at its default instead, as a shell under `ulimit -f`
    // leaves it.
    bool file_size_signal_default = false;
    // RLIMIT_AS for the child, in bytes.
    std::optional<rlim_t> address_space_limit;
    // RLIMIT_NOFILE for the child (`ulimit -n`).
    std::optional<rlim_t> open_files_limit;
    // Core files allowed (RLIMIT_CORE raised to its hard limit), to see that none is written.
    bool core_dumps = false;
    // Standard input from this file instead of the dialogue (which is then not used).
    std::string input_file;
    // Run as this user (and group of the same number) instead; needs root.
    std::optional<uid_t> user;
    // Standard output a pipe whose reader has already gone, as after `vok | head -1`.
    bool output_reader_gone = false;
    // Standard output into this file instead (/dev/full: every write fails), not read back.
    std::string output_file;
    // Standard error into this descriptor (a pseudo-terminal's slave side) instead of a pipe,
    // and with `output_on_terminal` standard output too; the caller reads the other side.
    int terminal = -1;
    bool output_on_terminal = false;
    // More entries of the child's environment ("NAME=VALUE").
    std::vector<std::string> environment;
    // Called in the parent once the child runs, before its output is drained.
    std::function<void(pid_t)> started;
    // A child still running after this long is killed (status 137, a note on its standard
    // error), so that a program that never ends fails its test instead of hanging it.
    std::chrono::seconds time_limit{120};
};

// `locale`: the value of LC_ALL for the child (LC_ALL, LC_CTYPE and LANG are otherwise removed
// from the environment); empty for none.
RunResult run_binary(const std::string& binary, const std::vector<std::string>& arguments,
                     const std::string& directory, const std::string& input, const std::string& locale,
                     const ChildSetup& setup = {});

}  // namespace vok::test
