#include "frontend/source_path.h"

#include "frontend/batch.h"
#include "frontend/dialogue.h"
#include "frontend/texts.h"

namespace vok::frontend {

std::string split_directory(std::string_view text, platform::TextEncoding encoding) {
    // In Shift-JIS "\\" is also the second byte of many characters ("表", "ソ"): those end no
    // directory. "/" never is one.
    std::size_t separator = platform::find_last_character(text, '\\', encoding);
    if (separator == std::string_view::npos) {
        separator = text.rfind('/');
    }
    if (separator == std::string_view::npos) {
        return {};
    }
    if (separator == 0) {
        return std::string(text.substr(0, 1));
    }
    return std::string(text.substr(0, separator));
}

std::string directory_prefix(std::string_view directory) {
    if (directory.empty()) {
        return "./";
    }
    if (directory == "/") {
        return "/";
    }
    return std::string(directory) + "/";
}

int read_source_path(Session& session) {
    platform::Console& console = session.console;
    say(console, texts::banner);
    say(console, texts::file_name_prompt);
    session.source_text = console.read_line();

    // Shown only, so the user sees how the text is understood; nothing else reads it.
    if (auto full = session.files.absolute_path(session.source_text)) {
        say(console, texts::full_path, {*full});
    } else {
        say(console, texts::invalid_path);
    }

    const std::string directory = split_directory(session.source_text, console.encoding());
    say(console, texts::directory_path, {directory});

    if (session.source_text == "//*") {
        session.source_text = "/*";
    }
    say(console, texts::source, {session.source_text});
    say(console, texts::echo, {session.source_text});

    // "/*" gets the root as its prefix, so that its names are joined to "/" like any others.
    session.dir_prefix = directory_prefix(directory);

    return run_batch(session, session.source_text);
}

}  // namespace vok::frontend
