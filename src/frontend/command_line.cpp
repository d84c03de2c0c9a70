#include "frontend/command_line.h"

#include <string>

#include "frontend/texts.h"

#ifndef VOK_VERSION_TEXT
#error "VOK_VERSION_TEXT is set by the build from the one version of the project"
#endif

namespace vok::frontend {

const std::string_view version_text = VOK_VERSION_TEXT;

namespace {

// The banner names the version too; a new version must not leave it behind.
static_assert(texts::banner == "vok stream cipher ver " VOK_VERSION_TEXT "\n");

// For a user who cannot read the Japanese prompts: what each one asks, quoted as shown.
constexpr std::string_view usage =
    "Usage: vok\n"
    "       vok --help | -h | --version\n"
    "\n"
    "vok encrypts and decrypts files with a password, with a stream cipher of its own.\n"
    "It takes no file names as arguments: it asks two questions on standard input.\n"
    "\n"
    "  \"入力ファイル名を入力してください\" (enter the input file name):\n"
    "      a file name, a path, a pattern where * matches any run of bytes, or several\n"
    "      patterns joined by ? (*.txt?*.csv). Every name found is joined to the\n"
    "      directory part of the whole line: up to its last \\ or, if it has none,\n"
    "      its last /.\n"
    "  \"パスワードを入力してください\" (enter the password):\n"
    "      one word of at least 9 bytes; it ends at the first space, tab or line end.\n"
    "      It is not shown on a terminal.\n"
    "  \"確認のため、パスワードをもう一度入力してください\"\n"
    "      (enter the password once more): only at a terminal, when a file is to be\n"
    "      encrypted; if the two differ, nothing is made.\n"
    "\n"
    "A file NAME is encrypted into NAME.vok; a path holding .vok is decrypted into the\n"
    "path without its first .vok, plus .out. An existing output is replaced. A wrong\n"
    "password gives wrong bytes, not an error.\n"
    "\n"
    "Example (bash; read takes the password unseen, and out of the shell's history):\n"
    "  read -rs pw && printf '%s\\n%s\\n' notes.txt \"$pw\" | vok\n"
    "\n"
    "Exit status: 0 when every file was done; 1 when nothing was entered or matched,\n"
    "the password was missing, too short or unusable, or a file failed; 128+n after\n"
    "signal n.\n"
    "\n"
    "Every prompt and message in English, and what vok does not protect: man vok\n";

// Who may use and pass on vok, as the LICENSE file and the package's copyright file say.
constexpr std::string_view license_line = "License: MIT. Copyright (c) 2026 the vok authors.\n";

constexpr std::string_view ignored_note =
    "vok: arguments are ignored; vok asks for the file names and the password on standard input "
    "(vok --help)";

}  // namespace

Request read_request(std::span<const std::string_view> arguments) {
    for (const std::string_view argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            return Request::help;
        }
        if (argument == "--version") {
            return Request::version;
        }
    }
    return Request::dialogue;
}

std::optional<int> answer_command_line(std::span<const std::string_view> arguments,
                                       platform::Console& console, platform::StandardError& standard_error) {
    switch (read_request(arguments)) {
        case Request::help:
            console.text(usage);
            return 0;
        case Request::version: {
            std::string line = "vok ";
            line += version_text;
            line += '\n';
            line += license_line;
            console.text(line);
            return 0;
        }
        case Request::dialogue:
            break;
    }
    if (!arguments.empty()) {
        standard_error.line(ignored_note);
    }
    return std::nullopt;
}

}  // namespace vok::frontend
