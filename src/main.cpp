// The process entry: the platform objects and the one Session, then the dialogue.
// Command-line arguments are ignored.

#include "frontend/session.h"
#include "frontend/source_path.h"
#include "platform/interrupts.h"
#include "platform/posix.h"

int main() {
    // Before anything is opened: an interrupt must never leave an incomplete output behind.
    vok::platform::install_interrupt_handlers();
    vok::platform::PosixConsole console;
    vok::platform::PosixFileSystem files;
    vok::platform::PosixClock clock;
    vok::frontend::Session session(console, files, clock);
    // Returning (rather than exit()) runs the destructors that wipe the secrets.
    return vok::frontend::read_source_path(session);
}
