#pragma once
// Reading what a child or a terminal writes, and pseudo-terminals for tests: the test holds the
// master side, the code under test the slave side.

#include <chrono>
#include <cstddef>
#include <string>

namespace vok::test {

// Appends what one read of `fd` gives to `text`, keeping `text` within `kept` bytes (the rest
// is read and dropped, so that an endless writer cannot exhaust memory). False at the end of
// the input or on an error, when nothing more will come; an interrupted read is neither. The
// master side of a pseudo-terminal reads EIO once the last slave is closed: an end too.
bool read_once(int fd, std::string& text, std::size_t kept = std::string::npos);

// Waits up to `wait` for `fd` to be readable, then reads once; false when nothing came.
bool read_within(int fd, std::string& text, std::chrono::milliseconds wait);

// What arrives on `fd` until nothing more comes for `quiet`, or its end.
std::string read_until_quiet(int fd, std::chrono::milliseconds quiet);

class PseudoTerminal {
public:
    PseudoTerminal();  // throws when none can be opened
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    [[nodiscard]] int master() const { return master_; }
    [[nodiscard]] int slave() const { return slave_; }
    // Once the test no longer needs it: the master then reads the end when the code under test
    // has closed its copies too.
    void close_slave();

private:
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace vok::test
