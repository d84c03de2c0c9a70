#pragma once
// Helpers of the Windows file tests: a fresh folder, and files made and read by wide names.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vok::test {

// A new folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::wstring& wide() const { return wide_; }
    // The folder's path joined with `name`, both in the dialogue's code page.
    [[nodiscard]] std::string operator/(std::string_view name) const;
    // The entries, hidden ones too, but for "." and "..", as wide names in the order listed.
    [[nodiscard]] std::vector<std::wstring> entries() const;

private:
    std::wstring wide_;
    std::string bytes_;
};

// `bytes` as the system is given them; throws when they are no text.
[[nodiscard]] std::wstring wide(std::string_view bytes);
void write_file(const std::string& path, std::string_view content);
// nullopt when it cannot be opened.
[[nodiscard]] std::optional<std::string> read_file(const std::string& path);
[[nodiscard]] DWORD attributes(const std::string& path);
// Removes `folder` (absolute) and everything in it, however long the paths inside.
void remove_tree(const std::wstring& folder);

}  // namespace vok::test
