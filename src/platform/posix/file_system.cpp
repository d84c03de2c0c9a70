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
#include "platform/posix/anonymous_sink.h"
#include "platform/posix/commit_window.h"
#include "platform/posix/descriptor_sink.h"
#include "platform/posix/encoding.h"
#include "platform/posix/file_source.h"
#include "platform/posix/interrupts.h"
#include "platform/posix/named_sink.h"
#include "platform/posix/output_directory.h"
#include "platform/posix/paths.h"
#include "platform/posix/same_file.h"
#include "platform/posix/temporary_names.h"

namespace vok::platform {

namespace {

bool holds_zero_byte(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

namespace {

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
    if (sink->has_hidden_name()) {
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
    return make_anonymous_sink(directory, path, taken, fd, status);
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
    return make_named_sink(path, std::move(temporary), directory_fd, fd, status);
}

}  // namespace vok::platform
