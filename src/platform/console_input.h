#pragma once
// What every console does alike with its input: it arrives in a buffer that may hold a
// password, which is wiped before its memory is let go, and lines are cut from it.

#include <cstddef>
#include <functional>
#include <string>

namespace vok::platform {

// Gives `text` room for `capacity` bytes by hand: a plain reserve would free the old buffer
// with whatever it held, a password perhaps. Throws std::bad_alloc with `text` as it was.
void grow_wiping(std::string& text, std::size_t capacity);

// The next line of `buffer` from `position` on: the bytes up to "\n", which is consumed but not
// kept, nor a "\r" just before it. `fill` appends more input when the buffer is used up and
// says false at the end of input, which ends the line too. Throws InputTooLong past
// longest_input.
std::string cut_line(std::string& buffer, std::size_t& position, const std::function<bool()>& fill);

}  // namespace vok::platform
