#include "frontend/progress.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vok::frontend {

namespace {

template <typename... Format>
void append_number(std::string& text, double value, Format... format) {
    std::array<char, 64> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value, format...);
    if (result.ec != std::errc{}) {
        text += '?';
        return;
    }
    text.append(digits.data(), result.ptr);
}

void append_count(std::string& text, std::uint64_t value, std::size_t width) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    const auto length = static_cast<std::size_t>(result.ptr - digits.data());
    text.append(width > length ? width - length : 0, width == 2 ? '0' : ' ');
    text.append(digits.data(), result.ptr);
}

// m:ss, or h:mm:ss from an hour on.
void append_duration(std::string& text, double seconds) {
    const auto whole = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 0.0)));
    const std::uint64_t hours = whole / 3600;
    if (hours > 0) {
        append_count(text, hours, 0);
        text += ':';
        append_count(text, whole / 60 % 60, 2);
    } else {
        append_count(text, whole / 60, 0);
    }
    text += ':';
    append_count(text, whole % 60, 2);
}

}  // namespace

std::string progress_text(std::uint64_t done, std::uint64_t size, double seconds) {
    const std::uint64_t shown = std::min(done, size);
    // Rounded down in whole numbers (in floating point 29 of 100 would show as 28), and 100
    // only once every byte is done.
    std::uint64_t percent = 100;
    if (shown < size) {
        constexpr std::uint64_t exact_up_to = std::numeric_limits<std::uint64_t>::max() / 100;
        percent =
            shown <= exact_up_to ? shown * 100 / size : std::min<std::uint64_t>(99, shown / (size / 100));
    }
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;

    std::string text;
    append_count(text, percent, 5);
    text += "%  ";
    append_number(text, rate / 1e6, std::chars_format::fixed, 1);
    text += " MB/s  ";
    if (rate > 0.0) {
        append_duration(text, static_cast<double>(size - shown) / rate);
    } else {
        text += "?:??";
    }
    text += " left";
    return text;
}

FileProgress::FileProgress(platform::StandardError* out, platform::Clock& clock,
                           std::optional<std::uint64_t> size)
    : out_(out), clock_(clock) {
    if (out_ == nullptr || !out_->is_terminal() || !size || *size < progress_threshold) {
        out_ = nullptr;
        return;
    }
    size_ = *size;
    started_ = clock_.now_seconds();
    last_shown_ = started_;
}

void FileProgress::advance(std::uint64_t bytes) {
    done_ += bytes;
    if (out_ == nullptr) {
        return;
    }
    const double now = clock_.now_seconds();
    // A clock set back starts the interval again rather than stopping the updates.
    if (now < last_shown_) {
        last_shown_ = now;
    }
    // The first chunk shows the line at once: the user sees that a long file has started.
    if (shown_ && now - last_shown_ < progress_interval) {
        return;
    }
    out_->show_progress(progress_text(done_, size_, now - started_));
    last_shown_ = now;
    shown_ = true;
}

void FileProgress::clear() {
    if (out_ != nullptr) {
        out_->clear_progress();
    }
}

}  // namespace vok::frontend
