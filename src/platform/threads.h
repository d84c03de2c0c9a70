#pragma once
// The one way this program starts a worker thread (the POSIX interrupt cleanup has one of its
// own, see posix/interrupts.cpp). The thread is registered so that the interrupt cleanup
// freezes it (POSIX) or suspends it (Windows) before it wipes anything: otherwise the key could
// be wiped while a thread went on encrypting with it, and finished outputs would hold the
// plaintext. On POSIX the ending signals are taken on the main thread only.

#include <functional>
#include <thread>

namespace vok::platform {

// Runs `body` on a new thread. On POSIX it has every handled signal (handled_signal_set())
// blocked for its whole life, and the caller's signal mask is as it was when this returns, also
// on failure; Windows delivers console events on a thread of its own and has no mask to set.
// Throws std::system_error when no thread can be had, as std::thread does.
[[nodiscard]] std::thread start_thread(std::function<void()> body);

// The processors this process may run on (its affinity mask), at least 1.
[[nodiscard]] unsigned usable_processors();

}  // namespace vok::platform
