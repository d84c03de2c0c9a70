#include "platform/posix/commit_window.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>

#include "platform/posix/paths.h"
#include "platform/posix/same_file.h"

namespace vok::platform {

namespace {

// A finished file at least this long has its writeback started at once, while the next files
// are written; for smaller ones the one flush of the window is faster.
constexpr std::uint64_t early_writeback_size = std::uint64_t{256} << 10U;

// More links in a row than this and an open of the path fails as well (ELOOP).
constexpr int most_links_followed = 40;

// The directory a path's name is in: what tells two spellings of one path apart from two paths.
bool directory_entry(const std::string& path, dev_t& device, ino_t& inode) {
    struct stat status {};
    if (stat(directory_of(path).c_str(), &status) != 0) return false;
    device = status.st_dev;
    inode = status.st_ino;
    return true;
}

// The directory and the name an open of `path` arrives at once the links at its end are
// followed (those among its directories stat follows), whether a file is there yet or not: a
// link to an output still waiting leads to that output's name.
bool resolved_entry(std::string path, dev_t& device, ino_t& inode, std::string& name) {
    for (int links = 0;; ++links) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        if (links == most_links_followed) return false;
        std::array<char, 4096> target{};
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) == target.size()) return false;
        const std::string next(target.data(), static_cast<std::size_t>(length));
        if (next.front() == '/') {
            path = next;
        } else {
            path = directory_of(path);
            path += '/';
            path += next;
        }
    }
    if (!directory_entry(path, device, inode)) return false;
    name = name_of(path);
    return true;
}

// 0, or the error of the flush.
int flush_failure(int fd, bool by_sync) {
    if (by_sync) return syncfs(fd) == 0 ? 0 : errno;
    while (fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

CommitWindow::CommitWindow() {
    // Each waiting file holds a descriptor: a quarter of the limit at most, leaving room for the
    // inputs, the folders and everything else.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        file_bound_ = std::max<std::size_t>(1, std::min<std::size_t>(file_bound_, limit.rlim_cur / 4));
    }
    // Never grown later: closing must not need memory.
    outputs_.reserve(file_bound_);
    folders_.reserve(file_bound_);
    record_.sync_tells_failures = file_system_sync_tells_failures();
    publish_pending_window(&record_);
}

CommitWindow::~CommitWindow() {
    withdraw_pending_window(&record_);
    empty();
}

// The folder of `output`'s name, held open from now on; one already held when an earlier
// output's name goes there too.
std::size_t CommitWindow::folder_for(const DescriptorSink& output) {
    Folder folder;
    folder.path = directory_of(output.path());
    struct stat status {};
    if (stat(folder.path.c_str(), &status) == 0) {
        folder.device = status.st_dev;
        folder.inode = status.st_ino;
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            if (same_file(status, folders_[i].device, folders_[i].inode)) return i;
        }
    }
    folder.fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) {
        // Not readable (write and search only): its file system is flushed whole instead.
        folder.fd = fcntl(output.descriptor(), F_DUPFD_CLOEXEC, 0);
        folder.by_sync = true;
    }
    folder.first = outputs_.size();
    folders_.push_back(std::move(folder));
    return folders_.size() - 1;
}

std::optional<OutputFailure> CommitWindow::add(std::unique_ptr<DescriptorSink> output) {
    Waiting waiting;
    waiting.folder = folder_for(*output);
    if (output->written() >= early_writeback_size) output->start_writeback();
    bytes_ += output->written();
    const std::size_t count = outputs_.size();
    WaitingOutput& record = record_.outputs.at(count);  // not yet read by the handler
    output->prepare(record);
    record.folder_fd = folders_[waiting.folder].fd;
    record.folder_by_sync = folders_[waiting.folder].by_sync;
    {
        // Removed as unfinished or named as finished, never neither nor both.
        const InterruptsDeferred deferred;
        output->stop_pending();
        waiting.sink = std::move(output);
        outputs_.push_back(std::move(waiting));
        record_.count.store(count + 1);
    }
    if (outputs_.size() >= file_bound_ || bytes_ >= byte_bound) return close();
    return std::nullopt;
}

std::optional<OutputFailure> CommitWindow::add_named(std::unique_ptr<DescriptorSink> output) {
    const std::size_t folders_before = folders_.size();
    DescriptorSink& sink = *output;  // ours until it is in the window, and then the window's
    Waiting waiting;
    waiting.folder = folder_for(*output);  // the fallback needs the file's descriptor, still open
    waiting.named = true;
    Error error;
    bool placed = output->flush_alone(error);
    if (placed) {
        // Named and recorded for the handler in one step, which then flushes its folder too.
        const InterruptsDeferred deferred;
        output->stop_pending();
        placed = output->place(error);
        if (placed) {
            const std::size_t count = outputs_.size();
            WaitingOutput& record = record_.outputs.at(count);
            record = WaitingOutput{};
            record.named_alone = true;
            record.folder_fd = folders_[waiting.folder].fd;
            record.folder_by_sync = folders_[waiting.folder].by_sync;
            waiting.sink = std::move(output);
            outputs_.push_back(std::move(waiting));
            record_.count.store(count + 1);
        }
    }
    if (!placed) {
        if (folders_.size() > folders_before) {  // held for this output alone
            if (folders_.back().fd >= 0) ::close(folders_.back().fd);
            folders_.pop_back();
        }
        // The folders of those before it are flushed first; the first failure is told.
        OutputFailure failure{sink.path(), error, !sink.abandon()};
        if (std::optional<OutputFailure> earlier = close()) return earlier;
        return failure;
    }
    if (outputs_.size() >= file_bound_ || bytes_ >= byte_bound) return close();
    return std::nullopt;
}

bool CommitWindow::holds_unnamed() const {
    return std::any_of(outputs_.begin(), outputs_.end(), [](const Waiting& output) { return !output.named; });
}

std::optional<OutputFailure> CommitWindow::close() {
    if (outputs_.empty()) return std::nullopt;

    // One flush of each file system for all of them, the same the handler would do; an
    // interrupt meanwhile has the handler flush and name them itself.
    Error error;
    std::size_t good = flush_waiting_outputs(record_, 0, outputs_.size(), error.code);
    // The names and the folders' flushes the handler does again its own way
    // (name_pending_window): here each failure is told, there nobody is left to hear of it.
    {
        const InterruptsDeferred deferred;
        for (std::size_t i = 0; i < good; ++i) {
            if (!outputs_[i].named && !outputs_[i].sink->place(error)) {
                good = i;
                break;
            }
        }
        // Those after the first failure are dropped; the handler flushes the folders of the rest.
        record_.count.store(good);
        record_.named.store(good);
    }
    std::size_t failed = good;  // the first output that failed, in batch order
    // The names durable: each folder once, in the order of their first outputs. A folder that
    // cannot be flushed is a failed write for its outputs: named, but maybe not after a power cut.
    Error folder_error;
    for (const Folder& folder : folders_) {
        if (folder.first >= good) break;
        int code = flush_failure(folder.fd, folder.by_sync);
        // The folder the path names now, where the names went, if another took its place.
        struct stat status {};
        if (code == 0 && !folder.by_sync && stat(folder.path.c_str(), &status) == 0 &&
            !same_file(status, folder.device, folder.inode)) {
            const int fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            code = fd >= 0 ? flush_failure(fd, false) : flush_failure(folder.fd, true);
            if (fd >= 0) ::close(fd);
        }
        if (code != 0 && failed == good) {  // the others are still flushed; the first is told
            folder_error.code = code;
            folder_error.folder_not_flushed = true;
            failed = folder.first;
        }
    }
    {
        const InterruptsDeferred deferred;
        record_.count.store(0);
        record_.named.store(0);
    }
    std::optional<OutputFailure> failure;
    if (failed < good) {
        failure = OutputFailure{outputs_[failed].sink->path(), folder_error, false};
    } else if (good < outputs_.size()) {
        failure = OutputFailure{outputs_[good].sink->path(), error, !outputs_[good].sink->abandon()};
    }
    empty();  // those not named are removed
    return failure;
}

void CommitWindow::empty() {
    outputs_.clear();
    for (const Folder& folder : folders_) {
        if (folder.fd >= 0) ::close(folder.fd);
    }
    folders_.clear();
    bytes_ = 0;
}

bool CommitWindow::waiting(const std::string& path) const {
    if (outputs_.empty()) return false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    if (!resolved_entry(path, device, inode, name)) return false;
    return std::any_of(outputs_.begin(), outputs_.end(), [&](const Waiting& output) {
        const Folder& folder = folders_[output.folder];
        return !output.named && folder.device == device && folder.inode == inode &&
               name_of(output.sink->path()) == name;
    });
}

}  // namespace vok::platform
