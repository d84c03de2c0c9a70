#pragma once
// The progress of a long file on standard error: how much is done, how fast, how long is
// left. Only a terminal shows it, and only for files long enough to keep the user waiting;
// the dialogue on standard output is the same with or without it.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vok::frontend {

// Shorter files are done before a progress line would be worth reading.
inline constexpr std::uint64_t progress_threshold = std::uint64_t{64} << 20;
// At most ten updates a second: more would cost a slow terminal more than it tells.
inline constexpr double progress_interval = 0.1;

// The line shown: "  42%  1027.3 MB/s  0:03 left" (MB = 10^6 bytes, time as m:ss or h:mm:ss).
// A file that grew past `size` shows 100%; "?:??" left while nothing is done yet.
[[nodiscard]] std::string progress_text(std::uint64_t done, std::uint64_t size, double seconds);

class FileProgress {
public:
    // Shows nothing (and never reads the clock) unless `out` is set and a terminal and `size`
    // is known and at least progress_threshold.
    FileProgress(platform::StandardError* out, platform::Clock& clock, std::optional<std::uint64_t> size);
    ~FileProgress() { clear(); }
    FileProgress(const FileProgress&) = delete;
    FileProgress& operator=(const FileProgress&) = delete;

    // `bytes` more of the file are done. The line is shown at the first call, then updated
    // when progress_interval has passed since it was last shown.
    void advance(std::uint64_t bytes);
    // Erases the line before the dialogue goes on; it comes back with the next update.
    void clear();
    // Whether a line is shown for this file at all.
    [[nodiscard]] bool shows() const { return out_ != nullptr; }

private:
    platform::StandardError* out_;  // nullptr when nothing is shown
    platform::Clock& clock_;
    std::uint64_t size_ = 0;
    std::uint64_t done_ = 0;
    double started_ = 0.0;
    double last_shown_ = 0.0;
    bool shown_ = false;
};

}  // namespace vok::frontend
