#pragma once
// The locale that decides the dialogue's encoding, and the conversion of the program's texts,
// beside the shared part (platform/encoding.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/encoding.h"  // IWYU pragma: export

namespace vok::platform {

// True for the codeset names of Shift-JIS (code page 932), in any case.
[[nodiscard]] bool is_shift_jis_codeset(std::string_view codeset);

// The locale name that decides the character type: LC_ALL, else LC_CTYPE, else LANG
// (unset and empty values are skipped). Empty when none is set.
[[nodiscard]] std::string_view ctype_locale_name(const char* lc_all, const char* lc_ctype, const char* lang);

// The codeset a locale name states: "ja_JP.SJIS@x" gives "SJIS"; empty without a ".".
[[nodiscard]] std::string_view codeset_of_locale_name(std::string_view name);

// The encoding for a locale name: the installed locale's codeset, or where that locale is
// not installed, the codeset its name states.
[[nodiscard]] TextEncoding encoding_for_locale(std::string_view name);

// Converts the program's texts for the console; remembers the few texts it has converted.
class TextConverter {
public:
    explicit TextConverter(TextEncoding encoding) : encoding_(encoding) {}
    [[nodiscard]] TextEncoding encoding() const { return encoding_; }
    // The view stays valid until the next call.
    [[nodiscard]] std::string_view convert(std::string_view utf8);

private:
    static constexpr std::size_t cache_limit = 256;
    TextEncoding encoding_;
    std::unordered_map<std::string, std::string> cache_;
    std::string scratch_;
};

}  // namespace vok::platform
