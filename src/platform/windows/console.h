#pragma once
// The console on standard input and output: a Windows console, or pipes and files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/encoding.h"
#include "platform/windows/interrupts.h"

namespace vok::platform {

// Every byte of the dialogue is in its code page (dialogue_code_page()). On a console, output
// goes through WriteConsoleW and input comes through ReadConsoleW, both converted from and to
// that code page, so that Japanese text shows right whatever the console's own code page (and
// the texts, the system's reasons among them, whole even where the code page lacks a letter);
// into a pipe or a file the bytes go unchanged. Output is buffered and shared by text() and bytes(),
// flushed before any input is read, before a pause, when the buffer is full, at every line end
// on a console, at destruction, and by the control handler. Data handles are never in the C
// runtime's text mode: nothing turns "\n" into "\r\n" or ends input at Ctrl-Z.
class WindowsConsole final : public Console {
public:
    WindowsConsole();  // standard input and output
    ~WindowsConsole() override;
    WindowsConsole(const WindowsConsole&) = delete;
    WindowsConsole& operator=(const WindowsConsole&) = delete;

    void text(std::string_view utf8) override;
    void bytes(std::string_view raw) override;
    std::string read_line() override;
    std::optional<std::string> read_word() override;
    void pause(std::string_view prompt) override;

    void flush() override;
    bool drop_rest_of_line() override;
    [[nodiscard]] int output_error() const override;
    [[nodiscard]] bool reads_terminal() const override;
    [[nodiscard]] TextEncoding encoding() const override { return dialogue_encoding(); }

private:
    void append(std::string_view raw);  // to the buffer, sent at a line end on a console
    static void send_pending(void* self) noexcept;
    // Writes `rest` out, counting each piece gone in sent_ where `count_sent`; the system's error
    // code, 0 when all went. Allocates nothing: the control handler calls it (not counting) with
    // the other threads suspended.
    unsigned long send(std::string_view rest, bool count_sent) noexcept;
    bool fill_input();  // false at end of input
    void read_key();

    void* in_;
    void* out_;
    bool in_console_ = false;
    bool out_console_ = false;
    unsigned code_page_;
    std::string out_buffer_;  // bytes not yet sent from sent_ on; changed under the cleanup lock only
    std::size_t sent_ = 0;
    PendingConsoleOutput pending_;
    ConsoleInput console_input_;  // its typed-ahead keys are discarded on the way out
    std::string in_buffer_;       // bytes read but not yet consumed, from in_pos_ on
    std::size_t in_pos_ = 0;
    bool in_ended_ = false;
    wchar_t carried_high_ = 0;  // the first half of a pair of UTF-16 units the last read cut
    int output_error_ = 0;
};

}  // namespace vok::platform
