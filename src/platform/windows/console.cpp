#include "platform/windows/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include <algorithm>
#include <array>

#include "platform/console_input.h"
#include "platform/secure_wipe.h"
#include "platform/windows/encoding.h"

namespace vok::platform {

namespace {

constexpr std::size_t output_flush_size = 64 * 1024;
constexpr std::size_t input_chunk = 4096;
constexpr DWORD largest_write = 1U << 20U;

constexpr std::size_t console_piece = 4096;

// How long a console read cut short by Ctrl-C waits for the control handler to begin.
constexpr unsigned long control_handler_wait_ms = 2000;

// The length of the longest start of the UTF-8 `bytes`, at most `most` (>= 4) long, that ends
// between two characters, so that no character is cut in two; a piece converts to at most as
// many UTF-16 units as it has bytes.
std::size_t whole_characters(std::string_view bytes, std::size_t most) {
    if (bytes.size() <= most) return bytes.size();
    std::size_t end = most;
    // Back from the continuation bytes of the character cut, at most three.
    for (int back = 0; back < 3 && (static_cast<unsigned char>(bytes[end]) & 0xC0U) == 0x80U; ++back) --end;
    return end;
}

bool is_console(void* handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Changes the console's input mode for its lifetime and restores it on every path out, also
// from the control handler.
class ConsoleMode {
public:
    ConsoleMode(void* handle, DWORD clear, DWORD set) {
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode) == 0) return;
        saved_.handle = handle;
        saved_.mode = mode;
        {
            const InterruptsDeferred deferred;
            publish_console_mode(&saved_);
        }
        active_ = SetConsoleMode(handle, (mode & ~clear) | set) != 0;
        if (!active_) withdraw_console_mode(&saved_);
    }
    ~ConsoleMode() {
        if (!active_) return;
        const InterruptsDeferred deferred;
        (void)SetConsoleMode(saved_.handle, saved_.mode);
        withdraw_console_mode(&saved_);
    }
    ConsoleMode(const ConsoleMode&) = delete;
    ConsoleMode& operator=(const ConsoleMode&) = delete;

private:
    SavedConsoleMode saved_;
    bool active_ = false;
};

bool is_modifier(WORD key) {
    switch (key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LWIN:
        case VK_RWIN:
            return true;
        default:
            return false;
    }
}

}  // namespace

WindowsConsole::WindowsConsole()
    : in_(GetStdHandle(STD_INPUT_HANDLE)),
      out_(GetStdHandle(STD_OUTPUT_HANDLE)),
      in_console_(is_console(in_)),
      out_console_(is_console(out_)),
      code_page_(dialogue_code_page()) {
    // Nothing of the process reads or writes these through the C runtime, but should anything
    // do: no "\r\n" for "\n", no end of input at Ctrl-Z.
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
    out_buffer_.reserve(output_flush_size);
    // The conversion's table in memory now, not first when the control handler sends the rest.
    wchar_t loaded = 0;
    (void)MultiByteToWideChar(utf8_code_page, 0, "a", 1, &loaded, 1);
    pending_.send = &WindowsConsole::send_pending;
    pending_.owner = this;
    console_input_.handle = in_;
    const InterruptsDeferred deferred;
    publish_console_output(&pending_);
    if (in_console_) publish_console_input(&console_input_);
}

WindowsConsole::~WindowsConsole() {
    flush();
    {
        const InterruptsDeferred deferred;
        withdraw_console_output(&pending_);
    }
    secure_wipe(in_buffer_);  // may hold the password
    SecureZeroMemory(&carried_high_, sizeof carried_high_);
    // What was typed and never read (the rest of a password typed at a pause) would otherwise go
    // to cmd.exe, which runs it and keeps it in its history.
    if (in_console_) {
        const InterruptsDeferred deferred;
        withdraw_console_input(&console_input_);
        (void)FlushConsoleInputBuffer(in_);
    }
}

// On a console the buffer holds UTF-8, which the console's wide output shows whole: the
// system's reasons may hold letters that the dialogue's code page lacks.
void WindowsConsole::text(std::string_view utf8) {
    append(out_console_ ? std::string(utf8) : utf8_to_code_page(utf8, code_page_));
}

void WindowsConsole::bytes(std::string_view raw) {
    if (!out_console_ || code_page_ == utf8_code_page) {
        append(raw);
        return;
    }
    const std::optional<std::wstring> wide = to_wide(raw, code_page_, false);
    const std::optional<std::string> utf8 = wide ? from_wide(*wide, utf8_code_page, false) : std::nullopt;
    append(utf8 ? *utf8 : std::string(raw));
}

void WindowsConsole::append(std::string_view raw) {
    bool send = false;
    {
        const InterruptsDeferred deferred;
        out_buffer_ += raw;
        send = out_buffer_.size() >= output_flush_size ||
               (out_console_ && raw.find('\n') != std::string_view::npos);
    }
    if (send) flush();
}

void WindowsConsole::flush() {
    // Sent outside the cleanup lock: a reader that takes nothing would otherwise hold Ctrl-C's
    // cleanup with it. Only this thread changes the buffer; the control handler, which may send
    // the rest meanwhile, suspends it first, so a piece may go twice but none is lost.
    std::string_view unsent;
    {
        const InterruptsDeferred deferred;
        unsent = std::string_view(out_buffer_).substr(sent_);
    }
    const DWORD failure = send(unsent, true);
    const InterruptsDeferred deferred;
    // The dialogue has no one to tell; --help and --version report it.
    if (failure != 0 && output_error_ == 0) output_error_ = static_cast<int>(failure);
    out_buffer_.clear();
    sent_ = 0;
}

void WindowsConsole::send_pending(void* self) noexcept {
    auto* console = static_cast<WindowsConsole*>(self);
    (void)console->send(std::string_view(console->out_buffer_).substr(console->sent_), false);
}

DWORD WindowsConsole::send(std::string_view rest, bool count_sent) noexcept {
    const auto sent = [this, count_sent](std::size_t count) {
        if (!count_sent) return;
        const InterruptsDeferred deferred;
        sent_ += count;
    };
    if (rest.empty()) return 0;
    DWORD failure = 0;
    if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE) {
        failure = ERROR_INVALID_HANDLE;
    } else if (out_console_) {
        // Piece by piece through a buffer of its own: the control handler sends this with the
        // other threads suspended, one of which may hold the heap's lock.
        std::array<wchar_t, console_piece> wide{};
        while (failure == 0 && !rest.empty()) {
            const std::size_t piece = whole_characters(rest, wide.size());
            const int count = MultiByteToWideChar(utf8_code_page, 0, rest.data(), static_cast<int>(piece),
                                                  wide.data(), static_cast<int>(wide.size()));
            if (count <= 0) {
                failure = GetLastError();
                break;
            }
            std::wstring_view unsent(wide.data(), static_cast<std::size_t>(count));
            while (!unsent.empty()) {
                DWORD written = 0;
                if (WriteConsoleW(out_, unsent.data(), static_cast<DWORD>(unsent.size()), &written,
                                  nullptr) == 0 ||
                    written == 0) {
                    failure = GetLastError();
                    break;
                }
                unsent.remove_prefix(std::min<std::size_t>(written, unsent.size()));
            }
            rest.remove_prefix(piece);
            sent(piece);
        }
    } else {
        while (!rest.empty()) {
            DWORD written = 0;
            const auto piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), largest_write));
            if (WriteFile(out_, rest.data(), piece, &written, nullptr) == 0 || written == 0) {
                failure = GetLastError();
                break;
            }
            rest.remove_prefix(written);
            sent(written);
        }
    }
    return failure;
}

bool WindowsConsole::fill_input() {
    if (in_ended_) return false;
    if (in_pos_ == in_buffer_.size()) {
        secure_wipe(std::as_writable_bytes(std::span<char>(in_buffer_.data(), in_buffer_.size())));
        in_buffer_.clear();
        in_pos_ = 0;
    }
    if (in_console_) {
        // One line as typed (the console edits it), in the dialogue's code page.
        std::array<wchar_t, input_chunk> typed{};
        std::size_t carried = 0;
        if (carried_high_ != 0) {
            typed[0] = carried_high_;
            carried_high_ = 0;
            carried = 1;
        }
        DWORD count = 0;
        for (;;) {
            SetLastError(ERROR_SUCCESS);  // a read that ends well need not clear it
            const BOOL read = ReadConsoleW(in_, typed.data() + carried,
                                           static_cast<DWORD>(typed.size() - carried), &count, nullptr);
            // Ctrl-C and Ctrl-Break cut the read short with nothing in it, before the control
            // handler runs on its own thread: that is no end of input, and the handler ends it all.
            if (count == 0 && GetLastError() == ERROR_OPERATION_ABORTED) {
                await_control_handler(control_handler_wait_ms);
                continue;  // Ctrl-C is off for this process: the typing goes on
            }
            if (read == 0 || count == 0) {
                in_ended_ = true;
                return false;
            }
            break;
        }
        std::size_t length = carried + count;
        // A pair of UTF-16 units cut by the end of the buffer: its first half waits for the rest.
        if (length == typed.size() && IS_HIGH_SURROGATE(typed[length - 1])) {
            carried_high_ = typed[--length];
        }
        std::optional<std::string> bytes =
            from_wide(std::wstring_view(typed.data(), length), code_page_, true);
        SecureZeroMemory(typed.data(), sizeof typed);
        if (!bytes) {
            carried_high_ = 0;
            in_ended_ = true;
            throw InputNotInEncoding();
        }
        // Ctrl-Z at the start of a line ends a console's input, as it does for the system's tools.
        if (bytes->empty() || (*bytes)[0] == '\x1a') {
            secure_wipe(*bytes);
            in_ended_ = true;
            return false;
        }
        if (in_buffer_.capacity() < in_buffer_.size() + bytes->size()) {
            grow_wiping(in_buffer_, std::max(2 * in_buffer_.capacity(), in_buffer_.size() + bytes->size()));
        }
        in_buffer_ += *bytes;
        secure_wipe(*bytes);
        return true;
    }
    const std::size_t old_size = in_buffer_.size();
    if (in_buffer_.capacity() < old_size + input_chunk) {
        grow_wiping(in_buffer_, std::max(2 * in_buffer_.capacity(), old_size + input_chunk));
    }
    in_buffer_.resize(old_size + input_chunk);
    DWORD got = 0;
    if (in_ != nullptr && in_ != INVALID_HANDLE_VALUE &&
        ReadFile(in_, in_buffer_.data() + old_size, static_cast<DWORD>(input_chunk), &got, nullptr) != 0 &&
        got > 0) {
        in_buffer_.resize(old_size + got);
        return true;
    }
    in_buffer_.resize(old_size);
    in_ended_ = true;  // end of input, a closed pipe and a read error alike: nothing more comes
    return false;
}

std::string WindowsConsole::read_line() {
    flush();
    return cut_line(in_buffer_, in_pos_, [this] { return fill_input(); });
}

std::optional<std::string> WindowsConsole::read_word() {
    flush();
    std::optional<std::string> word;
    {
        const ConsoleMode echo_off(in_, ENABLE_ECHO_INPUT, 0);
        word = cut_word(in_buffer_, in_pos_, [this] { return fill_input(); });
    }
    // The line end typed unseen still shows, as it would with echo on.
    if (in_console_ && out_console_) bytes("\n");
    return word;
}

void WindowsConsole::pause(std::string_view prompt) {
    text(prompt);
    flush();
    // Piped input is the next answers, not a key press: leave it for them.
    if (in_console_) read_key();
    text("\n");
}

void WindowsConsole::read_key() {
    // Key by key, unseen; Ctrl-C still goes to the control handler.
    const ConsoleMode raw(in_, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT, ENABLE_PROCESSED_INPUT);
    for (;;) {
        INPUT_RECORD record{};
        DWORD count = 0;
        if (ReadConsoleInputW(in_, &record, 1, &count) == 0) return;
        if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0 &&
            !is_modifier(record.Event.KeyEvent.wVirtualKeyCode)) {
            return;
        }
    }
}

bool WindowsConsole::drop_rest_of_line() {
    return platform::drop_rest_of_line(in_buffer_, in_pos_, [this] {
        // A console line arrives whole; a pipe or a file may hold more.
        if (in_console_) return false;
        DWORD available = 0;
        const DWORD type = GetFileType(in_);
        const bool ready =
            type == FILE_TYPE_DISK ||
            (type == FILE_TYPE_PIPE && PeekNamedPipe(in_, nullptr, 0, nullptr, &available, nullptr) != 0 &&
             available > 0);
        return ready && fill_input();
    });
}

int WindowsConsole::output_error() const { return output_error_; }

bool WindowsConsole::reads_terminal() const { return in_console_; }

}  // namespace vok::platform
