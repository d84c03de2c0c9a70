// The process entry: the platform objects and the one Session, then the dialogue.
// Command-line arguments are ignored.

#include <new>

#include "frontend/session.h"
#include "frontend/source_path.h"
#include "frontend/texts.h"
#include "platform/interrupts.h"
#include "platform/posix.h"
#include "platform/secure_wipe.h"

int main() {
    // Before anything is opened: an interrupt must never leave an incomplete output behind.
    vok::platform::install_interrupt_handlers();
    vok::platform::keep_secrets_private();
    vok::platform::PosixConsole console;
    vok::platform::PosixFileSystem files;
    vok::platform::PosixClock clock;
    std::string_view failure;
    try {
        vok::frontend::Session session(console, files, clock);
        // Returning (rather than exit()) runs the destructors that wipe the secrets.
        return vok::frontend::read_source_path(session);
    } catch (const vok::platform::InputTooLong&) {
        failure = vok::frontend::texts::input_too_long;
    } catch (const std::bad_alloc&) {
        failure = vok::frontend::texts::out_of_memory;
    }
    // The session is gone: its secrets are wiped and an incomplete output removed.
    console.text(failure);
    console.pause();
    return 1;
}
