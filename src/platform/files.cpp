#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string_view>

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

    [[nodiscard]] std::optional<std::uint64_t> size() const override {
        struct stat status {};
        if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(status.st_size);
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

// The new file an output is written into, beside the output's name: hidden (no "*" pattern
// lists it) and with a random part, so that it never meets an existing name. Only commit()
// renames it over the output's name; until then it is removed on every way out, the
// interrupt handler included, and whatever the name held stays as it was.
class FileSink final : public ByteSink {
public:
    FileSink(std::string path, std::string temporary_path, int fd, const struct stat& status)
        : path_(std::move(path)), temporary_path_(std::move(temporary_path)), fd_(fd) {
        pending_.path = temporary_path_.c_str();
        pending_.fd = fd_;
        pending_.device = status.st_dev;
        pending_.inode = status.st_ino;
        publish_pending_output(&pending_);
    }

    ~FileSink() override {
        if (fd_ < 0) return;
        const InterruptsDeferred deferred;
        withdraw_pending_output(&pending_);
        remove_pending_output(pending_);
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
        // On disk before its name does: after a power cut the name holds the old file or the
        // whole new one, never a new one that is partly missing.
        while (fsync(fd_) != 0) {
            if (errno != EINTR) return fail(errno, error);
        }
        // Opened before the rename, so that nothing can fail between the rename and its sync
        // but the sync itself. A directory that cannot be opened for reading is not synced.
        const int directory_fd = open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool renamed = false;
        {
            // Closing, renaming and withdrawing are one step for the interrupt handler: a
            // finished output must stay, an unfinished one must go.
            const InterruptsDeferred deferred;
            const int fd = fd_;
            fd_ = -1;
            withdraw_pending_output(&pending_);
            pending_.fd = -1;  // withdrawn, so ours to change: the descriptor is closed next
            renamed = close(fd) == 0 && rename(temporary_path_.c_str(), path_.c_str()) == 0;
            if (!renamed) {
                error.code = errno;
                remove_pending_output(pending_);
            }
        }
        if (directory_fd >= 0) {
            // The output is complete and in place by now. A failed sync of its directory only
            // means the rename might not survive a power cut: the old file would then be back,
            // which is one of the two outcomes a replacement may have.
            (void)fsync(directory_fd);
            close(directory_fd);
        }
        if (!renamed) write_failure_ = error.code;
        return renamed;
    }

private:
    static std::string directory_of(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return ".";
        if (slash == 0) return "/";
        return path.substr(0, slash);
    }

    bool fail(int code, Error& error) {
        if (write_failure_ == 0 && fd_ >= 0) write_failure_ = code;
        error.code = code;
        return false;
    }

    std::string path_;
    std::string temporary_path_;
    int fd_;
    int write_failure_ = 0;
    PendingOutput pending_;
};

// Only a regular file under the output's name is replaced.
NotRegular kind_of(mode_t mode) {
    if (S_ISREG(mode)) return NotRegular::none;
    if (S_ISLNK(mode)) return NotRegular::symlink;
    if (S_ISDIR(mode)) return NotRegular::directory;
    if (S_ISFIFO(mode)) return NotRegular::fifo;
    if (S_ISSOCK(mode)) return NotRegular::socket;
    return NotRegular::device;  // character and block devices, and anything stranger
}

// ".NAME.XXXXXX.vok-tmp" in the output's directory, XXXXXX random. NAME is cut short where the
// whole would exceed the longest name a directory entry can have.
constexpr std::string_view temporary_suffix = ".vok-tmp";
constexpr std::size_t random_length = 6;

std::string temporary_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
    constexpr std::size_t name_room = NAME_MAX - 2 - random_length - temporary_suffix.size();
    const std::string_view name = std::string_view(path).substr(name_start, name_room);

    std::array<std::uint8_t, random_length> random{};
    if (getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(random.size())) {
        // Without the kernel's randomness (very early at boot) any varying value will do: the
        // exclusive creation, not the name, keeps two files apart.
        static std::atomic<unsigned> counter{0};
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) ^
                              (static_cast<std::uint64_t>(getpid()) << 32U) ^
                              (static_cast<std::uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15U);
        for (std::uint8_t& byte : random) {
            byte = static_cast<std::uint8_t>(mixed);
            mixed = (mixed >> 8U) | (mixed << 56U);
            mixed *= 0xBF58476D1CE4E5B9U;
        }
    }
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string result = path.substr(0, name_start);
    result += '.';
    result += name;
    result += '.';
    for (const std::uint8_t byte : random) result += letters[byte % letters.size()];
    result += temporary_suffix;
    return result;
}

// The process's file-creation mask, which umask() can only read by setting it. Files are
// created by the main thread alone, so no other creation can fall between the two calls.
mode_t current_umask() {
    const mode_t mask = umask(077);
    umask(mask);
    return mask;
}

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
    const auto* source = dynamic_cast<const FileSource*>(&input);
    // What the name holds now. The input under another name is refused first, with the most
    // telling message, then anything that is no regular file.
    struct stat name_status {};
    if (lstat(path.c_str(), &name_status) == 0) {
        struct stat target_status {};
        if (source != nullptr && stat(path.c_str(), &target_status) == 0 && source->is(target_status)) {
            error.same_file = true;
            return nullptr;
        }
        error.not_regular = kind_of(name_status.st_mode);
        if (error.not_regular != NotRegular::none) return nullptr;
        // A file its owner made read-only is kept from being overwritten, as it was when
        // outputs were written in place; the rename alone would not ask.
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            error.code = errno;
            return nullptr;
        }
    } else if (errno != ENOENT) {
        error.code = errno;
        return nullptr;
    }

    // A decrypted private file must not become readable to others: an output gets the
    // input's read and write bits for group and others (less the umask); its owner can
    // always read and rewrite it. A replaced file's own mode plays no part.
    const mode_t wanted = source != nullptr ? ((source->permissions() & 0066) | 0600) : 0666;
    // From the moment the new file exists until it is published for removal, an interrupt
    // would leave it behind: hold interrupts off for that stretch.
    const InterruptsDeferred deferred;
    const mode_t mode = wanted & ~current_umask();
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_name(path);
        // Owner-only until its mode is set on the descriptor; never through a link.
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error.code = errno;
        return nullptr;
    }
    struct stat status {};
    if (fchmod(fd, mode) != 0 || fstat(fd, &status) != 0) {
        error.code = errno;
        unlink(temporary.c_str());
        close(fd);
        return nullptr;
    }
    return std::make_unique<FileSink>(path, std::move(temporary), fd, status);
}

}  // namespace vok::platform
