#pragma once
// Standard error: notes and the progress line.

#include <string_view>

#include "platform/platform.h"
#include "platform/windows/interrupts.h"

namespace vok::platform {

// Standard error, unbuffered. Progress shows only on a console; a progress line still shown
// is erased at destruction.
class WindowsStandardError final : public StandardError {
public:
    WindowsStandardError();
    ~WindowsStandardError() override;
    WindowsStandardError(const WindowsStandardError&) = delete;
    WindowsStandardError& operator=(const WindowsStandardError&) = delete;

    void line(std::string_view text) override;
    [[nodiscard]] bool is_terminal() const override;
    void show_progress(std::string_view text) override;
    void clear_progress() override;

private:
    void write_all(std::string_view bytes);

    void* handle_;
    bool console_;
    ProgressLine shown_;  // its width is 0 while no line is shown
};

}  // namespace vok::platform
