#include "platform/enumeration.h"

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

std::vector<std::string> list_matches(std::string_view pattern, TextEncoding encoding, Error& error,
                                      std::size_t* unspellable) {
    if (unspellable != nullptr) *unspellable = 0;  // names are bytes: every one can be spelled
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
    if (!directory) {
        // A folder that is not there holds no file; one that cannot be read may hold many.
        if (errno != ENOENT && errno != ENOTDIR) error.code = errno;
        return {};
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(directory.get());
        if (entry == nullptr) {
            // A listing cut short by an error would silently leave files out.
            if (errno != 0) {
                error.code = errno;
                return {};
            }
            break;
        }
        if (name_matches(parts.name, entry->d_name, encoding)) names.emplace_back(entry->d_name);
    }
    // std::string compares as unsigned bytes, the order strcmp gives.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vok::platform
