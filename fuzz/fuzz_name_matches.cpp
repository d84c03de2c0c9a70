// The wildcard matcher against a plain dynamic-programming matcher, and the split of a
// pattern into directory and name part. Input: pattern, a zero byte, name.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/enumeration.h"
#include "require.h"

namespace {

// matches[i][j]: pattern bytes from i on match name bytes from j on.
bool reference_matches(std::string_view pattern, std::string_view name) {
    if (name == "." || name == "..") return false;
    if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) return false;
    std::vector<std::vector<bool>> matches(pattern.size() + 1, std::vector<bool>(name.size() + 1, false));
    matches[pattern.size()][name.size()] = true;
    for (std::size_t i = pattern.size(); i-- > 0;) {
        for (std::size_t j = name.size() + 1; j-- > 0;) {
            if (pattern[i] == '*') {
                matches[i][j] = matches[i + 1][j] || (j < name.size() && matches[i][j + 1]);
            } else {
                matches[i][j] = j < name.size() && pattern[i] == name[j] && matches[i + 1][j + 1];
            }
        }
    }
    return matches[0][0];
}

constexpr std::size_t reference_limit = 256;  // the reference is quadratic

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view pattern = input.substr(0, split);
    const std::string_view name =
        split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);

    using vok::platform::TextEncoding;
    const bool matched = vok::platform::name_matches(pattern, name, TextEncoding::utf8);
    if (pattern.size() <= reference_limit && name.size() <= reference_limit) {
        require(matched == reference_matches(pattern, name));
    }
    // Read by Shift-JIS characters a match only gets stricter: it is still a match of the bytes.
    const bool matched_by_characters = vok::platform::name_matches(pattern, name, TextEncoding::shift_jis);
    require(!matched_by_characters || matched);

    const vok::platform::PatternParts parts = vok::platform::split_pattern(pattern);
    require(parts.name.find('/') == std::string::npos);
    require(pattern.ends_with(parts.name));
    if (pattern.find('/') == std::string_view::npos) {
        require(parts.directory == "." && parts.name == pattern);
    } else {
        // "a/b" and "/b" rejoin exactly; "//b" also names the root.
        const std::string rejoined =
            parts.directory == "/" ? "/" + parts.name : parts.directory + "/" + parts.name;
        require(rejoined == pattern || (parts.directory == "/" && pattern == "/" + rejoined));
    }
    return 0;
}
