#include "platform/windows/wide_paths.h"

#include <windows.h>

#include <climits>
#include <cstddef>

namespace vok::platform {

std::optional<std::wstring> wide_name(std::string_view bytes) {
    if (bytes.empty()) return std::wstring();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(name_code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(name_code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), needed) !=
        needed) {
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> byte_name(std::wstring_view wide) {
    if (wide.empty()) return std::string();
    if (wide.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    // No best fit: a character the code page lacks must not turn into a similar one, which
    // names another file.
    const int needed =
        WideCharToMultiByte(name_code_page, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0, nullptr, &lossy);
    if (needed <= 0 || lossy) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(name_code_page, WC_NO_BEST_FIT_CHARS, wide.data(), length, bytes.data(), needed,
                            nullptr, &lossy) != needed ||
        lossy) {
        return std::nullopt;
    }
    return bytes;
}

namespace {

// Below this a path needs no prefix: the longest a directory's path may be, leaving room for
// a name of 8.3 characters in it.
constexpr std::size_t short_path_limit = MAX_PATH - 12;

}  // namespace

std::optional<std::wstring> system_path(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
    std::optional<std::wstring> wide = wide_name(bytes);
    if (!wide || wide->size() < short_path_limit || wide->starts_with(L"\\\\?\\")) return wide;
    DWORD size = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (size == 0) return std::nullopt;
    std::wstring full;
    while (size > full.size()) {
        full.assign(size, L'\0');
        size = GetFullPathNameW(wide->c_str(), size, full.data(), nullptr);
        if (size == 0) return std::nullopt;
    }
    full.resize(size);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace vok::platform
