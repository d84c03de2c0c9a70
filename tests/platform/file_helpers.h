#pragma once
// Files, working directories and memory files for the platform tests, with the temporary
// directory they live in.

#include <filesystem>
#include <string>
#include <string_view>

#include "test_support/temp_directory.h"

namespace vok::test {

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

}  // namespace vok::test
