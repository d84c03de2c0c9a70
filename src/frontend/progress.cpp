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

// Rounded down in whole numbers (in floating point 29 of 100 would show as 28), and 100 only
// once every byte is done; a file that grew past its size shows 100.
std::uint64_t percent_of(std::uint64_t done, std::uint64_t size) {
    const std::uint64_t shown = std::min(done, size);
    if (shown == size) {
        return 100;
    }
    constexpr std::uint64_t exact_up_to = std::numeric_limits<std::uint64_t>::max() / 100;
    return shown <= exact_up_to ? shown * 100 / size : std::min<std::uint64_t>(99, shown / (size / 100));
}

// The time for `left` at `rate` a second, or "?:??" while there is no rate yet.
void append_left(std::string& text, double left, double rate) {
    if (rate > 0.0) {
        append_duration(text, left / rate);
    } else {
        text += "?:??";
    }
    text += " left";
}

}  // namespace

std::string progress_text(std::uint64_t done, std::uint64_t size, double seconds) {
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    std::string text;
    append_count(text, percent_of(done, size), 5);
    text += "%  ";
    append_number(text, rate / 1e6, std::chars_format::fixed, 1);
    text += " MB/s  ";
    append_left(text, static_cast<double>(size - std::min(done, size)), rate);
    return text;
}

std::string batch_progress_text(std::size_t files_done, std::size_t file_count, std::uint64_t bytes,
                                double seconds, double file_part) {
    const double rate = seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0;
    // In files, not bytes: the sizes of the files still to come are not known.
    const double files = static_cast<double>(files_done) + std::clamp(file_part, 0.0, 1.0);
    const double files_per_second = seconds > 0.0 ? files / seconds : 0.0;

    std::string text = "  ";
    append_count(text, files_done, 0);
    text += '/';
    append_count(text, file_count, 0);
    text += " files  ";
    append_number(text, static_cast<double>(bytes) / 1e6, std::chars_format::fixed, 1);
    text += " MB  ";
    append_number(text, rate / 1e6, std::chars_format::fixed, 1);
    text += " MB/s  ";
    append_left(text, std::max(static_cast<double>(file_count) - files, 0.0), files_per_second);
    return text;
}

BatchProgress::BatchProgress(platform::StandardError* out, platform::Console& console, platform::Clock& clock,
                             std::size_t file_count)
    : out_(out != nullptr && out->is_terminal() ? out : nullptr),
      console_(console),
      clock_(clock),
      file_count_(file_count) {
    if (out_ != nullptr) {
        started_ = clock_.now_seconds();
        made_ = started_;
    }
}

void BatchProgress::clear() {
    if (out_ != nullptr) {
        out_->clear_progress();
    }
    shown_ = false;
}

void BatchProgress::start_file(std::optional<std::uint64_t> size, bool line_open) {
    file_bytes_ = 0;
    line_open_ = line_open;
    long_size_ = out_ != nullptr && size && *size >= progress_threshold ? *size : 0;
    if (long_size_ != 0) {
        file_started_ = clock_.now_seconds();
        text_.clear();  // the first chunk shows the line at once: the user sees that a long file has started
    }
}

void BatchProgress::advance(std::uint64_t bytes) {
    bytes_ += bytes;
    file_bytes_ += bytes;
    if (out_ != nullptr) {
        show();
    }
}

void BatchProgress::finish_file() {
    ++files_done_;
    const bool was_long = long_size_ != 0;
    long_size_ = 0;
    if (out_ == nullptr) {
        return;
    }
    if (was_long && clock_.now_seconds() - started_ < batch_progress_delay) {
        clear();  // the line was the long file's alone
        return;
    }
    show();
}

void BatchProgress::show() {
    const double now = clock_.now_seconds();
    // A clock set back starts the interval again rather than stopping the updates.
    made_ = std::min(made_, now);
    const bool whole_batch = now - started_ >= batch_progress_delay;
    if (!whole_batch && long_size_ == 0) {
        return;
    }
    const bool due = text_.empty() || now - made_ >= progress_interval;
    if (shown_ && !due) {
        return;
    }
    if (due) {
        text_.clear();
        if (whole_batch) {
            const double file_part =
                long_size_ != 0 ? static_cast<double>(file_bytes_) / static_cast<double>(long_size_) : 0.0;
            text_ = batch_progress_text(files_done_, file_count_, bytes_, now - started_, file_part);
        }
        if (long_size_ != 0 && whole_batch) {
            text_ += " | file ";
            append_count(text_, percent_of(file_bytes_, long_size_), 0);
            text_ += "% ";
            const double seconds = now - file_started_;
            append_left(text_, static_cast<double>(long_size_ - std::min(file_bytes_, long_size_)),
                        seconds > 0.0 ? static_cast<double>(file_bytes_) / seconds : 0.0);
        } else if (long_size_ != 0) {
            text_ = progress_text(file_bytes_, long_size_, now - file_started_);
        }
        made_ = now;
    }
    if (!shown_) {
        console_.flush();  // the dialogue so far first, also when standard output is a pipe
        if (line_open_) {
            out_->line("");  // below the open line, never over it
            line_open_ = false;
        }
    }
    out_->show_progress(text_);
    shown_ = true;
}

}  // namespace vok::frontend
