#pragma once
// A new output under a hidden name beside the output's, where a file cannot be made without a
// name: removed on every way out until it is renamed over the output's name.

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/posix/descriptor_sink.h"

namespace vok::platform {

// `fd` (owned from now on) made as `temporary_path`, `status` its own, in the directory held
// open as `directory_fd` (owned; -1 for none), which removes it wherever the directory is by then.
[[nodiscard]] std::unique_ptr<DescriptorSink> make_named_sink(std::string path, std::string temporary_path,
                                                              int directory_fd, int fd,
                                                              const struct stat& status);

}  // namespace vok::platform
