#pragma once
// The batch: the file list, the password, and each file through the cipher.

#include <string>
#include <string_view>

#include "frontend/session.h"

namespace vok::frontend {

enum class Mode { encrypt, decrypt };

struct OutputPlan {
    Mode mode;
    std::string working_path;  // the list entry, without the first ".vok" when decrypting
    std::string output_name;
};

// The first ".vok" anywhere in the path (case-sensitive, directories included) means decrypt:
// those four bytes are removed and ".out" appended. Any other path gets ".vok" appended.
[[nodiscard]] OutputPlan plan_output(std::string_view path);

// text: the entered line. Returns the process exit status: 0 after a completed batch,
// 1 when the batch ends early (its message has been printed).
// `text` is read only before the first file, which reuses session.source_text as its working path.
[[nodiscard]] int run_batch(Session& session, std::string_view text);

}  // namespace vok::frontend
