#include "platform/console_input.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/platform.h"
#include "platform/secure_wipe.h"

namespace vok::platform {

namespace {

// White space as the C locale has it, whatever the process locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void wipe_front(std::string& text, std::size_t count) {
    secure_wipe(std::as_writable_bytes(std::span<char>(text.data(), count)));
}

}  // namespace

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

std::optional<std::string> cut_word(std::string& buffer, std::size_t& position,
                                    const std::function<bool()>& fill) {
    for (;;) {
        if (position == buffer.size() && !fill()) return std::nullopt;
        if (!is_space(buffer[position])) break;
        ++position;
    }
    std::string word;
    word.reserve(128);  // a password: avoid leaving copies behind in freed memory
    for (;;) {
        if (position == buffer.size() && !fill()) break;
        const char c = buffer[position];
        if (is_space(c)) break;
        if (word.size() == longest_input) {
            secure_wipe(word);
            throw InputTooLong();
        }
        if (word.size() == word.capacity()) {
            try {
                grow_wiping(word, 2 * word.capacity());
            } catch (...) {
                secure_wipe(word);  // out of memory: the part typed so far must not stay behind
                throw;
            }
        }
        word += c;
        ++position;
    }
    // The consumed bytes held the password.
    wipe_front(buffer, position);
    return word;
}

bool drop_rest_of_line(std::string& buffer, std::size_t& position, const std::function<bool()>& fill_ready) {
    bool more = false;
    std::size_t dropped = 0;
    for (;;) {
        if (position == buffer.size() && !fill_ready()) break;
        const char c = buffer[position++];
        if (c == '\n') break;
        more = more || !is_space(c);
        if (++dropped > longest_input) {
            wipe_front(buffer, position);
            throw InputTooLong();
        }
    }
    wipe_front(buffer, position);
    return more;
}

}  // namespace vok::platform
