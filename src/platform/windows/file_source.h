#pragma once
// An input opened from the file system: read to its first end, and checked at that end for a
// change made while it was read.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/platform.h"

namespace vok::platform {

class FileSource final : public ByteSource {
public:
    // `handle` open for reading; owned from now on.
    explicit FileSource(HANDLE handle);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(std::span<std::uint8_t> buffer, Error& error) override;
    // As it was when opened.
    [[nodiscard]] std::optional<std::uint64_t> size() const override { return size_; }
    [[nodiscard]] InputFile file() const override { return file_; }

private:
    // The times and length a write or a truncation moves.
    struct Stamp {
        LARGE_INTEGER written{};
        LARGE_INTEGER changed{};
        LARGE_INTEGER length{};
        [[nodiscard]] bool operator==(const Stamp& other) const {
            return written.QuadPart == other.written.QuadPart && changed.QuadPart == other.changed.QuadPart &&
                   length.QuadPart == other.length.QuadPart;
        }
    };
    [[nodiscard]] std::optional<Stamp> stamp() const;
    bool unchanged_since_open(Error& error) const;

    HANDLE handle_;
    bool ended_ = false;
    InputFile file_;
    std::optional<std::uint64_t> size_;  // none unless a file on disk
    std::optional<Stamp> opened_;        // as when opened; none unless a file on disk
    std::uint64_t read_ = 0;
};

}  // namespace vok::platform
