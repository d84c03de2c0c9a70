#pragma once
// Wildcard enumeration of one directory, by the rule of name_match.h.

#include <string>
#include <string_view>
#include <vector>

#include "platform/name_match.h"  // IWYU pragma: export
#include "platform/platform.h"
#include "platform/text_encoding.h"  // IWYU pragma: export

namespace vok::platform {

// A pattern split at its last "/": "a/b/*.txt" gives "a/b" and "*.txt", "/x" gives "/"
// and "x", a pattern without "/" the directory ".".
struct PatternParts {
    std::string directory;
    std::string name;
};
[[nodiscard]] PatternParts split_pattern(std::string_view pattern);

// Bare names of the entries of the pattern's directory that match its name part, in
// byte order (as strcmp sorts). A name part without "*" gives that name when such an
// entry exists. An empty name part, or a directory that is missing, gives nothing. A directory
// that is there but cannot be listed (no permission, no descriptor left, a read error) gives
// nothing and sets `error` to the system's reason. The name part is matched by characters of
// `encoding`.
[[nodiscard]] std::vector<std::string> list_matches(std::string_view pattern, TextEncoding encoding,
                                                    Error& error);

}  // namespace vok::platform
