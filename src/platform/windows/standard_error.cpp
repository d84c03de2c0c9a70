#include "platform/windows/standard_error.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/windows/encoding.h"

namespace vok::platform {

WindowsStandardError::WindowsStandardError() : handle_(GetStdHandle(STD_ERROR_HANDLE)) {
    DWORD mode = 0;
    console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode) != 0;
    shown_.handle = handle_;
}

WindowsStandardError::~WindowsStandardError() { clear_progress(); }

void WindowsStandardError::line(std::string_view text) {
    clear_progress();
    std::string whole(text);
    whole += '\n';
    write_all(whole);
}

bool WindowsStandardError::is_terminal() const { return console_; }

void WindowsStandardError::show_progress(std::string_view text) {
    if (!console_) return;
    const std::size_t before = shown_.width.load();
    // Plain ASCII: one character a byte. Spaces over what a longer line left, and the cursor
    // after the text, where the next line of the dialogue would go on.
    std::string whole = "\r";
    whole += text;
    if (before > text.size()) {
        whole.append(before - text.size(), ' ');
        whole += '\r';
        whole += text;
    }
    {
        const InterruptsDeferred deferred;
        shown_.width.store(std::max(before, text.size()));
        if (before == 0) publish_progress_line(&shown_);  // an interrupt from here on erases it
    }
    write_all(whole);
}

void WindowsStandardError::clear_progress() {
    if (shown_.width.load() == 0) return;
    erase_progress_line(shown_);
    const InterruptsDeferred deferred;
    withdraw_progress_line(&shown_);
    shown_.width.store(0);
}

// Standard error that is gone or full has no one to tell: what is not written is dropped.
void WindowsStandardError::write_all(std::string_view bytes) {
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return;
    if (console_) {
        // ASCII, or a system's reason in UTF-8.
        const std::wstring wide = to_wide(bytes, utf8_code_page, false).value_or(std::wstring());
        DWORD written = 0;
        (void)WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20U));
        if (WriteFile(handle_, bytes.data(), piece, &written, nullptr) == 0 || written == 0) return;
        bytes.remove_prefix(written);
    }
}

}  // namespace vok::platform
