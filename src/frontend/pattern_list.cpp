#include "frontend/pattern_list.h"

#include <memory>

#include "frontend/dialogue.h"
#include "frontend/texts.h"

namespace vok::frontend {

namespace {

// A pattern that ends in a separator names a folder, not its files: nothing matches it. Whether
// there is a folder under that name is asked of the file system by opening it, which the
// separator keeps from opening anything but a folder.
bool names_a_folder(Session& session, const std::string& pattern) {
    if (pattern.empty()) return false;
    const bool ends_in_separator =
        pattern.back() == '/' ||
        platform::find_last_character(pattern, '\\', session.console.encoding()) == pattern.size() - 1;
    if (!ends_in_separator) return false;
    platform::Error error;
    const std::unique_ptr<platform::ByteSource> opened = session.files.open_input(pattern, error);
    return !opened && error.is_directory();
}

}  // namespace

std::vector<std::string> pattern_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('?', from);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > from) {
            tokens.emplace_back(text.substr(from, end - from));
        }
        from = end + 1;
    }
    if (tokens.empty()) {
        tokens.emplace_back();
    }
    return tokens;
}

std::size_t split_patterns(Session& session, std::string_view text) {
    say(session.console, texts::pattern_line, {text});
    session.pattern_slots = pattern_tokens(text);
    for (const std::string& pattern : session.pattern_slots) {
        say(session.console, texts::pattern_line, {pattern});
    }
    return session.pattern_slots.size();
}

std::optional<std::size_t> expand_patterns(Session& session, std::size_t pattern_count) {
    platform::Console& console = session.console;
    session.file_slots.clear();
    session.names_left_out = false;
    session.found_by_wildcard.clear();

    for (std::size_t k = 0; k < pattern_count && k < session.pattern_slots.size(); ++k) {
        const std::string& pattern = session.pattern_slots[k];
        say(console, texts::pattern_line, {pattern});

        // The empty pattern names nothing; it is not handed to the enumeration.
        std::vector<std::string> names;
        std::size_t unspellable = 0;
        platform::Error error;
        if (!pattern.empty()) {
            names = session.files.find_matches(pattern, error);
            unspellable = session.files.unspellable_matches();
        }
        if (error.failed()) {
            say(console, texts::listing_failed, {pattern, Value::system_text(error.reason())});
            console.pause(texts::pause_prompt);
            return std::nullopt;
        }
        // Told, never dropped in silence: the batch ends without taking the others either.
        if (unspellable != 0) {
            say(console, texts::names_not_in_encoding, {pattern, format_count(unspellable)});
            console.pause(texts::pause_prompt);
            session.names_left_out = true;
        }
        if (names.empty() && unspellable == 0) {
            say(console, texts::no_match, {pattern});
            if (names_a_folder(session, pattern)) {
                say(console, texts::pattern_is_folder, {pattern, pattern});
            }
            console.pause(texts::pause_prompt);
            continue;
        }

        for (std::size_t n = 0; n < names.size(); ++n) {
            // The prefix and the name, with nothing between them: the prefix ends in its "/".
            session.file_slots.push_back(session.dir_prefix + names[n]);
            session.found_by_wildcard.push_back(pattern.find('*') != std::string::npos);
            if (n == 0) {
                say(console, texts::first_match, {names[n]});
            } else {
                say(console, texts::further_match, {session.file_slots.back()});
            }
        }
    }

    for (const std::string& entry : session.file_slots) {
        say(console, texts::list_entry, {entry});
    }
    return session.file_slots.size();
}

}  // namespace vok::frontend
