// The directory part of an entered text and the prefix built from it, for any bytes, read as
// UTF-8 (byte by byte) and as Shift-JIS (by characters).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/source_path.h"
#include "platform/text_encoding.h"
#include "require.h"

namespace {

bool has_high_byte(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using vok::platform::TextEncoding;
    const std::string directory = vok::frontend::split_directory(text, TextEncoding::utf8);

    // In Shift-JIS the cut is at a separator too, never inside a character; over ASCII text
    // both readings agree.
    const std::string by_characters = vok::frontend::split_directory(text, TextEncoding::shift_jis);
    require(text.starts_with(by_characters));
    if (!by_characters.empty() && by_characters.size() < text.size()) {
        const char after = text[by_characters.size()];
        require(after == '\\' || after == '/' || by_characters.size() == 1);
    }
    if (!has_high_byte(text)) require(by_characters == directory);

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
