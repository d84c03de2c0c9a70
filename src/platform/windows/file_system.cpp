#include "platform/windows/file_system.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cwctype>
#include <span>

#include "platform/encoding.h"
#include "platform/enumeration.h"
#include "platform/paths.h"
#include "platform/windows/file_source.h"
#include "platform/windows/interrupts.h"
#include "platform/windows/temporary_names.h"
#include "platform/windows/wide_paths.h"

namespace vok::platform {

namespace {

int last_error() { return static_cast<int>(GetLastError()); }

std::wstring_view name_of(std::wstring_view path) {
    const std::size_t separator = path.find_last_of(L"\\/:");
    return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

// A new file under a hidden name beside the output's, with a random part, so that it never
// meets an existing name. Only commit() renames it over the output's name; until then it is
// removed on every way out, the interrupt cleanup included, and whatever the name held stays
// as it was.
class FileSink final : public ByteSink {
public:
    // Made and published with the lock held.
    FileSink(std::wstring path, std::wstring temporary, HANDLE handle)
        : path_(std::move(path)), temporary_(std::move(temporary)), handle_(handle) {
        pending_.path = temporary_.c_str();
        pending_.handle = handle_;
        publish_pending_output(&pending_);
    }
    ~FileSink() override { (void)abandon(); }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    bool write(std::span<const std::uint8_t> bytes, Error& error) override {
        if (failure_ != 0) return fail(failure_, error);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const DWORD asked =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, DWORD{1} << 30U));
            DWORD put = 0;
            if (!WriteFile(handle_, bytes.data() + done, asked, &put, nullptr))
                return fail(last_error(), error);
            if (put == 0) return fail(ERROR_WRITE_FAULT, error);  // no progress and no reason: do not spin
            done += put;
        }
        return true;
    }

    bool commit(Error& error) override {
        if (failure_ != 0) return fail(failure_, error);
        if (handle_ == INVALID_HANDLE_VALUE) return fail(ERROR_INVALID_HANDLE, error);
        // On disk before any name leads to it: after a power cut the name holds the old file
        // or the whole new one. Visible from now on, as the file it replaces was.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        if (!FlushFileBuffers(handle_) ||
            !SetFileInformationByHandle(handle_, FileBasicInfo, &basic, sizeof basic)) {
            return fail(last_error(), error);
        }
        // Closing and renaming are one step for the interrupt cleanup: a finished output must
        // stay, an unfinished one must go.
        const InterruptsDeferred deferred;
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        pending_.handle = nullptr;  // a closed handle may be another file's soon
        bool renamed = CloseHandle(handle) != 0;
        renamed = renamed && MoveFileExW(temporary_.c_str(), path_.c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (!renamed) {
            failure_ = last_error();
            error.code = failure_;
            removed_ = remove_pending_output(pending_);
        } else {
            removed_ = true;  // nothing of it is left under the hidden name
        }
        withdraw_pending_output(&pending_);
        return renamed;
    }

    // Marked for deletion through the handle, then closed: the file is gone with the handle.
    bool abandon() noexcept override {
        const InterruptsDeferred deferred;
        if (handle_ != INVALID_HANDLE_VALUE) {
            const bool marked = remove_pending_output(pending_);
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
            pending_.handle = nullptr;
            removed_ = marked || remove_pending_output(pending_);
        }
        withdraw_pending_output(&pending_);
        return removed_;
    }

private:
    bool fail(int code, Error& error) {
        if (failure_ == 0) failure_ = code;
        error.code = code;
        return false;
    }

    std::wstring path_;
    std::wstring temporary_;
    HANDLE handle_;
    int failure_ = 0;       // the first write's that failed: the file is incomplete
    bool removed_ = false;  // the new file is gone, or named
    PendingOutput pending_;
};

// The identity of the file a name leads to (links followed), as the input's is known.
bool same_file_as(const std::wstring& path, const InputFile& input) {
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    const std::uint64_t index =
        (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow;
    return known && information.dwVolumeSerialNumber == input.device && index == input.inode;
}

// What the name `path` holds now. The input under another name is refused first, with the
// most telling message, then anything that is no file, then a file made read-only. True when
// the name may be given to a new output.
bool output_name_free(const std::wstring& path, const InputFile& input, Error& error) {
    if (device_name(name_of(path))) {
        error.not_regular = NotRegular::device;
        return false;
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const int code = last_error();
        if (code == ERROR_FILE_NOT_FOUND) return true;
        error.code = code;
        return false;
    }
    if (input.is_file && same_file_as(path, input)) {
        error.same_file = true;
        return false;
    }
    // A link or a junction, to a file or a folder: the rename would replace the link, not
    // what the user sees through it.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        error.not_regular = NotRegular::symlink;
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error.not_regular = NotRegular::directory;
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        error.not_regular = NotRegular::device;
        return false;
    }
    // Kept from being overwritten, as a write into it would have been; refused now rather
    // than at the rename, after the whole file.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error.code = ERROR_ACCESS_DENIED;
        return false;
    }
    return true;
}

}  // namespace

bool device_name(std::wstring_view name) {
    // The device is the part before the first "." or ":", trailing spaces dropped.
    std::wstring_view base = name.substr(0, name.find_first_of(L".:"));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    std::wstring upper;
    for (const wchar_t c : base) upper += static_cast<wchar_t>(std::towupper(c));
    constexpr std::array<std::wstring_view, 6> plain = {L"CON", L"PRN",    L"AUX",
                                                        L"NUL", L"CONIN$", L"CONOUT$"};
    if (std::find(plain.begin(), plain.end(), upper) != plain.end()) return true;
    if (upper.size() != 4 || !(upper.starts_with(L"COM") || upper.starts_with(L"LPT"))) return false;
    // COM1 to COM9, and the superscript digits the system takes as well.
    const wchar_t digit = upper[3];
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
}

std::optional<std::string> WindowsFileSystem::absolute_path(std::string_view text) {
    return platform::absolute_path(text);
}

bool WindowsFileSystem::is_rooted(std::string_view path) const {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (!path.empty() && separator(path[0])) return true;
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':';
    return drive && separator(path[2]);
}

std::vector<std::string> WindowsFileSystem::find_matches(std::string_view pattern, Error& error) {
    return list_matches(pattern, dialogue_encoding(), error, &unspellable_);
}

std::unique_ptr<ByteSource> WindowsFileSystem::open_input(const std::string& path, Error& error) {
    const std::optional<std::wstring> wide = system_path(path);
    if (!wide) {
        error.code = ERROR_INVALID_NAME;
        return nullptr;
    }
    // Others may go on reading and writing it: a write meanwhile is found at its end.
    const HANDLE handle =
        CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error.code = last_error();
        const DWORD attributes = GetFileAttributesW(wide->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error.code = ERROR_DIRECTORY;
        }
        return nullptr;
    }
    return std::make_unique<FileSource>(handle);
}

std::unique_ptr<ByteSink> WindowsFileSystem::create_output(const std::string& path, const ByteSource& input,
                                                           Error& error) {
    const std::optional<std::wstring> wide = system_path(path);
    if (!wide) {
        error.code = ERROR_INVALID_NAME;
        return nullptr;
    }
    if (!output_name_free(*wide, input.file(), error)) return nullptr;

    // From the moment the new file exists until it is published for removal, the interrupt
    // cleanup would leave it behind.
    const InterruptsDeferred deferred;
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_name(*wide);
        // Nobody else opens it meanwhile, but the cleanup may delete it by its name. Its access
        // is what the folder gives new files: the input's read-only attribute is not taken on,
        // as its owner can always rewrite an output.
        handle = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error.code = last_error();
        return nullptr;
    }
    return std::make_unique<FileSink>(*wide, std::move(temporary), handle);
}

}  // namespace vok::platform
