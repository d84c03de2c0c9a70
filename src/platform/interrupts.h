#pragma once
// The interrupt cleanup, seen from the process entry: on every signal (POSIX) or console
// control event (Windows) that ends the process from outside, the output being written is
// removed, the terminal is restored, the memory holding secrets (secret_regions.h) is wiped, the
// dialogue still buffered is written out, and the process then dies of the signal (on Windows it
// ends with STATUS_CONTROL_C_EXIT).

namespace vok::platform {

// Installs the cleanup. A signal that was ignored when the process started (nohup, background
// jobs) stays ignored. Call once, early in main, before anything is opened.
void install_interrupt_handlers();

}  // namespace vok::platform
