#include "platform/name_match.h"

#include <cstddef>

namespace vok::platform {

namespace {

template <class Char>
bool matches(std::basic_string_view<Char> pattern, std::basic_string_view<Char> name) {
    constexpr Char dot('.');
    constexpr Char star_char('*');
    if (!name.empty() && name.front() == dot) {
        if (name.size() == 1 || (name.size() == 2 && name[1] == dot)) return false;
        if (pattern.empty() || pattern.front() != dot) return false;
    }

    // With "*" as the only wildcard, placing each "*"-free piece at its leftmost possible
    // position is always right: a later match would leave less room for the rest.
    std::size_t star = pattern.find(star_char);
    if (star == std::string_view::npos) return pattern == name;
    const std::basic_string_view<Char> head = pattern.substr(0, star);
    if (!name.starts_with(head)) return false;
    std::size_t at = head.size();
    const std::size_t last_star = pattern.rfind(star_char);
    const std::basic_string_view<Char> tail = pattern.substr(last_star + 1);
    if (name.size() - at < tail.size()) return false;
    const std::basic_string_view<Char> middle_of_name = name.substr(at, name.size() - at - tail.size());
    if (!name.ends_with(tail)) return false;

    at = 0;
    while (star < last_star) {
        const std::size_t next = pattern.find(star_char, star + 1);
        const std::basic_string_view<Char> piece = pattern.substr(star + 1, next - star - 1);
        star = next;
        if (piece.empty()) continue;
        const std::size_t found = middle_of_name.find(piece, at);
        if (found == std::string_view::npos) return false;
        at = found + piece.size();
    }
    return true;
}

}  // namespace

bool name_matches(std::string_view pattern, std::string_view name) { return matches(pattern, name); }

bool name_matches(std::wstring_view pattern, std::wstring_view name) { return matches(pattern, name); }

}  // namespace vok::platform
