#pragma once
// Whether a status names a given file: the same device and inode, whatever the name.

#include <sys/stat.h>
#include <sys/types.h>

namespace vok::platform {

[[nodiscard]] inline bool same_file(const struct stat& status, dev_t device, ino_t inode) noexcept {
    return status.st_dev == device && status.st_ino == inode;
}

}  // namespace vok::platform
