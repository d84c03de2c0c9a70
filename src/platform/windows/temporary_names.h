#pragma once
// Hidden names with a random part, for new files beside an output's name.

#include <string>

namespace vok::platform {

// ".NAME.XXXXXX.vok-tmp" beside `path` (in the same folder: after its last "\" or "/", or
// after a drive's ":"), XXXXXX random. NAME is cut short where the whole would exceed the
// longest name a folder entry can have (255 UTF-16 units). In the long form (wide_paths.h) where
// its full path needs it.
[[nodiscard]] std::wstring temporary_name(const std::wstring& path);

}  // namespace vok::platform
