#pragma once
// The entered text as a list of patterns, and the patterns as the list of files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/session.h"

namespace vok::frontend {

// The runs of bytes between "?" separators; empty runs do not count. Never empty:
// a text without any such run gives the one empty pattern.
[[nodiscard]] std::vector<std::string> pattern_tokens(std::string_view text);

// Fills session.pattern_slots from `text`, with its trace lines; returns the pattern count.
std::size_t split_patterns(Session& session, std::string_view text);

// Expands the first `pattern_count` patterns in order into session.file_slots, each found
// name joined to the directory prefix; nothing is sorted or removed. Returns the file count;
// nullopt, once the failure is told, when the folder of a pattern cannot be listed. A pattern
// that matches nothing is told, with a second line when it ends in a separator and names a
// folder. A pattern that matched names the dialogue cannot spell is told and sets
// session.names_left_out: the batch must not go on as if it had them all.
std::optional<std::size_t> expand_patterns(Session& session, std::size_t pattern_count);

}  // namespace vok::frontend
