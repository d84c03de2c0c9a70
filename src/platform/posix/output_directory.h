#pragma once
// The directory outputs go to, held open across a batch, and what a new file needs to know of
// its file system.

#include <sys/types.h>

#include <string>

#include "platform/posix/file_system.h"

namespace vok::platform {

// tmpfs and ramfs keep files in memory only: an fsync there has nothing to do.
[[nodiscard]] bool file_system_in_memory(int fd);

// The directory outputs go to, held open across a batch for the sync that makes a new name
// durable, so that it is not opened again for every file (the sync checks that the new name is
// in it). Everything else goes by the output's path, looked up anew for each file: a directory
// renamed away or removed and made anew between two files is the new one for the next file.
struct PosixFileSystem::OutputDirectory {
    // `fd` (owned from now on) held open on `path`.
    OutputDirectory(std::string path_, int fd_, LinkWay link_way_);
    ~OutputDirectory();
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;

    std::string path;
    int fd;
    LinkWay link_way;  // descriptor until the kernel refuses it
    dev_t device = 0;
    bool in_memory = false;  // tmpfs or ramfs: nothing to flush, for files on `device`
};

}  // namespace vok::platform
