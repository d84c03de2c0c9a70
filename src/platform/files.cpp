#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/enumeration.h"
#include "platform/interrupts.h"
#include "platform/paths.h"
#include "platform/posix.h"

namespace vok::platform {

namespace {

bool holds_zero_byte(const std::string& path) { return path.find('\0') != std::string::npos; }

class FileSource final : public ByteSource {
public:
    FileSource(int fd, const struct stat& status)
        : fd_(fd), device_(status.st_dev), inode_(status.st_ino), permissions_(status.st_mode & 07777) {}
    ~FileSource() override { close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(std::span<std::uint8_t> buffer, Error& error) override {
        std::size_t filled = 0;
        while (filled < buffer.size() && !ended_) {
            const ssize_t got = ::read(fd_, buffer.data() + filled, buffer.size() - filled);
            if (got > 0) {
                filled += static_cast<std::size_t>(got);
            } else if (got == 0) {
                // The first end ends the input for good: a file that grows afterwards, or a
                // terminal typed on after its end-of-file key, is not read further.
                ended_ = true;
                break;
            } else if (errno != EINTR) {
                error.code = errno;
                break;
            }
        }
        return filled;
    }

    [[nodiscard]] bool is(const struct stat& status) const {
        return status.st_dev == device_ && status.st_ino == inode_;
    }
    [[nodiscard]] mode_t permissions() const { return permissions_; }

private:
    int fd_;
    bool ended_ = false;
    dev_t device_;
    ino_t inode_;
    mode_t permissions_;
};

// An output that is removed unless committed. Only a regular file is ever emptied or
// removed: a device such as /dev/full is written to and left alone.
class FileSink final : public ByteSink {
public:
    FileSink(std::string path, int fd, const struct stat& status)
        : path_(std::move(path)), fd_(fd), removable_(S_ISREG(status.st_mode)) {
        pending_.path = path_.c_str();
        pending_.fd = fd_;
        pending_.device = status.st_dev;
        pending_.inode = status.st_ino;
        if (removable_) publish_pending_output(&pending_);
    }

    ~FileSink() override {
        if (fd_ < 0) return;
        const InterruptsDeferred deferred;
        withdraw_pending_output(&pending_);
        if (removable_) remove_pending_output(pending_);
        close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool write(std::span<const std::uint8_t> bytes, Error& error) override {
        if (fd_ < 0) return fail(EBADF, error);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
            } else if (put == 0) {
                return fail(EIO, error);  // no progress and no reason: do not spin
            } else if (errno != EINTR) {
                return fail(errno, error);
            }
        }
        return true;
    }

    bool commit(Error& error) override {
        if (fd_ < 0) return fail(EBADF, error);
        // After a failed write the file is incomplete whatever comes next.
        if (write_failure_ != 0) return fail(write_failure_, error);
        // Closing and withdrawing are one step for the interrupt handler: a finished
        // output must stay, an unfinished one must go.
        const InterruptsDeferred deferred;
        const int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) {
            error.code = errno;
            withdraw_pending_output(&pending_);
            if (removable_) {
                pending_.fd = -1;
                remove_pending_output(pending_);
            }
            return false;
        }
        withdraw_pending_output(&pending_);
        return true;
    }

private:
    bool fail(int code, Error& error) {
        if (write_failure_ == 0 && fd_ >= 0) write_failure_ = code;
        error.code = code;
        return false;
    }

    std::string path_;
    int fd_;
    bool removable_;
    int write_failure_ = 0;
    PendingOutput pending_;
};

}  // namespace

std::optional<std::string> PosixFileSystem::absolute_path(std::string_view text) {
    if (!text.empty() && text.front() == '/') return lexical_absolute_path("/", text);
    std::string cwd(256, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) return std::nullopt;
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    // getcwd can report an unreachable directory as "(unreachable)/..."
    if (cwd.empty() || cwd.front() != '/') return std::nullopt;
    return lexical_absolute_path(cwd, text);
}

std::vector<std::string> PosixFileSystem::find_matches(std::string_view pattern) {
    return list_matches(pattern);
}

std::unique_ptr<ByteSource> PosixFileSystem::open_input(const std::string& path, Error& error) {
    if (holds_zero_byte(path)) {
        error.code = ENOENT;
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error.code = errno;
        return nullptr;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        error.code = errno;
        close(fd);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        error.code = EISDIR;
        close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, status);
}

std::unique_ptr<ByteSink> PosixFileSystem::create_output(const std::string& path, const ByteSource& input,
                                                         Error& error) {
    if (holds_zero_byte(path)) {
        error.code = ENOENT;
        return nullptr;
    }
    // From the moment a file is created or emptied until it is published for removal, an
    // interrupt would leave it behind empty: hold interrupts off for that stretch. Opening
    // does not block then (O_NONBLOCK: a FIFO without a reader fails at once).
    const InterruptsDeferred deferred;
    constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const auto* source = dynamic_cast<const FileSource*>(&input);
    // A decrypted private file must not become readable to others: a new output gets the
    // input's read and write bits for group and others (less the umask); its owner can
    // always read and rewrite it.
    const mode_t mode = source != nullptr ? ((source->permissions() & 0066) | 0600) : 0666;
    // Never O_TRUNC: an existing file is compared with the input before it is emptied.
    bool created = true;
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path.c_str(), flags);
        // A dangling symlink (or a file removed meanwhile): let the open create it.
        if (fd < 0 && errno == ENOENT) fd = open(path.c_str(), flags | O_CREAT, mode);
    }
    if (fd < 0) {
        error.code = errno;
        return nullptr;
    }
    struct stat status {};
    const int fd_flags = fcntl(fd, F_GETFL);
    if (fd_flags < 0 || fcntl(fd, F_SETFL, fd_flags & ~O_NONBLOCK) != 0 || fstat(fd, &status) != 0) {
        error.code = errno;
        close(fd);
        if (created) unlink(path.c_str());
        return nullptr;
    }
    if (!created && source != nullptr && source->is(status)) {
        error.same_file = true;
        close(fd);
        return nullptr;
    }
    if (S_ISREG(status.st_mode) && !created && ftruncate(fd, 0) != 0) {
        error.code = errno;
        close(fd);
        return nullptr;
    }
    return std::make_unique<FileSink>(path, fd, status);
}

}  // namespace vok::platform
