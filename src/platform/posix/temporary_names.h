#pragma once
// Hidden names with a random part, for new files beside an output's name.

#include <string>

namespace vok::platform {

// ".NAME.XXXXXX.vok-tmp" beside `path`, XXXXXX random. NAME is cut short where the whole would
// exceed the longest name a directory entry can have.
[[nodiscard]] std::string temporary_name(const std::string& path);

}  // namespace vok::platform
