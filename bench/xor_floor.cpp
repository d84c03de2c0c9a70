// vok_xor_floor INPUT OUTPUT: the I/O floor of one file of vok. The same pattern of calls
// (full reads of 256 KiB, one write each, the output written as a hidden new file that is
// flushed to disk and renamed over its name, the directory flushed after; no flush on tmpfs),
// with the keystream replaced by a constant pad: what vok costs beyond this is the cipher and
// its threads.

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

namespace {

constexpr std::size_t chunk = 256 * 1024;

[[noreturn]] void fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "vok_xor_floor: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

// Fills the buffer until it is full or the input ends, as vok does.
std::size_t read_full(int fd, unsigned char* data, std::size_t size, const std::string& path) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path);
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void write_all(int fd, const unsigned char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// tmpfs or ramfs (Linux): no disk to flush to.
bool in_memory(int fd) {
#ifdef __linux__
    struct statfs status {};
    if (fstatfs(fd, &status) != 0) return false;
    const auto type = static_cast<std::uint32_t>(status.f_type);
    return type == 0x01021994 || type == 0x858458f6;
#else
    static_cast<void>(fd);
    return false;
#endif
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vok_xor_floor INPUT OUTPUT\n");
        return 2;
    }
    const std::string input = argv[1];
    const std::string output = argv[2];
    const std::string temporary = directory_of(output) + "/.xor_floor." + std::to_string(getpid());
    const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("cannot open", input);
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) fail("cannot create", temporary);

    std::array<unsigned char, 64> pad{};
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<unsigned char>(i * 37 + 11);
    // Page aligned, as vok's own buffer: the system's copies into and out of a buffer that starts
    // off a 64-byte line (a vector's start) take a third more time, which would flatter vok.
    auto* const data = static_cast<unsigned char*>(std::aligned_alloc(4096, chunk));
    if (data == nullptr) fail("cannot allocate the buffer for", input);
    const std::span<unsigned char> buffer(data, chunk);
    for (;;) {
        const std::size_t got = read_full(in, buffer.data(), buffer.size(), input);
        if (got == 0) break;
        // Whole pads the compiler turns into vector XORs: the cheapest stand-in for a keystream.
        std::size_t i = 0;
        for (; i + pad.size() <= got; i += pad.size())
            for (std::size_t j = 0; j < pad.size(); ++j) buffer[i + j] ^= pad[j];
        for (std::size_t j = 0; i + j < got; ++j) buffer[i + j] ^= pad[j];
        write_all(out, buffer.data(), got, temporary);
        if (got < buffer.size()) break;
    }
    // As vok: no flush on a file system in memory, which has no disk.
    const bool on_disk = !in_memory(out);
    if (on_disk && fsync(out) != 0) fail("cannot flush", temporary);
    if (close(out) != 0) fail("cannot close", temporary);
    if (rename(temporary.c_str(), output.c_str()) != 0) fail("cannot rename", temporary);
    const int directory =
        on_disk ? open(directory_of(output).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (directory >= 0) {
        (void)fsync(directory);
        close(directory);
    }
    close(in);
    std::free(data);
    return 0;
}
