#include "file_helpers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vok::test {

ChangeDir::ChangeDir(const std::filesystem::path& to) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
}

ChangeDir::~ChangeDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

int memory_file(std::string_view content) {
    const int fd = memfd_create("vok-test", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create failed");
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        throw std::runtime_error("memfd write failed");
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents_of(int fd) {
    std::string content;
    char chunk[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t got = pread(fd, chunk, sizeof chunk, at);
        if (got <= 0) return content;
        content.append(chunk, static_cast<std::size_t>(got));
        at += got;
    }
}

}  // namespace vok::test
