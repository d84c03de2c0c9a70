#include "platform/posix/pending_window.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace vok::platform {

namespace {

// 0, or the error of the flush.
int flush_failure(int fd) {
    while (fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// One syncfs for each file system among the outputs from `begin` to `end`; false when one fails.
// Those named alone hold no descriptor (-1) and are no file system's.
bool sync_file_systems(const PendingWindow& window, std::size_t begin, std::size_t end) {
    bool good = true;
    for (std::size_t i = begin; i < end; ++i) {
        const WaitingOutput& output = window.outputs[i];
        bool seen = false;
        for (std::size_t j = begin; j < i && !seen; ++j) {
            seen = window.outputs[j].fd >= 0 && window.outputs[j].device == output.device;
        }
        if (seen || output.fd < 0) continue;
        if (syncfs(output.fd) != 0) good = false;
    }
    return good;
}

// Each folder of the first `count` outputs once. Nobody is left to hear of a failure: the whole
// file system is flushed instead, which may still carry the names to the disk.
void flush_folders(const PendingWindow& window, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const WaitingOutput& output = window.outputs[i];
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) seen = window.outputs[j].folder_fd == output.folder_fd;
        if (seen || output.folder_fd < 0) continue;
        if (output.folder_by_sync || flush_failure(output.folder_fd) != 0) (void)syncfs(output.folder_fd);
    }
}

bool link_output(const WaitingOutput& output, const char* target) {
#ifdef AT_EMPTY_PATH
    if (output.by_descriptor && linkat(output.fd, "", AT_FDCWD, target, AT_EMPTY_PATH) == 0) return true;
#endif
    return output.link_source != nullptr &&
           linkat(AT_FDCWD, output.link_source, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0;
}

void name_output(const WaitingOutput& output) {
    if (output.named_alone) return;
    if (output.has_hidden_name) {
        (void)rename(output.hidden, output.path);
        return;
    }
    if (link_output(output, output.path) || errno != EEXIST || output.hidden == nullptr) return;
    // A file is under the name: the whole new one replaces it in one step.
    if (link_output(output, output.hidden) && rename(output.hidden, output.path) != 0) {
        (void)unlink(output.hidden);
    }
}

}  // namespace

bool file_system_sync_tells_failures() {
#ifdef __linux__
    utsname system{};
    if (uname(&system) != 0) return false;
    const std::string_view release(system.release);
    unsigned major = 0;
    unsigned minor = 0;
    const auto [dot, major_failure] = std::from_chars(release.data(), release.data() + release.size(), major);
    if (major_failure != std::errc{} || dot == release.data() + release.size() || *dot != '.') return false;
    const auto [end, minor_failure] = std::from_chars(dot + 1, release.data() + release.size(), minor);
    if (minor_failure != std::errc{} || end == dot + 1) return false;
    return major > 5 || (major == 5 && minor >= 8);
#else
    return false;
#endif
}

std::size_t flush_waiting_outputs(const PendingWindow& window, std::size_t begin, std::size_t end,
                                  int& failure) noexcept {
    const int saved_errno = errno;
    std::size_t good = end;
    if (!window.sync_tells_failures || !sync_file_systems(window, begin, end)) {
        // The one call cannot say which file failed (or the failure was another's on the same
        // file system): the first that cannot be flushed alone, and nothing after it.
        for (good = begin; good < end; ++good) {
            const WaitingOutput& output = window.outputs[good];
            if (output.named_alone) continue;
            if (const int code = flush_failure(output.fd); code != 0) {
                failure = code;
                break;
            }
        }
    }
    errno = saved_errno;
    return good;
}

void name_pending_window(const PendingWindow& window) noexcept {
    const int saved_errno = errno;
    const std::size_t all = std::min(window.count.load(), window.outputs.size());
    const std::size_t named = std::min(window.named.load(), all);
    int failure = 0;
    const std::size_t count = flush_waiting_outputs(window, named, all, failure);
    for (std::size_t i = named; i < count; ++i) name_output(window.outputs[i]);
    // The new names on disk as well, also those the owner made just before the signal.
    flush_folders(window, count);
    errno = saved_errno;
}

}  // namespace vok::platform
