#pragma once
// The progress of the batch on standard error: how many files are done, how many bytes, how
// fast, how long is left, and for a long file how far it has got. Only a terminal shows it, and
// only for a batch or a file long enough to keep the user waiting; the dialogue on standard
// output is the same with or without it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vok::frontend {

// Shorter files are done before a progress line of their own would be worth reading.
inline constexpr std::uint64_t progress_threshold = std::uint64_t{64} << 20;
// At most ten updates a second: more would cost a slow terminal more than it tells.
inline constexpr double progress_interval = 0.1;
// A batch done sooner than this has no line: it would only flash.
inline constexpr double batch_progress_delay = 2.0;

// The line of a long file: "  42%  1027.3 MB/s  0:03 left" (MB = 10^6 bytes, time as m:ss or
// h:mm:ss). A file that grew past `size` shows 100%; "?:??" left while nothing is done yet.
[[nodiscard]] std::string progress_text(std::uint64_t done, std::uint64_t size, double seconds);

// The line of the batch: "  3/10 files  48.0 MB  24.0 MB/s  0:15 left", where `file_part` of
// the file being taken is done (0 to 1, known for a long file only): the time left is the time
// per file so far, times the files left. "?:??" left while nothing is done yet.
[[nodiscard]] std::string batch_progress_text(std::size_t files_done, std::size_t file_count,
                                              std::uint64_t bytes, double seconds, double file_part);

// The one progress line of a batch, kept below the dialogue: erased before the dialogue writes
// more, drawn again once the next file's data moves.
class BatchProgress {
public:
    // Shows nothing (and never reads the clock) unless `out` is set and a terminal.
    BatchProgress(platform::StandardError* out, platform::Console& console, platform::Clock& clock,
                  std::size_t file_count);
    ~BatchProgress() { clear(); }
    BatchProgress(const BatchProgress&) = delete;
    BatchProgress& operator=(const BatchProgress&) = delete;

    // Erases the line before the dialogue goes on.
    void clear();
    // The data of the next file starts. A file of known `size` of at least progress_threshold
    // gets its own part of the line at once. `line_open`: the dialogue's last line has no line
    // end yet ("l=0" after a rekey), so the line starts on a line of its own below it.
    void start_file(std::optional<std::uint64_t> size, bool line_open);
    // `bytes` more of the file are done.
    void advance(std::uint64_t bytes);
    // The file is done.
    void finish_file();
    // Whether anything is shown for this batch at all.
    [[nodiscard]] bool shows() const { return out_ != nullptr; }

private:
    // Draws the line if there is one to show: at once when it was erased, with its text made
    // anew at most every progress_interval.
    void show();

    platform::StandardError* out_;  // nullptr when nothing is shown
    platform::Console& console_;
    platform::Clock& clock_;
    std::size_t file_count_;
    std::size_t files_done_ = 0;
    std::uint64_t bytes_ = 0;       // of the whole batch
    std::uint64_t file_bytes_ = 0;  // of the file being taken
    std::uint64_t long_size_ = 0;   // the size of a long file being taken; 0 for any other
    double started_ = 0.0;
    double file_started_ = 0.0;
    double made_ = 0.0;  // when text_ was made
    std::string text_;   // empty until made
    bool line_open_ = false;
    bool shown_ = false;
};

}  // namespace vok::frontend
