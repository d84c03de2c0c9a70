#pragma once
// Absolute paths by their text: no existence check, no symlink resolution. The system's own
// path handling is in posix/paths.h and windows/wide_paths.h.

#include <optional>
#include <string>
#include <string_view>

namespace vok::platform {

// `text` (the dialogue's bytes) joined with the current directory, "." and ".." resolved and
// repeated separators folded; an empty text gives the current directory. On POSIX a text that
// ends in "/" keeps it, as the user wrote a directory. On Windows the system forms it
// (GetFullPathNameW: the current directory of its drive for "D:name", "/" taken as "\").
// nullopt when no absolute form exists (an unreachable current directory, a text that is no
// path, or a result the dialogue's code page cannot spell).
[[nodiscard]] std::optional<std::string> absolute_path(std::string_view text);

}  // namespace vok::platform
