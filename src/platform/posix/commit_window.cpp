#include "platform/posix/commit_window.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/posix/paths.h"

namespace vok::platform {

namespace {

// A finished file at least this long has its writeback started at once, while the next files
// are written; for smaller ones the one flush of the window is faster.
constexpr std::uint64_t early_writeback_size = std::uint64_t{256} << 10U;

// The directory a path's name is in, and the name: what tells two spellings of one path apart
// from two paths.
bool directory_entry(const std::string& path, dev_t& device, ino_t& inode) {
    struct stat status {};
    if (stat(directory_of(path).c_str(), &status) != 0) return false;
    device = status.st_dev;
    inode = status.st_ino;
    return true;
}

}  // namespace

CommitWindow::CommitWindow() {
    // Each waiting file holds a descriptor: a quarter of the limit at most, leaving room for the
    // inputs and everything else.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        file_bound_ = std::max<std::size_t>(1, std::min<std::size_t>(file_bound_, limit.rlim_cur / 4));
    }
    record_.sync_tells_failures = file_system_sync_tells_failures();
    publish_pending_window(&record_);
}

CommitWindow::~CommitWindow() { withdraw_pending_window(&record_); }

std::optional<OutputFailure> CommitWindow::add(std::unique_ptr<DescriptorSink> output) {
    Waiting waiting;
    // Unknown (a directory gone meanwhile): no later input can be the output, by that path.
    (void)directory_entry(output->path(), waiting.directory_device, waiting.directory_inode);
    if (output->written() >= early_writeback_size) output->start_writeback();
    bytes_ += output->written();
    {
        // Removed as unfinished or named as finished, never neither nor both.
        const InterruptsDeferred deferred;
        const std::size_t count = outputs_.size();
        output->prepare(record_.outputs.at(count));
        output->stop_pending();
        waiting.sink = std::move(output);
        outputs_.push_back(std::move(waiting));
        record_.count.store(count + 1);
    }
    if (outputs_.size() >= file_bound_ || bytes_ >= byte_bound) return close();
    return std::nullopt;
}

std::optional<OutputFailure> CommitWindow::close() {
    if (outputs_.empty()) return std::nullopt;
    std::optional<OutputFailure> failure;

    // One flush of each file system for all of them. An interrupt meanwhile has the handler
    // flush and name them itself.
    bool flushed = record_.sync_tells_failures;
#ifdef __linux__
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        const dev_t device = outputs_[i].sink->device();
        const bool seen =
            std::any_of(outputs_.begin(), outputs_.begin() + static_cast<std::ptrdiff_t>(i),
                        [device](const auto& earlier) { return earlier.sink->device() == device; });
        if (flushed && !seen && syncfs(outputs_[i].sink->descriptor()) != 0) flushed = false;
    }
#else
    flushed = false;
#endif
    std::size_t good = outputs_.size();
    if (!flushed) {
        // The one call cannot say which file failed (or the failure was another's on the same
        // file system): each is flushed alone, in order, up to the first that fails.
        good = 0;
        Error error;
        while (good < outputs_.size() && outputs_[good].sink->flush_alone(error)) ++good;
        if (good < outputs_.size()) {
            failure = OutputFailure{outputs_[good].sink->path(), error, !outputs_[good].sink->abandon()};
        }
    }
    {
        const InterruptsDeferred deferred;
        for (std::size_t i = 0; i < good; ++i) {
            Error error;
            if (!outputs_[i].sink->place(error)) {
                failure = OutputFailure{outputs_[i].sink->path(), error, !outputs_[i].sink->abandon()};
                good = i;
                break;
            }
        }
        record_.count.store(0);
    }
    // The names durable: each directory once. A failed sync leaves the old file or the new one.
    std::vector<std::string> synced;
    for (std::size_t i = 0; i < good; ++i) {
        const std::string directory = directory_of(outputs_[i].sink->path());
        if (std::find(synced.begin(), synced.end(), directory) != synced.end()) continue;
        outputs_[i].sink->sync_directory();
        synced.push_back(directory);
    }
    outputs_.clear();  // those not named are removed
    bytes_ = 0;
    return failure;
}

bool CommitWindow::waiting(const std::string& path) const {
    if (outputs_.empty()) return false;
    dev_t device = 0;
    ino_t inode = 0;
    if (!directory_entry(path, device, inode)) return false;
    const std::string name = name_of(path);
    return std::any_of(outputs_.begin(), outputs_.end(), [&](const Waiting& output) {
        return output.directory_device == device && output.directory_inode == inode &&
               name_of(output.sink->path()) == name;
    });
}

}  // namespace vok::platform
