#include "platform/posix/file_source.h"

#include <unistd.h>

#include <cerrno>

namespace vok::platform {

FileSource::FileSource(int fd, const struct stat& status)
    : fd_(fd),
      device_(status.st_dev),
      inode_(status.st_ino),
      owner_(status.st_uid),
      permissions_(status.st_mode & 07777),
      size_(S_ISREG(status.st_mode) ? std::optional<std::uint64_t>(status.st_size) : std::nullopt),
      modified_(status.st_mtim),
      changed_(status.st_ctim) {}

FileSource::~FileSource() { close(fd_); }

std::size_t FileSource::read(std::span<std::uint8_t> buffer, Error& error) {
    std::size_t filled = 0;
    while (filled < buffer.size() && !ended_) {
        const std::size_t wanted = buffer.size() - filled;
        const ssize_t got = ::read(fd_, buffer.data() + filled, wanted);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            read_ += static_cast<std::uint64_t>(got);
            // A regular file read short once the size it had when opened is reached has
            // ended: the end-of-file read would only say so once more. Not one that claims
            // no size at all: files of /proc read short long before their end.
            if (size_.value_or(0) > 0 && static_cast<std::size_t>(got) < wanted && read_ >= *size_) {
                ended_ = true;
                if (!unchanged_since_open(error)) break;
            }
        } else if (got == 0) {
            // The first end ends the input for good: a file that grows afterwards, or a
            // terminal typed on after its end-of-file key, is not read further.
            ended_ = true;
            (void)unchanged_since_open(error);
            break;
        } else if (errno != EINTR) {
            error.code = errno;
            break;
        }
    }
    return filled;
}

InputFile FileSource::file() const {
    return {true, static_cast<std::uint64_t>(device_), static_cast<std::uint64_t>(inode_), owner_,
            permissions_};
}

bool FileSource::unchanged_since_open(Error& error) const {
    if (size_.value_or(0) == 0) return true;
    struct stat now {};
    if (fstat(fd_, &now) != 0) {
        error.code = errno;
        return false;
    }
    const auto same_time = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (now.st_size < 0 || static_cast<std::uint64_t>(now.st_size) != read_ ||
        !same_time(now.st_mtim, modified_) || !same_time(now.st_ctim, changed_)) {
        error.input_changed = true;
        return false;
    }
    return true;
}

}  // namespace vok::platform
