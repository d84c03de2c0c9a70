#pragma once
// Wildcard enumeration of one folder, by the rule of name_match.h with case ignored, over names
// in the dialogue's code page (encoding.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/name_match.h"  // IWYU pragma: export

namespace vok::platform {

// A pattern split at its last "\" or "/", both being separators here (read by characters of the
// code page: the second byte of a double-byte character is none): "a\b/*.txt" gives "a\b"
// and "*.txt", "\x" gives "\" and "x"; a pattern without either but with a drive ("C:*.txt")
// gives the drive ("C:", its current folder), one with neither the folder ".".
struct PatternParts {
    std::string directory;
    std::string name;
};
[[nodiscard]] PatternParts split_pattern(std::string_view pattern);

// Bare names of the entries of the pattern's folder that match its name part, as the system
// spells them, in byte order of the code page (as strcmp sorts). Case is ignored, as in the
// system's own names: letters are folded in UTF-16, so "A.TXT" and "*.TXT" find "a.txt", a
// full-width "a" finds a full-width "A", but a double-byte character never finds another whose second byte is
// the same letter in other case. "*" is the only wildcard, and no name finds an entry by its short 8.3 form.
// Entries whose names the code page cannot spell are left out, as no bytes would lead back to them, and
// counted in `unspellable` (when given), so that the user hears of them. An empty name part, or a folder
// that is missing or cannot be read, gives nothing.
[[nodiscard]] std::vector<std::string> list_matches(std::string_view pattern,
                                                    std::size_t* unspellable = nullptr);

}  // namespace vok::platform
