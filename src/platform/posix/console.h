#pragma once
// The console on two descriptors: standard input and output, or a terminal.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/encoding.h"
#include "platform/posix/interrupts.h"

namespace vok::platform {

// Standard input and output of the process (or two given descriptors).
// Output is buffered and shared by text() and bytes(), so their order is kept; it is
// flushed before any input is read, before a pause, when the buffer is full, at destruction,
// and by the interrupt handler. On a terminal it is flushed at every line end as well, so
// that each line shows at once; into a pipe or a file it goes in few writes.
// Input has one buffer shared by read_line() and read_word(). Neither ever runs a shell.
class PosixConsole final : public Console {
public:
    PosixConsole();  // descriptors 0 and 1, encoding from the locale
    // in_fd/out_fd stay owned by the caller.
    PosixConsole(int in_fd, int out_fd, TextEncoding encoding);
    ~PosixConsole() override;
    PosixConsole(const PosixConsole&) = delete;
    PosixConsole& operator=(const PosixConsole&) = delete;

    void text(std::string_view utf8) override;
    void bytes(std::string_view raw) override;
    std::string read_line() override;
    std::optional<std::string> read_word() override;
    void pause(std::string_view prompt) override;

    void flush() override;
    bool drop_rest_of_line() override;
    [[nodiscard]] int output_error() const override;
    [[nodiscard]] bool reads_terminal() const override;
    [[nodiscard]] TextEncoding encoding() const override { return converter_.encoding(); }

private:
    bool fill_input();  // false at end of input
    void read_key();
    void remember_last_line(std::string_view shown);

    int in_fd_;
    int out_fd_;
    ConsoleInput in_record_;  // in_fd_ for the handler, which discards what was typed ahead
    TextConverter converter_;
    bool out_terminal_ = false;
    std::string last_line_;    // on a terminal: the line shown last, see remember_last_line
    bool line_ended_ = false;  // last_line_ ends with its line end
    std::vector<char> out_buffer_;
    PendingConsoleOutput out_;  // the pending part of out_buffer_, reached by the handler too
    std::string in_;            // bytes read but not yet consumed, from in_pos_ on
    std::size_t in_pos_ = 0;
    bool in_ended_ = false;
    int output_error_ = 0;
};

}  // namespace vok::platform
