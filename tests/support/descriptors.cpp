#include "test_support/descriptors.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vok::test {

bool read_once(int fd, std::string& text, std::size_t kept) {
    std::array<char, 65536> buffer{};
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n > 0) {
        const std::size_t room = kept - std::min(kept, text.size());
        text.append(buffer.data(), std::min(static_cast<std::size_t>(n), room));
        return true;
    }
    return n < 0 && errno == EINTR;
}

bool read_within(int fd, std::string& text, std::chrono::milliseconds wait) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0))) <= 0) {
        return false;
    }
    return read_once(fd, text);
}

std::string read_until_quiet(int fd, std::chrono::milliseconds quiet) {
    std::string text;
    while (read_within(fd, text, quiet)) {
    }
    return text;
}

PseudoTerminal::PseudoTerminal() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
}

PseudoTerminal::~PseudoTerminal() {
    close_slave();
    if (master_ >= 0) close(master_);
}

void PseudoTerminal::close_slave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
}

}  // namespace vok::test
