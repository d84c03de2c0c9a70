#pragma once
// Wildcard enumeration of one folder, by the rule of name_match.h, over names as the dialogue's
// bytes (text_encoding.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/name_match.h"  // IWYU pragma: export
#include "platform/platform.h"

namespace vok::platform {

// A pattern split at its last separator: "a/b/*.txt" gives "a/b" and "*.txt", "/x" gives "/"
// and "x", a pattern without one the folder ".". On Windows "\" separates as well ("a\b/*.txt"
// gives "a\b"; read by characters, so the second byte of a double-byte character is none), and a
// pattern with a drive but no separator ("C:*.txt") gives the drive ("C:", its current folder).
struct PatternParts {
    std::string directory;
    std::string name;
};
[[nodiscard]] PatternParts split_pattern(std::string_view pattern);

// Bare names of the entries of the pattern's folder that match its name part, as the system
// spells them, in byte order (as strcmp sorts), matched by characters of `encoding`. A name part
// without "*" gives that name when such an entry exists. An empty name part, or a folder that is
// missing, gives nothing. On POSIX a folder that is there but cannot be listed (no permission,
// no descriptor left, a read error) gives nothing and sets `error` to the system's reason.
//
// On Windows case is ignored, as in the system's own names: letters are folded in UTF-16, so
// "A.TXT" and "*.TXT" find "a.txt", a full-width "a" finds a full-width "A", but a double-byte
// character never finds another whose second byte is the same letter in other case. "*" is the
// only wildcard, and no name finds an entry by its short 8.3 form. Entries whose names the
// dialogue's code page cannot spell are left out, as no bytes would lead back to them, and
// counted in `unspellable` (when given), so that the user hears of them; a folder that cannot be
// read gives nothing. Where names are bytes nothing is left out.
[[nodiscard]] std::vector<std::string> list_matches(std::string_view pattern, TextEncoding encoding,
                                                    Error& error, std::size_t* unspellable = nullptr);

}  // namespace vok::platform
