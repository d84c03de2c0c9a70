#include "platform/posix/enumeration.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace vok::platform {

PatternParts split_pattern(std::string_view pattern) {
    const std::size_t slash = pattern.rfind('/');
    if (slash == std::string_view::npos) return {".", std::string(pattern)};
    const std::string_view directory = slash == 0 ? pattern.substr(0, 1) : pattern.substr(0, slash);
    return {std::string(directory), std::string(pattern.substr(slash + 1))};
}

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

std::vector<std::string> list_matches(std::string_view pattern) {
    if (pattern.find('\0') != std::string_view::npos) return {};
    const PatternParts parts = split_pattern(pattern);
    if (parts.name.empty() || parts.name == "." || parts.name == "..") return {};

    if (parts.name.find('*') == std::string::npos) {
        std::string path = parts.directory;
        if (path.back() != '/') path += '/';
        path += parts.name;
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) return {};
        return {parts.name};
    }

    const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(parts.directory.c_str()), closedir);
    if (!directory) return {};
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(directory.get());
        if (entry == nullptr) {
            // A listing cut short by an error would silently leave files out.
            if (errno != 0) return {};
            break;
        }
        if (name_matches(parts.name, entry->d_name)) names.emplace_back(entry->d_name);
    }
    // std::string compares as unsigned bytes, the order strcmp gives.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vok::platform
