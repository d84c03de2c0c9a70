#include "platform/posix/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vok::platform {

namespace {

void push_components(std::string_view path, std::vector<std::string_view>& parts) {
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
}

}  // namespace

std::string lexical_absolute_path(std::string_view cwd, std::string_view text) {
    std::vector<std::string_view> parts;
    if (text.empty() || text.front() != '/') push_components(cwd, parts);
    push_components(text, parts);
    if (parts.empty()) return "/";
    std::string result;
    for (const std::string_view part : parts) {
        result += '/';
        result += part;
    }
    if (text.ends_with('/')) result += '/';
    return result;
}

std::optional<std::string> absolute_path(std::string_view text) {
    if (!text.empty() && text.front() == '/') return lexical_absolute_path("/", text);
    std::string cwd(256, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) return std::nullopt;
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(cwd.find('\0'));
    // getcwd can report an unreachable directory as "(unreachable)/..."
    if (cwd.empty() || cwd.front() != '/') return std::nullopt;
    return lexical_absolute_path(cwd, text);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vok::platform
