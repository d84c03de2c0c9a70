#include "platform/threads.h"

#include <utility>

#include "platform/interrupts.h"

namespace vok::platform {

std::thread start_thread(std::function<void()> body) {
    // A signal that comes meanwhile stays pending and is taken by the caller once its mask is
    // restored: no other thread of the program accepts it.
    const InterruptsDeferred blocked;
    return std::thread([body = std::move(body)] {
        const SecretThreadRegistration registered;  // frozen by the interrupt cleanup
        body();
    });
}

}  // namespace vok::platform
