#pragma once
// Names as the system takes them: UTF-16, from the dialogue's bytes in its code page.

#include <optional>
#include <string>
#include <string_view>

namespace vok::platform {

// The code page names are entered and listed in (Shift-JIS).
inline constexpr unsigned int name_code_page = 932;

// `bytes` in UTF-16; nullopt for bytes that are no text of the code page (a lead byte
// without its second byte), which would otherwise name some other file.
[[nodiscard]] std::optional<std::wstring> wide_name(std::string_view bytes);

// `wide` in the code page; nullopt for a name that has a character the code page lacks: no
// spelling of it in bytes would lead back to that entry.
[[nodiscard]] std::optional<std::string> byte_name(std::wstring_view wide);

// The path the system is given for `bytes`: the text itself while it is short, else its full
// form behind the long-path prefix ("\\?\", "\\?\UNC\"), which lifts the limit of 260
// characters (the prefix turns off the system's own tidying, so "/", "." and ".." are
// resolved first). nullopt when the bytes are no text or hold a zero byte.
[[nodiscard]] std::optional<std::wstring> system_path(std::string_view bytes);

}  // namespace vok::platform
