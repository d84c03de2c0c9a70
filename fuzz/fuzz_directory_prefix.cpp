// The directory part of an entered text and the prefix built from it, for any bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/source_path.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string directory = vok::frontend::split_directory(text);

    // A leading piece of the text, cut at a separator: the last backslash wins over any slash.
    require(text.starts_with(directory));
    const std::size_t backslash = text.rfind('\\');
    const std::size_t cut = backslash != std::string_view::npos ? backslash : text.rfind('/');
    if (cut == std::string_view::npos) {
        require(directory.empty());
    } else if (cut == 0) {
        require(directory == text.substr(0, 1));  // the root (or a leading backslash) alone
    } else {
        require(directory.size() == cut);
    }

    const std::string prefix = vok::frontend::directory_prefix(directory);
    require(!prefix.empty() && prefix.back() == '/');
    if (directory.empty()) {
        require(prefix == "./");
    } else if (directory == "/") {
        require(prefix == "/");
    } else {
        require(prefix == directory + "/");
    }
    return 0;
}
