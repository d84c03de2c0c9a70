#pragma once
// The file-name dialogue: banner, prompt, how the entered text is understood; from there the
// batch runs.

#include <string>
#include <string_view>

#include "frontend/session.h"

namespace vok::frontend {

// The directory part of the entered text: split at the last backslash, or at the last slash
// when the text has no backslash; a separator that is the first byte is the whole part.
// Empty when there is no separator. Read by characters of `encoding`: the second byte of a
// double-byte character is no backslash.
[[nodiscard]] std::string split_directory(std::string_view text, platform::TextEncoding encoding);

// The prefix the found names are joined to: "./" for no directory, "/" stays, else "/" appended.
[[nodiscard]] std::string directory_prefix(std::string_view directory);

// The whole dialogue's entry, not only the reading of a path: the banner, the file-name line
// and how it is understood, then the batch itself (run_batch). Returns the process exit status.
[[nodiscard]] int read_source_path(Session& session);

}  // namespace vok::frontend
