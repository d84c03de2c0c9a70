#pragma once
// Absolute paths as the system forms them: no existence check, no link resolution.

#include <optional>
#include <string>
#include <string_view>

namespace vok::platform {

// `text` (bytes in the dialogue's code page) made absolute by GetFullPathNameW: joined to the
// current directory (of its drive, for "D:name"), "." and ".." resolved, "/" taken as "\",
// repeated separators folded. An empty text gives the current directory. nullopt when the
// text is no path or the result has no form in the dialogue's code page.
[[nodiscard]] std::optional<std::string> windows_absolute_path(std::string_view text);

}  // namespace vok::platform
