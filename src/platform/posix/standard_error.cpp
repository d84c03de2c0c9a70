#include "platform/posix/standard_error.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/interrupts.h"

namespace vok::platform {

namespace {

// Back to the start of the line, then erase to its end: a shorter line leaves nothing of a
// longer one behind, and the erased line leaves the cursor where the dialogue goes on.
constexpr std::string_view line_start = "\r";
constexpr std::string_view erase_to_end = "\x1b[K";

}  // namespace

PosixStandardError::PosixStandardError() : PosixStandardError(STDERR_FILENO) {}

PosixStandardError::PosixStandardError(int fd) : fd_(fd), line_{fd}, terminal_(isatty(fd) == 1) {}

PosixStandardError::~PosixStandardError() { clear_progress(); }

void PosixStandardError::line(std::string_view text) {
    clear_progress();
    std::string whole(text);
    whole += '\n';
    write_all(whole);
}

bool PosixStandardError::is_terminal() const { return terminal_; }

void PosixStandardError::show_progress(std::string_view text) {
    if (!terminal_) {
        return;
    }
    if (!shown_) {
        // Before the line appears: an interrupt from here on erases it.
        publish_progress_line(&line_);
        shown_ = true;
    }
    std::string whole(line_start);
    whole += text;
    whole += erase_to_end;
    write_all(whole);
}

void PosixStandardError::clear_progress() {
    if (!shown_) {
        return;
    }
    std::string whole(line_start);
    whole += erase_to_end;
    write_all(whole);
    withdraw_progress_line(&line_);
    shown_ = false;
}

// Standard error that is gone or full has no one to tell: what is not written is dropped.
void PosixStandardError::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace vok::platform
