#pragma once
// Writing the dialogue's texts with their values.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vok::frontend {

// One value of a text: bytes from the user or the file system (names, numbers), or the system's
// text of a failure (Error::reason, UTF-8), which goes out as the program's own texts do, so
// that a console shows every letter of it. Refers to the value, which must outlive the say().
class Value {
public:
    Value(std::string_view bytes) : value_(bytes) {}
    Value(const std::string& bytes) : value_(bytes) {}
    Value(const char* bytes) : value_(bytes) {}
    [[nodiscard]] static Value system_text(std::string_view utf8) {
        Value value(utf8);
        value.text_ = true;
        return value;
    }
    [[nodiscard]] std::string_view value() const { return value_; }
    [[nodiscard]] bool is_text() const { return text_; }

private:
    std::string_view value_;
    bool text_ = false;
};

// Writes `text` (one of texts.h) through Console::text, with each "%s", "%d" or "%.3f" in it
// replaced, in order, by the next of `values`: bytes go out unchanged through Console::bytes, the
// system's texts through Console::text.
void say(platform::Console& console, std::string_view text, std::initializer_list<Value> values = {});

// Numbers as the C library's "%d" and "%.3f" would print them in the "C" locale.
[[nodiscard]] std::string format_count(std::size_t count);
[[nodiscard]] std::string format_seconds(double seconds);

}  // namespace vok::frontend
