#pragma once
// An input opened from the file system: read to its first end, and checked at that end for a
// change made while it was read.

#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/platform.h"

namespace vok::platform {

class FileSource final : public ByteSource {
public:
    // `fd` open for reading, `status` its own; owned from now on.
    FileSource(int fd, const struct stat& status);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(std::span<std::uint8_t> buffer, Error& error) override;

    // As it was when opened.
    [[nodiscard]] std::optional<std::uint64_t> size() const override { return size_; }

    [[nodiscard]] InputFile file() const override;

private:
    // Once the input has ended: a regular file rewritten, truncated or grown while it was read
    // gave bytes of two versions, which no decryption can tell apart from the right ones.
    // Its length now must be what was read, and neither of its times may have moved since it
    // was opened (a write moves both, a truncation as well). Files that claim no length
    // (those of /proc) are taken as they read.
    bool unchanged_since_open(Error& error) const;

    int fd_;
    bool ended_ = false;
    dev_t device_;
    ino_t inode_;
    uid_t owner_;
    mode_t permissions_;
    std::optional<std::uint64_t> size_;  // none unless a regular file
    timespec modified_;                  // as when opened
    timespec changed_;
    std::uint64_t read_ = 0;
};

}  // namespace vok::platform
