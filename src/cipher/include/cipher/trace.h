#pragma once
// Where the cipher's trace lines go: the cipher does no I/O of its own.

#include <string_view>

namespace vok::cipher {

class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Plain ASCII text, line ends included where the line has one.
    virtual void trace(std::string_view text) = 0;
};

}  // namespace vok::cipher
