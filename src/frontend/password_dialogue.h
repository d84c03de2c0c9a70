#pragma once
// The password dialogue: the prompt, the word read unseen, the note about a line cut short,
// and at a terminal the second prompt that guards against a slip.

#include <cstddef>

#include "frontend/session.h"

namespace vok::frontend {

// Reads the password into the session, and at a terminal, where it was typed unseen, once more
// when one of the first `file_count` entries of session.file_slots is to be encrypted; false
// (its message said) when there is none or the two differ.
[[nodiscard]] bool take_password(Session& session, std::size_t file_count);

}  // namespace vok::frontend
