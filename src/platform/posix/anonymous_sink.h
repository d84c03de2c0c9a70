#pragma once
// A new output with no name at all (O_TMPFILE) until it is complete: however the process ends
// before that, nothing is left behind.

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/posix/descriptor_sink.h"
#include "platform/posix/file_system.h"

namespace vok::platform {

// `fd` (owned from now on) made nameless in `directory`, `status` its own; `name_taken` when a
// file is under `path` already, which the output replaces in one step.
[[nodiscard]] std::unique_ptr<DescriptorSink> make_anonymous_sink(
    std::shared_ptr<PosixFileSystem::OutputDirectory> directory, std::string path, bool name_taken, int fd,
    const struct stat& status);

}  // namespace vok::platform
