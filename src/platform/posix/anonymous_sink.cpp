#include "platform/posix/anonymous_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "platform/posix/descriptor_sink.h"
#include "platform/posix/interrupts.h"
#include "platform/posix/output_directory.h"
#include "platform/posix/paths.h"
#include "platform/posix/same_file.h"
#include "platform/posix/temporary_names.h"

namespace vok::platform {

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

}  // namespace

std::unique_ptr<DescriptorSink> make_anonymous_sink(
    std::shared_ptr<PosixFileSystem::OutputDirectory> directory, std::string path, bool name_taken, int fd,
    const struct stat& status) {
    return std::make_unique<AnonymousSink>(std::move(directory), std::move(path), name_taken, fd, status);
}

}  // namespace vok::platform
