#pragma once
// The command line: vok works by its dialogue alone, so it answers only --help (-h) and
// --version, and says on standard error that any other argument is ignored.

#include <optional>
#include <span>
#include <string_view>

#include "platform/platform.h"

namespace vok::frontend {

// The version the program shows; the package's version in Debian's spelling is the same.
extern const std::string_view version_text;

// The first of "--help", "-h" and "--version" decides; anything else is ignored.
enum class Request { dialogue, help, version };
[[nodiscard]] Request read_request(std::span<const std::string_view> arguments);

// `arguments` without the program name. Writes the usage or the version to the console and
// returns the exit status; or, for the dialogue, writes the note about ignored arguments (if
// any) to standard error and returns nullopt.
[[nodiscard]] std::optional<int> answer_command_line(std::span<const std::string_view> arguments,
                                                     platform::Console& console,
                                                     platform::StandardError& standard_error);

}  // namespace vok::frontend
