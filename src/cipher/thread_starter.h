#pragma once
// How the engine gets the threads that make keystream ahead: from its caller, which knows what
// a thread of the program must be (the signals it must never take). The engine starts none itself.

#include <functional>
#include <thread>

namespace vok::cipher {

// Runs the body on a new thread; throws std::system_error when none can be had.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

}  // namespace vok::cipher
