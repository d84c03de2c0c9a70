#include "platform/posix/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/enumeration.h"
#include "platform/posix/commit_window.h"
#include "platform/posix/descriptor_sink.h"
#include "platform/posix/encoding.h"
#include "platform/posix/file_source.h"
#include "platform/posix/interrupts.h"
#include "platform/posix/paths.h"
#include "platform/posix/same_file.h"
#include "platform/posix/temporary_names.h"

namespace vok::platform {

namespace {

bool holds_zero_byte(const std::string& path) { return path.find('\0') != std::string::npos; }

// tmpfs and ramfs keep files in memory only: an fsync there has nothing to do.
bool file_system_in_memory(int fd) {
#ifdef __linux__
    struct statfs status {};
    // The magic numbers of tmpfs and ramfs, compared as the unsigned 32 bits they are.
    constexpr std::uint32_t tmpfs = 0x01021994;
    constexpr std::uint32_t ramfs = 0x858458f6;
    if (fstatfs(fd, &status) != 0) return false;
    const auto type = static_cast<std::uint32_t>(status.f_type);
    return type == tmpfs || type == ramfs;
#else
    static_cast<void>(fd);
    return false;
#endif
}

}  // namespace

// The directory outputs go to, held open across a batch for the sync that makes a new name
// durable, so that it is not opened again for every file (the sync checks that the new name is
// in it). Everything else goes by the output's path, looked up anew for each file: a directory
// renamed away or removed and made anew between two files is the new one for the next file.
struct PosixFileSystem::OutputDirectory {
    OutputDirectory(std::string path_, int fd_, LinkWay link_way_)
        : path(std::move(path_)), fd(fd_), link_way(link_way_) {
        struct stat status {};
        if (fstat(fd, &status) == 0) {
            device = status.st_dev;
            in_memory = file_system_in_memory(fd);
        }
    }
    ~OutputDirectory() { close(fd); }
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;

    std::string path;
    int fd;
    LinkWay link_way;  // descriptor until the kernel refuses it
    dev_t device = 0;
    bool in_memory = false;  // tmpfs or ramfs: nothing to flush, for files on `device`
};

namespace {

// A new file with no name at all (O_TMPFILE) until commit() links it under the output's path,
// complete: however the process ends before that, nothing is left behind. Over an existing
// output it is linked under a hidden name first and renamed over the output's name at once.
class AnonymousSink final : public DescriptorSink {
public:
    AnonymousSink(std::shared_ptr<PosixFileSystem::OutputDirectory> directory, std::string path,
                  bool name_taken, int fd, const struct stat& status)
        // On the held directory's file system when it is the new file's: a directory replaced
        // by a mount meanwhile gets its flushes.
        : DescriptorSink(fd, status, !(directory->in_memory && directory->device == status.st_dev)),
          directory_(std::move(directory)),
          path_(std::move(path)),
          name_taken_(name_taken),
          device_(status.st_dev),
          inode_(status.st_ino) {}

    ~AnonymousSink() override {
        if (fd_ >= 0) close(fd_);  // unlinked: the file goes with its descriptor
    }
    AnonymousSink(const AnonymousSink&) = delete;
    AnonymousSink& operator=(const AnonymousSink&) = delete;

    bool commit(Error& error) override {
        // A file system in memory has no disk to flush to (its fsync does nothing).
        if (!(on_disk() ? flush_to_disk(error) : whole(error)) || !place(error)) return false;
        // The output is complete and in place by now; a folder that cannot be flushed may lose
        // the name in a power cut, which the user must hear of before deleting the input.
        if (const int code = on_disk() ? sync_directory() : 0; code != 0) {
            error.code = code;
            error.folder_not_flushed = true;
            return false;
        }
        return true;
    }

    [[nodiscard]] const std::string& path() const override { return path_; }

    // The data is flushed by now, so closing loses none.
    bool place(Error& error) override {
        if (fd_ < 0) return fail(EBADF, error);
        bool placed = false;
        try {
            placed = !name_taken_ && link_as(path_.c_str());
        } catch (const std::bad_alloc&) {
            return fail(ENOMEM, error);  // not prepared, and no memory for the /proc path
        }
        if (!placed && (name_taken_ || errno == EEXIST)) {
            placed = replace_name(error);
            if (!placed) return fail(error.code, error);
        } else if (!placed) {
            return fail(errno, error);
        }
        close(fd_);
        fd_ = -1;
        return true;
    }

    void prepare(WaitingOutput& record) override {
        proc_path_ = "/proc/self/fd/" + std::to_string(fd_);
        hidden_ = temporary_name(path_);
        record = WaitingOutput{};
        record.fd = fd_;
        record.device = device();
        record.path = path_.c_str();
        record.hidden = hidden_.c_str();
        record.link_source = proc_path_.c_str();
        record.by_descriptor = directory_->link_way == PosixFileSystem::LinkWay::descriptor;
    }

private:
    // The directory held open, where the new name is in it; else (the path names another
    // directory since it was opened) the one the path names now. 0, or the flush's error.
    [[nodiscard]] int sync_directory() const {
        struct stat linked {};
        int fd = directory_->fd;
        if (fstatat(directory_->fd, name_of(path_).c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
            !same_file(linked, device_, inode_)) {
            fd = open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return errno;
        }
        int code = 0;
        while (fsync(fd) != 0) {
            if (errno != EINTR) {
                code = errno;
                break;
            }
        }
        if (fd != directory_->fd) close(fd);
        return code;
    }

    // Links the file under the path `target`; false with errno set.
    bool link_as(const char* target) {
#ifdef AT_EMPTY_PATH
        if (directory_->link_way == PosixFileSystem::LinkWay::descriptor) {
            if (linkat(fd_, "", AT_FDCWD, target, AT_EMPTY_PATH) == 0) return true;
            // Without the right to link a descriptor (older kernels ask for a capability), the
            // file's entry under /proc does the same.
            if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
        }
#endif
        if (proc_path_.empty()) proc_path_ = "/proc/self/fd/" + std::to_string(fd_);
        if (linkat(AT_FDCWD, proc_path_.c_str(), AT_FDCWD, target, AT_SYMLINK_FOLLOW) != 0) return false;
        directory_->link_way = PosixFileSystem::LinkWay::proc;
        return true;
    }

    // Over a file that is there: linked under a hidden name, then renamed over the output's
    // name. The two are one step for the interrupt handler, which can then never find the
    // hidden name; only SIGKILL between them can leave it. The name made by prepare() first:
    // a new one costs memory, which may have run out.
    bool replace_name(Error& error) {
        const InterruptsDeferred deferred;
        bool linked = false;
        for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
            try {
                if (attempt > 0 || hidden_.empty()) hidden_ = temporary_name(path_);
                linked = link_as(hidden_.c_str());
            } catch (const std::bad_alloc&) {
                errno = ENOMEM;
            }
            if (!linked && errno != EEXIST) break;
        }
        if (!linked) {
            error.code = errno;
            return false;
        }
        if (rename(hidden_.c_str(), path_.c_str()) != 0) {
            error.code = errno;
            (void)unlink(hidden_.c_str());
            return false;
        }
        return true;
    }

    std::shared_ptr<PosixFileSystem::OutputDirectory> directory_;
    std::string path_;
    bool name_taken_;
    dev_t device_;
    ino_t inode_;
    std::string proc_path_;  // for the interrupt handler, made when the file starts to wait
    std::string hidden_;
};

// Where a file cannot be made without a name: a new file beside the output's name, hidden (no
// "*" pattern lists it) and with a random part, so that it never meets an existing name. Only
// commit() renames it over the output's name; until then it is removed on every way out, the
// interrupt handler included, and whatever the name held stays as it was.
class NamedSink final : public DescriptorSink {
public:
    // `directory_fd`: the directory the new file was made in, held open (owned; -1 for none).
    NamedSink(std::string path, std::string temporary_path, int directory_fd, int fd,
              const struct stat& status)
        : DescriptorSink(fd, status, !file_system_in_memory(fd)),
          path_(std::move(path)),
          temporary_path_(std::move(temporary_path)),
          held_directory_(directory_fd) {
        pending_.path = temporary_path_.c_str();
        pending_.directory_fd = held_directory_;
        pending_.name = temporary_path_.c_str() + (temporary_path_.rfind('/') + 1);  // npos + 1 is 0
        pending_.fd = fd_;
        pending_.device = status.st_dev;
        pending_.inode = status.st_ino;
        publish_pending_output(&pending_);
    }

    ~NamedSink() override {
        (void)abandon();
        if (held_directory_ >= 0) close(held_directory_);
    }
    NamedSink(const NamedSink&) = delete;
    NamedSink& operator=(const NamedSink&) = delete;

    bool abandon() noexcept override {
        if (fd_ >= 0) {
            const InterruptsDeferred deferred;
            withdraw_pending_output(&pending_);
            left_behind_ = !remove_pending_output(pending_);
            close(fd_);
            fd_ = -1;
        }
        return !left_behind_;
    }

    // Flushed, named and its folder flushed, all at once. On a disk the file system takes the
    // window's way instead (CommitWindow::add_named), where only the folder's flush waits.
    bool commit(Error& error) override {
        const bool in_memory = !on_disk();
        if (!(in_memory ? whole(error) : flush_to_disk(error))) return false;
        // Opened before the rename, so that nothing can fail between the rename and its flush
        // but the flush itself. A folder that cannot be opened for reading has its file system
        // flushed whole instead, through a descriptor of the file.
        int folder_fd = -1;
        bool by_sync = false;
        if (!in_memory) {
            folder_fd = open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder_fd < 0) {
                folder_fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
                by_sync = true;
            }
        }
        bool renamed = false;
        {
            // Closing, renaming and withdrawing are one step for the interrupt handler: a
            // finished output must stay, an unfinished one must go.
            const InterruptsDeferred deferred;
            withdraw_pending_output(&pending_);
            renamed = place(error);
        }
        int code = 0;
        if (renamed && !in_memory) {
            if (folder_fd < 0) {
                code = EBADF;
            } else if (by_sync ? syncfs(folder_fd) != 0 : fsync(folder_fd) != 0) {
                code = errno;
            }
        }
        if (folder_fd >= 0) close(folder_fd);
        if (code != 0) {
            error.code = code;
            error.folder_not_flushed = true;
            return false;
        }
        return renamed;
    }

    [[nodiscard]] const std::string& path() const override { return path_; }

    // Called with interrupts deferred, after stop_pending(): the handler names it by `prepare`.
    bool place(Error& error) override {
        if (fd_ < 0) return fail(EBADF, error);
        const int fd = fd_;
        fd_ = -1;
        pending_.fd = -1;  // withdrawn, so ours to change: the descriptor is closed next
        if (close(fd) == 0 && rename(temporary_path_.c_str(), path_.c_str()) == 0) return true;
        error.code = errno;
        write_failure_ = error.code;
        left_behind_ = !remove_pending_output(pending_);
        return false;
    }

    void prepare(WaitingOutput& record) override {
        record = WaitingOutput{};
        record.fd = fd_;
        record.device = device();
        record.path = path_.c_str();
        record.hidden = temporary_path_.c_str();
        record.has_hidden_name = true;
    }

    void stop_pending() override { withdraw_pending_output(&pending_); }

private:
    std::string path_;
    std::string temporary_path_;
    int held_directory_;        // found by it, not by the path, when removed
    bool left_behind_ = false;  // the removal failed: the new file is still there
    PendingOutput pending_;
};

// A directory held open to make and remove files in it by name; -1 when it cannot be opened.
// O_PATH asks for no access to the directory itself, so one that can be written but not read
// is held as well.
int open_directory_to_hold(const std::string& path) {
#ifdef O_PATH
    return open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

// Only a regular file under the output's name is replaced.
NotRegular kind_of(mode_t mode) {
    if (S_ISREG(mode)) return NotRegular::none;
    if (S_ISLNK(mode)) return NotRegular::symlink;
    if (S_ISDIR(mode)) return NotRegular::directory;
    if (S_ISFIFO(mode)) return NotRegular::fifo;
    if (S_ISSOCK(mode)) return NotRegular::socket;
    return NotRegular::device;  // character and block devices, and anything stranger
}

}  // namespace

std::optional<OutputFailure> PosixFileSystem::finish(std::unique_ptr<ByteSink> output,
                                                     const std::string& path) {
    auto* sink = dynamic_cast<DescriptorSink*>(output.get());
    if (sink == nullptr || !sink->on_disk() || sink->write_failure() != 0) {
        // Nothing to flush (or nothing whole): named at once, after those waiting before it.
        if (std::optional<OutputFailure> failure = close_window()) return failure;
        Error error;
        if (!output->commit(error)) return OutputFailure{path, error, !output->abandon()};
        return std::nullopt;
    }
    if (!window_) window_ = std::make_unique<CommitWindow>();
    static_cast<void>(output.release());
    std::unique_ptr<DescriptorSink> finished(sink);
    // A hidden file never waits under its hidden name: a window of them would be a folder of
    // hidden files, plain text among them, for a SIGKILL to leave behind. It is flushed and
    // named at once, after those waiting before it; only its folder's flush waits.
    if (dynamic_cast<NamedSink*>(sink) != nullptr) {
        if (window_->holds_unnamed()) {
            if (std::optional<OutputFailure> failure = window_->close()) return failure;
        }
        return window_->add_named(std::move(finished));
    }
    return window_->add(std::move(finished));
}

std::optional<OutputFailure> PosixFileSystem::close_window() {
    return window_ ? window_->close() : std::nullopt;
}

bool PosixFileSystem::waiting(const std::string& path) { return window_ && window_->waiting(path); }

PosixFileSystem::PosixFileSystem(NewFiles new_files, LinkWay link_way)
    : new_files_(new_files), link_way_(link_way) {}

PosixFileSystem::~PosixFileSystem() = default;

PosixFileSystem::NewFiles PosixFileSystem::default_new_files() {
#ifdef O_TMPFILE
    return access("/proc/self/fd", X_OK) == 0 ? NewFiles::anonymous : NewFiles::named;
#else
    return NewFiles::named;
#endif
}

mode_t PosixFileSystem::creation_mask() {
    // umask() reads the mask only by setting it: read once, at the first output (nothing in vok
    // changes it later). Files are created by the main thread alone, so no other creation can
    // fall between the two calls.
    if (!creation_mask_) {
        const mode_t mask = umask(077);
        umask(mask);
        creation_mask_ = mask;
    }
    return *creation_mask_;
}

std::optional<std::string> PosixFileSystem::absolute_path(std::string_view text) {
    return platform::absolute_path(text);
}

std::vector<std::string> PosixFileSystem::find_matches(std::string_view pattern, Error& error) {
    // The patterns are typed in the console's encoding, which the locale fixes for the run.
    static const TextEncoding encoding = dialogue_encoding();
    return list_matches(pattern, encoding, error);
}

namespace {

// A name typed by the user may be a FIFO or a terminal, read as it comes; a name a wildcard
// found is opened only as a regular file, without waiting for a FIFO's writer.
enum class Inputs { any, regular_only };

std::unique_ptr<ByteSource> open_reading(const std::string& path, Inputs inputs, Error& error) {
    if (holds_zero_byte(path)) {
        error.code = ENOENT;
        return nullptr;
    }
    const int waiting = inputs == Inputs::regular_only ? O_NONBLOCK : 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | waiting);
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
    if (inputs == Inputs::regular_only) {
        error.not_regular = kind_of(status.st_mode);
        if (error.not_regular != NotRegular::none) {
            close(fd);
            return nullptr;
        }
        // Reads of a regular file wait as they always do.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            error.code = errno;
            close(fd);
            return nullptr;
        }
    }
    return std::make_unique<FileSource>(fd, status);
}

}  // namespace

std::unique_ptr<ByteSource> PosixFileSystem::open_input(const std::string& path, Error& error) {
    return open_reading(path, Inputs::any, error);
}

std::unique_ptr<ByteSource> PosixFileSystem::open_match(const std::string& path, Error& error) {
    return open_reading(path, Inputs::regular_only, error);
}

std::shared_ptr<PosixFileSystem::OutputDirectory> PosixFileSystem::output_directory(const std::string& path) {
    if (directory_ && directory_->path == path) return directory_;
    directory_.reset();
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;  // unreadable: the outputs are made as named files
    directory_ = std::make_shared<OutputDirectory>(path, fd, link_way_);
    return directory_;
}

namespace {

// What the name `path` holds now. The input under another name is refused first, with the most
// telling message, then anything that is no regular file, then a file its owner made read-only. True when the
// name may be given to a new output; `taken` says whether it holds a file now.
bool output_name_free(const std::string& path, const InputFile& input, bool& taken, Error& error) {
    const char* const name = path.c_str();
    struct stat name_status {};
    taken = fstatat(AT_FDCWD, name, &name_status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!taken) {
        if (errno == ENOENT) return true;
        error.code = errno;
        return false;
    }
    struct stat target_status {};
    if (input.is_file && fstatat(AT_FDCWD, name, &target_status, 0) == 0 &&
        same_file(target_status, static_cast<dev_t>(input.device), static_cast<ino_t>(input.inode))) {
        error.same_file = true;
        return false;
    }
    error.not_regular = kind_of(name_status.st_mode);
    if (error.not_regular != NotRegular::none) return false;
    // Kept from being overwritten, as it was when outputs were written in place; the rename
    // alone would not ask.
    if (faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) != 0) {
        error.code = errno;
        return false;
    }
    // In a sticky directory (/tmp) only the file's owner, the directory's owner or the
    // privileged may replace it: refused now rather than at the rename, after the whole file.
    const uid_t user = geteuid();
    struct stat directory_status {};
    if (user != 0 && name_status.st_uid != user &&
        fstatat(AT_FDCWD, directory_of(path).c_str(), &directory_status, 0) == 0 &&
        (directory_status.st_mode & S_ISVTX) != 0 && directory_status.st_uid != user) {
        error.code = EPERM;
        return false;
    }
    return true;
}

// A decrypted private file must not become readable to others: an output gets the input's read
// and write bits for group and others; its owner can always read and rewrite it. A replaced
// file's own mode plays no part.
mode_t wanted_mode(const InputFile& input) {
    return input.is_file ? ((static_cast<mode_t>(input.permissions) & 0066) | 0600) : 0666;
}

// Root replacing a user's output: the new file is given the owner and group of the file it
// replaces, as a write into it would have kept them, so that the user can still read their own
// output. Only when that owner also owns the input, who can read the input anyway: a name
// another user made beforehand must not hand them the text. Nobody else can give a file away.
bool keep_owner_of_replaced(int fd, const std::string& path, const InputFile& input, Error& error) {
    if (geteuid() != 0 || !input.is_file) return true;
    struct stat replaced {};
    struct stat made {};
    if (fstatat(AT_FDCWD, path.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(replaced.st_mode) ||
        replaced.st_uid != input.owner) {
        return true;  // gone meanwhile, or not the input owner's: the new file stays root's
    }
    if (fstat(fd, &made) != 0) {
        error.code = errno;
        return false;
    }
    if ((made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid) ||
        fchown(fd, replaced.st_uid, replaced.st_gid) == 0) {
        return true;
    }
    error.code = errno;
    return false;
}

}  // namespace

std::unique_ptr<ByteSink> PosixFileSystem::create_output(const std::string& path, const ByteSource& input,
                                                         Error& error) {
    if (holds_zero_byte(path)) {
        error.code = ENOENT;
        return nullptr;
    }
#ifdef O_TMPFILE
    if (new_files_ == NewFiles::anonymous) {
        if (const std::shared_ptr<OutputDirectory> directory = output_directory(directory_of(path))) {
            return create_anonymous(directory, path, input, error);
        }
    }
#endif
    return create_named(path, input, error);
}

std::unique_ptr<ByteSink> PosixFileSystem::create_anonymous(const std::shared_ptr<OutputDirectory>& directory,
                                                            const std::string& path, const ByteSource& input,
                                                            Error& error) {
#ifdef O_TMPFILE
    const InputFile source = input.file();
    bool taken = false;
    if (!output_name_free(path, source, taken, error)) return nullptr;
    const mode_t mode = wanted_mode(source) & ~creation_mask();
    // Nameless, so nobody can open it before it is complete, nor find it afterwards if the
    // process dies first: it may have its mode from the start.
    const int fd = open(directory->path.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
    if (fd < 0) {
        // A file system that cannot make such files gets a named one.
        return create_named(path, input, error);
    }
    struct stat status {};
    // A default access list on the directory may have given another mode than the umask.
    if (fstat(fd, &status) != 0 || ((status.st_mode & 07777) != mode && fchmod(fd, mode) != 0) ||
        (taken && !keep_owner_of_replaced(fd, path, source, error))) {
        if (error.code == 0) error.code = errno;
        close(fd);
        return nullptr;
    }
    return std::make_unique<AnonymousSink>(directory, path, taken, fd, status);
#else
    static_cast<void>(directory);
    return create_named(path, input, error);
#endif
}

std::unique_ptr<ByteSink> PosixFileSystem::create_named(const std::string& path, const ByteSource& input,
                                                        Error& error) {
    const InputFile source = input.file();
    bool taken = false;
    if (!output_name_free(path, source, taken, error)) return nullptr;
    const mode_t mode = wanted_mode(source) & ~creation_mask();

    // From the moment the new file exists until it is published for removal, an interrupt
    // would leave it behind: hold interrupts off for that stretch.
    const InterruptsDeferred deferred;
    // The new file is made in the directory held open, and removed through it, wherever the
    // directory is by then. Without it (an unreadable directory on a system without O_PATH), by
    // its path.
    const int directory_fd = open_directory_to_hold(directory_of(path));
    const int at_fd = directory_fd >= 0 ? directory_fd : AT_FDCWD;
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_name(path);
        const std::string at_name = directory_fd >= 0 ? name_of(temporary) : temporary;
        // Owner-only until its mode is set on the descriptor; never through a link.
        fd = openat(at_fd, at_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error.code = errno;
        if (directory_fd >= 0) close(directory_fd);
        return nullptr;
    }
    struct stat status {};
    if (fchmod(fd, mode) != 0 || (taken && !keep_owner_of_replaced(fd, path, source, error)) ||
        fstat(fd, &status) != 0) {
        if (error.code == 0) error.code = errno;
        unlinkat(at_fd, directory_fd >= 0 ? name_of(temporary).c_str() : temporary.c_str(), 0);
        close(fd);
        if (directory_fd >= 0) close(directory_fd);
        return nullptr;
    }
    return std::make_unique<NamedSink>(path, std::move(temporary), directory_fd, fd, status);
}

}  // namespace vok::platform
