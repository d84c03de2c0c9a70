#include "platform/name_match.h"

#include <cstddef>
#include <vector>

namespace vok::platform {

namespace {

// `starts` says where in `name` a character starts (name.size() + 1 entries); empty when every
// position does.
template <class Char>
bool matches(std::basic_string_view<Char> pattern, std::basic_string_view<Char> name,
             const std::vector<bool>& starts) {
    constexpr Char dot('.');
    constexpr Char star_char('*');
    if (!name.empty() && name.front() == dot) {
        if (name.size() == 1 || (name.size() == 2 && name[1] == dot)) return false;
        if (pattern.empty() || pattern.front() != dot) return false;
    }
    // A piece found in the middle of a double-byte character is not there: "*A*" does not find
    // the second byte of "ア" (0x83 0x41).
    const auto whole = [&starts](std::size_t from, std::size_t length) {
        return starts.empty() || (starts[from] && starts[from + length]);
    };

    // With "*" as the only wildcard, placing each "*"-free piece at its leftmost possible
    // position is always right: a later match would leave less room for the rest.
    std::size_t star = pattern.find(star_char);
    if (star == std::string_view::npos) return pattern == name;
    const std::basic_string_view<Char> head = pattern.substr(0, star);
    if (!name.starts_with(head) || !whole(0, head.size())) return false;
    std::size_t at = head.size();
    const std::size_t last_star = pattern.rfind(star_char);
    const std::basic_string_view<Char> tail = pattern.substr(last_star + 1);
    if (name.size() - at < tail.size()) return false;
    const std::basic_string_view<Char> middle_of_name = name.substr(0, name.size() - tail.size());
    if (!name.ends_with(tail) || !whole(name.size() - tail.size(), tail.size())) return false;

    while (star < last_star) {
        const std::size_t next = pattern.find(star_char, star + 1);
        const std::basic_string_view<Char> piece = pattern.substr(star + 1, next - star - 1);
        star = next;
        if (piece.empty()) continue;
        std::size_t found = middle_of_name.find(piece, at);
        while (found != std::string_view::npos && !whole(found, piece.size()))
            found = middle_of_name.find(piece, found + 1);
        if (found == std::string_view::npos) return false;
        at = found + piece.size();
    }
    return true;
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name, TextEncoding encoding) {
    return matches(pattern, name,
                   encoding == TextEncoding::utf8 ? std::vector<bool>() : character_starts(name, encoding));
}

bool name_matches(std::wstring_view pattern, std::wstring_view name) { return matches(pattern, name, {}); }

}  // namespace vok::platform
