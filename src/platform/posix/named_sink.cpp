#include "platform/posix/named_sink.h"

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
    [[nodiscard]] bool has_hidden_name() const override { return true; }

private:
    std::string path_;
    std::string temporary_path_;
    int held_directory_;        // found by it, not by the path, when removed
    bool left_behind_ = false;  // the removal failed: the new file is still there
    PendingOutput pending_;
};

}  // namespace

std::unique_ptr<DescriptorSink> make_named_sink(std::string path, std::string temporary_path,
                                                int directory_fd, int fd, const struct stat& status) {
    return std::make_unique<NamedSink>(std::move(path), std::move(temporary_path), directory_fd, fd, status);
}

}  // namespace vok::platform
