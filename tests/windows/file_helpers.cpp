#include "file_helpers.h"

#include <stdexcept>

#include "platform/windows/encoding.h"
#include "platform/windows/wide_paths.h"

namespace vok::test {

std::wstring wide(std::string_view bytes) {
    const std::optional<std::wstring> text = platform::system_path(bytes);
    if (!text) throw std::invalid_argument("no text in the code page");
    return *text;
}

TempFolder::TempFolder() {
    std::wstring root(MAX_PATH + 1, L'\0');
    root.resize(GetTempPathW(static_cast<DWORD>(root.size()), root.data()));
    for (unsigned attempt = 0;; ++attempt) {
        wide_ = root + L"vok-files-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(wide_.c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100)
            throw std::runtime_error("no temporary folder");
    }
    const std::optional<std::string> bytes = platform::path_from_wide(wide_);
    if (!bytes) throw std::runtime_error("temporary folder without a name in the code page");
    bytes_ = *bytes;
}

TempFolder::~TempFolder() { remove_tree(wide_); }

std::string TempFolder::operator/(std::string_view name) const { return bytes_ + "\\" + std::string(name); }

std::vector<std::wstring> TempFolder::entries() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW((wide_ + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

void write_file(const std::string& path, std::string_view content) {
    const HANDLE file =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + path);
    DWORD put = 0;
    const bool written = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) &&
                         put == content.size();
    CloseHandle(file);
    if (!written) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> read_file(const std::string& path) {
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string content;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
    CloseHandle(file);
    return content;
}

void remove_tree(const std::wstring& folder) {
    // Prefixed: the folder may hold paths past 260 characters.
    const std::wstring prefixed = folder.starts_with(L"\\\\?\\") ? folder : L"\\\\?\\" + folder;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW((prefixed + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = prefixed + L"\\" + name;
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                remove_tree(path);
            } else if (!DeleteFileW(path.c_str())) {
                RemoveDirectoryW(path.c_str());  // a link to a folder
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(prefixed.c_str());
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(wide(path).c_str()); }

}  // namespace vok::test
