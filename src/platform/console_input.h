#pragma once
// What every console does alike with its input: it arrives in a buffer that may hold a
// password, which is wiped before its memory is let go, and lines and words are cut from it.
// `fill` appends more input to the buffer when it is used up (it may move the unconsumed bytes
// to the front, `position` with them) and says false at the end of input.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace vok::platform {

// Gives `text` room for `capacity` bytes by hand: a plain reserve would free the old buffer
// with whatever it held, a password perhaps. Throws std::bad_alloc with `text` as it was.
void grow_wiping(std::string& text, std::size_t capacity);

// The next line of `buffer` from `position` on: the bytes up to "\n", which is consumed but not
// kept, nor a "\r" just before it. The end of input ends the line too. Throws InputTooLong past
// longest_input.
std::string cut_line(std::string& buffer, std::size_t& position, const std::function<bool()>& fill);

// The next word: white space (as the C locale has it) skipped, then the bytes up to the next
// white space, which is left for the line's end. nullopt when input ends before a word. The
// word is a password perhaps: it grows by hand (grow_wiping), the consumed bytes are wiped, and
// so is the word on InputTooLong (past longest_input) and on running out of memory.
std::optional<std::string> cut_word(std::string& buffer, std::size_t& position,
                                    const std::function<bool()>& fill);

// Consumes the rest of the line, its "\n" included, as far as it has arrived: `fill_ready`
// fills only from input already there, saying false when there is none (a terminal's line cut
// short by the end-of-file key must not leave the program waiting). True when it held anything
// but white space. What it consumed is wiped (the rest of a passphrase); InputTooLong past
// longest_input.
bool drop_rest_of_line(std::string& buffer, std::size_t& position, const std::function<bool()>& fill_ready);

}  // namespace vok::platform
