#pragma once
// A trace sink that keeps what the cipher traced, as one text and in the pieces it came in (a
// console flushes on line ends, so where the pieces break can matter).

#include <string>
#include <string_view>
#include <vector>

#include "cipher/trace.h"

namespace vok::test {

class TraceRecorder final : public cipher::TraceSink {
public:
    void trace(std::string_view text) override {
        text_.append(text);
        pieces_.emplace_back(text);
    }
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] const std::vector<std::string>& pieces() const { return pieces_; }
    void clear() {
        text_.clear();
        pieces_.clear();
    }

private:
    std::string text_;
    std::vector<std::string> pieces_;
};

}  // namespace vok::test
