#pragma once
// Fresh directories for tests, shared by every test folder. Each is named after the test
// process that made it, so that one left by a process that died before its clean-up (killed at
// a time limit, a crash) is removed by the next test process that makes one.

#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vok::test {

namespace scratch_detail {

// The process that made `name` ("PREFIX-PID-XXXXXX") has ended.
inline bool made_by_an_ended_process(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() <= prefix.size() + 1 || name[prefix.size()] != '-') {
        return false;
    }
    const std::string_view rest = name.substr(prefix.size() + 1);
    long pid = 0;
    const auto [end, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (failure != std::errc{} || end == rest.data() || *end != '-' || pid <= 0) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace scratch_detail

// Removes what ended test processes left under `root` (the temporary directory unless named),
// then makes a new directory there (mode 0700) and returns its path.
inline std::filesystem::path make_scratch_directory(std::string_view prefix,
                                                    const std::filesystem::path& given_root = {}) {
    namespace fs = std::filesystem;
    const fs::path root = given_root.empty() ? fs::temp_directory_path() : given_root;
    std::error_code ignored;
    for (fs::directory_iterator it(root, ignored), end; !ignored && it != end; it.increment(ignored)) {
        const std::string name = it->path().filename().string();
        if (scratch_detail::made_by_an_ended_process(name, prefix)) {
            std::error_code not_removed;
            fs::remove_all(it->path(), not_removed);
        }
    }
    std::string name = (root / (std::string(prefix) + "-" + std::to_string(getpid()) + "-XXXXXX")).string();
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + name + ": " + std::generic_category().message(errno));
    }
    return name;
}

// A fresh directory (its real path, links resolved), removed with everything in it at the end.
class TempDirectory {
public:
    explicit TempDirectory(std::string_view prefix = "vok-test")
        : path_(std::filesystem::canonical(make_scratch_directory(prefix))) {}
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace vok::test
