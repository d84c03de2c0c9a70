#pragma once
// The code page of the dialogue's bytes, and the conversions between those bytes, the
// program's UTF-8 texts and the system's wide strings, beside the shared part
// (platform/encoding.h).

#include <optional>
#include <string>
#include <string_view>

#include "platform/encoding.h"  // IWYU pragma: export

namespace vok::platform {

inline constexpr unsigned shift_jis_code_page = 932;
inline constexpr unsigned utf8_code_page = 65001;

// The code page of dialogue_encoding(): 65001 or 932.
[[nodiscard]] unsigned dialogue_code_page();

// Bytes in `code_page` as a wide string. A byte that is no character of the code page becomes
// U+FFFD where `exact` is false; nullopt where it is true (a name that cannot be a file's).
[[nodiscard]] std::optional<std::wstring> to_wide(std::string_view bytes, unsigned code_page, bool exact);
// A wide string in `code_page`; nullopt when a character has no form there (and `exact`), else
// such a character becomes "?".
[[nodiscard]] std::optional<std::string> from_wide(std::wstring_view wide, unsigned code_page, bool exact);

// Paths and names in the dialogue's code page, as the file system takes and gives them.
[[nodiscard]] std::optional<std::wstring> path_to_wide(std::string_view bytes);
[[nodiscard]] std::optional<std::string> path_from_wide(std::wstring_view wide);

// One of the program's UTF-8 texts in `code_page`. A character without a form there (or a
// byte that is not valid UTF-8) is kept as its UTF-8 bytes, so nothing of a text is lost.
[[nodiscard]] std::string utf8_to_code_page(std::string_view utf8, unsigned code_page);

}  // namespace vok::platform
