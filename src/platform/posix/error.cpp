#include <string.h>

#include <cerrno>

#include <array>

#include "platform/platform.h"

namespace vok::platform {

std::string Error::reason() const {
    if (code == 0 && input_changed) return "input changed while it was read";
    if (code == 0 && not_regular != NotRegular::none) return "not a regular file";
    if (code == 0) return {};  // a refusal has no system text
    std::array<char, 256> buffer{};
    // GNU strerror_r returns the text, which need not be in `buffer`.
    const char* text = strerror_r(code, buffer.data(), buffer.size());
    return text;
}

bool Error::no_file() const { return code == ENOENT || code == ENOTDIR || code == EISDIR; }

bool Error::is_directory() const { return code == EISDIR; }

}  // namespace vok::platform
