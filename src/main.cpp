// The process entry: the platform objects and the one Session, then the dialogue.
// Command-line arguments are ignored.

#include "frontend/session.h"
#include "frontend/source_path.h"
#include "platform/posix.h"

int main() {
    vok::platform::PosixConsole console;
    vok::platform::PosixFileSystem files;
    vok::platform::PosixClock clock;
    vok::frontend::Session session(console, files, clock);
    return vok::frontend::read_source_path(session);
}
