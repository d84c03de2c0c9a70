#include "platform/posix/encoding.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

namespace vok::platform {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The length of the UTF-8 sequence starting at `text`, at least 1 (a stray byte alone).
std::size_t utf8_sequence_length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    length = std::min(length, text.size());
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return i;
    return length;
}

// code page 932: unlike glibc's SHIFT_JIS it also maps the characters Windows adds
// ("～", "−", NEC specials) and keeps 0x5C as the backslash.
constexpr const char* shift_jis_iconv_name = "CP932";

}  // namespace

bool is_shift_jis_codeset(std::string_view codeset) {
    constexpr std::array<std::string_view, 5> names{"SJIS", "SHIFT_JIS", "SHIFT-JIS", "CP932", "WINDOWS-31J"};
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return equal_ignoring_case(codeset, name); });
}

std::string_view ctype_locale_name(const char* lc_all, const char* lc_ctype, const char* lang) {
    for (const char* value : {lc_all, lc_ctype, lang})
        if (value != nullptr && *value != '\0') return value;
    return {};
}

std::string_view codeset_of_locale_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view rest = name.substr(dot + 1);
    return rest.substr(0, rest.find('@'));
}

TextEncoding encoding_for_locale(std::string_view name) {
    const std::string owned(name);
    // A locale object of its own: the process locale (and with it number formatting)
    // stays "C".
    if (locale_t locale = newlocale(LC_CTYPE_MASK, owned.c_str(), locale_t{}); locale != locale_t{}) {
        const bool shift_jis = is_shift_jis_codeset(nl_langinfo_l(CODESET, locale));
        freelocale(locale);
        return shift_jis ? TextEncoding::shift_jis : TextEncoding::utf8;
    }
    return is_shift_jis_codeset(codeset_of_locale_name(name)) ? TextEncoding::shift_jis : TextEncoding::utf8;
}

TextEncoding dialogue_encoding() {
    return encoding_for_locale(
        ctype_locale_name(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")));
}

std::string utf8_to_shift_jis(std::string_view utf8) {
    const iconv_t converter = iconv_open(shift_jis_iconv_name, "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);

    std::string result;
    std::string_view rest = utf8;
    std::array<char, 256> chunk{};
    while (!rest.empty()) {
        // iconv takes a non-const input pointer but does not write through it.
        char* in = const_cast<char*>(rest.data());
        std::size_t in_left = rest.size();
        char* out = chunk.data();
        std::size_t out_left = chunk.size();
        const std::size_t status = iconv(converter, &in, &in_left, &out, &out_left);
        const int failure = status == static_cast<std::size_t>(-1) ? errno : 0;
        result.append(chunk.data(), chunk.size() - out_left);
        rest.remove_prefix(rest.size() - in_left);
        if (failure == EILSEQ || failure == EINVAL) {
            // No Shift-JIS form (or not UTF-8): keep the character's own bytes.
            const std::size_t length = utf8_sequence_length(rest);
            result.append(rest.substr(0, length));
            rest.remove_prefix(length);
        } else if (failure != 0 && failure != E2BIG) {
            result.append(rest);
            break;
        }
    }
    iconv_close(converter);
    return result;
}

std::string_view TextConverter::convert(std::string_view utf8) {
    if (encoding_ == TextEncoding::utf8 || is_ascii(utf8)) return utf8;
    const auto found = cache_.find(std::string(utf8));
    if (found != cache_.end()) return found->second;
    if (cache_.size() >= cache_limit) {
        scratch_ = utf8_to_shift_jis(utf8);
        return scratch_;
    }
    return cache_.emplace(std::string(utf8), utf8_to_shift_jis(utf8)).first->second;
}

}  // namespace vok::platform
