#include "platform/paths.h"

#include <windows.h>

#include "platform/windows/encoding.h"

namespace vok::platform {

std::optional<std::string> absolute_path(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::optional<std::wstring> wide = path_to_wide(text.empty() ? std::string_view(".") : text);
    if (!wide || wide->empty()) return std::nullopt;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(wide->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return std::nullopt;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);  // the size needed, its terminator included
    }
    return path_from_wide(full);
}

}  // namespace vok::platform
