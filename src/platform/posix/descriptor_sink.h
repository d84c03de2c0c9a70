#pragma once
// An output written through its descriptor: what the file system's two kinds of new file share,
// and what the commit window needs of a finished one.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "platform/platform.h"
#include "platform/posix/interrupts.h"

namespace vok::platform {

// Writeback of a long file is started behind its writes, a step at a time, so that the flush
// before its name finds little left to do.
constexpr std::uint64_t writeback_step = std::uint64_t{8} << 20U;

// Writes every byte or fails; after a failed write the file is incomplete whatever comes next.
class DescriptorSink : public ByteSink {
public:
    ~DescriptorSink() override = default;
    DescriptorSink(const DescriptorSink&) = delete;
    DescriptorSink& operator=(const DescriptorSink&) = delete;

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
        written_ += done;
        if (on_disk_ && written_ - writeback_started_ >= writeback_step) start_writeback();
        return true;
    }

    // What the commit window needs of a finished file.
    [[nodiscard]] int descriptor() const { return fd_; }
    [[nodiscard]] dev_t device() const { return device_; }
    [[nodiscard]] bool on_disk() const { return on_disk_; }
    [[nodiscard]] std::uint64_t written() const { return written_; }
    [[nodiscard]] int write_failure() const { return write_failure_; }
    [[nodiscard]] virtual const std::string& path() const = 0;
    // Gives the file its name without flushing it and closes it; false and `error` set on failure.
    // After prepare() it allocates nothing (the window closes also when memory has run out).
    virtual bool place(Error& error) = 0;
    // The record by which the interrupt handler names it; its texts live as long as the sink.
    virtual void prepare(WaitingOutput& record) = 0;
    // The interrupt handler no longer removes it: from now on it names it with the window.
    virtual void stop_pending() {}
    // Written under a hidden name of its own (rather than none), which it must not wait under.
    [[nodiscard]] virtual bool has_hidden_name() const { return false; }

    // Only a file on disk; nothing waits for it.
    void start_writeback() {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
        if (written_ > writeback_started_) {
            (void)sync_file_range(fd_, static_cast<off_t>(writeback_started_),
                                  static_cast<off_t>(written_ - writeback_started_), SYNC_FILE_RANGE_WRITE);
        }
#endif
        writeback_started_ = written_;
    }

    // Flushes this file alone.
    bool flush_alone(Error& error) { return flush_to_disk(error); }

protected:
    DescriptorSink(int fd, const struct stat& status, bool on_disk)
        : fd_(fd), device_(status.st_dev), on_disk_(on_disk) {}

    // Every byte written, and the descriptor still open: what a name may be given to.
    bool whole(Error& error) {
        if (fd_ < 0) return fail(EBADF, error);
        if (write_failure_ != 0) return fail(write_failure_, error);
        return true;
    }

    // The file on disk before any name leads to it: after a power cut the name holds the old
    // file or the whole new one, never a new one that is partly missing.
    bool flush_to_disk(Error& error) {
        if (!whole(error)) return false;
        while (fsync(fd_) != 0) {
            if (errno != EINTR) return fail(errno, error);
        }
        return true;
    }

    bool fail(int code, Error& error) {
        if (write_failure_ == 0 && fd_ >= 0) write_failure_ = code;
        error.code = code;
        return false;
    }

    int fd_;
    int write_failure_ = 0;

private:
    dev_t device_;
    bool on_disk_;
    std::uint64_t written_ = 0;
    std::uint64_t writeback_started_ = 0;
};

}  // namespace vok::platform
