#pragma once
// Standard error: notes and the progress line.

#include <string_view>

#include "platform/platform.h"
#include "platform/posix/interrupts.h"

namespace vok::platform {

// Standard error (or a given descriptor, owned by the caller), unbuffered. A progress line
// still shown is erased at destruction.
class PosixStandardError final : public StandardError {
public:
    PosixStandardError();
    explicit PosixStandardError(int fd);
    ~PosixStandardError() override;
    PosixStandardError(const PosixStandardError&) = delete;
    PosixStandardError& operator=(const PosixStandardError&) = delete;

    void line(std::string_view text) override;
    [[nodiscard]] bool is_terminal() const override;
    void show_progress(std::string_view text) override;
    void clear_progress() override;

private:
    void write_all(std::string_view bytes);

    int fd_;
    ProgressLine line_;  // fd_ for the handler, which erases a line still shown
    bool terminal_;
    bool shown_ = false;
};

}  // namespace vok::platform
