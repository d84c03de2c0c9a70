#pragma once
// The wildcard rule of every enumeration: "*" matches any run of bytes (also none); every
// other byte stands for itself. No file system access, and no case folding: a system whose
// names ignore case folds both sides before it asks.

#include <string_view>

#include "platform/text_encoding.h"

namespace vok::platform {

// Whether `name` matches the name part `pattern`. A name starting with "." matches only
// a pattern starting with "."; "." and ".." never match. Time linear in the lengths of
// both for each "*"-free piece (no backtracking blow-up). In Shift-JIS the pieces are matched
// by characters: a piece never starts or ends inside a double-byte character of `name`.
[[nodiscard]] bool name_matches(std::string_view pattern, std::string_view name, TextEncoding encoding);
// The same rule over wide characters, for names the system keeps in UTF-16.
[[nodiscard]] bool name_matches(std::wstring_view pattern, std::wstring_view name);

}  // namespace vok::platform
