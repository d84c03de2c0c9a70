#pragma once
// Finished outputs on disk, unnamed, each holding its descriptor until the window closes: one
// flush of each file system, then every name, instead of a flush for every file.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/descriptor_sink.h"
#include "platform/posix/interrupts.h"

namespace vok::platform {

class CommitWindow {
public:
    CommitWindow();  // published to the interrupt handler, which names what waits
    ~CommitWindow();
    CommitWindow(const CommitWindow&) = delete;
    CommitWindow& operator=(const CommitWindow&) = delete;

    // `output` (on disk, written whole, not yet flushed) waits for its name; a window that is
    // full then closes, and the failure of its close is returned.
    std::optional<OutputFailure> add(std::unique_ptr<DescriptorSink> output);
    // `output` (on disk, written whole) is flushed and named now, and only its folder waits
    // for the window: a file with a hidden name, which must never wait under it. Call it on a
    // window that holds no output waiting for its name (holds_unnamed()), so that the names
    // still come in batch order.
    std::optional<OutputFailure> add_named(std::unique_ptr<DescriptorSink> output);
    [[nodiscard]] bool holds_unnamed() const;
    // Flushes and names the waiting outputs in order, up to the first that fails, and removes
    // the rest, then flushes their folders: the failure, if any, is the first in batch order.
    // Everything it needs was made ready by add(): it allocates nothing until the failure is
    // told, so that it can still run when memory has run out.
    std::optional<OutputFailure> close();
    // Whether an output waiting here will get the name that `path` leads to, through symbolic
    // links too (however it is spelled).
    [[nodiscard]] bool waiting(const std::string& path) const;

private:
    // A window this full is closed: one flush for this many files already costs little more
    // per file than writing them, and the data a flush waits for stays bounded.
    static constexpr std::uint64_t byte_bound = std::uint64_t{64} << 20U;

    // A folder names go to, held open from its first output on for the flush after the names.
    struct Folder {
        std::string path;
        dev_t device = 0;  // as it was when its first output began to wait
        ino_t inode = 0;
        int fd = -1;
        bool by_sync = false;   // `fd` is an output's own: its file system is flushed whole
        std::size_t first = 0;  // the first output whose name goes there
    };

    struct Waiting {
        std::unique_ptr<DescriptorSink> sink;
        std::size_t folder = 0;
        bool named = false;  // by add_named(): flushed and named already
    };

    std::size_t folder_for(const DescriptorSink& output);
    void empty();

    std::size_t file_bound_ = PendingWindow::capacity;
    std::vector<Waiting> outputs_;
    std::vector<Folder> folders_;
    std::uint64_t bytes_ = 0;
    PendingWindow record_;
};

}  // namespace vok::platform
