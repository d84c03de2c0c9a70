#pragma once
// Paths taken apart and joined by their text alone, beside the shared part (platform/paths.h):
// no file system access, no symlink resolution.

#include <string>
#include <string_view>

#include "platform/paths.h"  // IWYU pragma: export

namespace vok::platform {

// `text` made absolute against `cwd` (itself absolute): a text starting with "/" stands
// alone, any other is joined to `cwd`. Empty components and "." are dropped, ".." removes
// the component before it ("/.." stays "/"). A text that ends in "/" keeps it ("sub/" gives
// "CWD/sub/"), as the user wrote a directory; otherwise the result has no trailing "/" except
// the root itself. An empty text gives `cwd` in the same form.
[[nodiscard]] std::string lexical_absolute_path(std::string_view cwd, std::string_view text);

// The directory part of `path`: "." for a bare name, "/" for a name in the root.
[[nodiscard]] std::string directory_of(const std::string& path);
// The last component of `path`, after its last "/".
[[nodiscard]] std::string name_of(const std::string& path);

}  // namespace vok::platform
