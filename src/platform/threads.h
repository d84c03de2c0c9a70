#pragma once
// The one way this program starts a worker thread (the interrupt cleanup has one of its own,
// see posix/interrupts.h). The ending signals are taken on the main thread only, and the thread is
// registered so that the interrupt cleanup freezes it before it wipes anything: otherwise the
// key could be wiped while a thread went on encrypting with it, and finished outputs would hold
// the plaintext.

#include <functional>
#include <thread>

namespace vok::platform {

// Runs `body` on a new thread that has every handled signal (handled_signal_set()) blocked for
// its whole life; the caller's signal mask is as it was when this returns, also on failure.
// Throws std::system_error when no thread can be had, as std::thread does.
[[nodiscard]] std::thread start_thread(std::function<void()> body);

// The processors this process may run on (its affinity mask), at least 1.
[[nodiscard]] unsigned usable_processors();

}  // namespace vok::platform
