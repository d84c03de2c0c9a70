#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/encoding.h"

// On Windows Error::code holds the system error code (GetLastError).

namespace vok::platform {

std::string Error::reason() const {
    if (code == 0 && input_changed) return "input changed while it was read";
    if (code == 0 && not_regular != NotRegular::none) return "not a regular file";
    if (code == 0) return {};  // a refusal has no system text
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring_view wide(text != nullptr ? text : L"", length);
    // The system's texts end with a full stop and a line end; the dialogue puts its own.
    while (!wide.empty() &&
           (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.')) {
        wide.remove_suffix(1);
    }
    // In UTF-8, as the program's own texts: letters that the dialogue's code page lacks
    // ("Accès refusé") still show on a console.
    std::optional<std::string> reason = from_wide(wide, utf8_code_page, false);
    if (text != nullptr) LocalFree(text);
    if (!reason || reason->empty()) return "error " + std::to_string(static_cast<unsigned long>(code));
    return *reason;
}

bool Error::no_file() const {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
           code == ERROR_BAD_NETPATH || code == ERROR_DIRECTORY;
}

// The file side reports a directory where a file was wanted as ERROR_DIRECTORY.
bool Error::is_directory() const { return code == ERROR_DIRECTORY; }

}  // namespace vok::platform
