#include "frontend/command_line.h"

#include <string>

#include "cipher/keyed_kernel.h"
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
    "      one word of at least 9 bytes; it ends at the first white space (space,\n"
    "      tab, carriage return, vertical tab, form feed, line end). It is not shown\n"
    "      on a terminal.\n"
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
    "the password was missing, too short, unusable or not the same typed again, or a\n"
    "file failed; 128+n after signal n.\n"
    "\n"
    "Every prompt and message in English, and what vok does not protect: man vok\n";

// Who may use and pass on vok, as the LICENSE file and the package's copyright file say.
constexpr std::string_view license_line = "License: MIT. Copyright (c) 2026 the vok authors.\n";

constexpr std::string_view ignored_note =
    "vok: arguments are ignored; vok asks for the file names and the password on standard input "
    "(vok --help)";

// --help and --version are all the program does then: a write that failed is its failure.
int answered(platform::Console& console, platform::StandardError& standard_error) {
    console.flush();
    if (const int code = console.output_error(); code != 0) {
        standard_error.line("vok: cannot write to standard output: " +
                            platform::Error{.code = code}.reason());
        return 1;
    }
    return 0;
}

// A kernel asked for and not used would otherwise go unnoticed in a measurement or a bug report.
void note_passed_over_kernel(platform::StandardError& standard_error) {
    const std::optional<std::string> asked = cipher::passed_over_kernel_request();
    if (!asked) {
        return;
    }
    std::string all;
    std::string runs;
    for (const cipher::KernelId id : cipher::all_kernels) {
        all += all.empty() ? "" : ", ";
        all += cipher::kernel_name(id);
        if (cipher::kernel_supported(id)) {
            runs += runs.empty() ? "" : ", ";
            runs += cipher::kernel_name(id);
        }
    }
    std::string note = "vok: VOK_KERNEL=";
    note += *asked;
    note += " is not a kernel that runs here (the kernels: ";
    note += all;
    note += "; here: ";
    note += runs;
    note += "); using ";
    note += cipher::kernel_name(cipher::active_kernel());
    standard_error.line(note);
}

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
    note_passed_over_kernel(standard_error);
    switch (read_request(arguments)) {
        case Request::help:
            console.text(usage);
            return answered(console, standard_error);
        case Request::version: {
            std::string line = "vok ";
            line += version_text;
            line += '\n';
            line += license_line;
            line += "Keystream kernel: ";
            line += cipher::kernel_name(cipher::active_kernel());
            line += '\n';
            console.text(line);
            return answered(console, standard_error);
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
