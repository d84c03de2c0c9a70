#include "platform/enumeration.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "platform/windows/encoding.h"
#include "platform/windows/wide_paths.h"

namespace vok::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// Where the name part of `pattern` starts: after its last separator, or after a drive alone;
// 0 for neither. The system reads the pattern by characters: the second byte of a double-byte
// character may be 0x5C ("\\") and is no separator to it.
std::size_t name_start(std::string_view pattern, TextEncoding encoding) {
    std::size_t start = is_drive(pattern) ? 2 : 0;
    for (std::size_t i = 0; i < pattern.size(); i += character_length(pattern, i, encoding)) {
        if (is_separator(pattern[i])) start = i + 1;
    }
    return start;
}

// `name` in upper case as the system folds it, by UTF-16 units and without regard to any
// language, so that a pattern and a name that differ only in case fold alike. A name that
// would change its length is left as it is.
std::wstring folded(std::wstring_view name) {
    std::wstring upper(name.size(), L'\0');
    if (name.empty()) return upper;
    const int size = static_cast<int>(name.size());
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), size, upper.data(), size, nullptr,
                      nullptr, 0) != size) {
        return std::wstring(name);
    }
    return upper;
}

}  // namespace

PatternParts split_pattern(std::string_view pattern) {
    const std::size_t start = name_start(pattern, dialogue_encoding());
    const std::string name(pattern.substr(start));
    if (start == 0) return {".", name};
    if (!is_separator(pattern[start - 1])) return {std::string(pattern.substr(0, start)), name};  // a drive
    return {std::string(pattern.substr(0, start == 1 ? 1 : start - 1)), name};
}

// The system's search tells no reason apart from "nothing found": `error` stays as it was.
std::vector<std::string> list_matches(std::string_view pattern, TextEncoding encoding, Error& /*error*/,
                                      std::size_t* unspellable) {
    std::size_t left_out = 0;
    if (unspellable != nullptr) *unspellable = 0;
    if (pattern.find('\0') != std::string_view::npos) return {};
    const std::size_t start = name_start(pattern, encoding);
    const std::string_view name_part = pattern.substr(start);
    if (name_part.empty() || name_part == "." || name_part == "..") return {};

    // The system is asked for every entry, or for the one name, and decides nothing: its own
    // matching ignores case, knows "?", "<" and ">" as wildcards and looks at short names too.
    // The folder as the pattern spells it, its separator included ("C:\\" is the root, "C:"
    // the drive's current folder).
    const std::string_view folder = start == 0 ? std::string_view(".\\") : pattern.substr(0, start);
    const std::string_view wanted = name_part.find('*') == std::string_view::npos ? name_part : "*";
    std::string search;
    search.reserve(folder.size() + wanted.size());
    search.append(folder).append(wanted);
    const std::optional<std::wstring> wide = system_path(search);
    const std::optional<std::wstring> wide_name = path_to_wide(name_part);
    if (!wide || !wide_name) return {};
    // Case is ignored as the system's own names ignore it, in UTF-16: folding the bytes would
    // take the second byte of a double-byte character for a letter.
    const std::wstring wanted_name = folded(*wide_name);

    WIN32_FIND_DATAW entry{};
    const HANDLE find =
        FindFirstFileExW(wide->c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return {};
    std::vector<std::string> names;
    bool complete = true;
    do {
        if (!name_matches(wanted_name, folded(entry.cFileName))) continue;
        // As the system spells it.
        if (std::optional<std::string> name = path_from_wide(entry.cFileName)) {
            names.push_back(std::move(*name));
        } else {
            ++left_out;
        }
    } while (FindNextFileW(find, &entry));
    // A listing cut short by an error would silently leave files out.
    if (GetLastError() != ERROR_NO_MORE_FILES) complete = false;
    FindClose(find);
    if (!complete) return {};
    if (unspellable != nullptr) *unspellable = left_out;
    // std::string compares as unsigned bytes, the order strcmp gives.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vok::platform
