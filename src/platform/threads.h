#pragma once
// The one way this program starts a thread. The interrupt handlers must run on the main
// thread only: a handler that ran on a worker would wipe the key while the main thread went
// on encrypting with it, and finished outputs would hold the plaintext.

#include <functional>
#include <thread>

namespace vok::platform {

// Runs `body` on a new thread that has every handled signal (handled_signal_set()) blocked for
// its whole life; the caller's signal mask is as it was when this returns, also on failure.
// Throws std::system_error when no thread can be had, as std::thread does.
[[nodiscard]] std::thread start_thread(std::function<void()> body);

}  // namespace vok::platform
