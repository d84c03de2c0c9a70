#include "platform/name_match.h"

#include <cstddef>

namespace vok::platform {

bool name_matches(std::string_view pattern, std::string_view name) {
    if (name == "." || name == "..") return false;
    if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) return false;

    // With "*" as the only wildcard, placing each "*"-free piece at its leftmost possible
    // position is always right: a later match would leave less room for the rest.
    std::size_t star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == name;
    const std::string_view head = pattern.substr(0, star);
    if (!name.starts_with(head)) return false;
    std::size_t at = head.size();
    const std::size_t last_star = pattern.rfind('*');
    const std::string_view tail = pattern.substr(last_star + 1);
    if (name.size() - at < tail.size()) return false;
    const std::string_view middle_of_name = name.substr(at, name.size() - at - tail.size());
    if (!name.ends_with(tail)) return false;

    at = 0;
    while (star < last_star) {
        const std::size_t next = pattern.find('*', star + 1);
        const std::string_view piece = pattern.substr(star + 1, next - star - 1);
        star = next;
        if (piece.empty()) continue;
        const std::size_t found = middle_of_name.find(piece, at);
        if (found == std::string_view::npos) return false;
        at = found + piece.size();
    }
    return true;
}

}  // namespace vok::platform
