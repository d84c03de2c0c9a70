#pragma once
// Wildcard enumeration of one directory: "*" matches any run of bytes (also none);
// every other byte stands for itself.

#include <string>
#include <string_view>
#include <vector>

namespace vok::platform {

// A pattern split at its last "/": "a/b/*.txt" gives "a/b" and "*.txt", "/x" gives "/"
// and "x", a pattern without "/" the directory ".".
struct PatternParts {
    std::string directory;
    std::string name;
};
[[nodiscard]] PatternParts split_pattern(std::string_view pattern);

// Whether `name` matches the name part `pattern`. A name starting with "." matches only
// a pattern starting with "."; "." and ".." never match. Time linear in the lengths of
// both for each "*"-free piece (no backtracking blow-up).
[[nodiscard]] bool name_matches(std::string_view pattern, std::string_view name);

// Bare names of the entries of the pattern's directory that match its name part, in
// byte order (as strcmp sorts). A name part without "*" gives that name when such an
// entry exists. An empty name part, or a directory that is missing or cannot be read,
// gives nothing.
[[nodiscard]] std::vector<std::string> list_matches(std::string_view pattern);

}  // namespace vok::platform
