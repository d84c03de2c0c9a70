#include "platform/posix/output_directory.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace vok::platform {

bool file_system_in_memory(int fd) {
#ifdef __linux__
    struct statfs status {};
    // The magic numbers of tmpfs and ramfs, compared as the unsigned 32 bits they are.
    constexpr std::uint32_t tmpfs = 0x01021994;
    constexpr std::uint32_t ramfs = 0x858458f6;
    if (fstatfs(fd, &status) != 0) return false;
    const auto type = static_cast<std::uint32_t>(status.f_type);
    return type == tmpfs || type == ramfs;
#else
    static_cast<void>(fd);
    return false;
#endif
}

PosixFileSystem::OutputDirectory::OutputDirectory(std::string path_, int fd_, LinkWay link_way_)
    : path(std::move(path_)), fd(fd_), link_way(link_way_) {
    struct stat status {};
    if (fstat(fd, &status) == 0) {
        device = status.st_dev;
        in_memory = file_system_in_memory(fd);
    }
}

PosixFileSystem::OutputDirectory::~OutputDirectory() { close(fd); }

}  // namespace vok::platform
