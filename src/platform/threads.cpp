#include "platform/threads.h"

#include <pthread.h>

#include <csignal>
#include <utility>

#include "platform/interrupts.h"

namespace vok::platform {

namespace {

// Blocks the handled signals on the calling thread while it lives. A new thread inherits the
// mask of the thread that creates it, so it never has a moment with them open.
class SignalsBlocked {
public:
    SignalsBlocked() {
        const sigset_t blocked = handled_signal_set();
        pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace

std::thread start_thread(std::function<void()> body) {
    // A signal that comes meanwhile stays pending and is taken by the caller once its mask is
    // restored: no other thread of the program accepts it.
    const SignalsBlocked blocked;
    return std::thread(std::move(body));
}

}  // namespace vok::platform
