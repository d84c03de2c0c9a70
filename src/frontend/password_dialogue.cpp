#include "frontend/password_dialogue.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cipher/file_key.h"
#include "frontend/batch.h"
#include "frontend/dialogue.h"
#include "frontend/texts.h"
#include "platform/secure_wipe.h"

namespace vok::frontend {

namespace {

// The key stays that of the first word, for the files already made with it; but a passphrase
// cut short unseen deserves a word. Never the ignored part itself.
constexpr std::string_view password_cut_note =
    "vok: the password ends at its first space, tab, carriage return, vertical tab or form feed; "
    "the rest of its line was ignored";

// Whether a file of the list is to be encrypted, rather than all decrypted.
bool encrypts_any(const Session& session, std::size_t file_count) {
    return std::ranges::any_of(std::span(session.file_slots).first(file_count), [](const std::string& path) {
        return plan_output(path).mode == Mode::encrypt;
    });
}

}  // namespace

bool take_password(Session& session, std::size_t file_count) {
    platform::Console& console = session.console;
    say(console, texts::password_prompt);
    std::optional<std::string> word = console.read_word();
    if (!word) {
        // Without this the first file would be encrypted with an empty key.
        say(console, texts::no_password);
        return false;
    }
    session.set_password(std::move(*word));
    bool cut_noted = false;
    const auto note_cut_line = [&session, &cut_noted] {
        if (session.console.drop_rest_of_line() && !cut_noted && session.standard_error != nullptr) {
            session.console.flush();  // after the prompt, where both go to one terminal
            session.standard_error->line(password_cut_note);
            cut_noted = true;
        }
    };
    note_cut_line();
    if (console.reads_terminal() && encrypts_any(session, file_count)) {
        // The key schedule would refuse it only after it was typed twice; told at once instead.
        if (!cipher::password_long_enough(
                std::span(reinterpret_cast<const std::uint8_t*>(session.password_text.data()),
                          session.password_text.size()))) {
            say(console, texts::key_too_short);
            return false;
        }
        // Typed unseen, one slip would lock the files under a key nobody knows.
        say(console, texts::password_again_prompt);
        std::optional<std::string> again = console.read_word();
        const bool same = again && *again == session.password_text;
        if (again) {
            platform::secure_wipe(*again);
            note_cut_line();
        }
        if (!same) {
            say(console, again ? texts::passwords_differ : texts::no_password);
            return false;
        }
    }
    return true;
}

}  // namespace vok::frontend
