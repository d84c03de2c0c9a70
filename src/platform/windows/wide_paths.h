#pragma once
// Paths as the system takes them: UTF-16 from the dialogue's bytes (encoding.h), long ones too.

#include <optional>
#include <string>
#include <string_view>

namespace vok::platform {

// The path the system is given for `bytes`: the text itself while its full form is short, else
// that full form behind the long-path prefix ("\\?\", "\\?\UNC\"), which lifts the limit of
// 260 characters (the prefix turns off the system's own tidying, so "/", "." and ".." are
// resolved first). nullopt when the bytes are no text of the dialogue's code page (a lead
// byte without its second byte would name some other file) or hold a zero byte.
[[nodiscard]] std::optional<std::wstring> system_path(std::string_view bytes);

// A wide path as system_path gives it: itself while its full form is short, else that full
// form behind the prefix. A path already behind it stays as it is.
[[nodiscard]] std::wstring long_form(std::wstring path);

}  // namespace vok::platform
