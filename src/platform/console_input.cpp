#include "platform/console_input.h"

#include <algorithm>
#include <string_view>

#include "platform/platform.h"
#include "platform/secure_wipe.h"

namespace vok::platform {

void grow_wiping(std::string& text, std::size_t capacity) {
    std::string larger;
    larger.reserve(capacity);
    larger = text;
    secure_wipe(text);
    text.swap(larger);
}

std::string cut_line(std::string& buffer, std::size_t& position, const std::function<bool()>& fill) {
    std::string line;
    for (;;) {
        if (position == buffer.size() && !fill()) break;
        const std::string_view available = std::string_view(buffer).substr(position);
        const std::size_t end = available.find('\n');
        // One byte more than the longest line: the "\r" that the line end may drop.
        if (line.size() + std::min(end, available.size()) > longest_input + 1) throw InputTooLong();
        line += available.substr(0, end);
        if (end == std::string_view::npos) {
            position = buffer.size();
            continue;
        }
        position += end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        break;
    }
    if (line.size() > longest_input) throw InputTooLong();
    return line;
}

}  // namespace vok::platform
