#pragma once
// The encoding of the dialogue's bytes for this run, and the program's UTF-8 texts in it. The
// system's own parts (the locale on POSIX, code pages and wide strings on Windows) are in
// posix/encoding.h and windows/encoding.h.

#include <string>
#include <string_view>

#include "platform/text_encoding.h"  // IWYU pragma: export

namespace vok::platform {

// The encoding of every byte the dialogue reads or writes (answers, names, the system's
// reasons). On POSIX the locale of the environment decides (LC_ALL, LC_CTYPE, LANG), leaving the
// process locale unchanged; on Windows the console's output code page (65001 gives UTF-8, any
// other Shift-JIS), fixed at the first call so that one run never mixes the two.
[[nodiscard]] TextEncoding dialogue_encoding();

// UTF-8 to code page 932. A character without a Shift-JIS form (or a byte that is not valid
// UTF-8) is kept as its UTF-8 bytes, so nothing of a text is lost.
[[nodiscard]] std::string utf8_to_shift_jis(std::string_view utf8);

}  // namespace vok::platform
