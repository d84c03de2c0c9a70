// The process entry: the platform objects and the one Session, then the dialogue.
// The command line is answered first: --help and --version, or a note that arguments are ignored.

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/command_line.h"
#include "frontend/dialogue.h"
#include "frontend/session.h"
#include "frontend/source_path.h"
#include "frontend/texts.h"
#include "platform/interrupts.h"
#include "platform/secure_wipe.h"
#include "platform/system.h"

int main(int argc, char** argv) {
    // Before anything is opened: an interrupt must never leave an incomplete output behind.
    vok::platform::install_interrupt_handlers();
    vok::platform::keep_secrets_private();
    vok::platform::SystemConsole console;
    vok::platform::SystemFileSystem files;
    vok::platform::SystemClock clock;
    vok::platform::SystemStandardError standard_error;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (const auto answered = vok::frontend::answer_command_line(arguments, console, standard_error)) {
        return *answered;
    }
    std::string_view failure;
    std::string words;  // of an unexpected failure
    try {
        vok::frontend::Session session(console, files, clock);
        session.standard_error = &standard_error;
        // Returning (rather than exit()) runs the destructors that wipe the secrets.
        return vok::frontend::read_source_path(session);
    } catch (const vok::platform::InputTooLong&) {
        failure = vok::frontend::texts::input_too_long;
    } catch (const vok::platform::InputNotInEncoding&) {
        failure = vok::frontend::texts::input_not_in_encoding;
    } catch (const std::bad_alloc&) {
        failure = vok::frontend::texts::out_of_memory;
    } catch (const std::exception& unexpected) {
        failure = vok::frontend::texts::internal_failure;
        words = unexpected.what();
    }
    // The session is gone: its secrets are wiped, an incomplete output removed and the
    // finished ones named.
    vok::frontend::say(console, failure, {words});
    console.pause(vok::frontend::texts::pause_prompt);
    return 1;
}
