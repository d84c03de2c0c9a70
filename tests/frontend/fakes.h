#pragma once
// In-memory console, file system and clock for driving the front end without a process.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace vok::test {

using Bytes = std::vector<std::uint8_t>;

// The system's codes that the front end tells apart: a directory where a file was wanted, and
// a name that leads to nothing (errno on POSIX, the system error code on Windows).
#ifdef _WIN32
inline constexpr int directory_code = 267;  // ERROR_DIRECTORY
inline constexpr int missing_code = 2;      // ERROR_FILE_NOT_FOUND
#else
inline constexpr int directory_code = EISDIR;
inline constexpr int missing_code = ENOENT;
#endif

// Records everything written as one transcript; a pause shows as "<pause>". With `terminal`
// set it says its input is typed at a terminal, as the real console does there.
class FakeConsole final : public platform::Console {
public:
    bool terminal = false;
    std::deque<std::string> lines;
    std::deque<std::optional<std::string>> words;
    std::string transcript;
    std::string raw;  // only what went out through bytes(), unconverted
    int pauses = 0;
    platform::TextEncoding typed_encoding = platform::TextEncoding::utf8;

    void text(std::string_view utf8) override { transcript += utf8; }
    void bytes(std::string_view bytes_) override {
        transcript += bytes_;
        raw += bytes_;
    }
    std::string read_line() override {
        if (lines.empty()) {
            return {};
        }
        std::string line = lines.front();
        lines.pop_front();
        return line;
    }
    std::optional<std::string> read_word() override {
        if (words.empty()) {
            return std::nullopt;
        }
        std::optional<std::string> word = words.front();
        words.pop_front();
        return word;
    }
    void pause(std::string_view prompt) override {
        static_cast<void>(prompt);
        transcript += "<pause>";
        ++pauses;
    }
    void flush() override { transcript += "<flush>"; }
    [[nodiscard]] platform::TextEncoding encoding() const override { return typed_encoding; }
    [[nodiscard]] bool reads_terminal() const override { return terminal; }
};

class FakeFileSystem final : public platform::FileSystem {
public:
    std::map<std::string, Bytes> files;
    std::set<std::string> directories;
    std::map<std::string, std::vector<std::string>> matches;  // pattern -> names, in order
    std::vector<std::string> searched;                        // patterns handed to find_matches
    std::map<std::string, std::size_t> unspellable;           // pattern -> matches whose names have no bytes
    std::map<std::string, int> listing_fails;                 // pattern -> the error its listing meets
    bool paths_invalid = false;
    std::size_t last_unspellable_ = 0;  // what the last find_matches left out
    bool drives = false;                // paths as a system of drives has them: "C:/x" is rooted too

    // Faults to inject.
    std::size_t read_piece = 0;                   // nonzero: each read returns at most this many bytes
    std::optional<std::size_t> read_fails_after;  // a read error once this many bytes were delivered
    bool read_fault_is_change = false;            // that read finds the input changed instead
    std::set<std::string> unopenable;             // inputs that are there but cannot be opened (EACCES)
    std::optional<std::size_t> write_fails_after;
    bool commit_fails = false;
    bool folder_flush_fails = false;         // the output gets its name, but its folder's flush fails
    std::optional<std::string> open_throws;  // opening this input throws, as memory running out would
    // Finished outputs wait unnamed until close_window(), in order, as in the real commit window;
    // without it each is named when it is finished.
    bool window = false;
    std::vector<std::pair<std::string, std::unique_ptr<platform::ByteSink>>> unnamed;
    bool removal_fails = false;         // an unfinished output cannot be removed: it stays as "<path>.left"
    std::set<std::string> uncreatable;  // outputs that cannot be created (EACCES)
    std::map<std::string, platform::NotRegular> not_regular;  // output names that hold no regular file
    std::map<std::string, std::string> aliases;  // output path -> the input it is the same file as
    std::map<std::string, std::vector<Bytes>>
        growth;  // data a file receives, piece by piece, each time its end was read

    std::optional<std::string> absolute_path(std::string_view text) override {
        if (paths_invalid) {
            return std::nullopt;
        }
        if (!text.empty() && text.front() == '/') {
            return std::string(text);
        }
        return "/home/user/" + std::string(text);
    }

    [[nodiscard]] bool is_rooted(std::string_view path) const override {
        if (drives && path.size() >= 3 && path[1] == ':' && path[2] == '/') return true;
        return path.starts_with('/');
    }

    std::vector<std::string> find_matches(std::string_view pattern, platform::Error& error) override {
        searched.emplace_back(pattern);
        if (const auto failure = listing_fails.find(std::string(pattern)); failure != listing_fails.end()) {
            error.code = failure->second;
            return {};
        }
        const auto left_out = unspellable.find(std::string(pattern));
        last_unspellable_ = left_out == unspellable.end() ? 0 : left_out->second;
        auto found = matches.find(std::string(pattern));
        return found == matches.end() ? std::vector<std::string>{} : found->second;
    }

    [[nodiscard]] std::size_t unspellable_matches() const override { return last_unspellable_; }

    class Source final : public platform::ByteSource {
    public:
        Source(const FakeFileSystem& owner, std::string path, Bytes data)
            : owner_(owner), path_(std::move(path)), data_(std::move(data)) {}
        const std::string& path() const { return path_; }
        [[nodiscard]] std::optional<std::uint64_t> size() const override { return data_.size(); }

        std::size_t read(std::span<std::uint8_t> buffer, platform::Error& error) override {
            if (position_ == data_.size() && grown_ < growth().size()) {
                // The end is read once; then the file grows, as a log being written does.
                const Bytes& more = growth()[grown_++];
                data_.insert(data_.end(), more.begin(), more.end());
                return 0;
            }
            std::size_t count = std::min(buffer.size(), data_.size() - position_);
            if (owner_.read_piece != 0) {
                count = std::min(count, owner_.read_piece);
            }
            if (owner_.read_fails_after) {
                const std::size_t allowed =
                    *owner_.read_fails_after > position_ ? *owner_.read_fails_after - position_ : 0;
                if (count >= allowed) {
                    count = allowed;
                    if (owner_.read_fault_is_change) {
                        error.input_changed = true;
                    } else {
                        error.code = EIO;
                    }
                }
            }
            std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, buffer.begin());
            position_ += count;
            return count;
        }

    private:
        const std::vector<Bytes>& growth() const {
            static const std::vector<Bytes> none;
            const auto found = owner_.growth.find(path_);
            return found == owner_.growth.end() ? none : found->second;
        }

        const FakeFileSystem& owner_;
        std::string path_;
        Bytes data_;
        std::size_t position_ = 0;
        std::size_t grown_ = 0;
    };

    // Its bytes reach `files` under its name only when it is named (committed), as a new file
    // renamed over the name does: until then an existing file of that name is left as it was.
    class Sink final : public platform::ByteSink {
    public:
        Sink(FakeFileSystem& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
        bool write(std::span<const std::uint8_t> bytes_, platform::Error& error) override {
            if (owner_.write_fails_after && data_.size() + bytes_.size() > *owner_.write_fails_after) {
                error.code = ENOSPC;
                return false;
            }
            data_.insert(data_.end(), bytes_.begin(), bytes_.end());
            return true;
        }
        bool commit(platform::Error& error) override {
            if (owner_.commit_fails) {
                error.code = EIO;
                return false;
            }
            owner_.files[path_] = std::move(data_);
            committed_ = true;
            if (owner_.folder_flush_fails) {
                error.code = EIO;
                error.folder_not_flushed = true;
                return false;
            }
            return true;
        }

        bool abandon() noexcept override {
            if (committed_ || !owner_.removal_fails) {
                return true;
            }
            owner_.files[path_ + ".left"] = std::move(data_);
            committed_ = true;  // nothing more to remove
            return false;
        }

    private:
        FakeFileSystem& owner_;
        std::string path_;
        Bytes data_;
        bool committed_ = false;
    };

    std::unique_ptr<platform::ByteSource> open_input(const std::string& path,
                                                     platform::Error& error) override {
        if (open_throws == path) throw std::runtime_error("a fault of the test");
        if (directories.contains(path)) {
            error.code = directory_code;
            return nullptr;
        }
        auto found = files.find(path);
        if (found == files.end()) {
            error.code = missing_code;
            return nullptr;
        }
        if (unopenable.contains(path)) {
            error.code = EACCES;
            return nullptr;
        }
        return std::make_unique<Source>(*this, path, found->second);
    }

    std::unique_ptr<platform::ByteSink> create_output(const std::string& path,
                                                      const platform::ByteSource& input,
                                                      platform::Error& error) override {
        const auto& source = dynamic_cast<const Source&>(input);
        if (path == source.path() || (aliases.contains(path) && aliases[path] == source.path())) {
            error.same_file = true;
            return nullptr;
        }
        if (const auto held = not_regular.find(path); held != not_regular.end()) {
            error.not_regular = held->second;
            return nullptr;
        }
        if (uncreatable.contains(path)) {
            error.code = EACCES;
            return nullptr;
        }
        return std::make_unique<Sink>(*this, path);
    }

    std::optional<platform::OutputFailure> finish(std::unique_ptr<platform::ByteSink> output,
                                                  const std::string& path) override {
        if (!window) return FileSystem::finish(std::move(output), path);
        unnamed.emplace_back(path, std::move(output));
        return std::nullopt;
    }
    // The first that cannot be named is dropped with all after it.
    // A folder that cannot be flushed is told for its first output once every output has its name.
    std::optional<platform::OutputFailure> close_window() override {
        auto closing = std::move(unnamed);
        unnamed.clear();
        std::optional<platform::OutputFailure> unflushed;
        for (auto& [path, output] : closing) {
            platform::Error error;
            if (output->commit(error)) continue;
            if (!error.folder_not_flushed) return platform::OutputFailure{path, error, !output->abandon()};
            if (!unflushed) unflushed = platform::OutputFailure{path, error, false};
        }
        return unflushed;
    }
    bool waiting(const std::string& path) override {
        return std::ranges::any_of(unnamed, [&path](const auto& held) { return held.first == path; });
    }
};

// Each reading is a quarter of a second after the one before.
class FakeClock final : public platform::Clock {
public:
    double next = 1700000000.125;
    double now_seconds() override {
        const double now = next;
        next += 0.25;
        return now;
    }
};

// Standard error as a terminal or not; every progress line shown, and the clears, recorded.
// With `transcript` set (a FakeConsole's), the first line shown after a clear and each clear
// of a shown line leave "<progress>" and "<cleared>" there, in order with the dialogue, and each
// note "<line:TEXT>".
class FakeStandardError final : public platform::StandardError {
public:
    bool terminal = true;
    std::string* transcript = nullptr;
    std::vector<std::string> lines;
    std::vector<std::string> shown;  // each progress line, in order
    int clears = 0;                  // clear_progress() calls while a line was shown
    bool showing = false;

    void line(std::string_view text) override {
        lines.emplace_back(text);
        if (transcript != nullptr) {
            *transcript += "<line:" + std::string(text) + ">";
        }
    }
    [[nodiscard]] bool is_terminal() const override { return terminal; }
    void show_progress(std::string_view text) override {
        shown.emplace_back(text);
        if (transcript != nullptr && !showing) {
            *transcript += "<progress>";
        }
        showing = true;
    }
    void clear_progress() override {
        if (showing) {
            ++clears;
            if (transcript != nullptr) {
                *transcript += "<cleared>";
            }
        }
        showing = false;
    }
};

}  // namespace vok::test
