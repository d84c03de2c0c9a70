#include "platform/text_encoding.h"

namespace vok::platform {

std::size_t character_length(std::string_view text, std::size_t at, TextEncoding encoding) {
    if (encoding == TextEncoding::shift_jis && at + 1 < text.size() &&
        is_shift_jis_lead(static_cast<unsigned char>(text[at])) &&
        is_shift_jis_trail(static_cast<unsigned char>(text[at + 1]))) {
        return 2;
    }
    return 1;
}

std::size_t find_last_character(std::string_view text, char byte, TextEncoding encoding) {
    if (encoding == TextEncoding::utf8) return text.rfind(byte);
    // Only a walk from the start tells a second byte from a first one.
    std::size_t found = std::string_view::npos;
    for (std::size_t at = 0; at < text.size(); at += character_length(text, at, encoding)) {
        if (text[at] == byte) found = at;
    }
    return found;
}

std::vector<bool> character_starts(std::string_view text, TextEncoding encoding) {
    std::vector<bool> starts(text.size() + 1, encoding == TextEncoding::utf8);
    if (encoding == TextEncoding::utf8) return starts;
    for (std::size_t at = 0; at < text.size(); at += character_length(text, at, encoding)) starts[at] = true;
    starts[text.size()] = true;
    return starts;
}

}  // namespace vok::platform
