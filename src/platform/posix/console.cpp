#include "platform/posix/console.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include "platform/console_input.h"
#include "platform/posix/interrupts.h"
#include "platform/posix/terminal_keys.h"
#include "platform/secure_wipe.h"

namespace vok::platform {

namespace {

constexpr std::size_t output_flush_size = 64 * 1024;
constexpr std::size_t input_chunk = 4096;
constexpr std::size_t longest_key = 32;
constexpr int key_rest_wait_ms = 30;  // the rest of a key's bytes arrives right after the first

// Wipes the first `count` bytes of `text`, input already consumed that may have held a password.
void wipe_front(std::string& text, std::size_t count) {
    secure_wipe(std::as_writable_bytes(std::span<char>(text.data(), count)));
}

// A process in the background is stopped when it changes the terminal's settings, and the
// call fails with EINTR once it is continued.
bool set_terminal(int fd, const termios& settings) {
    for (;;) {
        if (tcsetattr(fd, TCSANOW, &settings) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Changes a terminal's settings for its lifetime and restores them on every path out,
// also from the interrupt handler.
class TerminalSettings {
public:
    // `prompt` is shown again on `prompt_fd` when the process is continued after a stop.
    template <class Adjust>
    TerminalSettings(int fd, Adjust adjust, int prompt_fd = -1, std::string_view prompt = {}) {
        if (!isatty(fd) || tcgetattr(fd, &saved_.settings) != 0) return;
        saved_.fd = fd;
        saved_.changed = saved_.settings;
        adjust(saved_.changed);
        saved_.prompt = prompt;
        saved_.prompt_fd.store(prompt_fd);
        publish_console_mode(&saved_);
        if (!set_terminal(fd, saved_.changed)) {
            withdraw_console_mode(&saved_);
            return;
        }
        active_ = true;
    }
    ~TerminalSettings() {
        if (!active_) return;
        set_terminal(saved_.fd, saved_.settings);
        withdraw_console_mode(&saved_);
    }
    TerminalSettings(const TerminalSettings&) = delete;
    TerminalSettings& operator=(const TerminalSettings&) = delete;

    // The answer is read: a stop from here on shows the prompt no more.
    void withdraw_prompt() { saved_.prompt_fd.store(-1); }

private:
    SavedConsoleMode saved_;
    bool active_ = false;
};

bool read_byte(int fd, char& byte) {
    for (;;) {
        const ssize_t got = ::read(fd, &byte, 1);
        if (got == 1) return true;
        if (got == 0 || errno != EINTR) return false;
    }
}

}  // namespace

PosixConsole::PosixConsole() : PosixConsole(0, 1, dialogue_encoding()) {}

PosixConsole::PosixConsole(int in_fd, int out_fd, TextEncoding encoding)
    : in_fd_(in_fd),
      out_fd_(out_fd),
      in_record_{in_fd},
      converter_(encoding),
      out_terminal_(isatty(out_fd) == 1),
      out_buffer_(output_flush_size) {
    struct stat status {};
    const bool regular = fstat(out_fd, &status) == 0 && S_ISREG(status.st_mode);
    out_.fd = out_fd;
    out_.data = out_buffer_.data();
    // A write to a file is never cut short by a signal; to a pipe, one of PIPE_BUF bytes or less.
    out_.write_unit = regular ? std::numeric_limits<std::size_t>::max() : std::size_t{PIPE_BUF};
    publish_console_output(&out_);
    publish_console_input(&in_record_);
}

PosixConsole::~PosixConsole() {
    flush();
    withdraw_console_output(&out_);
    secure_wipe(in_);  // may hold the password
    // What was typed and never read (the rest of a password typed at a pause) would
    // otherwise go to the shell, which runs it and keeps it in its history.
    withdraw_console_input(&in_record_);
    discard_typed_ahead(in_record_);
}

void PosixConsole::text(std::string_view utf8) { bytes(converter_.convert(utf8)); }

void PosixConsole::bytes(std::string_view raw) {
    const std::string_view shown = raw;
    const bool line_end = raw.find('\n') != std::string_view::npos;
    while (!raw.empty()) {
        std::size_t end = out_.end.load();
        if (end == out_buffer_.size()) {
            flush();
            end = 0;
        }
        const std::size_t piece = std::min(raw.size(), out_buffer_.size() - end);
        std::memcpy(out_buffer_.data() + end, raw.data(), piece);
        out_.end.store(end + piece);  // only once the bytes are there: the handler may send them
        raw.remove_prefix(piece);
    }
    if (out_terminal_) {
        remember_last_line(shown);
        if (line_end) flush();
    }
}

// The line a read waits on: the text after the last line end, or the last whole line when the
// text ends with one (a prompt on a line of its own).
void PosixConsole::remember_last_line(std::string_view shown) {
    if (shown.empty()) return;
    if (line_ended_) last_line_.clear();
    const bool ends_line = shown.back() == '\n';
    const std::size_t cut = shown.substr(0, shown.size() - (ends_line ? 1 : 0)).rfind('\n');
    if (cut == std::string_view::npos) {
        last_line_ += shown;
    } else {
        last_line_.assign(shown.substr(cut + 1));
    }
    line_ended_ = ends_line;
}

void PosixConsole::flush() {
    std::size_t begin = out_.begin.load();
    const std::size_t end = out_.end.load();
    while (begin < end) {
        const ssize_t put =
            ::write(out_fd_, out_buffer_.data() + begin, std::min(end - begin, out_.write_unit));
        if (put > 0) {
            begin += static_cast<std::size_t>(put);
            out_.begin.store(begin);  // a signal just before this sends the piece twice, never loses it
        } else if (put == 0 || errno != EINTR) {
            // The dialogue has no one to tell; --help and --version report it.
            if (output_error_ == 0) output_error_ = put == 0 ? EIO : errno;
            break;
        }
    }
    // Emptied end first: the handler never sees a begin before an end over bytes already sent.
    out_.end.store(0);
    out_.begin.store(0);
}

bool PosixConsole::fill_input() {
    if (in_ended_) return false;
    if (in_pos_ == in_.size()) {
        wipe_front(in_, in_.size());
        in_.clear();
        in_pos_ = 0;
    }
    const std::size_t old_size = in_.size();
    if (in_.capacity() < old_size + input_chunk) {
        // The bytes not yet consumed may be a password.
        grow_wiping(in_, std::max(2 * in_.capacity(), old_size + input_chunk));
    }
    in_.resize(old_size + input_chunk);
    for (;;) {
        const ssize_t got = ::read(in_fd_, in_.data() + old_size, input_chunk);
        if (got > 0) {
            in_.resize(old_size + static_cast<std::size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        in_.resize(old_size);
        in_ended_ = true;  // end of input and a read error alike: nothing more comes
        return false;
    }
}

std::string PosixConsole::read_line() {
    flush();
    return cut_line(in_, in_pos_, [this] { return fill_input(); });
}

std::optional<std::string> PosixConsole::read_word() {
    flush();
    // Continued after Ctrl-Z, the prompt shows again below the shell's lines: the terminal
    // dropped what was typed, and the password is typed whole once more.
    TerminalSettings echo_off(
        in_fd_,
        [](termios& settings) {
            settings.c_lflag &= ~tcflag_t{ECHO};
            settings.c_lflag |= ECHONL;  // the line end still shows, as it would with echo on
        },
        out_terminal_ ? out_fd_ : -1, last_line_);
    std::optional<std::string> word = cut_word(in_, in_pos_, [this] { return fill_input(); });
    if (word) echo_off.withdraw_prompt();
    return word;
}

void PosixConsole::pause(std::string_view prompt) {
    text(prompt);
    flush();
    // Piped input is the next answers, not a key press: leave it for them.
    if (isatty(in_fd_) == 1) read_key();
    text("\n");
}

bool PosixConsole::drop_rest_of_line() {
    return platform::drop_rest_of_line(in_, in_pos_, [this] {
        pollfd waiting{in_fd_, POLLIN, 0};
        return poll(&waiting, 1, 0) > 0 && fill_input();
    });
}

int PosixConsole::output_error() const { return output_error_; }

bool PosixConsole::reads_terminal() const { return isatty(in_fd_) == 1; }

void PosixConsole::read_key() {
    // Straight from the terminal, past the line buffer: the key is pressed now.
    const TerminalSettings raw(in_fd_, [](termios& settings) {
        settings.c_lflag &= ~tcflag_t{ICANON | ECHO};
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
    });
    std::string key(1, '\0');
    if (!read_byte(in_fd_, key[0])) return;
    // A cursor key or a multi-byte character is one key: take all of its bytes, and
    // not one more.
    while (key_length(key, converter_.encoding()) == 0 && key.size() < longest_key) {
        pollfd waiting{in_fd_, POLLIN, 0};
        if (poll(&waiting, 1, key_rest_wait_ms) <= 0) break;
        char next = 0;
        if (!read_byte(in_fd_, next)) break;
        key += next;
    }
}

}  // namespace vok::platform
