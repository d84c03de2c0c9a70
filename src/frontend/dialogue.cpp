#include "frontend/dialogue.h"

#include <array>
#include <charconv>
#include <system_error>
#include <utility>

namespace vok::frontend {

namespace {

constexpr std::array<std::string_view, 3> placeholders{"%s", "%d", "%.3f"};

// Position and length of the first placeholder at or after `from`; npos when none is left.
std::pair<std::size_t, std::size_t> next_placeholder(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find('%', from); at != std::string_view::npos; at = text.find('%', at + 1)) {
        for (std::string_view mark : placeholders) {
            if (text.substr(at).starts_with(mark)) {
                return {at, mark.size()};
            }
        }
    }
    return {std::string_view::npos, 0};
}

}  // namespace

void say(platform::Console& console, std::string_view text, std::initializer_list<Value> values) {
    std::size_t from = 0;
    for (const Value& value : values) {
        auto [at, length] = next_placeholder(text, from);
        if (at == std::string_view::npos) {
            break;  // more values than places: a mistake of the caller, and nothing to print them in
        }
        if (at > from) {
            console.text(text.substr(from, at - from));
        }
        if (value.is_text()) {
            console.text(value.value());
        } else {
            console.bytes(value.value());
        }
        from = at + length;
    }
    if (from < text.size()) {
        console.text(text.substr(from));
    }
}

std::string format_count(std::size_t count) {
    std::array<char, 24> digits{};
    auto result = std::to_chars(digits.data(), digits.data() + digits.size(), count);
    return {digits.data(), result.ptr};
}

std::string format_seconds(double seconds) {
    // A wall-clock stamp has at most about 20 integer digits; leave room for any double.
    std::array<char, 400> digits{};
    auto result =
        std::to_chars(digits.data(), digits.data() + digits.size(), seconds, std::chars_format::fixed, 3);
    if (result.ec != std::errc{}) {
        return "?";
    }
    return {digits.data(), result.ptr};
}

}  // namespace vok::frontend
