#pragma once
// The file system: inputs, outputs replaced whole, paths and patterns. Names are the
// dialogue's bytes in its code page (encoding.h); the system gets them in UTF-16.
//
// Error::code holds the system's error code (GetLastError). An input that is a folder fails
// with ERROR_DIRECTORY (the system opens a folder only for its attributes, and would say no
// more than "access denied").

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vok::platform {

// Whether a name is one of the devices every folder holds ("CON", "NUL", "COM1", ... also with
// an extension or trailing spaces, as "nul.txt"), in any case: writing to it writes to the device.
[[nodiscard]] bool device_name(std::wstring_view name);

class WindowsFileSystem final : public FileSystem {
public:
    std::optional<std::string> absolute_path(std::string_view text) override;
    std::vector<std::string> find_matches(std::string_view pattern, Error& error) override;
    [[nodiscard]] std::size_t unspellable_matches() const override { return unspellable_; }
    std::unique_ptr<ByteSource> open_input(const std::string& path, Error& error) override;
    std::unique_ptr<ByteSink> create_output(const std::string& path, const ByteSource& input,
                                            Error& error) override;
    // \x and /x (the current drive's root, or a server's share with two), C:\x and C:/x; C:x is
    // in the current directory of drive C.
    [[nodiscard]] bool is_rooted(std::string_view path) const override;

private:
    std::size_t unspellable_ = 0;
};

}  // namespace vok::platform
