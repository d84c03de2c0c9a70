#include "platform/windows/file_source.h"

#include <algorithm>

namespace vok::platform {

FileSource::FileSource(HANDLE handle) : handle_(handle) {
    BY_HANDLE_FILE_INFORMATION information{};
    // Devices and pipes have no identity: no output can be them under another name.
    if (GetFileType(handle_) == FILE_TYPE_DISK && GetFileInformationByHandle(handle_, &information)) {
        file_.is_file = true;
        file_.device = information.dwVolumeSerialNumber;
        file_.inode = (std::uint64_t{information.nFileIndexHigh} << 32U) | information.nFileIndexLow;
        // The one access bit a file has here; an output does not take it on (its owner can
        // always rewrite it), it is only told.
        file_.permissions = (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
        opened_ = stamp();
        if (opened_) size_ = static_cast<std::uint64_t>(opened_->length.QuadPart);
    }
}

FileSource::~FileSource() { CloseHandle(handle_); }

std::size_t FileSource::read(std::span<std::uint8_t> buffer, Error& error) {
    std::size_t filled = 0;
    while (filled < buffer.size() && !ended_) {
        const std::size_t wanted = buffer.size() - filled;
        const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(wanted, DWORD{1} << 30U));
        DWORD got = 0;
        if (!ReadFile(handle_, buffer.data() + filled, asked, &got, nullptr)) {
            const DWORD code = GetLastError();
            // A pipe whose writer closed it has ended, as a file at its end has.
            if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) {
                error.code = static_cast<int>(code);
                break;
            }
            got = 0;
        }
        if (got > 0) {
            filled += got;
            read_ += got;
            // A file read short once the length it had when opened is reached has ended: the
            // end-of-file read would only say so once more.
            if (size_.value_or(0) > 0 && got < asked && read_ >= *size_) {
                ended_ = true;
                if (!unchanged_since_open(error)) break;
            }
        } else {
            // The first end ends the input for good: a file that grows afterwards is not read
            // further.
            ended_ = true;
            (void)unchanged_since_open(error);
            break;
        }
    }
    return filled;
}

std::optional<FileSource::Stamp> FileSource::stamp() const {
    FILE_BASIC_INFO basic{};
    Stamp now;
    if (!GetFileInformationByHandleEx(handle_, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileSizeEx(handle_, &now.length)) {
        return std::nullopt;
    }
    now.written = basic.LastWriteTime;
    now.changed = basic.ChangeTime;
    return now;
}

// Once the input has ended: a file rewritten, truncated or grown while it was read gave bytes
// of two versions, which no decryption can tell apart from the right ones. Its length now must
// be what was read, and neither its write time nor its change time may have moved.
bool FileSource::unchanged_since_open(Error& error) const {
    if (!opened_) return true;
    const std::optional<Stamp> now = stamp();
    if (!now) {
        error.code = static_cast<int>(GetLastError());
        return false;
    }
    if (!(*now == *opened_) || static_cast<std::uint64_t>(now->length.QuadPart) != read_) {
        error.input_changed = true;
        return false;
    }
    return true;
}

}  // namespace vok::platform
