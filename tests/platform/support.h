#pragma once
// Helpers shared by the platform tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace vok::platform::test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::string operator/(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs in a directory for its lifetime, then returns to the one before.
class ChangeDir {
public:
    explicit ChangeDir(const std::filesystem::path& to);
    ~ChangeDir();
    ChangeDir(const ChangeDir&) = delete;
    ChangeDir& operator=(const ChangeDir&) = delete;

private:
    std::filesystem::path previous_;
};

void write_file(const std::string& path, std::string_view content);
[[nodiscard]] std::string read_file(const std::string& path);

// An anonymous in-memory file holding `content`, positioned at its start.
[[nodiscard]] int memory_file(std::string_view content = {});
[[nodiscard]] std::string contents_of(int fd);

}  // namespace vok::platform::test
