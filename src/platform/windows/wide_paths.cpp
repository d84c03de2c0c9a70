#include "platform/windows/wide_paths.h"

#include <windows.h>

#include <cstddef>
#include <utility>

#include "platform/windows/encoding.h"

namespace vok::platform {

namespace {

// Below this a path needs no prefix: the longest a folder's path may be, leaving room for a
// name of 8.3 characters in it.
constexpr std::size_t short_path_limit = MAX_PATH - 12;

}  // namespace

std::wstring long_form(std::wstring path) {
    if (path.empty() || path.starts_with(L"\\\\?\\")) return path;
    // The full form decides: a short relative name in a deep current folder is long too.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;  // the system will say what is wrong with it
    std::wstring full;
    while (size > full.size()) {
        full.assign(size, L'\0');
        size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (size == 0) return path;
    }
    full.resize(size);
    if (full.size() < short_path_limit || full.starts_with(L"\\\\.\\")) return path;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::optional<std::wstring> system_path(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    std::optional<std::wstring> wide = path_to_wide(bytes);
    if (!wide) return std::nullopt;
    return long_form(std::move(*wide));
}

}  // namespace vok::platform
