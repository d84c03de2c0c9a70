#include "platform/windows/encoding.h"

#include <windows.h>

#include <climits>

namespace vok::platform {

namespace {

// Counts for the conversion calls, which take an int.
bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

// The length of the UTF-8 sequence that `lead` starts; 0 for a byte that starts none.
std::size_t utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

unsigned dialogue_code_page() {
    static const unsigned code_page =
        GetConsoleOutputCP() == utf8_code_page ? utf8_code_page : shift_jis_code_page;
    return code_page;
}

TextEncoding dialogue_encoding() {
    return dialogue_code_page() == utf8_code_page ? TextEncoding::utf8 : TextEncoding::shift_jis;
}

std::optional<std::wstring> to_wide(std::string_view bytes, unsigned code_page, bool exact) {
    if (bytes.empty()) return std::wstring();
    if (!fits_int(bytes.size())) return std::nullopt;
    const DWORD flags = exact ? MB_ERR_INVALID_CHARS : 0;
    const int size = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(code_page, flags, bytes.data(), size, wide.data(), needed) != needed)
        return std::nullopt;
    return wide;
}

std::optional<std::string> from_wide(std::wstring_view wide, unsigned code_page, bool exact) {
    if (wide.empty()) return std::string();
    if (!fits_int(wide.size())) return std::nullopt;
    const bool utf8 = code_page == utf8_code_page;
    // UTF-8 takes neither a default character nor the flag that asks for it.
    const DWORD flags = utf8 ? (exact ? WC_ERR_INVALID_CHARS : 0) : WC_NO_BEST_FIT_CHARS;
    BOOL defaulted = FALSE;
    BOOL* asked = utf8 ? nullptr : &defaulted;
    const int size = static_cast<int>(wide.size());
    const int needed = WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, asked);
    if (needed <= 0 || (exact && defaulted)) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(needed), '\0');
    if (WideCharToMultiByte(code_page, flags, wide.data(), size, bytes.data(), needed, nullptr, asked) !=
        needed) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::wstring> path_to_wide(std::string_view bytes) {
    return to_wide(bytes, dialogue_code_page(), true);
}

std::optional<std::string> path_from_wide(std::wstring_view wide) {
    return from_wide(wide, dialogue_code_page(), true);
}

std::string utf8_to_shift_jis(std::string_view utf8) { return utf8_to_code_page(utf8, shift_jis_code_page); }

std::string utf8_to_code_page(std::string_view utf8, unsigned code_page) {
    if (code_page == utf8_code_page) return std::string(utf8);
    std::string out;
    out.reserve(utf8.size());
    // One character at a time: one without a form in the code page stays as it was.
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = utf8_length(static_cast<unsigned char>(utf8[i]));
        if (length == 0 || i + length > utf8.size()) length = 1;
        const std::string_view character = utf8.substr(i, length);
        i += length;
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
            out += character;
            continue;
        }
        const std::optional<std::wstring> wide = to_wide(character, utf8_code_page, true);
        const std::optional<std::string> converted =
            wide ? from_wide(*wide, code_page, true) : std::optional<std::string>();
        out += converted ? *converted : std::string(character);
    }
    return out;
}

}  // namespace vok::platform
